#include "desktop/consent/askable.h"

#include <algorithm>
#include <array>

#include "desktop/consent/paths.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_policy::registry {

namespace fs = std::filesystem;

namespace {

using enum PermissionScope;

constexpr PolicyLane kChatOnly[] = {PolicyLane::Chat};

constexpr std::string_view kForceText =
    "deleting a workspace with uncommitted changes is done from the workbench itself, not by approving a card";
constexpr std::string_view kAppPtyText = "that terminal belongs to an app; ask the app, or type the command into it yourself";

constexpr AskableCapability capability_row(SubjectRule subject, std::string_view command, std::string_view title,
                                           std::string_view body, std::string_view excludes, Risk risk,
                                           PermissionScope max_scope, bool requires_reason, bool card_only) {
  return AskableCapability{.subject = subject,
                           .command = command,
                           .lanes = kChatOnly,
                           .title = title,
                           .body = body,
                           .excludes = excludes,
                           .argument_check = nullptr,
                           .path_capability = std::nullopt,
                           .title_template = std::nullopt,
                           .hint = std::nullopt,
                           .requires_reason = requires_reason,
                           .card_only = card_only,
                           .risk = risk,
                           .max_scope = max_scope};
}

constexpr AskableCapability with_package(AskableCapability c, std::string_view title_template, std::string_view hint) {
  c.title_template = title_template;
  c.hint = hint;
  return c;
}

constexpr AskableCapability with_hint(AskableCapability c, std::string_view hint) {
  c.hint = hint;
  return c;
}

constexpr AskableCapability with_check(AskableCapability c, ArgumentCheck check) {
  c.argument_check = check;
  return c;
}

constexpr AskableCapability with_path_capability(AskableCapability c, std::string_view capability) {
  c.path_capability = capability;
  return c;
}

using K = SubjectKind;
using R = Risk;

constexpr std::array<AskableCapability, 15> kCapabilities = {
    with_package(capability_row({K::PackageCreate, {}}, "app.create", "Create a package",
                                "Writes a working starter package into this new folder, with git and a link as the card "
                                "shows.",
                                "It gets no permissions until you approve them separately.", R::Ordinary, Once, false,
                                false),
                 "Create the package “{package}”", "Nothing was created."),
    with_package(capability_row({K::PackageFork, {}}, "app.devFork", "Fork a package under a new id",
                                "Gives the package in this folder a new id and name in its manifest, so it installs "
                                "beside the original.",
                                "Only the manifest's id and name change. It gets no permissions until you approve them "
                                "separately.",
                                R::Ordinary, Once, false, false),
                 "Fork the package “{package}”", "Nothing was changed."),
    with_package(capability_row({K::PackageFolderOrId, {}}, "app.devKit", "Refresh a package's developer kit",
                                "Writes the type definitions, the checker, deno.json and the agent instructions into the "
                                "package folder, replacing older copies.",
                                "Your own code in the package is not touched.", R::Ordinary, Workspace, false, false),
                 "Refresh the kit in “{package}”", "No files were written."),
    with_package(capability_row({K::PackageOpen, {}}, "app.devOpen", "Open a package to work on",
                                "Opens this folder, or clones this repository, finds the package in it and links it so "
                                "every save reloads it.",
                                "Nothing else is cloned or changed. It gets no permissions until you approve them "
                                "separately.",
                                R::Elevated, Workspace, false, true),
                 "Work on the package “{package}”", "Nothing was cloned, opened or linked."),
    with_package(capability_row({K::PackageStart, {}}, "app.devStart", "Build a new package",
                                "Creates the package in this folder with its kit and agent instructions, makes it a git "
                                "repository with a first commit, links it so every save reloads it, opens it, and opens "
                                "a coding agent there with a brief to build it.",
                                "Git and the agent as shown, linked so saves reload it. It gets no permissions until you "
                                "approve them separately.",
                                R::Elevated, Once, false, true),
                 "Build “{package}” with a coding agent", "Nothing was created: no folder, no repository, no link, no agent."),
    with_hint(capability_row({K::PackageFromGit, {}}, "app.installFromGit", "Install a package from a link",
                             "Clones this repository and installs the package in it. An installed package with the same "
                             "id is replaced.",
                             "It gets no permissions until you approve them separately.", R::Elevated, Once, true, true),
              "Nothing was installed."),
    with_package(capability_row({K::PackageFolder, {}}, "app.link", "Run a package from its folder",
                                "Runs the package straight from this folder, so every save reloads it. An installed "
                                "package with the same id is replaced.",
                                "Only this folder. It gets no permissions until you approve them separately.", R::Ordinary,
                                Persistent, false, false),
                 "Link the package “{package}”", "Nothing was linked."),
    with_package(capability_row({K::PackageFolderOrId, {}}, "app.unlink", "Stop running a package from its folder",
                                "Removes the link, so the package no longer runs from its folder.",
                                "The folder and every file in it stay exactly as they are.", R::Ordinary, Once, false,
                                false),
                 "Unlink the package “{package}”", "It is still linked."),
    capability_row({K::Fixed, "the clipboard"}, "clipboard.read", "Read the clipboard",
                   "The clipboard may hold a password, a token, or a message from another conversation. Orvex cannot "
                   "tell what is on it before you approve.",
                   "This does not allow changing what is on the clipboard.", R::Sensitive, Session, true, true),
    with_hint(capability_row({K::Fixed, "the clipboard"}, "clipboard.write", "Copy to the clipboard",
                             "Replaces what is on your clipboard with the text the assistant just described to you, so "
                             "you can paste it.",
                             "This does not allow reading what is on the clipboard.", R::Elevated, Once, false, false),
              "Nothing was copied; the clipboard is unchanged."),
    capability_row({K::Path, {}}, "fs.mkdir", "Create a folder",
                   "Creates this one empty folder, and any missing folders above it.",
                   "This does not allow putting files in it, or changing anything else in the folder around it.",
                   R::Ordinary, Once, false, false),
    with_path_capability(
        capability_row({K::Path, {}}, "fs.write", "Change a file",
                       "Lets the assistant write to this file and anything beneath it.",
                       "Reading a folder earlier did not include this; writing is a separate permission.", R::Elevated,
                       Workspace, true, false),
        "fs.write"),
    with_check(capability_row({K::TerminalCommand, {}}, "terminal.exec", "Run a command in a terminal",
                              "Types this exact command line into this terminal and runs it, then reports back what it "
                              "printed and whether it succeeded.",
                              "This does not allow any other command, the same command in another terminal, or anyone "
                              "but the one asking.",
                              R::Sensitive, Session, true, true),
               an_app_pty_is_the_apps),
    capability_row({K::Folder, {}}, "workspace.create", "Create a project workspace",
                   "Opens this folder as a project, creating it empty if it does not exist yet. With a branch, adds a "
                   "git worktree of it instead. With a source, clones that repository or uses that folder, and links "
                   "the package in it. Allowing it for longer than once also covers new worktrees of this folder from "
                   "the same source.",
                   "This does not allow deleting projects or changing files.", R::Ordinary, Persistent, false, false),
    with_check(capability_row({K::Argument, "id"}, "workspace.delete", "Delete a project workspace",
                              "Stops this project's apps, closes its windows, and removes the worktree Orvex created for "
                              "it. The branch itself survives.",
                              "Uncommitted changes are never discarded this way.", R::Sensitive, Once, true, true),
               force_is_the_consoles),
};

constexpr std::array<std::string_view, 14> kNeverAskable = {
    "app.install",  "app.publish", "app.publishKey", "app.setPermissions", "app.setSecret", "app.uninstall",
    "code.",        "policy.",     "security.",      "store.",             "system.shutdown",
    "tools.install", "tools.remove", "tools.update",
};

constexpr std::string_view kCatalogueText = "Ask them to update it from the package catalogue (wm.store.window()).";
constexpr std::string_view kPublishText =
    "Publishing is theirs: ask them to run wm.dev.publish(path) from the console (⌘§).";
constexpr std::string_view kToolsText =
    "Installing or removing a command-line tool is the person's: ask them to run wm.tools.install(id) from the "
    "console (⌘§), which shows its licence and source first.";

struct Fallback {
  std::string_view command;
  std::string_view text;
};
constexpr auto kFallbacks = std::to_array<Fallback>({
    {"app.publish", kPublishText},
    {"app.publishKey", kPublishText},
    {"app.update", kCatalogueText},
    {"tools.install", kToolsText},
    {"tools.remove", kToolsText},
    {"tools.update", kToolsText},
    {"workspace.addSource",
     "Ask them to add the folder from the console (⌘§) with wm.workspace.addSource(id, folder)."},
    {"workspace.close",
     "Ask them to use the Close button on its card in the workspaces sidebar (⌘S); it keeps every file, branch and "
     "worktree."},
    {"workspace.newSheet",
     "Ask them to press New workspace (+) in the workspaces sidebar (⌘S), or create it with wm.workspace.create, "
     "which asks them first."},
    {"workspace.rename",
     "Ask them to rename it from the palette (⌘K ▸ Rename this project); switching to it by name works from here."},
    {"workspace.reopen", "Ask them to reopen it from Closed at the foot of the workspaces sidebar (⌘S)."},
    {"workspace.setFolder", "Ask them to use the Change folder button on its card in the workspaces sidebar (⌘S)."},
    {"workspace.trash",
     "Ask them to use Move folder to Trash in its Close confirmation in the workspaces sidebar (⌘S), which lists "
     "exactly what is lost."},
});

constexpr std::string_view kPendingText =
    "the approval queue is the person's. To see whether a run you started is still waiting on them, read "
    "wm.jobs.get(id): its `state` is awaiting_permission until they answer, and then wm.jobs.result(id) has what the "
    "run did.";
constexpr std::string_view kOwnStateText =
    "this is the workbench's own state. Change it with the `wm.*` command that maintains it — `wm.work.*` for the "
    "backlog, `wm.schedule.*` for the calendar, `wm.workspace.*` for projects, Settings ▸ Policies for grants — "
    "because writing the file underneath a running Orvex is overwritten on the next save.";

// The file commands whose writes into the system's own folder are routed to its own commands.
constexpr std::array<std::string_view, 6> kFileWrites = {"fs.append", "fs.mkdir", "fs.patch",
                                                          "fs.remove", "fs.touch", "fs.write"};

using orvex_text::strictly_sorted;
static_assert(strictly_sorted(kNeverAskable), "the never-askable list is kept in byte order, each entry once");
static_assert(strictly_sorted(kFileWrites), "the routed file commands are kept in byte order");
static_assert(strictly_sorted(kCapabilities, &AskableCapability::command),
              "the capabilities are kept in byte order of the command, each once");
static_assert(strictly_sorted(kFallbacks, &Fallback::command),
              "the manual fallbacks are kept in byte order, each command once");

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::binary_search(names.begin(), names.end(), name);
}

std::string display(const fs::path& path) { return orvex_json::lossy_utf8(path.native()); }

const std::string* text_arg(const orvex_json::Value& args, std::string_view key) {
  const orvex_json::Value* value = args.find(key);
  return value ? value->if_string() : nullptr;
}

bool blank(std::string_view text) { return orvex_text::trim(text).empty(); }

// A path resolved the one way every file check resolves it; none when it cannot be.
std::optional<fs::path> resolved(std::string_view text) {
  auto path = orvex_policy::sets::canonicalize_for_check(fs::path(std::string(text)));
  if (!path || path->empty()) return std::nullopt;
  return *std::move(path);
}

std::optional<std::string> folder_subject(const orvex_json::Value& args) {
  const std::string* folder = text_arg(args, "folder");
  // A blank folder names nothing: a card about "" would approve whatever it turns out to mean.
  if (!folder || blank(*folder)) return std::nullopt;
  const auto path = resolved(*folder);
  std::string out = path ? display(*path) : *folder;
  if (const std::string* from = text_arg(args, "from")) {
    const auto source = packages::source_subject(*from);
    if (!source) return std::nullopt;
    out += " · from ";
    out += *source;
  }
  if (const std::string* worktree = text_arg(args, "worktree"); worktree && !worktree->empty()) {
    out += " → ";
    out += *worktree;
  }
  return out;
}

std::optional<std::string> terminal_subject(const orvex_json::Value& args) {
  const std::string* window = text_arg(args, "windowId");
  const std::string* command = text_arg(args, "command");
  if (!window || blank(*window) || !command || blank(*command)) return std::nullopt;
  return *command;
}

packages::PackageKind package_kind(SubjectKind kind) {
  switch (kind) {
    case SubjectKind::PackageCreate: return packages::PackageKind::PackageCreate;
    case SubjectKind::PackageFolder: return packages::PackageKind::PackageFolder;
    case SubjectKind::PackageOpen: return packages::PackageKind::PackageOpen;
    case SubjectKind::PackageFolderOrId: return packages::PackageKind::PackageFolderOrId;
    case SubjectKind::PackageStart: return packages::PackageKind::PackageStart;
    case SubjectKind::PackageFork: return packages::PackageKind::PackageFork;
    default: return packages::PackageKind::PackageFromGit;
  }
}

}  // namespace

std::string Denial::message() const { return "not allowed by this run's policy — " + reason; }

std::string AskableCapability::capability() const { return "cmd:" + std::string(command); }

std::vector<PermissionScope> AskableCapability::scopes() const {
  std::vector<PermissionScope> out;
  for (const PermissionScope scope : {Once, Session, Workspace, Persistent}) {
    if (scope > max_scope) break;
    out.push_back(scope);
  }
  return out;
}

PermissionScope AskableCapability::clamp(PermissionScope scope) const { return scope <= max_scope ? scope : max_scope; }

bool AskableCapability::askable_by_lane(PolicyLane lane) const {
  return std::find(lanes.begin(), lanes.end(), lane) != lanes.end();
}

std::optional<std::string> AskableCapability::covering_subject(std::string_view subject_text) const {
  if (subject.kind != SubjectKind::Folder) return std::nullopt;
  const std::size_t at = subject_text.rfind(" → ");
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(subject_text.substr(0, at));
}

std::string AskableCapability::card_title(std::string_view subject_text) const {
  if (!title_template) return std::string(title);
  const auto package = packages::package_of(subject_text);
  if (!package) return std::string(title);
  constexpr std::string_view kPlaceholder = "{package}";
  std::string out;
  std::string_view rest = *title_template;
  for (std::size_t at; (at = rest.find(kPlaceholder)) != std::string_view::npos;) {
    out += rest.substr(0, at);
    out += *package;
    rest.remove_prefix(at + kPlaceholder.size());
  }
  out += rest;
  return out;
}

std::string AskableCapability::declined_hint(std::string_view first, std::string_view second) const {
  std::string out(first);
  out += " — ";
  out += second;
  if (hint) {
    out += ". ";
    out += *hint;
  }
  return out;
}

std::span<const AskableCapability> capabilities() { return kCapabilities; }

std::span<const std::string_view> never_askable_entries() { return kNeverAskable; }

bool never_askable(std::string_view command) {
  if (listed(kNeverAskable, command)) return true;
  const std::size_t dot = command.find('.');
  return dot != std::string_view::npos && listed(kNeverAskable, command.substr(0, dot + 1));
}

std::optional<AskableCapability> askable(std::string_view command) {
  if (never_askable(command)) return std::nullopt;
  const AskableCapability* row = orvex_text::find_sorted(kCapabilities, command, &AskableCapability::command);
  if (row == nullptr) return std::nullopt;
  return *row;
}

std::optional<std::string_view> routed(std::string_view command, const orvex_json::Value& args,
                                       const fs::path& settings_path) {
  if (command == "permissions.pending") return kPendingText;
  if (!listed(kFileWrites, command)) return std::nullopt;
  const fs::path own = settings_path.parent_path();
  if (own.empty()) return std::nullopt;
  const std::string* path = text_arg(args, "path");
  if (!path) return std::nullopt;
  const auto target = resolved(*path);
  if (!target) return std::nullopt;
  // The folder is resolved the same way as the target, so that a link on the way to either (a
  // home folder reached through a link, say) cannot make the same folder look like another.
  const fs::path folder = resolved(own.native()).value_or(own);
  if (!orvex_policy::sets::is_within(*target, folder)) return std::nullopt;
  return kOwnStateText;
}

std::optional<std::string_view> manual_fallback(std::string_view command) {
  const Fallback* row = orvex_text::find_sorted(kFallbacks, command, &Fallback::command);
  if (row == nullptr) return std::nullopt;
  return row->text;
}

std::optional<std::string_view> force_is_the_consoles(const orvex_json::Value& args) {
  const orvex_json::Value* force = args.find("force");
  if (force && force->is_bool() && force->as_bool()) return kForceText;
  return std::nullopt;
}

std::optional<std::string_view> an_app_pty_is_the_apps(const orvex_json::Value& args) {
  const std::string* window = text_arg(args, "windowId");
  if (window && window->size() >= 4 && window->starts_with("app:")) return kAppPtyText;
  return std::nullopt;
}

std::optional<std::string> subject_of(const AskableCapability& capability, const orvex_json::Value& args) {
  switch (capability.subject.kind) {
    case SubjectKind::Path: {
      const std::string* path = text_arg(args, "path");
      if (!path) return std::nullopt;
      const auto target = resolved(*path);
      if (!target) return std::nullopt;
      return display(*target);
    }
    case SubjectKind::Folder: return folder_subject(args);
    case SubjectKind::Argument: {
      const std::string* text = text_arg(args, capability.subject.parameter);
      if (!text) return std::nullopt;
      return *text;
    }
    case SubjectKind::Fixed: return std::string(capability.subject.parameter);
    case SubjectKind::TerminalCommand: return terminal_subject(args);
    default: return packages::subject(package_kind(capability.subject.kind), args);
  }
}

}  // namespace orvex_policy::registry

namespace orvex_policy::agent_lane {

namespace {

constexpr std::array<std::string_view, 5> kAgentMayAsk = {"app.create", "app.devKit", "app.link", "app.reload",
                                                           "app.requestApproval"};
static_assert(std::is_sorted(kAgentMayAsk.begin(), kAgentMayAsk.end()));

bool agent_may(std::span<const std::string_view> commands, std::string_view command) {
  return !registry::never_askable(command) && std::binary_search(commands.begin(), commands.end(), command);
}

constexpr std::string_view kCommit[] = {"app.devCommit"};
constexpr std::string_view kHandover[] = {"seat.handover"};
constexpr std::string_view kUpload[] = {"seat.act"};
constexpr std::string_view kLease[] = {"seat.lease"};

}  // namespace

bool agent_may_write_in_folder(std::string_view command) { return agent_may(kCommit, command); }
bool agent_may_hand_over(std::string_view command) { return agent_may(kHandover, command); }
bool agent_may_upload(std::string_view command) { return agent_may(kUpload, command); }
bool agent_may_lease(std::string_view command) { return agent_may(kLease, command); }
bool agent_may_ask(std::string_view command) { return agent_may(kAgentMayAsk, command); }

}  // namespace orvex_policy::agent_lane
