// The package store on the real program: `orvex-desktop` (headless, its own HOME, on the isolated
// test route, so the command port's client stands for the person) with an empty apps folder of
// the test's. A package is installed from a folder and called, installed from a real git
// repository, updated after a newer version is pushed (and reloaded, since it runs), reloaded on
// request with its report, shows its developer errors after a broken save, and is uninstalled. A
// program killed while it installs a large package leaves the old
// copy or the new one whole, and nothing else, once it has started again. A pushed commit of a
// package is offered to the package service (a scripted stand-in) with the person's saved key.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "libs/testing/launch.h"
#include "desktop/apps/testing/packages/fixtures.h"
#include "libs/testing/port_client.h"
#include "libs/testing/scripted_server.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;

class StoreProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(apps());
    start();
  }

  fs::path apps() const { return dir_.path() / "apps"; }
  fs::path src() const { return dir_.path() / "src"; }

  // The shipped packages, as a runfiles folder the program finds them in.
  fs::path examples() const { return dir_.path() / "runfiles" / "_main" / "orvex-packages" / "examples"; }

  // `as_the_person`: on the isolated test route, where the port's client stands for the person.
  void start(bool as_the_person = true) {
    orvex_testing::write_file(dir_.path() / "home" / ".orvex-desktop" / "isolated-test-profile", "");
    orvex_testing::LaunchOptions options{.env = {{"VAVOVEZ_ER_APPS_DIR", apps().string()},
                                                 {"VAVOVEZ_ER_CONFIG_DIR", (dir_.path() / "config").string()},
                                                 {"RUNFILES_DIR", (dir_.path() / "runfiles").string()},
                                                 {"ORVEX_ISOLATED_TEST_ROUTE", as_the_person ? "1" : "0"}}};
    launch_.emplace(ORVEX_DESKTOP_BINARY, dir_.path() / "home", std::move(options));
    const auto port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = static_cast<std::uint16_t>(*port);
  }

  Value call(std::string_view name, std::string_view args) const { return orvex_testing::command(port_, name, args); }
  Value result(std::string_view name, std::string_view args) const {
    return orvex_testing::command_result(port_, name, args);
  }
  std::string error_of(std::string_view name, std::string_view args) const {
    const Value answer = call(name, args);
    const Value* error = answer.find("error");
    EXPECT_TRUE(error != nullptr) << name << ": " << orvex_json::to_string(answer);
    return error != nullptr ? orvex_json::to_string(*error) : std::string();
  }
  static std::string quoted(const fs::path& path) { return orvex_json::to_string(Value(path.string())); }

  orvex_testing::TempDir dir_{"orvex-store-program"};
  std::optional<orvex_testing::Launch> launch_;
  std::uint16_t port_ = 0;
};

// A shipped package is seeded at the first start and listed by the setup report; the person's edit
// of the installed copy survives the next start. A registry of a folder is added, browsed beside the
// shipped packages and removed; one that cannot be read is never recorded.
TEST_F(StoreProgramTest, ShippedPackagesAreSeededOnceAndRegistriesAreAddedBrowsedAndRemoved) {
  launch_.reset();
  ASSERT_TRUE(orvex_testing::packages::notes(examples()));
  start();
  // The package commands wait for the first seeding.
  ASSERT_EQ(result("app.list", "{}").find("apps")->as_array().size(), 1u);
  const std::string setup = orvex_json::to_string(result("system.setup", "{}"));
  EXPECT_NE(setup.find(R"("id":"notes","bundledVersion":"1.0.0","installedVersion":"1.0.0")"), std::string::npos) << setup;
  const fs::path edited = apps() / "notes" / "notes.txt";
  orvex_testing::write_file(edited, "the person's own");
  launch_.reset();
  // A replace cut short left the previous copy of another package aside.
  ASSERT_TRUE(orvex_testing::packages::clock(dir_.path() / "staging"));
  fs::rename(dir_.path() / "staging" / "clock", apps() / ".clock.previous-0001");
  start();
  ASSERT_EQ(result("app.list", "{}").find("apps")->as_array().size(), 2u);
  EXPECT_EQ(orvex_testing::read_file(edited), "the person's own");
  const std::string recovered = orvex_json::to_string(*result("app.catalogue", "{}").find("recoveredInstalls"));
  EXPECT_NE(recovered.find("clock"), std::string::npos) << recovered;

  // A folder registry offering two packages, one of them installed already.
  const fs::path registry = dir_.path() / "registry";
  orvex_testing::write_file(registry / "index.json", R"({"apps": [
      {"id": "notes", "name": "Notes", "version": "1.2.0", "description": "d", "icon": "", "source": "pkgs/notes"},
      {"id": "clock", "name": "Clock", "version": "1.0.0", "description": "d", "icon": "", "source": "pkgs/clock"}]})");
  const std::string url = "file://" + registry.string();
  const Value added = result("store.addRegistry", R"({"name": "Local", "url": )" + orvex_json::to_string(Value(url)) + "}");
  EXPECT_EQ(orvex_json::to_string(added), R"({"added":"Local","apps":2})");
  // The same address again keeps one entry, under the new name.
  result("store.addRegistry", R"({"name": "Mine", "url": )" + orvex_json::to_string(Value(url)) + "}");
  const std::string unreadable = "file://" + (dir_.path() / "nowhere").string();
  EXPECT_NE(error_of("store.addRegistry", R"({"name": "X", "url": )" + orvex_json::to_string(Value(unreadable)) + "}")
                .find("\"code\":\"registry\""),
            std::string::npos);
  const std::string listed = orvex_json::to_string(result("store.registries", "{}"));
  EXPECT_NE(listed.find(R"({"name":"Mine","url":)" + orvex_json::to_string(Value(url)) + "}"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("Local"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("nowhere"), std::string::npos) << listed;

  const Value browsed = result("store.browse", "{}");
  const auto& sources = browsed.find("sources")->as_array();
  ASSERT_GE(sources.size(), 2u) << orvex_json::to_string(browsed);
  EXPECT_EQ(*sources[0].string_at("name"), "Included with Orvex");
  EXPECT_EQ(*sources[0].find("apps")->as_array()[0].string_at("status"), "installed");
  const auto mine = std::ranges::find_if(sources, [](const Value& source) { return *source.string_at("name") == "Mine"; });
  ASSERT_NE(mine, sources.end());
  const auto& offered = mine->find("apps")->as_array();
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(*offered[0].string_at("status"), "outdated");
  EXPECT_EQ(*offered[0].string_at("source"), (registry / "pkgs/notes").string());
  EXPECT_EQ(*offered[1].string_at("status"), "installed");

  const Value overview = result("app.catalogue", "{}");
  EXPECT_EQ(*overview.find("apps")->as_array()[1].string_at("id"), "notes");
  EXPECT_TRUE(overview.find("store")->string_at("note")->starts_with("packages included with Orvex and from "))
      << orvex_json::to_string(overview);
  EXPECT_EQ(orvex_json::to_string(result("store.removeRegistry", R"({"url": )" + orvex_json::to_string(Value(url)) + "}")),
            R"({"removed":)" + orvex_json::to_string(Value(url)) + "}");
  EXPECT_EQ(orvex_json::to_string(result("store.registries", "{}")).find("Mine"), std::string::npos);
}

// The consent sheet of a package in a git repository, then its install as the person approved it:
// the decisions are stored. A script may read the sheet but not approve an install.
TEST_F(StoreProgramTest, ThePersonInstallsAPackageAsApprovedOnItsConsentSheet) {
  orvex_testing::GitSandbox git;
  orvex_testing::GitRepo repo = git.init("work");
  ASSERT_TRUE(orvex_testing::packages::notes(
      repo.path() / "packages", orvex_testing::packages::members_of(R"({"permissions": {"pty": true, "exec": ["git"]}})")));
  repo.git({"add", "-A"});
  repo.git({"commit", "--quiet", "-m", "notes"});
  const std::string url = orvex_json::to_string(Value(orvex_testing::GitSandbox::url_of(git.origin_of(repo).path())));
  const std::string source = R"({"source": )" + url + R"(, "path": "packages/notes")";

  const Value sheet = result("store.permissions", source + "}");
  EXPECT_EQ(*sheet.string_at("id"), "notes") << orvex_json::to_string(sheet);
  const auto& asks = sheet.find("asks")->as_array();
  ASSERT_EQ(asks.size(), 2u) << orvex_json::to_string(sheet);
  EXPECT_TRUE(sheet.find("needsTools")->as_array().empty());

  // Only the first line is ticked: that entry is approved and the other declined.
  const std::string approve = source + R"(, "approved": [)" + orvex_json::to_string(asks[0]) + "]}";
  const Value installed = result("store.installApproved", approve);
  EXPECT_EQ(*installed.string_at("installed"), "notes") << orvex_json::to_string(installed);
  const Value settings = result("workspace.settings", "{}");
  EXPECT_EQ(settings.find("approvedPermissions")->find("notes")->as_array().size(), 1u) << orvex_json::to_string(settings);
  EXPECT_EQ(settings.find("declinedPermissions")->find("notes")->as_array().size(), 1u);

  // Off the test route the port's client and its scripts are not the person: the sheet is read,
  // an approved install and a change of the registries are refused.
  launch_.reset();
  start(false);
  EXPECT_EQ(*result("store.permissions", source + "}").string_at("id"), "notes");
  const auto by_script = [&](const std::string& script) {
    return orvex_json::to_string(call("code.run", R"({"source": )" + orvex_json::to_string(Value(script)) + "}"));
  };
  const std::string refused = by_script("return await wm.store.installApproved(" + url + R"(, [], null, "packages/notes"))");
  EXPECT_NE(refused.find("consent_is_the_persons"), std::string::npos) << refused;
  EXPECT_NE(error_of("store.installApproved", approve).find("consent_is_the_persons"), std::string::npos);
  const std::string removed = by_script(R"(return await wm.store.removeRegistry("https://x"))");
  EXPECT_NE(removed.find("settings_are_the_persons"), std::string::npos) << removed;
}

// A linked source folder reloads its package on save: "app.reloaded" reaches the port's client,
// inspection shows the reload, and a save that does not transpile leaves the last reload failed
// where the error is, with the developer error kept.
TEST_F(StoreProgramTest, ALinkedPackageReloadsWhenItsSourceIsSaved) {
  ASSERT_TRUE(orvex_testing::packages::notes(src()));
  const fs::path folder = fs::canonical(src() / "notes");
  const Value linked = result("app.link", R"({"path": )" + quoted(folder) + "}");
  EXPECT_EQ(*linked.string_at("linked"), "notes") << orvex_json::to_string(linked);
  EXPECT_TRUE(fs::is_symlink(apps() / "notes"));
  ASSERT_TRUE(result("app.start", R"({"appId": "notes"})").is_object());

  orvex_testing::PortConnection ws(port_);
  ws.send(orvex_testing::websocket_upgrade(std::string("/?token=") + orvex_testing::kLaunchToken));
  ASSERT_TRUE(ws.read_head().starts_with("HTTP/1.1 101 "));
  ws.send(orvex_testing::websocket_text_frame(R"({"id": "p", "cmd": "system.ping"})"));
  ASSERT_TRUE(orvex_testing::read_until(ws, {R"("pong":true)"}).contains(R"("pong":true)"));
  // The watcher first takes note of a new link at its next tick, without reloading; a save made
  // before that is the link's first state. So the save is made again until one is heard.
  const std::string entry = orvex_testing::read_file(folder / "main.ts");
  std::string heard;
  for (int save = 1; save <= 10 && !heard.contains(R"("event":"app.reloaded")"); ++save) {
    orvex_testing::write_file(folder / "main.ts", entry + "\n// save " + std::to_string(save) + "\n");
    heard = orvex_testing::read_until(ws, {R"("event":"app.reloaded")"}, std::chrono::seconds(3));
  }
  ASSERT_TRUE(heard.contains(R"("event":"app.reloaded","appId":"notes","reason":"source changed")")) << heard;
  const Value inspected = result("app.inspect", R"({"appId": "notes", "deep": true})");
  EXPECT_TRUE(inspected.find("linked")->as_bool());
  EXPECT_EQ(*inspected.string_at("source"), folder.string());
  ASSERT_TRUE(inspected.find("lastReload")->is_object()) << orvex_json::to_string(inspected);
  EXPECT_TRUE(inspected.find("lastReload")->find("ok")->as_bool()) << orvex_json::to_string(inspected);
  ASSERT_EQ(inspected.find("instances")->as_array().size(), 1u) << orvex_json::to_string(inspected);
  EXPECT_TRUE(inspected.find("instances")->as_array()[0].find("isolate")->find("alive")->as_bool());

  orvex_testing::write_file(folder / "main.ts", "app.define({ broken: (");
  const auto failed = [&] {
    const Value last = *result("app.inspect", R"({"appId": "notes"})").find("lastReload");
    return last.is_object() && !last.find("ok")->as_bool();
  };
  ASSERT_TRUE(orvex_testing::eventually(failed)) << orvex_json::to_string(result("app.inspect", R"({"appId": "notes"})"));
  const std::string last = orvex_json::to_string(*result("app.inspect", R"({"appId": "notes"})").find("lastReload"));
  EXPECT_TRUE(last.contains(R"("file":"main.ts")")) << last;
  const std::string errors = orvex_json::to_string(result("app.errors", R"({"appId": "notes"})"));
  EXPECT_TRUE(errors.contains("reload:transpile")) << errors;

  // The kit written into the folder, the docs paged, and the folder's changes committed.
  const Value kit = result("app.devKit", R"({"path": )" + quoted(folder) + "}");
  EXPECT_TRUE(kit.find("changed")->as_bool()) << orvex_json::to_string(kit);
  EXPECT_TRUE(fs::exists(folder / "deno.json"));
  const Value page = result("app.devDocs", R"({"topic": "wm-api"})");
  EXPECT_EQ(*page.string_at("topic"), "wm-api") << orvex_json::to_string(page);
  EXPECT_TRUE(page.find("next")->is_number());
  ASSERT_TRUE(orvex_testing::run_git_in(folder, {"init", "--quiet", "-b", "main"}).ok());
  const Value committed = result("app.devCommit", R"({"path": )" + quoted(folder) + R"(, "message": "first"})");
  EXPECT_TRUE(committed.find("committed")->as_bool()) << orvex_json::to_string(committed);
  EXPECT_EQ(*committed.string_at("author"), "Orvex <noreply@orvex.invalid>");
}

// A copy of a shipped package forked runs beside it under a new id; a folder linked in place of the
// installed copy sends it aside, and the unlink puts it back; a source opens only with the claude
// terminal package installed; the developer verbs have no "dev." names on the port.
TEST_F(StoreProgramTest, AShippedPackageIsForkedBesideItselfAndAnUnlinkPutsTheInstalledCopyBack) {
  launch_.reset();
  ASSERT_TRUE(orvex_testing::packages::notes(examples()));
  start();
  ASSERT_EQ(result("app.list", "{}").find("apps")->as_array().size(), 1u);
  ASSERT_TRUE(orvex_testing::packages::notes(src() / "fork"));
  const fs::path copy = fs::canonical(src() / "fork" / "notes");
  const Value forked = result("app.devFork", R"({"path": )" + quoted(copy) + "}");
  ASSERT_TRUE(forked.find("linked") != nullptr && forked.find("linked")->as_bool()) << orvex_json::to_string(forked);
  EXPECT_EQ(*forked.string_at("id"), "notes-fork");
  EXPECT_TRUE(forked.find("reload")->find("ok")->as_bool()) << orvex_json::to_string(forked);
  EXPECT_EQ(fs::read_symlink(apps() / "notes-fork"), copy);
  EXPECT_FALSE(fs::is_symlink(apps() / "notes"));
  EXPECT_EQ(result("app.list", "{}").find("apps")->as_array().size(), 2u);

  ASSERT_TRUE(orvex_testing::packages::notes(src() / "work"));
  orvex_testing::write_file(apps() / "notes" / "mine.txt", "installed");
  const Value linked = result("app.link", R"({"path": )" + quoted(src() / "work" / "notes") + "}");
  EXPECT_EQ(*linked.string_at("linked"), "notes") << orvex_json::to_string(linked);
  const Value unlinked = result("app.unlink", R"({"appId": "notes"})");
  EXPECT_EQ(*unlinked.string_at("restored"), "previous") << orvex_json::to_string(unlinked);
  EXPECT_EQ(*unlinked.string_at("say"), "I unlinked notes and put back the copy that was installed before.");
  EXPECT_EQ(orvex_testing::read_file(apps() / "notes" / "mine.txt"), "installed");

  EXPECT_EQ(error_of("app.openSource", R"({"appId": "notes"})"),
            orvex_json::to_string(Value(Object{
                {"code", Value("not_found")},
                {"message", Value("the claude package is not installed; the source is at " + (apps() / "notes").string())}})));
  EXPECT_EQ(error_of("dev.unlink", R"({"appId": "notes"})"),
            R"({"code":"unknown_command","message":"unknown command dev.unlink"})");
}

TEST_F(StoreProgramTest, APackageIsInstalledUpdatedReloadedAndUninstalled) {
  // From a folder, then called.
  ASSERT_TRUE(orvex_testing::packages::notes(src()));
  const Value installed = result("app.install", R"({"path": )" + quoted(src() / "notes") + "}");
  ASSERT_EQ(installed.string_at("installed") != nullptr ? *installed.string_at("installed") : "", "notes")
      << orvex_json::to_string(installed);
  EXPECT_EQ(*installed.find("origin")->string_at("kind"), "path");
  EXPECT_FALSE(installed.find("reloaded")->as_bool());
  EXPECT_TRUE(result("apps.notes.list", "{}").is_array());

  // From git; installing over a running package reloads it.
  orvex_testing::GitSandbox git;
  orvex_testing::GitRepo repo = git.init("work");
  ASSERT_TRUE(orvex_testing::packages::clock(repo.path().parent_path() / "staging"));
  for (const auto& entry : fs::directory_iterator(repo.path().parent_path() / "staging" / "clock")) {
    fs::copy(entry.path(), repo.path() / entry.path().filename(), fs::copy_options::recursive);
  }
  repo.git({"add", "-A"});
  repo.git({"commit", "--quiet", "-m", "clock"});
  orvex_testing::GitRepo origin = git.origin_of(repo);
  const std::string url = orvex_testing::GitSandbox::url_of(origin.path());
  const Value from_git = result("app.installFromGit", R"({"source": )" + orvex_json::to_string(Value(url)) + "}");
  EXPECT_EQ(*from_git.string_at("installed"), "clock") << orvex_json::to_string(from_git);
  EXPECT_EQ(*from_git.find("origin")->string_at("kind"), "git");
  EXPECT_TRUE(result("app.update", R"({"appId": "clock"})").find("upToDate")->as_bool());

  ASSERT_TRUE(result("app.start", R"({"appId": "clock"})").is_object());
  auto manifest = orvex_json::read(orvex_testing::read_file(repo.path() / "manifest.json"));
  ASSERT_TRUE(manifest);
  manifest->as_object().set("version", Value("1.1.0"));
  repo.commit("manifest.json", orvex_json::to_string(*manifest), "a newer clock");
  repo.git({"push", "--quiet", "origin", "HEAD"});
  const Value updated = result("app.update", R"({"appId": "clock"})");
  EXPECT_TRUE(updated.find("reloaded") != nullptr && updated.find("reloaded")->as_bool())
      << orvex_json::to_string(updated);

  // A reload on request answers its report.
  const Value reloaded = result("app.reload", R"({"appId": "clock", "report": true})");
  EXPECT_TRUE(reloaded.find("ok") != nullptr && reloaded.find("ok")->as_bool()) << orvex_json::to_string(reloaded);
  EXPECT_EQ(*reloaded.string_at("version"), "1.1.0");

  // A broken save: the reload fails, the old version keeps running and the error is kept.
  const fs::path entry = apps() / "clock" / "main.ts";
  orvex_testing::write_file(entry, "app.define({ broken: (");
  EXPECT_FALSE(call("app.reload", R"({"appId": "clock"})").find("ok")->as_bool());
  const std::string errors = orvex_json::to_string(result("app.errors", R"({"appId": "clock"})"));
  EXPECT_NE(errors.find("reload:"), std::string::npos) << errors;

  EXPECT_EQ(orvex_json::to_string(result("app.uninstall", R"({"appId": "notes"})")),
            R"({"uninstalled":"notes","wasLinked":false,"configKept":false})");
  EXPECT_FALSE(fs::exists(apps() / "notes"));
}

// A 2,000-file package over an installed copy, the program killed once its staging folder shows.
TEST_F(StoreProgramTest, AProgramKilledWhileItInstallsLeavesOnePackageWhole) {
  ASSERT_TRUE(orvex_testing::packages::notes(src() / "old"));
  ASSERT_TRUE(result("app.install", R"({"path": )" + quoted(src() / "old" / "notes") + "}").is_object());
  ASSERT_TRUE(orvex_testing::packages::notes(src() / "new", Object{{"version", Value("2.0.0")}}));
  for (int i = 0; i < 2000; ++i) {
    orvex_testing::write_file(src() / "new" / "notes" / "data" / ("f" + std::to_string(i) + ".txt"),
                              std::string(512, static_cast<char>('a' + i % 26)));
  }
  const auto staging = [&] {
    for (const auto& e : fs::directory_iterator(apps())) {
      if (e.path().filename().string().find(".staging-") != std::string::npos) return true;
    }
    return false;
  };
  // Killed once the staging folder shows (or, on a machine fast enough to finish first, once the
  // install has answered): either way one whole package must remain.
  std::atomic<bool> answered{false};
  std::thread installing([&answered, port = port_, path = quoted(src() / "new" / "notes")] {
    (void)orvex_testing::command(port, "app.install", R"({"path": )" + path + "}");
    answered = true;
  });
  ASSERT_TRUE(orvex_testing::eventually([&] { return staging() || answered.load(); }));
  ::kill(launch_->pid(), SIGKILL);
  installing.join();
  launch_.reset();

  start();
  const Value listed = result("app.list", "{}");
  ASSERT_EQ(listed.find("apps")->as_array().size(), 1u) << orvex_json::to_string(listed);
  const std::string version = *listed.find("apps")->as_array()[0].string_at("version");
  EXPECT_TRUE(version == "1.0.0" || version == "2.0.0") << version;
  for (const auto& e : fs::directory_iterator(apps())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "left behind: " << e.path();
  }
  if (version == "2.0.0") {
    EXPECT_TRUE(fs::exists(apps() / "notes" / "data" / "f1999.txt"));
  } else {
    EXPECT_FALSE(fs::exists(apps() / "notes" / "data"));
  }
}

TEST_F(StoreProgramTest, APushedCommitIsOfferedToThePackageServiceWithThePersonsKey) {
  orvex_testing::GitSandbox git;
  orvex_testing::GitRepo repo = git.init("work");
  repo.commit("manifest.json",
              R"({"id": "notes", "version": "1.0.0", "description": "A package of the tests.", "icon": "icon.svg"})",
              "the package");
  git.origin_of(repo);
  repo.git({"remote", "set-url", "origin", "git@github.com:ada/notes.git"});
  orvex_testing::ScriptedServer service;
  service.reply("POST", "/v1/packages/notes/versions", orvex_testing::json_reply(201, R"({"state": "pending"})"));
  const std::string args =
      R"({"path": )" + quoted(repo.path()) + R"(, "registry": )" + orvex_json::to_string(Value(service.url("/"))) + "}";

  EXPECT_NE(error_of("app.publish", args).find(R"("code":"not_configured")"), std::string::npos);
  constexpr std::string_view kKey = "ov_program_0123456789";
  EXPECT_EQ(orvex_json::to_string(result("app.publishKey", R"({"key": " ov_program_0123456789 "})")),
            R"({"saved":true})");
  const Value published = result("app.publish", args);
  ASSERT_TRUE(published.find("next") != nullptr && published.find("shownAs") != nullptr)
      << orvex_json::to_string(published);
  EXPECT_EQ(orvex_json::to_string(published),
            orvex_json::to_string(Value(Object{
                {"published", Value("notes")},
                {"version", Value("1.0.0")},
                {"commit", Value(repo.head())},
                {"gitUrl", Value("https://github.com/ada/notes.git")},
                {"path", Value(nullptr)},
                {"state", Value("pending")},
                {"registry", Value(service.url(""))},
                {"next", *published.find("next")},
                {"shownAs", *published.find("shownAs")},
            })));
  const auto request = service.wait_for_request(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header("authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(launch_->log().find(kKey), std::string::npos);
}

// A package made from one sentence: planned, started (scaffolded, committed, linked, reloaded and
// its window open; no coding agent asked for), found by the discovery; and a bare repository
// opened twice, cloned the first time and its clone reused the second.
TEST_F(StoreProgramTest, APackageIsPlannedAndStartedFromOneSentenceAndARepositoryIsOpenedTwice) {
  fs::create_directories(src());
  const fs::path parent = fs::canonical(src());
  const Value plan = result("app.devPlan", R"({"description": "A little timer app", "agent": "none", "parent": )" +
                                               quoted(parent) + "}");
  ASSERT_EQ(*plan.string_at("id"), "timer") << orvex_json::to_string(plan);
  const Value started = result("app.devStart", orvex_json::to_string(*plan.find("start")));
  const fs::path folder = parent / "timer";
  EXPECT_EQ(*started.string_at("say"), "I created the package timer in " + folder.string() +
                                           " with a new git repository and a first commit. It is linked and its "
                                           "window is open; every save reloads it.")
      << orvex_json::to_string(started);
  EXPECT_TRUE(started.find("reload")->find("ok")->as_bool()) << orvex_json::to_string(*started.find("reload"));
  EXPECT_EQ(orvex_json::to_string(*started.find("agent")), R"({"opened":false,"agent":"none"})");
  EXPECT_TRUE(fs::is_symlink(apps() / "timer"));
  EXPECT_TRUE(orvex_testing::run_git_in(folder, {"log", "--oneline"}).ok());
  const std::string greeted =
      orvex_json::to_string(result("app.timer.greet", R"({"who": "you"})"));
  EXPECT_TRUE(greeted.contains(R"("said":"hello, you")")) << greeted;
  const Value discovered = result("app.devDiscover", R"({"path": )" + quoted(parent) + "}");
  const std::string packages = orvex_json::to_string(*discovered.find("packages"));
  EXPECT_TRUE(packages.contains(R"("id":"timer","name":"timer","version":"0.1.0")")) << packages;
  EXPECT_TRUE(packages.contains(R"("relPath":"timer","linked":true)")) << packages;

  const fs::path work = dir_.path() / "work" / "notes";
  ASSERT_TRUE(orvex_testing::packages::notes(work.parent_path()));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"init", "--quiet", "-b", "main"}, {"add", "-A"}, {"-c", "user.name=T", "-c", "user.email=t@t.invalid", "commit", "--quiet", "-m", "notes"}}) {
    ASSERT_TRUE(orvex_testing::run_git_in(work, args).ok());
  }
  const fs::path bare = dir_.path() / "notes.git";
  ASSERT_TRUE(orvex_testing::run_git_in(dir_.path(), {"clone", "--quiet", "--bare", work.string(), bare.string()}).ok());
  const std::string url = "file://" + bare.string();
  const std::string open = R"({"source": )" + quoted(url) + R"(, "into": )" + quoted(src() / "clones" / "notes") + "}";
  const fs::path clone = parent / "clones" / "notes";
  const Value first = result("app.devOpen", open);
  EXPECT_TRUE(first.string_at("say")->starts_with("I cloned " + url + " and opened notes in " + clone.string() + ". It is linked"))
      << orvex_json::to_string(first);
  const Value again = result("app.devOpen", open);
  EXPECT_TRUE(again.string_at("say")->starts_with("I opened notes in the clone already at " + clone.string() + ". It is linked"))
      << orvex_json::to_string(again);
}

}  // namespace
