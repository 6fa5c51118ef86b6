#include "desktop/consent/auto_approve.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <set>

#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_policy::permissions::auto_approve {
namespace {

namespace fs = std::filesystem;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_settings::settings::Settings;

constexpr std::string_view kTarget = "orvex_policy::permissions::auto_approve::commands";

// How a classification reads in a table: "approvable <rule>", "review: <reason>" or
// "asks <hazard>: <reason>".
std::string shown(const Classification& c) {
  if (const auto* a = std::get_if<Approvable>(&c)) return "approvable " + std::string(a->rule.key());
  if (const auto* r = std::get_if<NeedsReview>(&c)) return "review: " + r->reason;
  const auto& asks = std::get<AlwaysAsks>(c);
  return "asks " + std::string(key(asks.hazard)) + ": " + asks.reason;
}

std::string shown(const Decision& d) {
  if (const auto* a = std::get_if<Approved>(&d)) return "approved " + a->key;
  return std::get<Declined>(d).reason;
}

TEST(AutoApproveHazards, TableHoldsEveryHazardInOrderWithItsKeyAndLabel) {
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"destructive", "Deleting, removing or overwriting anything"},
      {"externalEffect", "Sending messages or email, publishing, payments, or changing other services"},
      {"network", "Reaching the network"},
      {"secrets", "Secrets, keys, tokens, the clipboard, and hidden files"},
      {"outsideWorkspace", "Anything outside this project's folders"},
      {"shell", "Running programs, shells or terminals"},
      {"input", "Driving your keyboard and mouse"},
      {"standingGrant", "Anything longer than this one call"},
      {"unknown", "Anything Orvex does not recognise"},
  };
  ASSERT_EQ(kHazards.size(), std::size(expected));
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < kHazards.size(); ++i) {
    const HazardEntry& entry = kHazards[i];
    EXPECT_EQ(static_cast<std::size_t>(entry.hazard), i);
    EXPECT_EQ(key(entry.hazard), expected[i].first);
    EXPECT_EQ(label(entry.hazard), expected[i].second);
    EXPECT_TRUE(keys.insert(entry.key).second) << entry.key;
  }
}

TEST(AutoApproveNames, LooksSecretByWordEndingOrEnvName) {
  const std::pair<std::string_view, bool> cases[] = {
      {"env", true},
      {"ENV", true},
      {"env.local", true},
      {"environment.txt", false},  // neither "env" nor "env." at the start
      {"myenv", false},
      {"prod.env", true},
      {"api_key.txt", true},
      {"My-API-Key", true},
      {"APIKEY", true},
      {"\xE2\x84\xAA" "eychain.db", true},  // the Kelvin sign lower-cases to "k"
      {"server.PEM", true},
      {"pem", false},  // shorter than the ending ".pem"
      {".pem", true},
      {"my-vault", true},
      {"Cookies", true},
      {"auth.json", true},
      {"id_ed25519.pub", true},
      {"passwd", true},
      {"main.rs", false},
      {"readme", false},
      {"keynote.txt", false},
      {"", false},
  };
  for (const auto& [name, secret] : cases) EXPECT_EQ(looks_secret(name), secret) << name;
}

TEST(AutoApproveNames, SensitiveBelowWalksEveryComponent) {
  const std::string hidden = "hidden files and folders (.env, .git, .ssh, agent settings)";
  const std::string secret = "a name that suggests a secret, key or credential";
  const std::string unusual = "an unusual path";
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {"src/main.rs", std::nullopt},
      {"src/", std::nullopt},
      {"environment.txt", std::nullopt},
      {".env", hidden},
      {".ssh/config", hidden},
      {"a/.Git/HEAD", hidden},
      {"notes/api_key.txt", secret},
      {"SERVER.PEM", secret},
      {"my-vault/readme", secret},
      {"../x", unusual},
      {"a/../b", unusual},
      {"./x", unusual},
      {"/etc/passwd", unusual},
      {"a/\xFF\xFE", std::nullopt},  // invalid UTF-8 is replaced, not a reason by itself
  };
  for (const auto& [relative, reason] : cases) EXPECT_EQ(sensitive_below(relative), reason) << relative;
}

TEST(AutoApproveClassify, PackageQuestionsNameTheirHazardWithoutAContext) {
  // The package services classify their own questions with only the capability filled in.
  AskFacts facts{"app.ask", "", "", {}, false};
  EXPECT_EQ(shown(classify(facts)),
            "asks externalEffect: a package asking to act outside the workbench, such as sending mail");
  facts.capability = "fs.read";
  facts.subject = "/etc/hosts";
  facts.one_off = true;
  EXPECT_EQ(shown(classify(facts)), "asks outsideWorkspace: no project is active");
}

// A workbench on disk: HOME, a project with its repository, a folder outside it, the profile that
// holds the settings file, and links that lead in and out of the project.
class AutoApproveTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path());
    home_ = root_ / "home";
    project_ = root_ / "work/app";
    repo_ = root_ / "work/repo";
    elsewhere_ = root_ / "elsewhere";
    profile_ = root_ / "profile";
    fs::create_directories(home_);
    fs::create_directories(repo_);
    for (const char* file : {"src/main.rs", ".env", ".ssh/config", "notes/api_key.txt", "server.PEM",
                             "my-vault/readme", "environment.txt", ".cfg/tool.toml", "docs/guide.md"}) {
      orvex_testing::write_file(project_ / file, "x");
    }
    orvex_testing::write_file(elsewhere_ / "file.txt", "x");
    orvex_testing::write_file(profile_ / "settings.json", "{}");
    fs::create_directory_symlink(elsewhere_, project_ / "out");
    fs::create_symlink(root_ / "nowhere", project_ / "dangling");
    fs::create_directory_symlink(project_ / "src", elsewhere_ / "in");
    ::setenv("HOME", home_.c_str(), 1);

    settings_.active_workspace = "ws-1";
    orvex_desktop_model::Workspace ws;
    ws.id = "ws-1";
    ws.name = "app";
    orvex_desktop_model::WorkspaceSource source;
    source.path = project_.string();
    source.primary = true;
    source.git.emplace().repo = repo_.string();
    ws.sources.push_back(source);
    settings_.workspaces.push_back(ws);
    settings_.auto_approve.enabled = true;
    settings_.auto_approve.workspaces = {"ws-1"};
    for (auto [id, enabled, trusted] : {std::tuple{"files", true, true}, std::tuple{"plain", true, false},
                                        std::tuple{"off", false, true}, std::tuple{"notes", true, true}}) {
      orvex_settings::mcp::McpServer server;
      server.id = id;
      server.enabled = enabled;
      server.trusted = trusted;
      settings_.mcp.servers.push_back(server);
    }
  }

  fs::path settings_file() const { return profile_ / "settings.json"; }

  // The text with {p}, {repo}, {out}, {home}, {root} and {profile} replaced by the tree's folders,
  // and {top} by the folder right below "/" that holds them all.
  std::string expand(std::string text) const {
    const std::pair<std::string, fs::path> marks[] = {{"{p}", project_},     {"{repo}", repo_},
                                                      {"{out}", elsewhere_}, {"{home}", home_},
                                                      {"{root}", root_},     {"{profile}", profile_},
                                                      {"{top}", fs::path("/") / *std::next(root_.begin())}};
    for (const auto& [mark, folder] : marks) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), folder.string());
    }
    return text;
  }

  PermissionRequest request(std::string capability, std::string subject, bool once = true) const {
    PermissionRequest r;
    r.id = "perm-1";
    r.requester = "task:7";
    r.capability = std::move(capability);
    r.subject = expand(std::move(subject));
    r.suggested_scopes = {PermissionScope::Session};
    if (once) r.suggested_scopes.insert(r.suggested_scopes.begin(), PermissionScope::Once);
    return r;
  }

  AskFacts facts(std::string capability, std::string subject, bool once = true) const {
    return AskFacts::of(request(std::move(capability), std::move(subject), once),
                        commands::context_for(settings_, settings_file()));
  }

  std::string classified(std::string capability, std::string subject, bool once = true) const {
    return shown(classify(facts(std::move(capability), std::move(subject), once)));
  }

  std::string decided(std::string capability, std::string subject, bool once = true) const {
    return shown(decide(settings_.auto_approve, facts(std::move(capability), std::move(subject), once)));
  }

  void set_only_folders(std::initializer_list<std::string> paths) {
    auto& sources = settings_.workspaces[0].sources;
    sources.clear();
    for (const std::string& path : paths) {
      orvex_desktop_model::WorkspaceSource source;
      source.path = expand(path);
      sources.push_back(source);
    }
  }

  orvex_testing::SavedEnv env_{"HOME"};
  orvex_testing::TempDir tmp_;
  fs::path root_, home_, project_, repo_, elsewhere_, profile_;
  Settings settings_;
};

struct ClassifyCase {
  const char* capability;
  const char* subject;
  const char* expected;
};

TEST_F(AutoApproveTree, ClassifiesEachCapabilityAgainstTheProjectOnDisk) {
  const ClassifyCase cases[] = {
      // Reads inside the project folders.
      {"fs.read", "{p}/src/main.rs", "approvable workspace-read"},
      {"fs.read", "{p}", "approvable workspace-read"},
      {"fs.read", " \t{p}/src/main.rs\xE2\x80\x83\n", "approvable workspace-read"},  // Unicode space trimmed
      {"fs.read", "{p}/environment.txt", "approvable workspace-read"},
      {"fs.read", "{p}/src/not-yet.rs", "approvable workspace-read"},
      {"fs.read", "{out}/in/main.rs", "approvable workspace-read"},  // a link from outside into the project
      {"fs.read", "{p}/.env", "asks secrets: hidden files and folders (.env, .git, .ssh, agent settings)"},
      {"fs.read", "{p}/.ssh/config", "asks secrets: hidden files and folders (.env, .git, .ssh, agent settings)"},
      {"fs.read", "{p}/notes/api_key.txt", "asks secrets: a name that suggests a secret, key or credential"},
      {"fs.read", "{p}/server.PEM", "asks secrets: a name that suggests a secret, key or credential"},
      {"fs.read", "{p}/my-vault/readme", "asks secrets: a name that suggests a secret, key or credential"},
      {"fs.read", "src/main.rs", "asks outsideWorkspace: not an absolute path"},
      {"fs.read", "", "asks outsideWorkspace: not an absolute path"},
      {"fs.read", "{out}/file.txt", "asks outsideWorkspace: outside this project's folders"},
      {"fs.read", "{p}/../repo/x", "asks outsideWorkspace: outside this project's folders"},
      {"fs.read", "{p}/out/file.txt", "asks outsideWorkspace: outside this project's folders"},  // link leads out
      {"fs.read", "{p}/dangling", "asks outsideWorkspace: the path cannot be resolved"},
      {"fs.read", "{p}/dangling/x", "asks outsideWorkspace: the path cannot be resolved"},
      {"fs.read", "{p}-other/x", "asks outsideWorkspace: outside this project's folders"},  // whole components
      {"fs.read", "{profile}/settings.json", "asks secrets: the workbench's own state"},
      // New folders.
      {"cmd:fs.mkdir", "{p}/build/deeper", "approvable workspace-folder"},
      {"cmd:fs.mkdir", "{p}", "asks outsideWorkspace: the project folder itself, not a folder inside it"},
      {"cmd:fs.mkdir", "{p}/src/..", "asks outsideWorkspace: the project folder itself, not a folder inside it"},
      {"cmd:fs.mkdir", "{p}/.git/hooks", "asks secrets: hidden files and folders (.env, .git, .ssh, agent settings)"},
      {"cmd:fs.mkdir", "{out}/new", "asks outsideWorkspace: outside this project's folders"},
      // Writes.
      {"cmd:fs.write", "{p}/src/main.rs",
       "review: changing a file inside the project may overwrite work, so it is not trivial"},
      {"cmd:fs.write", "{p}/.env", "asks secrets: hidden files and folders (.env, .git, .ssh, agent settings)"},
      {"cmd:fs.write", "{out}/file.txt", "asks outsideWorkspace: outside this project's folders"},
      {"fs.write", "{p}/src/main.rs", "asks destructive: a write at this tier may also remove or overwrite files"},
      // Capabilities that always ask.
      {"pty", "zsh", "asks shell: running a program or a terminal"},
      {"exec", "ls", "asks shell: running a program or a terminal"},
      {"input", "", "asks input: driving the real keyboard and mouse"},
      {"app.ask", "send mail", "asks externalEffect: a package asking to act outside the workbench, such as sending mail"},
      {"net.fetch", "example.com", "asks network: reaching a site"},
      {"cmd:terminal.exec", "make", "asks shell: running a command in a terminal"},
      {"cmd:clipboard.read", "", "asks secrets: the clipboard may hold a secret"},
      {"cmd:clipboard.write", "", "asks secrets: replacing what is on the clipboard"},
      {"cmd:workspace.delete", "ws-1", "asks destructive: deleting a project"},
      {"FS.READ", "{p}/src/main.rs", "asks unknown: FS.READ is not a capability auto-approval knows"},
      {"fs.read ", "{p}/src/main.rs", "asks unknown: fs.read  is not a capability auto-approval knows"},
      {"", "", "asks unknown:  is not a capability auto-approval knows"},
      // Worktrees of the project's own repository.
      {"cmd:workspace.create", "{p} \xE2\x86\x92 feature/x-1_2.0", "approvable project-worktree"},
      {"cmd:workspace.create", "{repo} \xE2\x86\x92 main", "approvable project-worktree"},
      {"cmd:workspace.create", "{repo}/ \xE2\x86\x92 main", "approvable project-worktree"},
      {"cmd:workspace.create", "{p}/src/.. \xE2\x86\x92 main", "approvable project-worktree"},
      {"cmd:workspace.create", "a \xE2\x86\x92 b \xE2\x86\x92 c", "asks outsideWorkspace: a worktree of a repository this project is not in"},
      {"cmd:workspace.create", "{p} \xE2\x86\x92 ../x", "asks unknown: the branch name is not plain enough to check"},
      {"cmd:workspace.create", "{p} \xE2\x86\x92 -x", "asks unknown: the branch name is not plain enough to check"},
      {"cmd:workspace.create", "{p} \xE2\x86\x92 /x", "asks unknown: the branch name is not plain enough to check"},
      {"cmd:workspace.create", "{p} \xE2\x86\x92 a..b", "asks unknown: the branch name is not plain enough to check"},
      {"cmd:workspace.create", "{p} \xE2\x86\x92 ..", "asks unknown: the branch name is not plain enough to check"},
      {"cmd:workspace.create", "{p} \xE2\x86\x92 a b", "asks unknown: the branch name is not plain enough to check"},
      {"cmd:workspace.create", "{p} \xE2\x86\x92 caf\xC3\xA9", "asks unknown: the branch name is not plain enough to check"},
      {"cmd:workspace.create", "{p} \xE2\x86\x92 ", "asks unknown: the branch name is not plain enough to check"},
      {"cmd:workspace.create", "{p}",
       "asks outsideWorkspace: opening a folder as a new project reaches outside this one"},
      {"cmd:workspace.create", "{p} -> main",
       "asks outsideWorkspace: opening a folder as a new project reaches outside this one"},
      {"cmd:workspace.create", "{p}/dangling/x \xE2\x86\x92 main", "asks outsideWorkspace: the folder cannot be resolved"},
      {"cmd:workspace.create", "{out} \xE2\x86\x92 main",
       "asks outsideWorkspace: a worktree of a repository this project is not in"},
      {"cmd:workspace.create", "{p}/src \xE2\x86\x92 main",
       "asks outsideWorkspace: a worktree of a repository this project is not in"},
      {"cmd:workspace.create", "{root}/work \xE2\x86\x92 main",
       "asks outsideWorkspace: a worktree of a repository this project is not in"},
      // Coding agents.
      {"claude:Read", "Read: {p}/src/main.rs", "approvable agent-read"},
      {"claude:Read", "Read: {p}/src/ma\xE2\x80\xA6",
       "asks outsideWorkspace: the path was shortened on the card, so its end cannot be checked"},
      {"claude:Read", "Read: {p}/.env", "asks secrets: hidden files and folders (.env, .git, .ssh, agent settings)"},
      {"claude:Read", "Read: {out}/file.txt", "asks outsideWorkspace: outside this project's folders"},
      {"claude:Read", "Glob: {p}/src", "asks unknown: a Read with no path"},
      {"claude:Read", "Read:{p}/src/main.rs", "asks unknown: a Read with no path"},
      {"claude:Write", "Write: {p}/src/main.rs",
       "review: changing a file inside the project may overwrite work, so it is not trivial"},
      {"claude:Edit", "Edit: {p}/src/ma\xE2\x80\xA6", "asks outsideWorkspace: the path was shortened on the card"},
      {"claude:MultiEdit", "MultiEdit: {p}/.env",
       "asks secrets: hidden files and folders (.env, .git, .ssh, agent settings)"},
      {"claude:NotebookEdit", "NotebookEdit: {out}/n.ipynb", "asks outsideWorkspace: outside this project's folders"},
      {"claude:Write", "Write", "asks outsideWorkspace: not an absolute path"},
      {"claude:Bash", "Bash: ls", "asks shell: running a shell command or another agent"},
      {"claude:BashOutput", "BashOutput: 1", "asks shell: running a shell command or another agent"},
      {"claude:KillShell", "KillShell: 1", "asks shell: running a shell command or another agent"},
      {"claude:Task", "Task: review", "asks shell: running a shell command or another agent"},
      {"claude:WebFetch", "WebFetch: https://example.com", "asks network: reaching the web"},
      {"claude:WebSearch", "WebSearch: x", "asks network: reaching the web"},
      {"claude:mcp__github__create_issue", "mcp__github__create_issue: x",
       "asks externalEffect: a tool from another service may act outside the workbench"},
      {"claude:Glob", "Glob: {p}/src", "asks unknown: the agent tool Glob names nothing that can be checked"},
      {"claude:read", "Read: {p}/src/main.rs", "asks unknown: the agent tool read names nothing that can be checked"},
      // MCP servers: the whole rest must equal an enabled, trusted server's id.
      {"mcp:files", "search", "approvable trusted-mcp"},
      {"mcp:notes", "", "approvable trusted-mcp"},
      {"mcp:files:read", "search", "asks externalEffect: a tool on an MCP server may act outside the workbench"},
      {"mcp:Files", "search", "asks externalEffect: a tool on an MCP server may act outside the workbench"},
      {"mcp:plain", "search", "asks externalEffect: a tool on an MCP server may act outside the workbench"},
      {"mcp:off", "search", "asks externalEffect: a tool on an MCP server may act outside the workbench"},
      {"mcp:", "", "asks externalEffect: a tool on an MCP server may act outside the workbench"},
  };
  for (const ClassifyCase& c : cases) {
    EXPECT_EQ(classified(c.capability, c.subject), c.expected) << c.capability << " | " << c.subject;
  }
}

TEST_F(AutoApproveTree, OnlyCardsWithAOneOffAnswerAreApprovable) {
  const ClassifyCase cases[] = {
      {"fs.read", "{p}/src/main.rs", "asks standingGrant: this card offers no one-off answer"},
      {"cmd:fs.mkdir", "{p}/new", "asks standingGrant: this card offers no one-off answer"},
      {"cmd:workspace.create", "{p} \xE2\x86\x92 main", "asks standingGrant: this card offers no one-off answer"},
      {"claude:Read", "Read: {p}/src/main.rs", "asks standingGrant: this card offers no one-off answer"},
      {"mcp:files", "x", "asks standingGrant: this card offers no one-off answer"},
      // The other kinds keep their own reason.
      {"cmd:fs.write", "{p}/src/main.rs",
       "review: changing a file inside the project may overwrite work, so it is not trivial"},
      {"fs.read", "{p}/.env", "asks secrets: hidden files and folders (.env, .git, .ssh, agent settings)"},
  };
  for (const ClassifyCase& c : cases) {
    EXPECT_EQ(classified(c.capability, c.subject, /*once=*/false), c.expected) << c.capability;
  }
}

TEST_F(AutoApproveTree, DeepestProjectFolderPlacesThePath) {
  // Placed below the project, ".cfg/tool.toml" is hidden; placed below its own folder it is not.
  set_only_folders({"{p}/.cfg", "{p}"});
  EXPECT_EQ(classified("fs.read", "{p}/.cfg/tool.toml"), "approvable workspace-read");
  set_only_folders({"{p}"});
  EXPECT_EQ(classified("fs.read", "{p}/.cfg/tool.toml"),
            "asks secrets: hidden files and folders (.env, .git, .ssh, agent settings)");
  // The same folder reached by a link and by its real name is one folder.
  fs::create_directory_symlink(project_, root_ / "app-link");
  set_only_folders({"{root}/app-link"});
  EXPECT_EQ(classified("fs.read", "{p}/src/main.rs"), "approvable workspace-read");
}

TEST_F(AutoApproveTree, HomeOrWiderIsNoBoundary) {
  orvex_testing::write_file(home_ / "notes/todo.md", "x");
  const std::string wide = "asks outsideWorkspace: this project's folder is the home folder or wider, which is not a boundary";
  const std::pair<const char*, const char*> cases[] = {
      {"{home}", "{home}/notes/todo.md"},
      {"{root}", "{home}/notes/todo.md"},  // an ancestor of home
      {"{root}", "{p}/src/main.rs"},
      {"{top}", "{p}/src/main.rs"},  // two components
      {"/", "{p}/src/main.rs"},
  };
  for (const auto& [folder, path] : cases) {
    set_only_folders({folder});
    EXPECT_EQ(classified("fs.read", path), wide) << folder << " " << path;
  }
  set_only_folders({"{home}"});
  EXPECT_EQ(classified("cmd:workspace.create", "{home} \xE2\x86\x92 main"),
            "asks outsideWorkspace: the repository folder is the home folder or wider");
  set_only_folders({"{top}"});
  EXPECT_EQ(classified("cmd:workspace.create", "{top} \xE2\x86\x92 main"),
            "asks outsideWorkspace: the repository folder is the home folder or wider");
}

TEST_F(AutoApproveTree, ProfileInsideTheProjectStaysTheWorkbenchsOwn) {
  orvex_testing::write_file(project_ / "state/settings.json", "{}");
  orvex_testing::write_file(project_ / "state/log.txt", "x");
  const AskFacts inside = AskFacts::of(request("fs.read", "{p}/state/log.txt"),
                                       commands::context_for(settings_, project_ / "state/settings.json"));
  EXPECT_EQ(shown(classify(inside)), "asks secrets: the workbench's own state");
  // Reached through a link, it is still the same folder.
  fs::create_directory_symlink(project_ / "state", elsewhere_ / "state-link");
  const AskFacts linked = AskFacts::of(request("fs.read", "{p}/state/log.txt"),
                                       commands::context_for(settings_, elsewhere_ / "state-link/settings.json"));
  EXPECT_EQ(shown(classify(linked)), "asks secrets: the workbench's own state");
}

TEST_F(AutoApproveTree, PersonsSwitchesComeBeforeTheRules) {
  EXPECT_EQ(decided("fs.read", "{p}/src/main.rs"), "approved workspace-read");

  auto& aa = settings_.auto_approve;
  aa.rules_off = {"workspace-read"};
  EXPECT_EQ(decided("fs.read", "{p}/src/main.rs"), "you switched this rule off");
  EXPECT_EQ(decided("cmd:fs.mkdir", "{p}/new"), "approved workspace-folder");
  aa.rules_off = {"project-worktree", "no-such-rule"};
  EXPECT_EQ(decided("cmd:workspace.create", "{p} \xE2\x86\x92 main"), "you switched this rule off");
  EXPECT_EQ(decided("fs.read", "{p}/src/main.rs"), "approved workspace-read");
  aa.rules_off.clear();

  // A revoked approval beats the rule; another subject of the same capability does not.
  aa.revoked = {{"fs.read", expand("{p}/src/main.rs")}};
  EXPECT_EQ(decided("fs.read", "{p}/src/main.rs"), "you revoked auto-approval for this");
  EXPECT_EQ(decided("fs.read", "{p}/docs/guide.md"), "approved workspace-read");
  EXPECT_EQ(decided("cmd:fs.mkdir", "{p}/src/main.rs"), "approved workspace-folder");
  aa.revoked.clear();

  // Needs review and always asks are declined with their reason.
  EXPECT_EQ(decided("cmd:fs.write", "{p}/src/main.rs"),
            "changing a file inside the project may overwrite work, so it is not trivial");
  EXPECT_EQ(decided("pty", "zsh"), "running a program or a terminal");

  aa.workspaces = {"ws-2"};
  EXPECT_EQ(decided("fs.read", "{p}/src/main.rs"), "auto-approval is not switched on for this project");
  aa.workspaces = {"WS-1"};
  EXPECT_EQ(decided("fs.read", "{p}/src/main.rs"), "auto-approval is not switched on for this project");
  aa.workspaces = {"ws-1"};

  settings_.active_workspace = "ws-9";  // names no workspace
  EXPECT_EQ(decided("fs.read", "{p}/src/main.rs"), "no project is active");
  settings_.active_workspace.reset();
  EXPECT_EQ(decided("fs.read", "{p}/src/main.rs"), "no project is active");
  settings_.active_workspace = "ws-1";

  aa.enabled = false;
  EXPECT_EQ(decided("fs.read", "{p}/src/main.rs"), "auto-approval is switched off");
}

TEST_F(AutoApproveTree, ContextResolvesWhatTheSettingsName) {
  fs::create_directory_symlink(project_, root_ / "app-link");
  auto& sources = settings_.workspaces[0].sources;
  sources.clear();
  const std::pair<std::string, std::optional<std::string>> listed[] = {
      {expand("{root}/app-link"), expand("{repo}")},
      {expand("{p}/dangling/x"), expand("{p}/dangling")},  // neither resolves
      {"relative/src", "relative"},                         // no folder of its own
      {expand("{out}"), std::nullopt},
      {expand("{p}/new-folder"), expand("{root}/work/./repo/")},
  };
  for (const auto& [path, repo] : listed) {
    orvex_desktop_model::WorkspaceSource source;
    source.path = path;
    if (repo) source.git.emplace().repo = *repo;
    sources.push_back(source);
  }
  orvex_desktop_model::Workspace other;
  other.id = "ws-2";
  settings_.workspaces.insert(settings_.workspaces.begin(), other);

  const WorkbenchContext context = commands::context_for(settings_, settings_file());
  EXPECT_EQ(context.folders, (std::vector<fs::path>{project_, elsewhere_, project_ / "new-folder"}));
  EXPECT_EQ(context.repos, (std::vector<fs::path>{repo_, repo_}));
  EXPECT_EQ(context.trusted_mcp, (std::vector<std::string>{"files", "notes"}));
  EXPECT_EQ(context.project, "ws-1");
  EXPECT_EQ(context.home, home_);
  EXPECT_EQ(context.profile, profile_);

  ::unsetenv("HOME");
  const WorkbenchContext bare = commands::context_for(settings_, "settings.json");
  EXPECT_EQ(bare.home, std::nullopt);
  EXPECT_EQ(bare.profile, std::nullopt);

  settings_.active_workspace = "ws-3";
  const WorkbenchContext none = commands::context_for(settings_, settings_file());
  EXPECT_EQ(none.project, std::nullopt);
  EXPECT_TRUE(none.folders.empty());
  EXPECT_TRUE(none.repos.empty());
}

TEST_F(AutoApproveTree, ConsultAnswersTheRuleKeyAndLogsTheOutcome) {
  auto& log = orvex_testing::captured_log();
  auto consult_lines = [&] {
    std::vector<orvex_testing::CapturedLine> mine;
    for (auto& line : log.take()) {
      if (line.target == kTarget) mine.push_back(std::move(line));
    }
    return mine;
  };
  log.take();

  EXPECT_EQ(commands::consult(settings_, settings_file(), request("fs.read", "{p}/src/main.rs")), "workspace-read");
  auto lines = consult_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::debug);
  EXPECT_EQ(lines[0].text, "auto-approval rule workspace-read covers fs.read \xC2\xB7 " + expand("{p}/src/main.rs") +
                               " asked by task:7");

  EXPECT_EQ(commands::consult(settings_, settings_file(), request("net.fetch", "example.com")), std::nullopt);
  lines = consult_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::debug);
  EXPECT_EQ(lines[0].text, "auto-approval declined net.fetch \xC2\xB7 example.com: reaching a site");

  settings_.auto_approve.enabled = false;
  EXPECT_EQ(commands::consult(settings_, settings_file(), request("fs.read", "{p}/src/main.rs")), std::nullopt);
  EXPECT_TRUE(consult_lines().empty());
}

}  // namespace
}  // namespace orvex_policy::permissions::auto_approve
