#include "desktop/consent/askable.h"

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_policy::registry {
namespace {

namespace fs = std::filesystem;

using Text = std::optional<std::string>;
using View = std::optional<std::string_view>;
using enum PermissionScope;

using orvex_testing::json;

// A JSON object of these members: paths go in as they are, with no escaping to get right.
orvex_json::Value args_of(std::initializer_list<orvex_json::Object::Member> members) {
  return orvex_json::Value(orvex_json::Object(members));
}

AskableCapability cap(std::string_view command) {
  const auto found = askable(command);
  EXPECT_TRUE(found) << command;
  return found.value_or(AskableCapability{});
}

struct CatalogueRow {
  std::string_view command;
  SubjectKind kind;
  std::string_view parameter;
  std::string_view title;
  PermissionScope max_scope;
  Risk risk;
  bool reason;
  bool card;
  View title_template;
  View hint;
};

using K = SubjectKind;
using R = Risk;
constexpr View kNone = std::nullopt;

// The whole catalogue, in byte order of the command.
const CatalogueRow kCatalogue[] = {
    {"app.create", K::PackageCreate, "", "Create a package", Once, R::Ordinary, false, false,
     "Create the package “{package}”", "Nothing was created."},
    {"app.devFork", K::PackageFork, "", "Fork a package under a new id", Once, R::Ordinary, false, false,
     "Fork the package “{package}”", "Nothing was changed."},
    {"app.devKit", K::PackageFolderOrId, "", "Refresh a package's developer kit", Workspace, R::Ordinary, false, false,
     "Refresh the kit in “{package}”", "No files were written."},
    {"app.devOpen", K::PackageOpen, "", "Open a package to work on", Workspace, R::Elevated, false, true,
     "Work on the package “{package}”", "Nothing was cloned, opened or linked."},
    {"app.devStart", K::PackageStart, "", "Build a new package", Once, R::Elevated, false, true,
     "Build “{package}” with a coding agent", "Nothing was created: no folder, no repository, no link, no agent."},
    {"app.installFromGit", K::PackageFromGit, "", "Install a package from a link", Once, R::Elevated, true, true, kNone,
     "Nothing was installed."},
    {"app.link", K::PackageFolder, "", "Run a package from its folder", Persistent, R::Ordinary, false, false,
     "Link the package “{package}”", "Nothing was linked."},
    {"app.unlink", K::PackageFolderOrId, "", "Stop running a package from its folder", Once, R::Ordinary, false, false,
     "Unlink the package “{package}”", "It is still linked."},
    {"clipboard.read", K::Fixed, "the clipboard", "Read the clipboard", Session, R::Sensitive, true, true, kNone, kNone},
    {"clipboard.write", K::Fixed, "the clipboard", "Copy to the clipboard", Once, R::Elevated, false, false, kNone,
     "Nothing was copied; the clipboard is unchanged."},
    {"fs.mkdir", K::Path, "", "Create a folder", Once, R::Ordinary, false, false, kNone, kNone},
    {"fs.write", K::Path, "", "Change a file", Workspace, R::Elevated, true, false, kNone, kNone},
    {"terminal.exec", K::TerminalCommand, "", "Run a command in a terminal", Session, R::Sensitive, true, true, kNone,
     kNone},
    {"workspace.create", K::Folder, "", "Create a project workspace", Persistent, R::Ordinary, false, false, kNone,
     kNone},
    {"workspace.delete", K::Argument, "id", "Delete a project workspace", Once, R::Sensitive, true, true, kNone, kNone},
};

TEST(AskableCatalogue, HoldsExactlyTheListedCapabilities) {
  const auto all = capabilities();
  ASSERT_EQ(all.size(), std::size(kCatalogue));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const CatalogueRow& row = kCatalogue[i];
    const AskableCapability& c = all[i];
    SCOPED_TRACE(row.command);
    EXPECT_EQ(c.command, row.command);
    EXPECT_EQ(c.subject.kind, row.kind);
    EXPECT_EQ(c.subject.parameter, row.parameter);
    EXPECT_EQ(c.title, row.title);
    EXPECT_EQ(c.max_scope, row.max_scope);
    EXPECT_EQ(c.risk, row.risk);
    EXPECT_EQ(c.requires_reason, row.reason);
    EXPECT_EQ(c.card_only, row.card);
    EXPECT_EQ(c.title_template, row.title_template);
    EXPECT_EQ(c.hint, row.hint);
    EXPECT_EQ(c.capability(), "cmd:" + std::string(row.command));
    // Only "fs.write" is also a path grant; only the two named commands check their arguments.
    EXPECT_EQ(c.path_capability, row.command == "fs.write" ? View("fs.write") : kNone);
    const bool checked = row.command == "workspace.delete" || row.command == "terminal.exec";
    EXPECT_EQ(c.argument_check != nullptr, checked);
    EXPECT_FALSE(c.body.empty());
    EXPECT_FALSE(c.excludes.empty());
    // Only the assistant's lane may ask.
    for (const PolicyLane lane : {PolicyLane::None, PolicyLane::Console, PolicyLane::Chat, PolicyLane::Task,
                                  PolicyLane::App, PolicyLane::Agent}) {
      EXPECT_EQ(c.askable_by_lane(lane), lane == PolicyLane::Chat);
    }
    // Found by its exact name only.
    const auto found = askable(row.command);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->command, row.command);
    std::string upper(row.command);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_FALSE(askable(upper));
  }
  EXPECT_FALSE(askable("fs.read"));
  EXPECT_FALSE(askable(""));
  EXPECT_FALSE(askable("fs.write "));
}

TEST(AskableCatalogue, NeverAskableMatchesNamesAndWholeNamespaces) {
  struct Case {
    std::string_view command;
    bool never;
  };
  const Case cases[] = {
      {"code.run", true},          {"code", false},           {"code.", true},
      {"codex.run", false},        {"Code.run", false},       {"security.grants", true},
      {"security", false},         {"store.install", true},   {"policy.get", true},
      {"app.install", true},       {"app.installFromGit", false}, {"app.installX", false},
      {"app.uninstall", true},     {"app.publish", true},     {"app.publishKey", true},
      {"app.setPermissions", true}, {"app.setSecret", true},  {"system.shutdown", true},
      {"system.shutdownNow", false}, {"tools.install", true}, {"tools.remove", true},
      {"tools.update", true},      {"tools.list", false},     {"fs.write", false},
      {"app.link", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(never_askable(c.command), c.never) << c.command;
    if (c.never) {
      EXPECT_FALSE(askable(c.command)) << c.command;
    }
  }
  // Every entry of the list catches its own name, or any command of its namespace.
  ASSERT_EQ(never_askable_entries().size(), 14u);
  for (const std::string_view entry : never_askable_entries()) {
    const std::string name = entry.ends_with('.') ? std::string(entry) + "anything" : std::string(entry);
    EXPECT_TRUE(never_askable(name)) << name;
  }
  // A nested name is caught by its first segment only.
  EXPECT_TRUE(never_askable("code.run.deep"));
  EXPECT_FALSE(never_askable("app.code.run"));
}

TEST(AskableCatalogue, ManualFallbacksAreExact) {
  const std::string_view publish = "Publishing is theirs: ask them to run wm.dev.publish(path) from the console (⌘§).";
  const std::string_view tools =
      "Installing or removing a command-line tool is the person's: ask them to run wm.tools.install(id) from the "
      "console (⌘§), which shows its licence and source first.";
  const std::pair<std::string_view, View> cases[] = {
      {"app.update", "Ask them to update it from the package catalogue (wm.store.window())."},
      {"app.publish", publish},
      {"app.publishKey", publish},
      {"tools.install", tools},
      {"tools.remove", tools},
      {"tools.update", tools},
      {"workspace.close",
       "Ask them to use the Close button on its card in the workspaces sidebar (⌘S); it keeps every file, branch and "
       "worktree."},
      {"workspace.trash",
       "Ask them to use Move folder to Trash in its Close confirmation in the workspaces sidebar (⌘S), which lists "
       "exactly what is lost."},
      {"workspace.rename",
       "Ask them to rename it from the palette (⌘K ▸ Rename this project); switching to it by name works from here."},
      {"workspace.reopen", "Ask them to reopen it from Closed at the foot of the workspaces sidebar (⌘S)."},
      {"workspace.newSheet",
       "Ask them to press New workspace (+) in the workspaces sidebar (⌘S), or create it with wm.workspace.create, "
       "which asks them first."},
      {"workspace.setFolder", "Ask them to use the Change folder button on its card in the workspaces sidebar (⌘S)."},
      {"workspace.addSource", "Ask them to add the folder from the console (⌘§) with wm.workspace.addSource(id, folder)."},
      {"workspace.delete", kNone},
      {"app.install", kNone},
      {"workspace", kNone},
  };
  for (const auto& [command, text] : cases) EXPECT_EQ(manual_fallback(command), text) << command;
}

TEST(AskableCatalogue, ScopesRunFromOnceToTheLongestAndClampToIt) {
  struct Case {
    std::string_view command;
    std::vector<PermissionScope> scopes;
    PermissionScope persistent_clamps_to;
  };
  const Case cases[] = {
      {"workspace.delete", {Once}, Once},
      {"terminal.exec", {Once, Session}, Session},
      {"fs.write", {Once, Session, Workspace}, Workspace},
      {"app.link", {Once, Session, Workspace, Persistent}, Persistent},
  };
  for (const Case& c : cases) {
    const AskableCapability& capability = cap(c.command);
    EXPECT_EQ(capability.scopes(), c.scopes) << c.command;
    EXPECT_EQ(capability.clamp(Persistent), c.persistent_clamps_to) << c.command;
    for (const PermissionScope offered : c.scopes) EXPECT_EQ(capability.clamp(offered), offered) << c.command;
  }
}

TEST(AskableCatalogue, CardTitleFillsThePackageOnlyForAValidId) {
  const AskableCapability& link = cap("app.link");
  EXPECT_EQ(link.card_title("notes in /home/p/notes"), "Link the package “notes”");
  EXPECT_EQ(link.card_title("Notes in /home/p/notes"), "Run a package from its folder");
  EXPECT_EQ(link.card_title("/home/p/notes"), "Run a package from its folder");
  EXPECT_EQ(cap("app.devStart").card_title("my-app in /p/my-app · new git repo"), "Build “my-app” with a coding agent");
  // Without a template the plain title stands, whatever the subject says.
  EXPECT_EQ(cap("app.installFromGit").card_title("notes in /x"), "Install a package from a link");
  EXPECT_EQ(cap("fs.write").card_title("/x"), "Change a file");
}

TEST(AskableCatalogue, DeclinedHintAppendsTheCapabilitysHint) {
  EXPECT_EQ(cap("clipboard.write").declined_hint("wm.clipboard.write", "the person declined"),
            "wm.clipboard.write — the person declined. Nothing was copied; the clipboard is unchanged.");
  EXPECT_EQ(cap("fs.write").declined_hint("wm.fs.write", "nobody answered in time"),
            "wm.fs.write — nobody answered in time");
}

TEST(AskableCatalogue, CoveringSubjectDropsOnlyTheLastWorktree) {
  const AskableCapability& create = cap("workspace.create");
  EXPECT_EQ(create.covering_subject("/p/site"), std::nullopt);
  EXPECT_EQ(create.covering_subject("/p/site · from https://h/x.git → fix"), "/p/site · from https://h/x.git");
  EXPECT_EQ(create.covering_subject("/p/a → b → c"), "/p/a → b");
  // Only a folder subject has a covering subject.
  EXPECT_EQ(cap("app.devFork").covering_subject("notes in /p/notes → notes-2"), std::nullopt);
}

TEST(AskableCatalogue, DenialMessageAndWords) {
  const Denial denial{"fs.write", "writing there is not allowed", Tier::Path, Verdict::NeedsApproval};
  EXPECT_EQ(denial.message(), "not allowed by this run's policy — writing there is not allowed");
  EXPECT_EQ(orvex_json::word_of(Verdict::UseAppCommand), "useAppCommand");
  EXPECT_EQ(orvex_json::word_of(Tier::Host), "host");
  EXPECT_EQ(orvex_json::word_of(Risk::Sensitive), "sensitive");
}

TEST(AskableCatalogue, ArgumentChecksRefuseForcedDeletesAndAppTerminals) {
  const std::string_view force =
      "deleting a workspace with uncommitted changes is done from the workbench itself, not by approving a card";
  const std::string_view pty = "that terminal belongs to an app; ask the app, or type the command into it yourself";
  const std::pair<std::string_view, View> force_cases[] = {
      {R"({"id":"w","force":true})", force},
      {R"({"id":"w","force":false})", kNone},
      {R"({"id":"w","force":"true"})", kNone},
      {R"({"id":"w","force":1})", kNone},
      {R"({"id":"w"})", kNone},
  };
  for (const auto& [args, text] : force_cases) {
    EXPECT_EQ(force_is_the_consoles(json(args)), text) << args;
    EXPECT_EQ(cap("workspace.delete").argument_check(json(args)), text) << args;
  }
  const std::pair<std::string_view, View> pty_cases[] = {
      {R"({"windowId":"app:notes/1","command":"ls"})", pty},
      {R"({"windowId":"app:","command":"ls"})", pty},
      {R"({"windowId":"app","command":"ls"})", kNone},
      {R"({"windowId":"App:x","command":"ls"})", kNone},
      {R"({"windowId":"term-1","command":"ls"})", kNone},
      {R"({"windowId":7,"command":"ls"})", kNone},
  };
  for (const auto& [args, text] : pty_cases) {
    EXPECT_EQ(an_app_pty_is_the_apps(json(args)), text) << args;
    EXPECT_EQ(cap("terminal.exec").argument_check(json(args)), text) << args;
  }
}

TEST(AgentLane, EachRuleAllowsOnlyItsCommands) {
  struct Case {
    std::string_view command;
    bool write, hand_over, upload, lease, ask;
  };
  const Case cases[] = {
      {"app.devCommit", true, false, false, false, false},
      {"seat.handover", false, true, false, false, false},
      {"seat.act", false, false, true, false, false},
      {"seat.lease", false, false, false, true, false},
      {"app.link", false, false, false, false, true},
      {"app.requestApproval", false, false, false, false, true},
      {"app.create", false, false, false, false, true},
      {"app.reload", false, false, false, false, true},
      {"app.devKit", false, false, false, false, true},
      {"app.install", false, false, false, false, false},
      {"app.devStart", false, false, false, false, false},
      {"code.run", false, false, false, false, false},
      {"seat", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(agent_lane::agent_may_write_in_folder(c.command), c.write);
    EXPECT_EQ(agent_lane::agent_may_hand_over(c.command), c.hand_over);
    EXPECT_EQ(agent_lane::agent_may_upload(c.command), c.upload);
    EXPECT_EQ(agent_lane::agent_may_lease(c.command), c.lease);
    EXPECT_EQ(agent_lane::agent_may_ask(c.command), c.ask);
  }
}

// A real folder tree: a profile folder holding the settings file, a sibling that only shares its
// name's prefix, links into and around it, and a package.
class AskableFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path());
    orvex_testing::write_file(root_ / "profile/settings.json", "{}");
    orvex_testing::write_file(root_ / "profile-old/notes.txt", "x");
    orvex_testing::write_file(root_ / "notes/manifest.json", R"({"id":"notes","name":"Notes"})");
    fs::create_directories(root_ / "plain");
    fs::create_directory_symlink(root_ / "profile", root_ / "into-profile");
    fs::create_directory_symlink(root_ / "plain", root_ / "plainlink");
    fs::create_symlink(root_ / "missing", root_ / "dangling");
  }

  std::string at(std::string_view relative) const { return (root_ / relative).string(); }
  fs::path settings() const { return root_ / "profile/settings.json"; }

  orvex_testing::TempDir tmp_;
  fs::path root_;
};

TEST_F(AskableFilesTest, RoutesOnlyPendingAndWritesIntoTheOwnFolder) {
  const std::string_view own =
      "this is the workbench's own state. Change it with the `wm.*` command that maintains it — `wm.work.*` for the "
      "backlog, `wm.schedule.*` for the calendar, `wm.workspace.*` for projects, Settings ▸ Policies for grants — "
      "because writing the file underneath a running Orvex is overwritten on the next save.";
  EXPECT_EQ(routed("permissions.pending", json("{}"), settings()),
            "the approval queue is the person's. To see whether a run you started is still waiting on them, read "
            "wm.jobs.get(id): its `state` is awaiting_permission until they answer, and then wm.jobs.result(id) has "
            "what the run did.");
  for (const std::string_view command : {"fs.write", "fs.patch", "fs.touch", "fs.mkdir", "fs.append", "fs.remove"}) {
    EXPECT_EQ(routed(command, args_of({{"path", at("profile/settings.json")}}), settings()), own) << command;
  }
  struct Case {
    std::string path;
    View text;
  };
  const Case cases[] = {
      {at("profile"), own},
      {at("profile/new/deeper.json"), own},
      {at("into-profile/settings.json"), own},        // a link into the folder
      {at("plain/../profile/x"), own},                // ".." resolved
      {at("profile-old/notes.txt"), kNone},           // shares only the name's prefix
      {at("plain/x"), kNone},
      {at("dangling/x"), kNone},                      // cannot be resolved
  };
  for (const Case& c : cases) EXPECT_EQ(routed("fs.write", args_of({{"path", c.path}}), settings()), c.text) << c.path;
  // The settings folder reached through a link is still the same folder.
  EXPECT_EQ(routed("fs.write", args_of({{"path", at("profile/x")}}), root_ / "into-profile/settings.json"), own);
  EXPECT_EQ(routed("fs.read", args_of({{"path", at("profile/x")}}), settings()), kNone);
  EXPECT_EQ(routed("fs.write", json(R"({"path":7})"), settings()), kNone);
  EXPECT_EQ(routed("fs.write", args_of({{"path", at("profile/x")}}), "settings.json"), kNone);
}

TEST_F(AskableFilesTest, SubjectsOfPathsFoldersArgumentsAndTerminals) {
  const std::string_view write = "fs.write";
  const std::string_view create = "workspace.create";
  const std::string_view terminal = "terminal.exec";
  struct Case {
    std::string_view command;
    orvex_json::Value args;
    Text subject;
  };
  const Case cases[] = {
      // Paths resolve through links and may name what does not exist yet.
      {write, args_of({{"path", at("plainlink/new.txt")}}), at("plain/new.txt")},
      {write, args_of({{"path", at("dangling/x")}}), std::nullopt},
      {write, json(R"({"path":["x"]})"), std::nullopt},
      {write, json("{}"), std::nullopt},
      // Folders, with a source and a worktree.
      {create, args_of({{"folder", at("plainlink")}}), at("plain")},
      {create, args_of({{"folder", at("plainlink")}, {"worktree", "fix"}}), at("plain") + " → fix"},
      {create, args_of({{"folder", at("plainlink")}, {"worktree", ""}}), at("plain")},
      {create, args_of({{"folder", at("plain")}, {"from", "https://h/x.git"}, {"worktree", "fix"}}),
       at("plain") + " · from https://h/x.git → fix"},
      {create, args_of({{"folder", at("plain")}, {"from", at("notes")}}), at("plain") + " · from notes in " + at("notes")},
      {create, args_of({{"folder", at("plain")}, {"from", "not a source"}}), std::nullopt},
      {create, args_of({{"folder", at("dangling/site")}}), at("dangling/site")},  // unresolved: used as given
      {create, args_of({{"folder", "  "}}), std::nullopt},
      {create, json(R"({"folder":1})"), std::nullopt},
      // An argument's text, empty included; a fixed text.
      {"workspace.delete", json(R"({"id":"w-1"})"), "w-1"},
      {"workspace.delete", json(R"({"id":""})"), ""},
      {"workspace.delete", json(R"({"id":1})"), std::nullopt},
      {"clipboard.read", json("{}"), "the clipboard"},
      // A terminal command, unchanged, when both it and the window are given.
      {terminal, json(R"({"windowId":"t1","command":" ls -la "})"), " ls -la "},
      {terminal, json(R"({"windowId":" ","command":"ls"})"), std::nullopt},
      {terminal, json(R"({"windowId":"t1","command":"\t"})"), std::nullopt},
      {terminal, json(R"({"command":"ls"})"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subject_of(cap(c.command), c.args), c.subject) << c.command;
  }
}

TEST_F(AskableFilesTest, PackageCapabilitiesUseTheirPackageKind) {
  using packages::PackageKind;
  const std::pair<std::string_view, PackageKind> kinds[] = {
      {"app.create", PackageKind::PackageCreate},   {"app.link", PackageKind::PackageFolder},
      {"app.devOpen", PackageKind::PackageOpen},    {"app.unlink", PackageKind::PackageFolderOrId},
      {"app.devKit", PackageKind::PackageFolderOrId}, {"app.devStart", PackageKind::PackageStart},
      {"app.devFork", PackageKind::PackageFork},    {"app.installFromGit", PackageKind::PackageFromGit},
  };
  const orvex_json::Value arg_sets[] = {
      args_of({{"id", "notes"}, {"parent", at("plain")}}),
      args_of({{"appId", "fresh"}, {"parent", at("plain")}}),
      args_of({{"path", at("notes")}, {"newId", "notes-2"}}),
      args_of({{"folder", at("notes")}}),
      args_of({{"url", "https://h/x.git"}, {"gitRef", "main"}}),
  };
  for (const auto& [command, kind] : kinds) {
    for (const orvex_json::Value& args : arg_sets) {
      EXPECT_EQ(subject_of(cap(command), args), packages::subject(kind, args)) << command;
    }
  }
  EXPECT_EQ(subject_of(cap("app.installFromGit"), arg_sets[4]), "https://h/x.git at main");
}

}  // namespace
}  // namespace orvex_policy::registry
