// Forking, unlinking and opening a package's source on a real apps folder and settings file: the
// fork's rewritten manifest and its refusals (nothing written), the unlink flow putting back what
// was there before with its approvals, and the "claude" terminal package opened in the source
// folder or at the top of the repository around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/apps/dev_fork.h"
#include "desktop/apps/dev.h"
#include "desktop/apps/dev_link.h"
#include "desktop/apps/dev_loop.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/running.h"
#include "desktop/apps/tests/queue_isolate.h"
#include "desktop/apps/tests/store_support.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "desktop/apps/testing/packages/fixtures.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_apps::dev_fork {
namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::settings::Settings;
using orvex_testing::FakeAppsEnv;

class DevForkTest : public ::testing::Test {
 protected:
  DevForkTest() {
    fs::create_directories(apps());
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    ::setenv("TMPDIR", root_.path().c_str(), 1);
    ::unsetenv("RUNFILES_DIR");
  }

  // From here on each start is an instance that answers every request at once and keeps them
  // (before, every start is refused, which ends a reload at once).
  void serve_starts() {
    store_.env()->on_spawn = [this](AppManifest manifest, fs::path, std::optional<orvex_desktop_model::Workspace> ws,
                                    std::string) -> orvex_engine::Task<FakeAppsEnv::Spawned> {
      std::lock_guard lock(mu_);
      started_.push_back(std::make_unique<testing::QueueIsolate>(std::move(manifest), std::move(ws)));
      return ready(started_.back()->app());
    };
    store_.env()->on_open_app_window = [](const AppManifest&, std::optional<std::string>,
                                          std::optional<std::string>) -> std::expected<std::string, ApiError> {
      return std::string("w1");
    };
  }

  static orvex_engine::Task<FakeAppsEnv::Spawned> ready(std::shared_ptr<running::RunningApp> app) { co_return app; }

  fs::path apps() const { return root_.path() / "apps"; }
  fs::path src(const std::string& name) const { return root_.path() / "src" / name; }

  // A package folder `src/<folder>/<id>`.
  fs::path source(const std::string& folder, const std::string& id, std::string_view extra = "{}") {
    auto written = orvex_testing::packages::write(src(folder), id, "app.define({});", orvex_testing::packages::members_of(extra));
    EXPECT_TRUE(written) << written.error().message;
    return fs::canonical(src(folder) / id);
  }
  // The shipped packages: one "mail" asking for the terminal.
  void ship() {
    const fs::path examples = root_.path() / "runfiles" / "_main" / "orvex-packages" / "examples";
    ASSERT_TRUE(orvex_testing::packages::write(examples, "mail", "app.define({});",
                                               orvex_testing::packages::members_of(R"({"permissions": {"pty": true}})")));
    ::setenv("RUNFILES_DIR", (root_.path() / "runfiles").c_str(), 1);
  }
  void approve(const std::string& id, std::vector<std::string> keys) {
    ASSERT_TRUE(store_.settings().update([&](Settings& s) { s.approved_permissions[id] = std::move(keys); }));
  }
  std::string approved(const std::string& id) const {
    const auto now = store_.settings().get();
    const auto found = now->approved_permissions.find(id);
    return found == now->approved_permissions.end() ? "null" : orvex_json::to_string(orvex_json::to_value(found->second));
  }
  // The kinds and payloads of what the n-th started instance was sent.
  std::string sent_to(std::size_t n) {
    std::lock_guard lock(mu_);
    std::string seen;
    if (n >= started_.size()) return seen;
    for (const running::AppRequest& request : started_[n]->seen()) {
      seen += request.kind + " " + orvex_json::to_string(request.payload) + "\n";
    }
    return seen;
  }

  Result<Value> fork_of(const fs::path& folder, std::optional<std::string> id, std::optional<std::string> name) {
    return store_.run(fork(store_.env(), folder, std::move(id), std::move(name)));
  }
  Result<Value> unlink_of(std::string id) { return store_.run(unlink(store_.env(), std::move(id))); }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR", "TMPDIR", "HOME", "RUNFILES_DIR"};
  orvex_testing::TempDir root_;
  store_testing::StoreEnv store_{root_.path() / "settings.json"};
  std::mutex mu_;
  std::vector<std::unique_ptr<testing::QueueIsolate>> started_;
};

TEST_F(DevForkTest, AForkRewritesTheManifestInPlaceAndLinksTheFolderUnderTheNewId) {
  const fs::path folder = source("work", "notes", R"({"permissions": {"pty": true}, "zeta": [1, {"b": 2}]})");
  const auto forked = fork_of(folder, std::nullopt, std::nullopt);
  ASSERT_TRUE(forked) << forked.error().message;
  // Every other key where it was, the new values where the old stood, two spaces, a final newline.
  EXPECT_EQ(orvex_testing::read_file(folder / "manifest.json"),
            "{\n  \"id\": \"notes-fork\",\n  \"name\": \"notes (fork)\",\n  \"description\": \"A package of the tests.\",\n"
            "  \"version\": \"1.0.0\",\n  \"icon\": \"icon.svg\",\n  \"entry\": \"main.ts\",\n  \"permissions\": {\n"
            "    \"pty\": true\n  },\n  \"zeta\": [\n    1,\n    {\n      \"b\": 2\n    }\n  ]\n}\n");
  EXPECT_EQ(fs::read_symlink(apps() / "notes-fork"), folder);
  EXPECT_FALSE(fs::exists(fs::symlink_status(apps() / "notes")));
  const Object& answer = forked->as_object();
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"linked", "warning", "link", "reload", "forked", "id", "name", "path", "note"}));
  EXPECT_TRUE(answer.find("linked")->as_bool());
  EXPECT_EQ(*forked->string_at("forked"), "notes");
  EXPECT_EQ(*forked->string_at("id"), "notes-fork");
  EXPECT_EQ(*forked->string_at("name"), "notes (fork)");
  EXPECT_EQ(*forked->string_at("path"), folder.string());
  EXPECT_EQ(*forked->string_at("note"),
            "manifest.json now says notes-fork; code that calls wm.apps.notes for itself needs the new id too");

  // The derived id counts past taken ones; a given name is trimmed; a missing name is added last.
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "clock-fork", "x"));
  const fs::path clock = source("other", "clock");
  orvex_testing::write_file(clock / "manifest.json", R"({"id": "clock", "version": "1.0.0", "entry": "main.ts"})");
  const auto again = fork_of(clock, "  ", " Mine ");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again->string_at("id"), "clock-fork-2");
  EXPECT_EQ(orvex_testing::read_file(clock / "manifest.json"),
            "{\n  \"id\": \"clock-fork-2\",\n  \"version\": \"1.0.0\",\n  \"entry\": \"main.ts\",\n  \"name\": \"Mine\"\n}\n");
  const auto unnamed = fork_of(source("third", "timer"), "timer-b", std::nullopt);
  ASSERT_TRUE(unnamed) << unnamed.error().message;
  EXPECT_EQ(*unnamed->string_at("name"), "timer (fork)");
  // A name at the bound is taken; one made from a long name is cut to fit the mark of the fork,
  // on a character's boundary.
  const std::string longest_name(orvex_wm_types::manifest::kMaxNameLength, 'n');
  const auto named = fork_of(source("fifth", "named"), std::nullopt, longest_name);
  ASSERT_TRUE(named) << named.error().message;
  EXPECT_EQ(*named->string_at("name"), longest_name);
  const fs::path wordy = source("sixth", "wordy");
  orvex_testing::write_file(wordy / "manifest.json",
                            R"({"id": "wordy", "version": "1.0.0", "name": ")" + std::string(192, 'w') + "\u00e9" +
                                std::string(300, 'w') + R"("})");
  const auto cut = fork_of(wordy, std::nullopt, std::nullopt);
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(*cut->string_at("name"), std::string(192, 'w') + " (fork)");
  // The longest id the manifests take is taken, and the fork links under it.
  const std::string longest(orvex_wm_types::manifest::kMaxIdLength, 'l');
  const fs::path wide = source("fourth", "wide");
  const auto widest = fork_of(wide, longest, "Long");
  ASSERT_TRUE(widest) << widest.error().message;
  EXPECT_TRUE(widest->find("linked")->as_bool()) << orvex_json::to_string(*widest);
  EXPECT_EQ(fs::read_symlink(apps() / longest), wide);

  // A manifest the link refuses is still rewritten: nothing is rolled back.
  const fs::path bare = src("bare");
  orvex_testing::write_file(bare / "manifest.json", R"({"id": "bare"})");
  const auto refused = fork_of(fs::canonical(bare), std::nullopt, std::nullopt);
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_FALSE(refused->find("linked")->as_bool());
  EXPECT_TRUE(refused->find("error")->is_string());
  EXPECT_EQ(*refused->string_at("id"), "bare-fork");
  EXPECT_EQ(orvex_testing::read_file(bare / "manifest.json"), "{\n  \"id\": \"bare-fork\",\n  \"name\": \"bare (fork)\"\n}\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(apps() / "bare-fork")));
}

TEST_F(DevForkTest, ARefusedForkWritesNothingAndLinksNothing) {
  ship();
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "notes", "x"));
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "clock", "x"));
  const fs::path folder = source("work", "notes");
  const std::string where = (folder / "manifest.json").string();
  struct Case {
    std::optional<std::string> manifest;  // none: the folder's own
    std::optional<std::string> id;
    std::string error;  // a prefix
    std::optional<std::string> name = std::nullopt;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "notes", "conflict: notes is taken; try notes-2"},
      {std::nullopt, " clock ", "conflict: clock is taken; try clock-2"},
      {std::nullopt, "mail", "conflict: mail is taken; try mail-2"},
      {std::nullopt, "Notes2", "invalid_args: an app id is lowercase letters, digits and dashes"},
      {std::nullopt, "my notes", "invalid_args: an app id is lowercase letters, digits and dashes"},
      {std::nullopt, "my_notes", "invalid_args: an app id is lowercase letters, digits and dashes"},
      // The one id rule of the manifests: an id names the package's folders, so it has a length.
      {std::nullopt, std::string(201, 'a'), "invalid_args: an app id is lowercase letters, digits and dashes, at most 200"},
      {std::nullopt, std::string(5000, 'a'), "invalid_args: an app id is lowercase letters, digits and dashes, at most 200"},
      // A name is bounded as an id is.
      {std::nullopt, std::nullopt, "invalid_args: an app name is at most 200 bytes, as its id is; this one is 201",
       std::string(201, 'n')},
      {std::nullopt, std::nullopt, "invalid_args: an app name is at most 200 bytes, as its id is; this one is 100000",
       std::string(100'000, 'n')},
      {"[1, 2]", std::nullopt, "invalid_args: " + where + ": the manifest is not a JSON object"},
      {R"("notes")", std::nullopt, "invalid_args: " + where + ": the manifest is not a JSON object"},
      {"{\"id\": ", std::nullopt, "invalid_args: " + where + ": "},
  };
  const std::string own = orvex_testing::read_file(folder / "manifest.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string before = c.manifest.value_or(own);
    orvex_testing::write_file(folder / "manifest.json", before);
    const auto refused = fork_of(folder, c.id, c.name);
    ASSERT_FALSE(refused);
    EXPECT_TRUE((refused.error().code + ": " + refused.error().message).starts_with(c.error)) << refused.error().message;
    EXPECT_EQ(orvex_testing::read_file(folder / "manifest.json"), before);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path().filename());
    std::ranges::sort(entries);
    EXPECT_EQ(entries, (std::vector<std::string>{"icon.svg", "main.ts", "manifest.json"}));
  }
  fs::remove(folder / "manifest.json");
  const auto missing = fork_of(folder, std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_TRUE(missing.error().message.starts_with("read " + where + ": ")) << missing.error().message;
  EXPECT_EQ(dev::linked_ids(), std::vector<std::string>{});
}

TEST_F(DevForkTest, UnlinkingPutsBackTheCopyThatWasThereWithItsApprovals) {
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "notes", "app.define({});"));
  orvex_testing::write_file(apps() / "notes" / "mine.txt", "installed");
  approve("notes", {"pty", "exec:git"});
  const fs::path folder = source("work", "notes");
  ASSERT_TRUE(dev::link(*store_.env(), folder.string()));
  approve("notes", {"media"});  // decided while linked: goes with the link

  const auto unlinked = unlink_of(" notes ");
  ASSERT_TRUE(unlinked) << unlinked.error().message;
  EXPECT_EQ(orvex_json::to_string(*unlinked),
            orvex_json::to_string(Value(Object{
                {"unlinked", Value("notes")},
                {"source", Value(folder.string())},
                {"restored", Value("previous")},
                {"error", Value()},
                {"reload", Value()},
                {"say", Value("I unlinked notes and put back the copy that was installed before.")},
            })));
  EXPECT_FALSE(fs::is_symlink(apps() / "notes"));
  EXPECT_EQ(orvex_testing::read_file(apps() / "notes" / "mine.txt"), "installed");
  EXPECT_EQ(approved("notes"), R"(["pty","exec:git"])");
  const std::vector<std::string> calls = store_.env()->calls_seen();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "package_unlinked notes"), calls.end());

  // Now a real folder stands there: nothing to unlink, nothing changed.
  const auto again = unlink_of("notes");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code + ": " + again.error().message, "not_found: notes is not linked");
  EXPECT_EQ(orvex_testing::read_file(apps() / "notes" / "mine.txt"), "installed");
  EXPECT_EQ(unlink_of("  ").error().message, "unlink needs an appId");
}

TEST_F(DevForkTest, UnlinkingAShippedPackageReinstallsItAndAnUnknownOneLeavesNothing) {
  ship();
  ASSERT_TRUE(dev::link(*store_.env(), source("work", "mail").string()));
  const auto shipped_back = unlink_of("mail");
  ASSERT_TRUE(shipped_back) << shipped_back.error().message;
  EXPECT_EQ(*shipped_back->string_at("restored"), "bundled");
  EXPECT_TRUE(shipped_back->find("reload")->is_null()) << "it did not run";
  EXPECT_EQ(*shipped_back->string_at("say"), "I unlinked mail and put back the copy Orvex ships.");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(apps() / "mail" / "manifest.json")));
  EXPECT_EQ(approved("mail"), R"(["pty"])") << "every permission its manifest declares";

  const fs::path gone = source("gone", "scratch");
  ASSERT_TRUE(dev::link(*store_.env(), gone.string()));
  fs::remove_all(gone);  // a link to a folder that is no more still unlinks
  const auto nothing = unlink_of("scratch");
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_TRUE(nothing->find("source")->is_null());
  EXPECT_EQ(*nothing->string_at("restored"), "nothing");
  EXPECT_EQ(*nothing->string_at("say"),
            "I unlinked scratch. Nothing was installed under that id before, so it is gone now.");
  EXPECT_FALSE(fs::exists(fs::symlink_status(apps() / "scratch")));
}

TEST_F(DevForkTest, ARunningPackageStopsWhenNothingComesBackAndIsReloadedWhenSomethingDoes) {
  ship();
  serve_starts();
  for (const std::string id : {"scratch", "mail"}) {
    ASSERT_TRUE(dev::link(*store_.env(), source("work", id).string()));
    const auto started = store_.run(dev::reload(*store_.env(), id, "requested"));
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(dev_loop::running_version(*store_.env(), id)) << id;
  }
  const auto scratch = unlink_of("scratch");
  ASSERT_TRUE(scratch) << scratch.error().message;
  EXPECT_EQ(*scratch->string_at("restored"), "nothing");
  EXPECT_TRUE(scratch->find("reload")->is_null());
  EXPECT_EQ(dev_loop::running_version(*store_.env(), "scratch"), std::nullopt);
  EXPECT_NE(sent_to(0).find("stop "), std::string::npos) << sent_to(0);

  const auto mail = unlink_of("mail");
  ASSERT_TRUE(mail) << mail.error().message;
  EXPECT_EQ(*mail->string_at("restored"), "bundled");
  const Value* reload = mail->find("reload");
  ASSERT_TRUE(reload != nullptr && reload->is_object()) << orvex_json::to_string(*mail);
  EXPECT_EQ(*reload->string_at("appId"), "mail");
  EXPECT_EQ(*reload->string_at("reason"), "unlinked");
  std::lock_guard lock(mu_);
  EXPECT_EQ(started_.size(), 3u) << "the shipped copy started in place of the linked one";
}

TEST_F(DevForkTest, TheSourceOpensInTheClaudePackageAtTheFolderOrTheTopOfItsRepository) {
  orvex_testing::GitSandbox git;
  const orvex_testing::GitRepo repo = git.init("repo");
  ASSERT_TRUE(orvex_testing::packages::write(repo.path() / "packages", "notes", "app.define({});"));
  const fs::path inside = fs::canonical(repo.path() / "packages" / "notes");
  ASSERT_TRUE(dev::link(*store_.env(), inside.string()));
  const orvex_testing::GitRepo own = git.init("own");
  ASSERT_TRUE(orvex_testing::packages::write(own.path().parent_path(), "own", "app.define({});"));
  ASSERT_TRUE(dev::link(*store_.env(), own.path().string()));

  const auto no_terminal = store_.run(open_source(store_.env(), "notes", true));
  ASSERT_FALSE(no_terminal);
  EXPECT_EQ(no_terminal.error().code + ": " + no_terminal.error().message,
            "not_found: the claude package is not installed; the source is at " + inside.string());
  const auto no_package = store_.run(open_source(store_.env(), "absent", false));
  ASSERT_FALSE(no_package);
  EXPECT_EQ(no_package.error().message, "no package absent at " + (apps() / "absent").string());

  ASSERT_TRUE(orvex_testing::packages::write(apps(), "claude", "app.define({});"));
  serve_starts();
  struct Case {
    std::string id;
    bool root;
    fs::path cwd;
    std::optional<fs::path> repo;
  };
  const fs::path top = fs::canonical(repo.path());
  const std::vector<Case> cases = {
      {"notes", true, top, top},
      {"notes", false, inside, top},
      {"own", true, fs::canonical(own.path()), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + (c.root ? " root" : ""));
    const auto opened = store_.run(open_source(store_.env(), c.id, c.root));
    ASSERT_TRUE(opened) << opened.error().message;
    const Value expected(Object{
        {"appId", Value(c.id)},
        {"source", Value(c.id == "own" ? fs::canonical(own.path()).string() : inside.string())},
        {"cwd", Value(c.cwd.string())},
        {"repoRoot", c.repo ? Value(c.repo->string()) : Value()},
        {"windowId", Value("w1")},
        {"with", Value("claude")},
    });
    EXPECT_EQ(orvex_json::to_string(*opened), orvex_json::to_string(expected));
    // The terminal package is told the folder to start in.
    const std::string params = R"("params":{"cwd":)" + orvex_json::to_string(Value(c.cwd.string())) + "}";
    EXPECT_TRUE(orvex_testing::eventually([&] { return sent_to(0).contains(params); })) << sent_to(0);
  }
}

}  // namespace
}  // namespace orvex_apps::dev_fork
