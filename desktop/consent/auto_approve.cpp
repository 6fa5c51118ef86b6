#include "desktop/consent/auto_approve.h"

#include <algorithm>
#include <cstddef>
#include <functional>

#include "desktop/consent/paths.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_policy::permissions::auto_approve {
namespace {

namespace fs = std::filesystem;
using orvex_policy::sets::canonicalize_for_check;
using orvex_policy::sets::is_within;

// " → ": how a worktree subject joins the folder and the branch.
constexpr std::string_view kArrow = " \xE2\x86\x92 ";
// "…": the card's mark of a path shortened in the middle or at the end.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

constexpr std::string_view kNoProject = "no project is active";

// What a capability the rules know leads to.
enum class Check : std::uint8_t { Ask, Read, Mkdir, Write, Worktree };

struct CapabilityEntry {
  std::string_view capability;
  Check check;
  std::string_view reason;  // for `Ask`
  Hazard hazard;            // for `Ask`
};

// The capabilities judged by their exact name, sorted by name. "claude:" and "mcp:" are prefixes
// and are judged in `classify`; every other name is unknown.
constexpr std::array<CapabilityEntry, 14> kCapabilities = {{
    {"app.ask", Check::Ask, "a package asking to act outside the workbench, such as sending mail",
     Hazard::ExternalEffect},
    {"cmd:clipboard.read", Check::Ask, "the clipboard may hold a secret", Hazard::Secrets},
    {"cmd:clipboard.write", Check::Ask, "replacing what is on the clipboard", Hazard::Secrets},
    {"cmd:fs.mkdir", Check::Mkdir, {}, Hazard::Unknown},
    {"cmd:fs.write", Check::Write, {}, Hazard::Unknown},
    {"cmd:terminal.exec", Check::Ask, "running a command in a terminal", Hazard::Shell},
    {"cmd:workspace.create", Check::Worktree, {}, Hazard::Unknown},
    {"cmd:workspace.delete", Check::Ask, "deleting a project", Hazard::Destructive},
    {"exec", Check::Ask, "running a program or a terminal", Hazard::Shell},
    {"fs.read", Check::Read, {}, Hazard::Unknown},
    {"fs.write", Check::Ask, "a write at this tier may also remove or overwrite files", Hazard::Destructive},
    {"input", Check::Ask, "driving the real keyboard and mouse", Hazard::Input},
    {"net.fetch", Check::Ask, "reaching a site", Hazard::Network},
    {"pty", Check::Ask, "running a program or a terminal", Hazard::Shell},
}};

// The tools of coding agents that the rules know, sorted by name; any other tool always asks.
struct AgentToolEntry {
  std::string_view tool;
  Check check;  // `Ask` (with reason and hazard), `Read` or `Write`
  std::string_view reason;
  Hazard hazard;
};

constexpr std::string_view kShellTool = "running a shell command or another agent";
constexpr std::string_view kWebTool = "reaching the web";

constexpr std::array<AgentToolEntry, 11> kAgentTools = {{
    {"Bash", Check::Ask, kShellTool, Hazard::Shell},
    {"BashOutput", Check::Ask, kShellTool, Hazard::Shell},
    {"Edit", Check::Write, {}, Hazard::Unknown},
    {"KillShell", Check::Ask, kShellTool, Hazard::Shell},
    {"MultiEdit", Check::Write, {}, Hazard::Unknown},
    {"NotebookEdit", Check::Write, {}, Hazard::Unknown},
    {"Read", Check::Read, {}, Hazard::Unknown},
    {"Task", Check::Ask, kShellTool, Hazard::Shell},
    {"WebFetch", Check::Ask, kWebTool, Hazard::Network},
    {"WebSearch", Check::Ask, kWebTool, Hazard::Network},
    {"Write", Check::Write, {}, Hazard::Unknown},
}};

static_assert(orvex_text::strictly_sorted(kCapabilities, &CapabilityEntry::capability));
static_assert(orvex_text::strictly_sorted(kAgentTools, &AgentToolEntry::tool));
static_assert([] {
  for (std::size_t i = 0; i < kHazards.size(); ++i) {
    if (static_cast<std::size_t>(kHazards[i].hazard) != i) return false;
  }
  return true;
}());


// Words that make a name look like a secret wherever they stand in it.
constexpr std::array<std::string_view, 17> kSecretWords = {
    "secret", "credential", "password", "passwd",     "token",      "apikey",   "api_key", "api-key", "private",
    "id_rsa", "id_ed25519", "id_ecdsa", "id_dsa",     "keychain",   "vault",    "auth.json", "cookies"};

// Endings of key stores, certificates and environment files.
constexpr std::array<std::string_view, 11> kSecretEndings = {".pem", ".key", ".p12", ".pfx",  ".jks", ".keystore",
                                                             ".kdbx", ".gpg", ".asc", ".env", ".ovpn"};

using orvex_text::lower;

// The number of parts of a resolved path, the root counting as one.
std::size_t component_count(const fs::path& path) {
  std::size_t n = 0;
  for (const fs::path& part : path) n += !part.empty() && part != ".";
  return n;
}

bool same_folder(const fs::path& a, const fs::path& b) { return is_within(a, b) && is_within(b, a); }

// A folder that is "/", a folder right below it, the home folder or an ancestor of home holds far
// more than one project: no folder inside it is a boundary worth approving by.
bool too_wide(const WorkbenchContext& context, const fs::path& folder) {
  return component_count(folder) < 3 || (context.home && is_within(*context.home, folder));
}

AlwaysAsks ask(std::string_view reason, Hazard hazard) { return {std::string(reason), hazard}; }

// A branch name made only of ASCII letters, digits, "-", ".", "/" and "_", that cannot be read as
// an option or an absolute ref and does not climb.
bool plain_branch(std::string_view branch) {
  if (branch.empty() || branch.front() == '/' || branch.front() == '-') return false;
  if (branch.find("..") != std::string_view::npos) return false;
  return std::ranges::all_of(branch, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
           c == '/' || c == '_';
  });
}

// A new worktree of the project's own repository: the subject is "<folder> → <branch>".
Classification worktree(const AskFacts& facts) {
  const WorkbenchContext& context = facts.context;
  if (!context.project) return ask(kNoProject, Hazard::OutsideWorkspace);
  const std::string_view subject = facts.subject;
  const std::size_t arrow = subject.rfind(kArrow);
  if (arrow == std::string_view::npos) {
    return ask("opening a folder as a new project reaches outside this one", Hazard::OutsideWorkspace);
  }
  if (!plain_branch(subject.substr(arrow + kArrow.size()))) {
    return ask("the branch name is not plain enough to check", Hazard::Unknown);
  }
  auto folder = canonicalize_for_check(fs::path(subject.substr(0, arrow)));
  if (!folder) return ask("the folder cannot be resolved", Hazard::OutsideWorkspace);
  auto same = [&](const fs::path& known) { return same_folder(*folder, known); };
  if (std::ranges::none_of(context.folders, same) && std::ranges::none_of(context.repos, same)) {
    return ask("a worktree of a repository this project is not in", Hazard::OutsideWorkspace);
  }
  if (too_wide(context, *folder)) return ask("the repository folder is the home folder or wider", Hazard::OutsideWorkspace);
  return Approvable{Rule::ProjectWorktree};
}

bool ends_shortened(std::string_view text) { return text.ends_with(kEllipsis); }

}  // namespace

AskFacts AskFacts::of(const orvex_desktop_permissions::PermissionRequest& request, WorkbenchContext context) {
  const bool one_off = std::ranges::find(request.suggested_scopes, orvex_desktop_permissions::PermissionScope::Once) !=
                       request.suggested_scopes.end();
  return AskFacts{request.capability, request.subject, request.requester, std::move(context), one_off};
}

Decision decide(const AutoApproveSettings& settings, const AskFacts& facts) {
  if (!settings.enabled) return Declined{"auto-approval is switched off"};
  if (!facts.context.project) return Declined{std::string(kNoProject)};
  if (!settings.on_for(*facts.context.project)) return Declined{"auto-approval is not switched on for this project"};
  if (settings.is_revoked(facts.capability, facts.subject)) return Declined{"you revoked auto-approval for this"};
  const Classification classified = classify(facts);
  if (const auto* approvable = std::get_if<Approvable>(&classified)) {
    if (!settings.rule_on(approvable->rule)) return Declined{"you switched this rule off"};
    return Approved{std::string(approvable->rule.key())};
  }
  if (const auto* review = std::get_if<NeedsReview>(&classified)) return Declined{review->reason};
  return Declined{std::get<AlwaysAsks>(classified).reason};
}

Classification classify(const AskFacts& facts) {
  const std::string_view capability = facts.capability;
  const Classification classified = [&]() -> Classification {
    if (const auto* entry = orvex_text::find_sorted(kCapabilities, capability, &CapabilityEntry::capability)) {
      switch (entry->check) {
        case Check::Ask: return ask(entry->reason, entry->hazard);
        case Check::Read: return path_inside(facts, facts.subject, Rule::WorkspaceRead);
        case Check::Mkdir: return path_inside(facts, facts.subject, Rule::WorkspaceFolder);
        case Check::Write: return write_inside(facts, facts.subject);
        case Check::Worktree: return worktree(facts);
      }
    }
    if (capability.starts_with("claude:")) return agent_tool(facts, capability.substr(7));
    if (capability.starts_with("mcp:")) return mcp_tool(facts.context.trusted_mcp, capability.substr(4));
    return ask(std::string(capability) + " is not a capability auto-approval knows", Hazard::Unknown);
  }();
  // Approval is for this one call: a card without a one-off answer would make it a standing grant.
  if (std::holds_alternative<Approvable>(classified) && !facts.one_off) {
    return ask("this card offers no one-off answer", Hazard::StandingGrant);
  }
  return classified;
}

Classification agent_tool(const AskFacts& facts, std::string_view tool) {
  const auto* entry = orvex_text::find_sorted(kAgentTools, tool, &AgentToolEntry::tool);
  if (!entry) {
    if (tool.starts_with("mcp__")) {
      return ask("a tool from another service may act outside the workbench", Hazard::ExternalEffect);
    }
    return ask("the agent tool " + std::string(tool) + " names nothing that can be checked", Hazard::Unknown);
  }
  const std::string_view subject = facts.subject;
  switch (entry->check) {
    case Check::Write: {
      const std::size_t colon = subject.find(": ");
      const std::string_view path = colon == std::string_view::npos ? std::string_view() : subject.substr(colon + 2);
      if (path.size() >= kEllipsis.size() && ends_shortened(subject)) {
        return ask("the path was shortened on the card", Hazard::OutsideWorkspace);
      }
      return write_inside(facts, path);
    }
    case Check::Read: {
      constexpr std::string_view kRead = "Read: ";
      if (!subject.starts_with(kRead)) return ask("a Read with no path", Hazard::Unknown);
      const std::string_view path = subject.substr(kRead.size());
      if (path.size() >= kEllipsis.size() && ends_shortened(path)) {
        return ask("the path was shortened on the card, so its end cannot be checked", Hazard::OutsideWorkspace);
      }
      return path_inside(facts, path, Rule::AgentRead);
    }
    default: return ask(entry->reason, entry->hazard);
  }
}

Classification mcp_tool(std::span<const std::string> trusted, std::string_view server) {
  if (std::ranges::find(trusted, server) != trusted.end()) return Approvable{Rule::TrustedMcp};
  return ask("a tool on an MCP server may act outside the workbench", Hazard::ExternalEffect);
}

std::expected<fs::path, AlwaysAsks> place(const AskFacts& facts, std::string_view path) {
  const WorkbenchContext& context = facts.context;
  if (!context.project) return std::unexpected(ask(kNoProject, Hazard::OutsideWorkspace));
  const fs::path given(orvex_text::trim(path));
  if (!given.is_absolute()) return std::unexpected(ask("not an absolute path", Hazard::OutsideWorkspace));
  auto resolved = canonicalize_for_check(given);
  if (!resolved) return std::unexpected(ask("the path cannot be resolved", Hazard::OutsideWorkspace));
  if (context.profile && is_within(*resolved, *context.profile)) {
    return std::unexpected(ask("the workbench's own state", Hazard::Secrets));
  }
  // The deepest folder that holds the path; of equally deep ones, the later.
  const fs::path* holder = nullptr;
  std::size_t depth = 0;
  for (const fs::path& folder : context.folders) {
    if (!is_within(*resolved, folder)) continue;
    const std::size_t n = component_count(folder);
    if (!holder || n >= depth) {
      holder = &folder;
      depth = n;
    }
  }
  if (!holder) return std::unexpected(ask("outside this project's folders", Hazard::OutsideWorkspace));
  if (too_wide(context, *holder)) {
    return std::unexpected(
        ask("this project's folder is the home folder or wider, which is not a boundary", Hazard::OutsideWorkspace));
  }
  fs::path relative;
  std::size_t skipped = 0;
  for (const fs::path& part : *resolved) {
    if (part.empty() || part == ".") continue;
    if (skipped++ < depth) continue;
    relative /= part;
  }
  return relative;
}

Classification path_inside(const AskFacts& facts, std::string_view path, Rule rule) {
  auto relative = place(facts, path);
  if (!relative) return relative.error();
  if (rule == Rule::WorkspaceFolder && relative->empty()) {
    return ask("the project folder itself, not a folder inside it", Hazard::OutsideWorkspace);
  }
  if (auto reason = sensitive_below(*relative)) return AlwaysAsks{std::move(*reason), Hazard::Secrets};
  return Approvable{rule};
}

Classification write_inside(const AskFacts& facts, std::string_view path) {
  auto relative = place(facts, path);
  if (!relative) return relative.error();
  if (auto reason = sensitive_below(*relative)) return AlwaysAsks{std::move(*reason), Hazard::Secrets};
  return NeedsReview{"changing a file inside the project may overwrite work, so it is not trivial"};
}

std::optional<std::string> sensitive_below(const fs::path& relative) {
  for (const fs::path& part : relative) {
    if (part.empty()) continue;  // the trailing separator of "a/b/"
    if (part.has_root_name() || part.has_root_directory() || part == "." || part == "..") {
      return "an unusual path";
    }
    const std::string name = lower(part.native());
    if (name.starts_with('.')) return "hidden files and folders (.env, .git, .ssh, agent settings)";
    if (looks_secret(name)) return "a name that suggests a secret, key or credential";
  }
  return std::nullopt;
}

bool looks_secret(std::string_view name) {
  const std::string lowered = lower(name);
  const std::string_view n = lowered;
  if (n == "env" || n.starts_with("env.")) return true;
  if (std::ranges::any_of(kSecretWords, [&](std::string_view word) { return n.find(word) != n.npos; })) return true;
  return std::ranges::any_of(kSecretEndings, [&](std::string_view ending) { return n.ends_with(ending); });
}

}  // namespace orvex_policy::permissions::auto_approve

namespace orvex_policy::permissions::auto_approve::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "orvex_policy::permissions::auto_approve::commands";

// A folder the settings name, resolved. A relative text names no folder of its own (it would be
// taken from whatever the program's working directory is), so it is left out like one that does
// not resolve.
std::optional<fs::path> resolved_folder(const std::string& text) {
  const fs::path path(text);
  if (!path.is_absolute()) return std::nullopt;
  auto resolved = orvex_policy::sets::canonicalize_for_check(path);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

}  // namespace

WorkbenchContext context_for(const orvex_settings::settings::Settings& settings, const fs::path& settings_file) {
  WorkbenchContext context;
  if (settings.active_workspace) {
    const auto& workspaces = settings.workspaces;
    auto active = std::ranges::find(workspaces, *settings.active_workspace, &orvex_desktop_model::Workspace::id);
    if (active != workspaces.end()) {
      context.project = active->id;
      for (const auto& source : active->sources) {
        if (auto folder = resolved_folder(source.path)) context.folders.push_back(std::move(*folder));
      }
      for (const auto& source : active->sources) {
        if (!source.git) continue;
        if (auto repo = resolved_folder(source.git->repo)) context.repos.push_back(std::move(*repo));
      }
    }
  }
  for (const auto& server : settings.mcp.servers) {
    if (server.enabled && server.trusted) context.trusted_mcp.push_back(server.id);
  }
  if (auto home = orvex_fs::env_text("HOME")) {
    if (auto resolved = orvex_policy::sets::canonicalize_for_check(fs::path(*home))) {
      context.home = std::move(*resolved);
    }
  }
  // The path as it is, not as text: a name in another encoding still names the real folder.
  if (const fs::path parent = settings_file.parent_path(); !parent.empty()) {
    if (auto resolved = orvex_policy::sets::canonicalize_for_check(parent)) context.profile = std::move(*resolved);
  }
  return context;
}

std::optional<std::string> consult(const orvex_settings::settings::Settings& settings, const fs::path& settings_file,
                                   const orvex_desktop_permissions::PermissionRequest& request) {
  if (!settings.auto_approve.enabled) return std::nullopt;
  const AskFacts facts = AskFacts::of(request, context_for(settings, settings_file));
  const Decision decision = decide(settings.auto_approve, facts);
  if (const auto* approved = std::get_if<Approved>(&decision)) {
    ORVEX_LOG_DEBUG(kTarget, "auto-approval rule {} covers {} \u00B7 {} asked by {}", approved->key, facts.capability,
                    facts.subject, facts.requester);
    return approved->key;
  }
  ORVEX_LOG_DEBUG(kTarget, "auto-approval declined {} \u00B7 {}: {}", facts.capability, facts.subject,
                  std::get<Declined>(decision).reason);
  return std::nullopt;
}

}  // namespace orvex_policy::permissions::auto_approve::commands
