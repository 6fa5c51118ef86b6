// agents.inventory: every coding agent in every workspace, joined to what its package, the
// settings and the agents' own records say of it.
//
// Each package is asked once per workspace it serves (its "package key"), all keys at once,
// through its status command; the sessions it reports are matched to the windows the
// workbench knows. A package that cannot be asked is named under "coverage" and "diagnostics"
// and makes the document incomplete, never a silent gap.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/delivery/delivery.h"
#include "desktop/delivery/global.h"

#include "libs/platform/engine/engine.h"
#include "desktop/host/time.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/codec.h"

namespace orvex_delivery::global {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

// A text as a JSON text, none as null.
Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// One kept agent.
struct Row {
  orvex_agents::Instance instance;
  std::optional<std::string> workspace{};
};

// A package in one workspace (none: its windows that lie in no workspace). The pair's order is
// the coverage order: package id byte-wise, then no workspace before any, then workspace id.
using Key = std::pair<std::string, std::optional<std::string>>;

// What the package of one key answered.
struct Sessions {
  std::map<std::string, Value, std::less<>> by_window{};  // sessions naming a known window; the later wins
  std::vector<Value> unmatched{};                         // every other entry, as received
  std::string detail{};                                   // "live", "unsupported", "unreachable" or "stopped"
  std::optional<std::string> note{};                      // why the detail is not "live"
  bool served = false;                                    // an instance of the package serves the key
};

// A package's manifest and the help of its agent declaration.
struct Package {
  std::optional<Value> manifest;
  std::optional<std::string> help{};

  static Package of(std::optional<Value> manifest) {
    Package out{.manifest = std::move(manifest)};
    if (out.manifest) {
      if (const Value* agent = out.manifest->find("agent")) out.help = text(*agent, "help");
    }
    return out;
  }
};

// The session list of a status answer: the answer itself when it is an array, else the first of
// its "windows", "sessions" and "status" that is one.
Array* session_list(Value& answer) {
  if (answer.is_array()) return &answer.as_array();
  for (std::string_view key : {"windows", "sessions", "status"}) {
    if (Value* member = answer.is_object() ? answer.as_object().find(key) : nullptr; member && member->is_array()) {
      return &member->as_array();
    }
  }
  return nullptr;
}

// The sessions of a key whose package cannot be asked (no manifest, no status command, no
// instance serving the key); none when it can, and then `command` names its status command.
std::optional<Sessions> unasked(const std::string& package_id, const std::optional<Value>& manifest, bool served,
                                std::optional<std::string>& command) {
  Sessions out{.served = served};
  command = manifest ? control_command(*manifest, Control::Status) : std::optional<std::string>();
  if (!manifest) {
    out.detail = "unsupported";
    out.note = "no manifest for " + package_id + " is readable, so nothing can be asked of it";
    return out;
  }
  if (!command) {
    out.detail = "unsupported";
    out.note = package_id +
               " declares no status command, so what its windows are doing cannot be established from outside them";
    return out;
  }
  if (!served) {
    out.detail = "stopped";
    out.note = "no " + package_id + " isolate serves this workspace, so its sessions ended with it";
    return out;
  }
  return std::nullopt;
}

// What a key's package answered its status command (none: nothing within the wait).
Sessions answered_sessions(const std::string& package_id, const std::string& command, std::chrono::milliseconds wait,
                           std::optional<orvex_wm_types::error::Result<Value>> answered,
                           const std::vector<std::string>& known) {
  Sessions out{.served = true};
  if (!answered) {
    out.detail = "unreachable";
    out.note = package_id + "." + command + " did not answer within " + std::to_string(wait.count()) + "ms";
    return out;
  }
  if (!*answered) {
    out.detail = "unreachable";
    out.note = package_id + "." + command + " failed: " + answered->error().message;
    return out;
  }
  out.detail = "live";
  if (Array* list = session_list(**answered)) {
    for (Value& entry : *list) {
      const std::string* window = entry.string_at("windowId");
      if (window != nullptr && std::binary_search(known.begin(), known.end(), *window)) {
        std::string id = *window;
        out.by_window.insert_or_assign(std::move(id), std::move(entry));
      } else {
        out.unmatched.push_back(std::move(entry));
      }
    }
  }
  return out;
}

// One key on its way to its sessions: settled without asking, or the status command to ask.
struct Asked {
  const Key* key;
  const std::string* scope;
  const Package* package;
  std::optional<Sessions> sessions{};
  std::optional<std::string> command{};
  std::optional<orvex_wm_types::error::Result<Value>> answer{};
};

std::uint64_t epoch_ms(orvex_clock::WallTime t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The fields every diagnostic of a package key begins with.
Object key_diagnostic(std::string_view code, const Key& key) {
  Object out;
  out.push_back("code", Value(code));
  out.push_back("packageId", Value(key.first));
  out.push_back("workspaceId", text_or_null(key.second));
  return out;
}

}  // namespace

orvex_engine::Task<Value> inventory(env::DeliveryHost& host, Value args) {
  // A value that does not decode is no arguments.
  const InventoryArgs given = orvex_json::from_value<InventoryArgs>(std::move(args)).value_or(InventoryArgs{});

  const std::optional<std::string> active = host.active_workspace();
  const std::vector<orvex_agents::Workspace> workspaces = host.workspace_list();
  // The known windows, sorted for lookup (the same ids `known_windows` gives, without a tree).
  std::vector<std::string> known = host.window_ids();
  std::sort(known.begin(), known.end());
  std::vector<orvex_agents::Instance> instances = host.all_instances();
  // Sorted by name through pointers, so that each instance is moved once, into its row.
  std::vector<orvex_agents::Instance*> by_name;
  by_name.reserve(instances.size());
  for (orvex_agents::Instance& instance : instances) by_name.push_back(&instance);
  std::stable_sort(by_name.begin(), by_name.end(),
                   [](const orvex_agents::Instance* a, const orvex_agents::Instance* b) { return a->name < b->name; });

  std::vector<Row> rows;
  rows.reserve(by_name.size());
  for (orvex_agents::Instance* instance : by_name) {
    Row row{.instance = std::move(*instance)};
    row.workspace = host.workspace_of_window(row.instance.window_id);
    if (given.workspace_id && row.workspace != given.workspace_id) continue;
    if (given.app_id && row.instance.package_id != *given.app_id) continue;
    if (given.address && row.instance.name != *given.address) continue;
    rows.push_back(std::move(row));
  }

  // Each key's scope: its workspace, or the window of its package's first row outside every one;
  // and each row's key, as the key's place in `keys` (which follows the map's order).
  std::map<Key, std::pair<std::string, std::size_t>> scopes;
  std::vector<std::map<Key, std::pair<std::string, std::size_t>>::iterator> key_of_row;
  key_of_row.reserve(rows.size());
  for (const Row& row : rows) {
    key_of_row.push_back(scopes
                             .try_emplace(Key(row.instance.package_id, row.workspace),
                                          row.workspace ? *row.workspace : row.instance.window_id, 0)
                             .first);
  }

  std::map<std::string, Package, std::less<>> packages;  // each manifest read once
  std::vector<Asked> keys;
  keys.reserve(scopes.size());
  for (auto& [key, place] : scopes) {
    const std::string& scope = place.first;
    place.second = keys.size();
    const bool served = host.instance_at(key.first, scope).has_value();
    auto package = packages.find(key.first);
    if (package == packages.end())
      package = packages.emplace(key.first, Package::of(host.manifest_for(key.first))).first;
    Asked& next = keys.emplace_back(Asked{.key = &key, .scope = &scope, .package = &package->second});
    next.sessions = unasked(key.first, package->second.manifest, served, next.command);
  }

  // The packages that can be asked are asked all at once, in key order, and each is waited for
  // at most the status wait from then: one silent package no longer holds back the asking of the
  // next, and the whole inventory waits one status wait at most.
  const std::chrono::milliseconds wait = host.delivery_state().status_wait;
  {
    const orvex_clock::Clock& clock = host.clock();
    const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, wait);
    orvex_engine::Race<orvex_wm_types::error::Result<Value>> race(clock);
    std::vector<Asked*> racing;  // by child index
    for (Asked& key : keys) {
      if (key.sessions) continue;
      orvex_engine::Task<orvex_wm_types::error::Result<Value>> call =
          host.call_command_at(key.key->first, *key.command, Value(Object()), *key.scope);
      race.add(std::move(call));
      racing.push_back(&key);
    }
    for (std::size_t waiting = racing.size(); waiting > 0; --waiting) {
      auto end = co_await race.next(deadline);
      if (!end) break;  // the wait ran out: the race cancels the rest as it goes
      racing[end->index]->answer = std::move(end->value);
    }
  }

  Array coverage;
  coverage.reserve(keys.size());
  Array diagnostics;
  for (Asked& each : keys) {
    const Key& key = *each.key;
    if (!each.sessions) {
      each.sessions = answered_sessions(key.first, *each.command, wait, std::move(each.answer), known);
    }
    const Sessions& sessions = *each.sessions;
    const bool served = sessions.served;

    Object entry;
    entry.reserve(5);
    entry.push_back("packageId", Value(key.first));
    entry.push_back("workspaceId", text_or_null(key.second));
    entry.push_back("isolate", Value(served ? "running" : "stopped"));
    entry.push_back("detail", Value(sessions.detail));
    entry.push_back("note", text_or_null(sessions.note));
    coverage.emplace_back(std::move(entry));

    if (sessions.detail == "unsupported" || sessions.detail == "unreachable") {
      Object problem = key_diagnostic(sessions.detail == "unsupported" ? "noStatusControl" : "packageUnreachable", key);
      problem.push_back("message", text_or_null(sessions.note));
      diagnostics.emplace_back(std::move(problem));
    }
    for (const Value& orphan : sessions.unmatched) {
      Object problem = key_diagnostic("orphanedSession", key);
      const Value* window = orphan.find("windowId");
      problem.push_back("windowId", window != nullptr ? *window : Value());
      problem.push_back("message", Value("a package session names a window the workbench has no record of"));
      diagnostics.emplace_back(std::move(problem));
    }
  }

  const std::uint64_t started_ms = epoch_ms(host.clock().now());
  const auto settings_workspace = [&](const std::optional<std::string>& id) -> const orvex_agents::Workspace* {
    if (!id) return nullptr;
    auto found = std::find_if(workspaces.begin(), workspaces.end(),
                              [&](const orvex_agents::Workspace& w) { return w.id == *id; });
    return found == workspaces.end() ? nullptr : &*found;
  };
  // What each agent owes reads the asked message's delivery status from the task database: off the
  // engine's workers, for every row at once.
  auto read_owed = [&host, &rows] {
    std::vector<std::optional<Value>> out;
    out.reserve(rows.size());
    for (const Row& row : rows) out.push_back(host.owed(row.instance.name));
    return out;
  };
  std::vector<std::optional<Value>> owed_by_row = co_await orvex_engine::blocking(std::move(read_owed));
  std::vector<std::pair<std::string, Value>> cards;
  cards.reserve(rows.size());
  Array agents;
  agents.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    const orvex_agents::Instance& agent = row.instance;
    // Every row has its key, and every key its sessions by now.
    Asked& asked = keys[key_of_row[r]->second.second];
    Sessions& sessions = *asked.sessions;
    const std::string_view detail = sessions.detail;
    const bool served = sessions.served;
    // Each window is one row's: its session is taken out rather than copied.
    std::optional<Value> session;
    if (auto found = sessions.by_window.extract(agent.window_id)) session = std::move(found.mapped());
    const std::string_view process = process_of(session ? &*session : nullptr, served, detail);
    const std::string_view turn = turn_of(session ? &*session : nullptr, process);

    std::optional<std::string> last_activity;
    if (session) {
      last_activity = text(*session, "lastActivityAt");
      if (!last_activity) last_activity = text(*session, "lastOutputAt");
    }
    const auto silence = host.steering_silent_for(last_activity, host.clock().now());
    Value steer = host.steering_assess(process, turn, session, silence);
    std::optional<Value> owed = std::move(owed_by_row[r]);
    const orvex_agents::Workspace* workspace = settings_workspace(row.workspace);

    if (detail == "live" && !session) {
      Object problem;
      problem.push_back("code", Value("noSession"));
      problem.push_back("address", Value(agent.name));
      problem.push_back("packageId", Value(agent.package_id));
      problem.push_back("workspaceId", text_or_null(row.workspace));
      problem.push_back("windowId", Value(agent.window_id));
      problem.push_back("message", Value("the window is open and its package reports no session behind it"));
      diagnostics.emplace_back(std::move(problem));
    }
    if (row.workspace && !workspace) {
      Object problem;
      problem.push_back("code", Value("unknownWorkspace"));
      problem.push_back("address", Value(agent.name));
      problem.push_back("workspaceId", Value(*row.workspace));
      problem.push_back("message", Value("the window names a workspace the settings do not have"));
      diagnostics.emplace_back(std::move(problem));
    }

    const std::string* steer_state = steer.string_at("state");
    Value card = host.card_status(agent.name, agent.window_id, steer_state ? *steer_state : std::string(), started_ms);
    cards.emplace_back(agent.name, card);

    std::optional<std::string> session_id;
    if (session) {
      for (std::string_view id_key : {"sessionId", "ptyId", "pty"}) {
        if ((session_id = text(*session, id_key))) break;
      }
    }
    Object record;
    record.reserve(20);
    record.push_back("address", Value(agent.name));
    record.push_back("packageId", Value(agent.package_id));
    record.push_back("workspaceId", text_or_null(row.workspace));
    record.push_back("windowId", Value(agent.window_id));
    record.push_back("sessionId", text_or_null(session_id));
    record.push_back("role", text_or_null(agent.role));
    record.push_back("help", text_or_null(asked.package->help));
    record.push_back("ticket", text_or_null(workspace ? workspace->ticket : std::nullopt));
    record.push_back("process", Value(process));
    record.push_back("turn", Value(turn));
    record.push_back("mailbox", Value(mailbox_of(owed)));
    record.push_back("steer", std::move(steer));
    record.push_back("visible", Value(row.workspace && active && *row.workspace == *active));
    record.push_back("served", Value(served));
    record.push_back("detail", Value(detail));
    if (last_activity) record.push_back("lastActivityAt", Value(*last_activity));
    if (session) record.push_back("session", std::move(*session));
    if (owed) record.push_back("owed", std::move(*owed));
    record.push_back("health", host.health_of(agent.window_id));
    record.push_back("status", std::move(card));
    agents.emplace_back(std::move(record));
  }

  Array orphans;
  for (const Asked& each : keys) {
    const Key& key = *each.key;
    for (const Value& entry : each.sessions->unmatched) {
      Object orphan;
      orphan.push_back("packageId", Value(key.first));
      orphan.push_back("workspaceId", text_or_null(key.second));
      orphan.push_back("state", Value("orphaned"));
      orphan.push_back("session", entry);
      orphans.emplace_back(std::move(orphan));
    }
  }

  Array listed;
  for (const orvex_agents::Workspace& workspace : workspaces) {
    Array members;
    for (const Row& row : rows) {
      if (row.workspace == workspace.id) members.emplace_back(row.instance.name);
    }
    Object entry;
    entry.push_back("id", Value(workspace.id));
    entry.push_back("name", Value(workspace.name));
    entry.push_back("active", Value(active == workspace.id));
    entry.push_back("ticket", text_or_null(workspace.ticket));
    entry.push_back("agents", Value(std::move(members)));
    listed.emplace_back(std::move(entry));
  }

  const bool complete = std::all_of(coverage.begin(), coverage.end(), [](const Value& entry) {
    const std::string* detail = entry.string_at("detail");
    return detail != nullptr && (*detail == "live" || *detail == "stopped");
  });
  Object document;
  document.push_back("scope", Value(given.workspace_id ? "workspace" : "global"));
  document.push_back("complete", Value(complete));
  document.push_back("collectedAt", Value(orvex_host::time::now_rfc3339(host.clock())));
  document.push_back("summary", host.summarize(cards));
  if (given.summary_only) co_return Value(std::move(document));
  document.push_back("activeWorkspace", text_or_null(active));
  document.push_back("agents", Value(std::move(agents)));
  document.push_back("orphans", Value(std::move(orphans)));
  document.push_back("workspaces", Value(std::move(listed)));
  document.push_back("coverage", Value(std::move(coverage)));
  document.push_back("diagnostics", Value(std::move(diagnostics)));
  co_return Value(std::move(document));
}

}  // namespace orvex_delivery::global
