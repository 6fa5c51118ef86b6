#include "desktop/consent/task_policy.h"

#include <algorithm>
#include <utility>

#include "desktop/consent/paths.h"
#include "desktop/consent/uploads.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/effect.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_policy {

namespace effect = orvex_wm_types::effect;
using registry::Denial;
using registry::Tier;
using registry::Verdict;

namespace {

// The assistant's command set: a bare word is a whole namespace, "app.*.*" every package command.
constexpr std::string_view kChatCommands[] = {
    "window",
    "tabs",
    "browser",
    "viewer",
    "annotations",
    "input",
    "computer",
    "seat",
    "workspace.list",
    "workspace.current",
    "workspace.switch",
    "workspace.next",
    "workspace.prev",
    "workspace.resolve",
    "workspace.saveLayout",
    "workspace.resetLayout",
    "workspace.layouts",
    "workspace.inspect",
    "workspace.isolation",
    "work",
    "op",
    "jobs",
    "storage",
    "schedule",
    "app.list",
    "app.open",
    "app.start",
    "app.stop",
    "app.help",
    "app.window",
    "app.catalogue",
    "app.*.*",
    "palette.list",
    "palette.open",
    "system.console",
    "system.launcher",
    "system.fullscreen",
    "system.settings",
    "system.setup",
    "system.help",
    "system.viewport",
    "system.screenshot",
    "system.diagnose",
    "system.hitTest",
    "system.stalls",
    "system.mailRecords",
    "system.healthTimeline",
    "system.perf",
    "system.latency",
    "perf.ops",
    "perf.traces",
    "perf.trace",
    "perf.live",
    "perf.export",
    "perf.settings",
    "perf.diagnose",
    "system.version",
    "system.ping",
    "system.policy",
    "policy.effective",
    "policy.check",
    "policy.catalogue",
    "permissions.audit",
    "system.about",
    "system.bindings",
    "system.publicMode",
    "system.setPublicMode",
    "perf.overlay",
    "perf.setOverlay",
    "mcp.list",
    "mcp.call",
    "audit.list",
    "system.requestAccess",
    "agents",
    "inbox",
    "memory.trace",
    "memory.suggest",
    "memory.related",
    "memory.followLink",
    "memory.getTurns",
    "memory.searchTurns",
    "wiki",
    "sourcebook.books",
    "sourcebook.sources",
    "sourcebook.status",
    "sourcebook.wiki",
    "sourcebook.page",
    "sourcebook.search",
    "sourcebook.passages",
    "sourcebook.dag",
    "sourcebook.lookup",
    "sourcebook.openPage",
    "sourcebook.openArea",
    "sourcebook.searchWiki",
    "sourcebook.readPassages",
    "sourcebook.searchSources",
    "sourcebook.readAround",
    "sourcebook.create",
    "sourcebook.add",
    "sourcebook.retry",
    "sourcebook.use",
    "fs.read",
    "fs.listDir",
    "fs.stat",
    "fs.exists",
    "fs.find",
    "fs.search",
    "web.fetch",
    "web.search",
    "chat.lookAt",
    "chat.recall",
    "chat.window",
    "chat.mode",
    "chat.setMode",
    "chat.behavior",
    "chat.setBehavior",
    "tools.list",
    "tools.status",
    "tools.which",
};
static_assert(std::size(kChatCommands) == 119);

// How a call's paths and hosts are checked, by exact command name.
enum class Check : std::uint8_t { Read, Write, Remove, Copy, Rename, Roots, Url, WebSearch, Uploads };

struct CallCheck {
  std::string_view command;
  Check check;
};

// Sorted by command name.
constexpr CallCheck kCallChecks[] = {
    {"app.devDiscover", Check::Read}, {"browser.batch", Check::Uploads}, {"browser.fileUpload", Check::Uploads},
    {"fs.append", Check::Write},      {"fs.copy", Check::Copy},          {"fs.exists", Check::Read},
    {"fs.find", Check::Roots},        {"fs.listDir", Check::Read},       {"fs.mkdir", Check::Write},
    {"fs.patch", Check::Write},       {"fs.read", Check::Read},          {"fs.remove", Check::Remove},
    {"fs.rename", Check::Rename},     {"fs.search", Check::Roots},       {"fs.stat", Check::Read},
    {"fs.touch", Check::Write},       {"fs.write", Check::Write},        {"sourcebook.add", Check::Uploads},
    {"web.fetch", Check::Url},        {"web.search", Check::WebSearch},
};
static_assert(orvex_text::strictly_sorted(kCallChecks, &CallCheck::command));

std::optional<Check> call_check(std::string_view command) {
  const CallCheck* row = orvex_text::find_sorted(kCallChecks, command, &CallCheck::command);
  if (row == nullptr) return std::nullopt;
  return row->check;
}

Denial deny(std::string_view command, std::string reason, Tier tier, Verdict verdict) {
  return Denial{std::string(command), std::move(reason), tier, verdict};
}

using Judgement = std::expected<void, Denial>;

// "<text>", and " (resolved to <resolved>)" when the resolution changed it.
std::string shown_path(std::string_view text, const std::filesystem::path& resolved) {
  std::string shown(text);
  if (resolved.native() != text) {
    shown.append(" (resolved to ").append(orvex_json::lossy_utf8(resolved.native())).append(")");
  }
  return shown;
}

// Whether the person granted a folder of the scope that lies inside the private place and holds
// the path: the workspace root or a grant that merely contains the place does not count.
bool granted_inside(const sets::Scope<std::string>& folders, const std::filesystem::path& place,
                    const std::filesystem::path& resolved) {
  const auto* listed = folders.values();
  if (listed == nullptr) return false;
  return std::ranges::any_of(*listed, [&](const std::string& folder) {
    return sets::is_within(folder, place) && sets::is_within(resolved, folder);
  });
}

// What a script may never reach, and what it reaches only once the person says so: Orvex's own
// places are refused to every lane, the console's too (their files are reached through the
// commands that keep them); the home's keys and credentials are asked for by every lane but the
// console's, unless the scope holds a grant inside them.
Judgement check_guarded(std::string_view command, std::string_view text, const std::filesystem::path& resolved,
                        const sets::Scope<std::string>& folders, std::string_view verb, PolicyLane lane) {
  const std::optional<sets::Guarded> guarded = sets::guarded_holding(resolved);
  if (!guarded) return {};
  if (guarded->kind == sets::Guarded::Kind::Own) {
    return std::unexpected(
        deny(command, sets::own_place_refusal(text, resolved, *guarded), Tier::Path, Verdict::Impossible));
  }
  const std::string place = orvex_json::lossy_utf8(guarded->place.native());
  if (lane == PolicyLane::Console || granted_inside(folders, guarded->place, resolved)) return {};
  std::string reason = "this run may not ";
  reason.append(verb).append(" ").append(shown_path(text, resolved)).append(" without asking the person: ");
  reason.append(place).append(" holds private keys or credentials");
  return std::unexpected(deny(command, std::move(reason), Tier::Path, Verdict::NeedsApproval));
}

// A path text checked against a scope of folders: resolved once, kept from the guarded places,
// then held by whole components.
Judgement check_path_text(std::string_view command, std::string_view text, const sets::Scope<std::string>& folders,
                          std::string_view verb, PolicyLane lane, sets::CheckedPaths* checked) {
  auto resolved = sets::canonicalize_for_check(std::filesystem::path(text));
  if (!resolved) return std::unexpected(deny(command, std::move(resolved.error()), Tier::Path, Verdict::Impossible));
  // Kept whatever the verdict: a call the person lets through acts on what was put to them.
  if (checked != nullptr) checked->add(text, sets::CheckedPaths::Form::path, *resolved);
  if (auto judged = check_guarded(command, text, *resolved, folders, verb, lane); !judged) return judged;
  if (sets::folders_hold(folders, *resolved)) return {};
  std::string reason = "this run may not ";
  reason.append(verb)
      .append(" ")
      .append(text)
      .append(" (resolved to ")
      .append(orvex_json::lossy_utf8(resolved->native()))
      .append(")");
  return std::unexpected(deny(command, std::move(reason), Tier::Path, Verdict::NeedsApproval));
}

const orvex_json::Value* argument(const orvex_json::Value& args, std::string_view key) { return args.find(key); }

Judgement check_path_argument(std::string_view command, const orvex_json::Value& args, std::string_view key,
                              const sets::Scope<std::string>& folders, std::string_view verb, PolicyLane lane,
                              sets::CheckedPaths* checked) {
  const orvex_json::Value* value = argument(args, key);
  if (value == nullptr || !value->is_string()) {
    std::string reason(command);
    reason.append(" needs a string `").append(key).append("`");
    return std::unexpected(deny(command, std::move(reason), Tier::Path, Verdict::Impossible));
  }
  return check_path_text(command, value->as_string(), folders, verb, lane, checked);
}

// A path argument that names an entry to remove or move. The command acts on the entry itself,
// never on what a link leads to, so a link (a dangling one too) is judged only by where it lies:
// removing or moving it changes the folder that holds it. Any other entry is judged as a write.
Judgement check_entry_argument(std::string_view command, const orvex_json::Value& args, std::string_view key,
                               const sets::Scope<std::string>& writes, PolicyLane lane, sets::CheckedPaths* checked) {
  const orvex_json::Value* value = argument(args, key);
  if (value == nullptr || !value->is_string()) {
    return check_path_argument(command, args, key, writes, "write", lane, checked);
  }
  const std::string& text = value->as_string();
  auto entry = sets::canonicalize_entry_for_check(std::filesystem::path(text));
  if (!entry) return std::unexpected(deny(command, std::move(entry.error()), Tier::Path, Verdict::Impossible));
  if (checked != nullptr) checked->add(text, sets::CheckedPaths::Form::entry, *entry);
  const auto resolved = sets::canonicalize_for_check(std::filesystem::path(text));
  if (resolved && *resolved == *entry) return check_path_argument(command, args, key, writes, "write", lane, nullptr);
  if (auto judged = check_guarded(command, text, *entry, writes, "write", lane); !judged) return judged;
  if (sets::folders_hold(writes, *entry)) return {};
  std::string reason = "this run may not write ";
  reason.append(text).append(": it is a link, and removing or moving it changes ");
  reason.append(orvex_json::lossy_utf8(entry->parent_path().native()));
  return std::unexpected(deny(command, std::move(reason), Tier::Path, Verdict::NeedsApproval));
}

Judgement check_roots(std::string_view command, const orvex_json::Value& args, const sets::Scope<std::string>& read,
                      PolicyLane lane, sets::CheckedPaths* checked) {
  std::vector<std::string_view> roots;
  if (const orvex_json::Value* value = argument(args, "roots"); value != nullptr && value->is_array()) {
    for (const orvex_json::Value& element : value->as_array()) {
      if (const std::string* text = element.if_string()) roots.emplace_back(*text);
    }
  }
  if (roots.empty()) {
    return std::unexpected(deny(command, std::string(command) + " needs `roots`: one or more folder paths", Tier::Path,
                                Verdict::Impossible));
  }
  for (std::string_view root : roots) {
    if (auto judged = check_path_text(command, root, read, "read", lane, checked); !judged) return judged;
  }
  return {};
}

Judgement check_url(std::string_view command, const orvex_json::Value& args, const sets::NetPolicy& net) {
  const orvex_json::Value* value = argument(args, "url");
  if (value == nullptr || !value->is_string()) {
    return std::unexpected(deny(command, "web.fetch needs a string `url`", Tier::Host, Verdict::Impossible));
  }
  auto url = orvex_url::parse(value->as_string());
  if (!url) return std::unexpected(deny(command, "invalid url: " + url.error(), Tier::Host, Verdict::Impossible));
  if (!url->host() || url->host()->empty()) {
    return std::unexpected(deny(command, "url has no host", Tier::Host, Verdict::Impossible));
  }
  if (net.allows_host(*url->host())) return {};
  return std::unexpected(deny(command, "this run may not reach " + *url->host(), Tier::Host, Verdict::NeedsApproval));
}

// " is not something this lane can be given…" and the other texts of a refused command.
std::string command_text(std::string_view command, std::string_view rest) {
  std::string text(command);
  text.append(rest);
  return text;
}

// The read-only refusal of a command no built-in table knows.
std::string unclassified_refusal(std::string_view command) {
  if (package_reads::package_command(command)) {
    return command_text(
        command,
        " has no declared effect, so a read-only task (self-diagnostics) treats it as a change; the "
        "package can declare `effect: \"read\"` for it in its manifest. Ask for a normal task to do it.");
  }
  return command_text(command,
                      " has no command class, so a read-only task (self-diagnostics) treats it as a change. Ask for a "
                      "normal task to do it.");
}

}  // namespace

bool has_reason(const orvex_json::Value& args) {
  const orvex_json::Value* reason = args.find("reason");
  return reason != nullptr && reason->is_string() && !orvex_text::trim(reason->as_string()).empty();
}

namespace diagnostics {

std::optional<std::string> refusal(Mode mode, std::string_view command) {
  if (mode == Mode::Normal) return std::nullopt;
  const std::optional<effect::Effect> kind = effect::of(command);
  if (!kind) return unclassified_refusal(command);
  const std::optional<std::string_view> description = effect::description(*kind);
  if (*kind == effect::Effect::Read || !description) return std::nullopt;
  std::string text(command);
  text.append(" ").append(*description).append(" (").append(effect::label(*kind));
  text.append("); this task is read-only (self-diagnostics). Ask for a normal task to do it.");
  return text;
}

const orvex_engine::TaskLocal<Mode>& running_mode() {
  static const orvex_engine::TaskLocal<Mode> local;
  return local;
}

Mode current_mode() {
  const Mode* mode = running_mode().get();
  return mode != nullptr ? *mode : Mode::Normal;
}

}  // namespace diagnostics

namespace package_reads {

std::optional<PackageCommand> package_command(std::string_view command) {
  if (effect::of(command)) return std::nullopt;
  constexpr std::string_view kPrefix = "app.";
  if (!command.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = command.substr(kPrefix.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view package = rest.substr(0, dot);
  const std::string_view name = rest.substr(dot + 1);
  if (package.empty() || name.empty() || name.find('.') != std::string_view::npos) return std::nullopt;
  return PackageCommand{package, name};
}

std::vector<std::string_view> actuation_grants(const orvex_wm_types::manifest::Permissions& p) {
  std::vector<std::string_view> grants;
  const auto add = [&](bool granted, std::string_view key) {
    if (granted) grants.push_back(key);
  };
  add(!p.exec.empty(), "exec");
  add(p.pty.requested(), "pty");
  add(p.wm.requested(), "wm");
  add(p.screen.requested(), "screen");
  add(!p.apps.empty(), "apps");
  add(p.assistant.requested(), "assistant");
  add(p.overlay.requested(), "overlay");
  add(!p.ai.empty(), "ai");
  return grants;
}

std::vector<std::string> reach(const orvex_wm_types::manifest::Permissions& p) {
  std::vector<std::string> hosts(p.http.begin(), p.http.end());
  if (const auto* web = p.web.scope()) {
    hosts.insert(hosts.end(), web->hosts.begin(), web->hosts.end());
  } else if (p.web.requested()) {
    hosts.emplace_back("any site, in a web view");
  }
  if (p.media_surface) hosts.insert(hosts.end(), p.media_surface->hosts.begin(), p.media_surface->hosts.end());
  std::ranges::sort(hosts);
  const auto repeats = std::ranges::unique(hosts);
  hosts.erase(repeats.begin(), repeats.end());
  return hosts;
}

std::string claim(std::string_view package, const orvex_wm_types::manifest::Permissions& permissions) {
  const std::vector<std::string> hosts = reach(permissions);
  std::string text = "declared read by ";
  text.append(package).append("; Orvex cannot verify it; it may reach ");
  text.append(hosts.empty() ? std::string("nothing outside Orvex") : orvex_text::join(hosts, ", "));
  return text;
}

}  // namespace package_reads

TaskPolicy TaskPolicy::root() {
  TaskPolicy policy;
  policy.commands = sets::CommandSet::any();
  policy.names_2 = Names::any();
  policy.names_3 = Names::any();
  policy.fs = sets::FsPolicy{Names::any(), Names::any()};
  policy.net = sets::NetPolicy(Names::any());
  policy.web_search = true;
  policy.origin =
      orvex_desktop_permissions::provenance::Origin::host(orvex_desktop_permissions::provenance::Surface::Console);
  policy.flag_1 = true;
  policy.flag_2 = true;
  policy.lane = PolicyLane::Console;
  return policy;
}

TaskPolicy TaskPolicy::chat(std::optional<std::string> workspace_root, const std::vector<std::string>& granted_paths) {
  TaskPolicy policy;
  policy.commands = sets::CommandSet::only(Names::Values(std::begin(kChatCommands), std::end(kChatCommands)));
  policy.names_2 = Names::any();
  policy.names_3 = Names::only({});
  Names::Values read(granted_paths.begin(), granted_paths.end());
  if (workspace_root) read.insert(std::move(*workspace_root));
  policy.fs = sets::FsPolicy{Names::only(std::move(read)), Names::only({})};
  policy.net = sets::NetPolicy(Names::any());
  policy.web_search = true;
  policy.flag_1 = true;
  policy.flag_2 = true;
  policy.lane = PolicyLane::Chat;
  return policy;
}

TaskPolicy TaskPolicy::diagnostics(std::optional<std::string> workspace_root,
                                   const std::vector<std::string>& granted_paths) {
  TaskPolicy policy = chat(std::move(workspace_root), granted_paths);
  Names::Values reads;
  for (const effect::CommandEffect& entry : effect::command_table()) {
    if (entry.effect == effect::Effect::Read) reads.emplace(entry.name);
  }
  policy.commands = sets::CommandSet::intersect(policy.commands, sets::CommandSet::only(std::move(reads)));
  policy.net = sets::NetPolicy(Names::only({}));
  policy.web_search = false;
  policy.flag_2 = false;
  policy.mode = diagnostics::Mode::ReadOnly;
  policy.lane = PolicyLane::None;
  return policy;
}

TaskPolicy TaskPolicy::with_origin(orvex_desktop_permissions::provenance::Origin origin) const& {
  return TaskPolicy(*this).with_origin(std::move(origin));
}

TaskPolicy TaskPolicy::with_origin(orvex_desktop_permissions::provenance::Origin origin) && {
  this->origin = std::move(origin);
  return std::move(*this);
}

bool TaskPolicy::allows_command(std::string_view command) const { return commands.allows(command); }

std::expected<void, Denial> TaskPolicy::allows_call(std::string_view command, const orvex_json::Value& args,
                                                   sets::CheckedPaths* checked) const {
  if (!allows_command(command)) return std::unexpected(command_denial(command, args));
  const std::optional<Check> check = call_check(command);
  if (!check) {
    const bool file = command.starts_with("fs.");
    if (!file && !command.starts_with("web.")) return {};
    return std::unexpected(deny(command,
                                command_text(command,
                                             " names a path or a host the policy gate does not know how to check; "
                                             "add it to TaskPolicy::allows_call"),
                                file ? Tier::Path : Tier::Host, Verdict::Impossible));
  }
  switch (*check) {
    case Check::Read:
      return check_path_argument(command, args, "path", fs.read, "read", lane, checked);
    case Check::Write:
      return check_path_argument(command, args, "path", fs.write, "write", lane, checked);
    case Check::Remove:
      return check_entry_argument(command, args, "path", fs.write, lane, checked);
    case Check::Copy:
      if (auto judged = check_path_argument(command, args, "path", fs.read, "read", lane, checked); !judged) {
        return judged;
      }
      return check_path_argument(command, args, "to", fs.write, "write", lane, checked);
    case Check::Rename:
      // A rename takes the file away from where it was, so its source is a write too: a run that
      // may only read a folder must not empty it by moving files into a folder it may write.
      if (auto judged = check_entry_argument(command, args, "path", fs.write, lane, checked); !judged) return judged;
      return check_entry_argument(command, args, "to", fs.write, lane, checked);
    case Check::Roots:
      return check_roots(command, args, fs.read, lane, checked);
    case Check::Url:
      return check_url(command, args, net);
    case Check::WebSearch:
      if (web_search) return {};
      return std::unexpected(deny(command, "this run may not search the web", Tier::Host, Verdict::NeedsApproval));
    case Check::Uploads:
      for (const std::string& path : uploads::upload_paths(command, args)) {
        if (auto judged = check_path_text(command, path, fs.read, "read", lane, nullptr); !judged) return judged;
      }
      return {};
  }
  return {};
}

Denial TaskPolicy::command_denial(std::string_view command, const orvex_json::Value& args) const {
  const auto refuse = [&](std::string reason, Verdict verdict) {
    return deny(command, std::move(reason), Tier::Command, verdict);
  };
  if (auto text = diagnostics::refusal(mode, command)) return refuse(std::move(*text), Verdict::Impossible);
  if (auto text = registry::routed(command, args, orvex_settings::settings::settings_path())) {
    return refuse(std::string(*text), Verdict::UseAppCommand);
  }
  const std::optional<registry::AskableCapability> capability = registry::askable(command);
  if (!capability) {
    std::string reason =
        command_text(command,
                     " is not something this lane can be given. It is the console's — the person does it "
                     "at the workbench.");
    if (auto manual = registry::manual_fallback(command)) reason.append(" ").append(*manual);
    return refuse(std::move(reason), Verdict::Impossible);
  }
  if (!capability->askable_by_lane(lane)) {
    std::string reason = command_text(command, " is not something a ");
    reason.append(lane_name(lane)).append(" can be given.");
    return refuse(std::move(reason), Verdict::Impossible);
  }
  if (capability->argument_check != nullptr) {
    if (auto text = capability->argument_check(args)) return refuse(std::string(*text), Verdict::Impossible);
  }
  if (!registry::subject_of(*capability, args)) {
    std::string reason = command_text(command, " did not name what it wants, so there is nothing to approve.");
    if (command == "app.devStart") {
      reason.append(
          " Call `const plan = await wm.dev.plan({ description })` first and pass `plan.start` to `wm.dev.start`: "
          "it names the package id and folder.");
    }
    return refuse(std::move(reason), Verdict::Impossible);
  }
  if (capability->requires_reason && !has_reason(args)) {
    return refuse(command_text(command,
                               " needs a `reason` saying why, because the person is asked to approve it in as many "
                               "words."),
                  Verdict::Impossible);
  }
  return refuse(command_text(command, " needs the person's approval, and they can give it."), Verdict::NeedsApproval);
}

std::optional<registry::AskableCapability> TaskPolicy::askable_call(std::string_view command,
                                                                    const orvex_json::Value& args) const {
  if (allows_command(command)) return std::nullopt;
  if (command_denial(command, args).verdict != Verdict::NeedsApproval) return std::nullopt;
  return registry::askable(command);
}

std::optional<std::expected<std::string, Denial>> TaskPolicy::package_read(
    std::string_view command, const orvex_wm_types::manifest::AppManifest* manifest, bool running) const {
  if (mode == diagnostics::Mode::Normal || allows_command(command)) return std::nullopt;
  const std::optional<package_reads::PackageCommand> split = package_reads::package_command(command);
  if (!split) return std::nullopt;
  const auto refuse = [&](std::string reason) {
    return std::unexpected(deny(command, std::move(reason), Tier::Command, Verdict::Impossible));
  };
  const std::string package(split->package);
  if (manifest == nullptr)
    return refuse(command_text(command, " is refused: no package " + package + " is installed."));
  const auto spec = manifest->commands.find(std::string(split->name));
  if (spec == manifest->commands.end()) {
    return refuse(
        command_text(command, " is refused: " + package + " declares no command " + std::string(split->name) + "."));
  }
  const std::optional<effect::PackageEffect> declared = spec->second.declared_effect();
  if (!declared) return refuse(unclassified_refusal(command));
  if (*declared != effect::PackageEffect::Read) {
    const std::string_view word = *declared == effect::PackageEffect::Write ? "write" : "external";
    return refuse(command_text(command, " is declared ") + std::string(word) + " by " + package +
                  "; this task is read-only (self-diagnostics). Ask for a normal task to do it.");
  }
  const std::vector<std::string_view> grants = package_reads::actuation_grants(manifest->permissions);
  if (!grants.empty()) {
    std::string held;
    for (std::string_view grant : grants) held.append(held.empty() ? "" : ", ").append(grant);
    return refuse(command_text(command, " is declared read by ") + package + ", but " + package + " holds " + held +
                  ", which can change things outside it, so a read-only task (self-diagnostics) may not call it. Ask "
                  "for a normal task to do it.");
  }
  if (!running) {
    return refuse(command_text(command, " is declared read, but ") + package + " is not running, and a read-only " +
                  "task (self-diagnostics) never starts a package. Ask for a normal task, or open " + package +
                  " first.");
  }
  return package_reads::claim(split->package, manifest->permissions);
}

}  // namespace orvex_policy
