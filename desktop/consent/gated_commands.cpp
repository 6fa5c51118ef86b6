#include "desktop/consent/gated_commands.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "desktop/consent/paths.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_consent::gates::table {

namespace fs = std::filesystem;
using orvex_desktop_permissions::provenance::Origin;

namespace {

using enum GateKind;

constexpr std::array<GateInfo, 3> kGates = {{
    {PrivateData, "privateData", "Private data",
     "Reading your Gmail, what is remembered about someone else, and files outside the project.", "PrivateData"},
    {ExternalSend, "externalSend", "Sending outside",
     "Sending mail, posting to GitHub or Linear, and messages to other agents on behalf of anyone but you.",
     "ExternalSend"},
    {Destructive, "destructive", "Destructive changes",
     "Deleting a project or files, uninstalling an app, removing a schedule, route or server.", "Destructive"},
}};
static_assert([] {
  for (std::size_t i = 0; i < kGates.size(); ++i) {
    if (static_cast<std::size_t>(kGates[i].kind) != i) return false;
  }
  return true;
}(), "the gates are listed in the order of their values");

// One row of the fixed table. A row with own target keys names its target by the first of them
// that holds text; a row without them takes its scope from the first generic key that does.
struct FixedRow {
  std::string_view command;
  GateKind gate;
  std::string_view subject;
  std::array<std::string_view, 2> own_keys;  // empty entries unused
  std::string_view label_template;           // "{}" stands for the target
};

constexpr std::array<FixedRow, 23> kFixed = {{
    {"app.epidemic-sound.deletePlaylist", Destructive, "delete a playlist", {}, {}},
    {"app.github-issues.close", ExternalSend, "close a GitHub issue", {}, {}},
    {"app.github-issues.comment", ExternalSend, "comment on GitHub", {}, {}},
    {"app.github-issues.create", ExternalSend, "post a GitHub issue", {}, {}},
    {"app.gmail.activity", PrivateData, "read your Gmail activity", {}, {}},
    {"app.gmail.labels", PrivateData, "read your Gmail labels", {}, {}},
    {"app.gmail.modify", Destructive, "change or trash your Gmail", {}, {}},
    {"app.gmail.outbox", PrivateData, "read your Gmail outbox", {}, {}},
    {"app.gmail.reply", ExternalSend, "send mail from your Gmail", {}, {}},
    {"app.gmail.search", PrivateData, "search your Gmail", {}, {}},
    {"app.gmail.sendDraft", ExternalSend, "send mail from your Gmail", {}, {}},
    {"app.gmail.thread", PrivateData, "read your Gmail", {}, {}},
    {"app.gmail.threads", PrivateData, "read your Gmail", {}, {}},
    {"app.linear.comment", ExternalSend, "comment on Linear", {"issue", "externalRef"}, "Linear: comment on {}"},
    {"app.linear.create", ExternalSend, "create a Linear issue", {"team", ""}, "Linear: create issues in {}"},
    {"app.linear.edit", ExternalSend, "edit a Linear issue", {"issue", "externalRef"}, "Linear: edit {}"},
    {"app.uninstall", Destructive, "uninstall an app", {}, {}},
    {"fs.remove", Destructive, "delete files", {}, {}},
    {"mcp.remove", Destructive, "remove an MCP server", {}, {}},
    {"memory.forget", Destructive, "forget something remembered", {}, {}},
    {"routes.remove", Destructive, "remove a route", {}, {}},
    {"schedule.remove", Destructive, "remove a schedule", {}, {}},
    {"workspace.delete", Destructive, "delete a project", {}, {}},
}};

// The keys a fixed row without own keys takes its scope from, in this order.
constexpr std::array<std::string_view, 8> kGenericKeys = {"threadId", "id",    "to",    "path",
                                                          "name",     "query", "issue", "externalRef"};

// The rules of the grouped names.
enum class Rule : std::uint8_t {
  NamedTarget,  // gated unless from the host; the target is the first key holding text
  Inbox,        // as NamedTarget, and not when the recipient is exactly "system"
  PathOutside,  // from any origin, when `path` lies outside the workspace root
  RootsOutside, // from any origin, when a text element of `roots` lies outside the workspace root
};

struct Group {
  std::span<const std::string_view> names;  // in byte order
  Rule rule;
  GateKind gate;
  std::string_view subject;                 // the subject, or its start when `subject_ends_with_target`
  bool subject_ends_with_target;
  std::span<const std::string_view> keys;   // where the target is looked for
  std::string_view fallback;                // the target when no key holds non-blank text; empty: the command name
};

constexpr std::array<std::string_view, 4> kAgentNames = {"agents.sendMessage", "app.claude.ask", "app.codex.ask",
                                                         "app.grok.ask"};
constexpr std::array<std::string_view, 3> kAgentKeys = {"to", "agent", "address"};
constexpr std::array<std::string_view, 2> kDevNames = {"app.devOpen", "app.devStart"};
constexpr std::array<std::string_view, 4> kDevKeys = {"id", "appId", "url", "path"};
constexpr std::array<std::string_view, 1> kInboxNames = {"inbox.post"};
constexpr std::array<std::string_view, 1> kInboxKeys = {"to"};
constexpr std::array<std::string_view, 8> kMemoryNames = {"memory.catalogue", "memory.dag",   "memory.node",
                                                          "memory.notes",     "memory.trace", "wiki.index",
                                                          "wiki.read",        "wiki.search"};
constexpr std::array<std::string_view, 5> kMemoryKeys = {"page", "query", "claim", "path", "id"};
constexpr std::array<std::string_view, 4> kPathNames = {"fs.exists", "fs.listDir", "fs.read", "fs.stat"};
constexpr std::array<std::string_view, 2> kRootsNames = {"fs.find", "fs.search"};

constexpr std::array<Group, 6> kGroups = {{
    {kAgentNames, Rule::NamedTarget, ExternalSend, "send a message to ", true, kAgentKeys, ""},
    {kDevNames, Rule::NamedTarget, ExternalSend, "start a coding agent on ", true, kDevKeys, "a package"},
    {kInboxNames, Rule::Inbox, ExternalSend, "send a message to ", true, kInboxKeys, "someone"},
    {kMemoryNames, Rule::NamedTarget, PrivateData, "read what is remembered", false, kMemoryKeys, "everything"},
    {kPathNames, Rule::PathOutside, PrivateData, "read files outside the project", false, {}, ""},
    {kRootsNames, Rule::RootsOutside, PrivateData, "read files outside the project", false, {}, ""},
}};

using orvex_text::strictly_sorted;

static_assert(strictly_sorted(kFixed, &FixedRow::command),
              "the fixed table is kept in byte order of the command, each once");
static_assert([] {
  std::vector<std::string_view> all;
  for (const FixedRow& row : kFixed) all.push_back(row.command);
  for (const Group& g : kGroups) {
    if (!strictly_sorted(g.names)) return false;
    all.insert(all.end(), g.names.begin(), g.names.end());
  }
  std::ranges::sort(all);
  return strictly_sorted(all);
}(), "each group is kept in byte order, and no name is in two places");

const FixedRow* fixed_row(std::string_view command) {
  return orvex_text::find_sorted(kFixed, command, &FixedRow::command);
}

const Group* group_of(std::string_view command) {
  for (const Group& g : kGroups) {
    if (std::ranges::binary_search(g.names, command)) return &g;
  }
  return nullptr;
}

// The text of the first key (top level only) whose value is text, untrimmed; none when no key
// holds text or the arguments are not an object.
std::optional<std::string_view> first_text(const orvex_json::Value& args, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    if (key.empty()) continue;
    const orvex_json::Value* v = args.find(key);
    if (v != nullptr && v->is_string()) return std::string_view(v->as_string());
  }
  return std::nullopt;
}

// The trimmed text of the first key holding text, when not blank.
std::optional<std::string_view> named(const orvex_json::Value& args, std::span<const std::string_view> keys) {
  auto text = first_text(args, keys);
  if (!text) return std::nullopt;
  std::string_view trimmed = orvex_text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string joined(std::string_view command, std::string_view target) {
  std::string out(command);
  out += ' ';
  out += target;
  return out;
}

Match from_fixed(const FixedRow& row, std::string_view command, const orvex_json::Value& args) {
  if (!row.own_keys[0].empty()) {
    if (auto target = named(args, row.own_keys)) {
      std::string label;
      std::string_view rest = row.label_template;
      for (std::size_t at; (at = rest.find("{}")) != std::string_view::npos; rest.remove_prefix(at + 2)) {
        label.append(rest.substr(0, at));
        label.append(*target);
      }
      label.append(rest);
      return Match{std::string(row.subject), joined(command, *target), std::move(label), std::string(*target), true,
                   row.gate};
    }
    Match m = Match::exact_form(row.gate, std::string(row.subject), std::string(command));
    m.exact = false;
    return m;
  }
  auto target = named(args, kGenericKeys);
  return Match::exact_form(row.gate, std::string(row.subject),
                           target ? joined(command, *target) : std::string(command));
}

// A path resolved for the check, and whether the resolution succeeded.
struct Resolved {
  fs::path path;
  bool resolved;
};

Resolved resolve(const fs::path& path) {
  auto r = orvex_policy::sets::canonicalize_for_check(path);
  if (r) return {std::move(*r), true};
  return {path, false};
}

// Whether the path lies outside the resolved root. A path that could not be resolved is compared
// as written, and counts as inside only when it is plain (absolute, no ".", ".." or empty
// component): "/root/missing/../../etc" starts with "/root" as written but names "/etc".
bool outside(const Resolved& p, const fs::path& root) {
  if (!p.resolved && !orvex_policy::sets::plain_absolute(p.path.native())) return true;
  return !orvex_policy::sets::is_within(p.path, root);
}

std::optional<Match> from_files(const Group& g, std::string_view command, const orvex_json::Value& args,
                                const fs::path& workspace_root) {
  std::vector<std::string_view> paths;
  if (g.rule == Rule::PathOutside) {
    if (auto text = first_text(args, std::array<std::string_view, 1>{"path"})) {
      std::string_view trimmed = orvex_text::trim(*text);
      if (!trimmed.empty()) paths.push_back(trimmed);
    }
  } else if (const orvex_json::Value* roots = args.find("roots"); roots != nullptr && roots->is_array()) {
    for (const orvex_json::Value& root : roots->as_array()) {
      if (root.is_string()) paths.push_back(root.as_string());
    }
  }
  if (paths.empty()) return std::nullopt;
  const fs::path root = resolve(workspace_root).path;
  for (std::string_view text : paths) {
    fs::path path(text);
    if (!path.is_absolute()) path = workspace_root / path;
    const Resolved r = resolve(path);
    if (outside(r, root)) return Match::exact_form(g.gate, std::string(g.subject), joined(command, r.path.string()));
  }
  return std::nullopt;
}

}  // namespace

std::span<const GateInfo> gate_kinds() { return kGates; }

const GateInfo& info(GateKind kind) { return kGates[static_cast<std::size_t>(kind)]; }

std::optional<GateKind> gate_of_id(std::string_view id) {
  for (const GateInfo& g : kGates) {
    if (g.id == id) return g.kind;
  }
  return std::nullopt;
}

std::string capitalise(std::string_view text) { return orvex_desktop_permissions::provenance::title_case(text); }

Match Match::exact_form(GateKind gate, std::string subject, std::string scope) {
  std::string label = capitalise(subject);
  label += " (";
  label += scope;
  label += "), this exact request";
  return Match{std::move(subject), std::move(scope), std::move(label), std::nullopt, true, gate};
}

std::optional<Match> classify(std::string_view command, const orvex_json::Value& args,
                              const std::optional<Origin>& origin, const fs::path& workspace_root) {
  if (const FixedRow* row = fixed_row(command)) return from_fixed(*row, command, args);
  const Group* g = group_of(command);
  if (g == nullptr) return std::nullopt;
  if (g->rule == Rule::PathOutside || g->rule == Rule::RootsOutside) return from_files(*g, command, args, workspace_root);

  const bool from_host = origin.has_value() && origin->is_host();
  if (from_host) return std::nullopt;
  const auto target = named(args, g->keys);
  if (g->rule == Rule::Inbox && target == "system") return std::nullopt;
  const std::string_view shown = target ? *target : g->fallback.empty() ? command : g->fallback;
  std::string subject(g->subject);
  if (g->subject_ends_with_target) subject += shown;
  return Match::exact_form(g->gate, std::move(subject), joined(command, shown));
}

}  // namespace orvex_consent::gates::table
