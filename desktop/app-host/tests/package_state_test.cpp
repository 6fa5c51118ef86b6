// The package store, the instance stores and the secrets, from package code in a real isolate
// over real state folders on ext4 (/tmp) and tmpfs (/dev/shm), and the file primitives beneath
// them.
#include "desktop/app-host/package_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app-host/ctx.h"
#include "desktop/app-host/tests/package_script.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"

namespace orvex_app_host {
namespace {

namespace fs = std::filesystem;
using orvex_testing::FakeAppHostEnv;

// The names of the entries of a folder; empty when it is missing.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A state folder of the package "notes" under a fresh folder of the file system the test is
// given (its temp folder is moved there).
class StateTest : public ::testing::TestWithParam<const char*> {
 protected:
  StateTest() {
    ::setenv("TMPDIR", GetParam(), 1);
    root_ = std::make_unique<orvex_testing::TempDir>("orvex-state");
    ::setenv("VAVOVEZ_ER_APPS_DIR", (root_->path() / "apps").c_str(), 1);
    ctx_->manifest.id = "notes";
    ctx_->manifest.permissions.secrets = {" api-key ", "token"};
    ctx_->env = env_;
  }

  fs::path package_folder() const { return root_->path() / "state" / "notes"; }
  fs::path store_file() const { return package_folder() / "state.json"; }
  fs::path instance_file(const std::string& name) const { return package_folder() / "instances" / (name + ".json"); }

  // The records of package code that may use `check` (package_script.h).
  std::vector<std::string> run(const std::string& script) {
    app_ext::Bodies bodies;
    package_state::add_to(bodies);
    auto records = testing::run_package_script(engine_, ctx_, std::move(bodies), script);
    if (!records) return {records.error()};
    return *records;
  }

  orvex_testing::SavedEnv saved_{"TMPDIR", "VAVOVEZ_ER_APPS_DIR"};
  std::unique_ptr<orvex_testing::TempDir> root_;
  std::shared_ptr<FakeAppHostEnv> env_ = FakeAppHostEnv::make();
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  orvex_engine::Engine engine_{1};
};

INSTANTIATE_TEST_SUITE_P(FileSystems, StateTest, ::testing::Values("/tmp", "/dev/shm"));

constexpr std::string_view kNotRegular = "state_read_failed Package state cannot be read: existing entry is not a regular file";
constexpr std::string_view kCorrupt = "state_corrupt Package state contains invalid JSON; existing bytes were preserved: ";
constexpr std::string_view kTooLarge = "state_read_failed Package state cannot be read: File too large (os error 27)";
constexpr std::string_view kInvalidValue = "state_write_failed Package state new value is invalid JSON: ";

// What is at the store path before the package runs.
enum class Before { nothing, file, link_to_file, dangling_link, folder, sparse };

// The size of the sparse file of `Before::sparse`: 1.2 GiB that take no room on the disk.
constexpr off_t kSparseBytes = off_t{1288490189};

struct StoreCase {
  std::string name;
  Before before;
  std::string content;  // of the file, or of the file the link points to
  std::string script;   // checks "get" and/or "set"
  std::vector<std::string> expected;  // records; one ending in ": " matches as a prefix
  std::optional<std::string> after;   // the store file's content afterwards; none: not a file
};

TEST_P(StateTest, ThePackageStoreReadsAndWritesOnlyWhatIsSound) {
  const std::string get = "check('get', () => app.store.get());";
  const std::vector<StoreCase> cases = {
      {"never written", Before::nothing, "", get, {"get ok null"}, std::nullopt},
      {"a value, kept as the script wrote it", Before::nothing, "",
       "check('set', () => app.store.set({b: [true, 'é'], a: 1})); " + get,
       {"set ok undefined", R"(get ok {"b":[true,"é"],"a":1})"}, R"({"b":[true,"é"],"a":1})"},
      {"replacing a value", Before::file, "[1]", "check('set', () => app.store.set(2)); " + get,
       {"set ok undefined", "get ok 2"}, "2"},
      {"undefined", Before::file, "[1]", "check('set', () => app.store.set(undefined)); " + get,
       {"set ok undefined", "get ok null"}, "null"},
      {"a function", Before::file, "[1]", "check('set', () => app.store.set(() => 1)); " + get,
       {"set threw " + std::string(kInvalidValue), "get ok [1]"}, "[1]"},
      {"stored text read as stored", Before::file, " { \"a\" : 1 } ", get, {R"(get ok {"a":1})"}, " { \"a\" : 1 } "},
      {"an empty file", Before::file, "", get + "check('set', () => app.store.set(1));",
       {"get threw " + std::string(kCorrupt), "set threw " + std::string(kCorrupt)}, ""},
      {"a truncated file", Before::file, R"({"a": [1, 2)", get + "check('set', () => app.store.set(1));",
       {"get threw " + std::string(kCorrupt), "set threw " + std::string(kCorrupt)}, R"({"a": [1, 2)"},
      {"a link to a sound file", Before::link_to_file, "[1]", get + "check('set', () => app.store.set(1));",
       {"get threw " + std::string(kNotRegular), "set threw " + std::string(kNotRegular)}, std::nullopt},
      {"a dangling link", Before::dangling_link, "", get + "check('set', () => app.store.set(1));",
       {"get threw " + std::string(kNotRegular), "set threw " + std::string(kNotRegular)}, std::nullopt},
      {"a folder", Before::folder, "", get + "check('set', () => app.store.set(1));",
       {"get threw " + std::string(kNotRegular), "set threw " + std::string(kNotRegular)}, std::nullopt},
      // The bound: a text of exactly its size reads; one byte more, or a file of 1.2 GiB, is not
      // read past it and stays as it was.
      {"a value at the bound", Before::file, '"' + std::string(package_state::kMaxStateBytes - 2, 'a') + '"',
       "check('get', () => app.store.get().length);", {"get ok " + std::to_string(package_state::kMaxStateBytes - 2)},
       std::nullopt},
      {"a value one byte over the bound", Before::file, '"' + std::string(package_state::kMaxStateBytes - 1, 'a') + '"',
       get + "check('set', () => app.store.set(1));", {"get threw " + std::string(kTooLarge), "set threw " + std::string(kTooLarge)},
       '"' + std::string(package_state::kMaxStateBytes - 1, 'a') + '"'},
      {"a file of 1.2 GiB", Before::sparse, "", get + "check('set', () => app.store.set(1));",
       {"get threw " + std::string(kTooLarge), "set threw " + std::string(kTooLarge)}, std::nullopt},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(root_->path() / "state", ec);
    const fs::path target = root_->path() / "elsewhere.json";
    fs::remove(target, ec);
    switch (c.before) {
      case Before::nothing: break;
      case Before::file: orvex_testing::write_file(store_file(), c.content); break;
      case Before::link_to_file:
        orvex_testing::write_file(target, c.content);
        fs::create_directories(package_folder());
        fs::create_symlink(target, store_file());
        break;
      case Before::dangling_link:
        fs::create_directories(package_folder());
        fs::create_symlink(target, store_file());
        break;
      case Before::folder: fs::create_directories(store_file()); break;
      case Before::sparse:
        orvex_testing::write_file(store_file(), "");
        ASSERT_EQ(::truncate(store_file().c_str(), kSparseBytes), 0);
        break;
    }

    const std::vector<std::string> records = run(c.script);
    ASSERT_EQ(records.size(), c.expected.size()) << ::testing::PrintToString(records);
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (c.expected[i].ends_with(": ")) {
        EXPECT_TRUE(records[i].starts_with(c.expected[i])) << records[i];
      } else {
        EXPECT_EQ(records[i], c.expected[i]);
      }
    }
    if (c.after) EXPECT_EQ(orvex_testing::read_file(store_file()), *c.after);
    if (c.before == Before::link_to_file || c.before == Before::dangling_link) {
      EXPECT_TRUE(is_link(store_file())) << "the link was replaced";
      EXPECT_EQ(fs::exists(target), c.before == Before::link_to_file) << "the link was followed";
      if (c.before == Before::link_to_file) EXPECT_EQ(orvex_testing::read_file(target), c.content);
    }
    if (c.before == Before::folder) EXPECT_TRUE(fs::is_directory(store_file()));
    if (c.before == Before::sparse) EXPECT_EQ(fs::file_size(store_file()), static_cast<std::uintmax_t>(kSparseBytes));
    if (c.before == Before::nothing && !c.after) EXPECT_FALSE(fs::exists(root_->path() / "state"));
    if (c.after) EXPECT_EQ(entries(package_folder()), std::set<std::string>{"state.json"}) << "a temporary was left";
  }
}

TEST_P(StateTest, InstanceStoresAreFilesOfTheirOwnBesideThePackageStore) {
  const std::vector<std::string> records = run(R"JS(
    check('store', () => app.store.set('whole'));
    check('amber', () => app.store.instance('amber').set({n: 1}));
    check('Amber', () => app.store.instance('Amber').set({n: 2}));
    check('number', () => app.store.instance(42).set(3));
    check('read amber', () => app.store.instance('amber').get());
    check('read Amber', () => app.store.instance('Amber').get());
    check('read store', () => app.store.get());
    check('never', () => app.store.instance('never').get());
    check('dots', () => app.store.instance('...').get());
  )JS");
  EXPECT_EQ(records, (std::vector<std::string>{"store ok undefined", "amber ok undefined", "Amber ok undefined",
                                               "number ok undefined", R"(read amber ok {"n":1})",
                                               R"(read Amber ok {"n":2})", R"(read store ok "whole")", "never ok null",
                                               "dots ok null"}));
  EXPECT_EQ(orvex_testing::read_file(instance_file("amber")), R"({"n":1})");
  EXPECT_EQ(orvex_testing::read_file(instance_file("42")), "3");
  EXPECT_EQ(entries(package_folder() / "instances"), (std::set<std::string>{"amber.json", "Amber.json", "42.json"}));
  EXPECT_EQ(entries(package_folder()), (std::set<std::string>{"state.json", "instances"}));
}

TEST_P(StateTest, AnInstanceNameMustBeOnePlainFileName) {
  // Each refused before anything is read or written: ".." would name the package's own folder.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"empty", "''"}, {"dot", "'.'"}, {"dot dot", "'..'"}, {"slash", "'/'"},
      {"a path", "'a/b'"}, {"a way up", "'../state'"}, {"NUL", "'a\\u0000b'"},
  };
  orvex_testing::write_file(store_file(), "[1]");
  for (const auto& [label, name] : names) {
    SCOPED_TRACE(label);
    const std::vector<std::string> records =
        run("check('get', () => app.store.instance(" + name + ").get());"
            "check('set', () => app.store.instance(" + name + ").set(1));");
    ASSERT_EQ(records.size(), 2u) << ::testing::PrintToString(records);
    for (const std::string& record : records) {
      EXPECT_NE(record.find(" threw invalid_args An instance name must be one plain file name"), std::string::npos)
          << record;
    }
    EXPECT_EQ(entries(package_folder()), std::set<std::string>{"state.json"});
    EXPECT_EQ(orvex_testing::read_file(store_file()), "[1]");
  }
}

TEST_P(StateTest, ANameWhoseConversionThrowsRethrowsThatError) {
  const std::vector<std::string> records =
      run("check('get', () => app.store.instance({toString() { throw new RangeError('no name'); }}).get());");
  EXPECT_EQ(records, std::vector<std::string>{"get threw undefined no name"});
}

// The primitives, where the ops cannot reach.
TEST_P(StateTest, WriteRefusesWhatItCannotPlaceAndReadNamesWhatItCannotInspect) {
  const fs::path file_as_folder = root_->path() / "plain";
  orvex_testing::write_file(file_as_folder, "x");
  struct Case {
    std::string name;
    fs::path file;
    std::string message;  // a prefix
  };
  const std::vector<Case> cases = {
      {"no folder", "state.json", "Package state has no parent directory: state.json"},
      {"a file where its folder goes", file_as_folder / "state.json", "Package state cannot create its directory: "},
      {"a file where a folder above it goes", file_as_folder / "instances" / "a.json",
       "Package state cannot create its directory: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = package_state::write(c.file, "1");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, "state_write_failed");
    EXPECT_TRUE(written.error().message.starts_with(c.message)) << written.error().message;
  }
  auto below_file = package_state::read(file_as_folder / "state.json");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error(), package_state::error("state_read_failed", "cannot be inspected",
                                                     std::error_code(ENOTDIR, std::system_category())));
  EXPECT_EQ(orvex_testing::read_file(file_as_folder), "x");

  // A state folder that is a link to nothing: the file cannot be said to be missing.
  fs::create_symlink(root_->path() / "gone", root_->path() / "state");
  auto through_dangling = package_state::read(store_file());
  ASSERT_FALSE(through_dangling);
  EXPECT_EQ(through_dangling.error(), package_state::error("state_read_failed", "cannot inspect its parent",
                                                           std::error_code(ENOENT, std::system_category())));
}

TEST_P(StateTest, ConcurrentWritersLeaveOneWholeValueAndNoTemporaries) {
  const fs::path file = store_file();
  auto value = [](int writer, int round) {
    return "{\"writer\":" + std::to_string(writer) + ",\"round\":" + std::to_string(round) + ",\"pad\":\"" +
           std::string(200'000, static_cast<char>('a' + writer)) + "\"}";
  };
  ASSERT_TRUE(package_state::write(file, value(0, 0)));
  std::atomic<bool> done = false;
  std::vector<std::string> torn;
  std::thread reader([&] {
    while (!done) {
      auto text = package_state::read(file);
      if (!text) torn.push_back(text.error().message);
    }
  });
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 3; ++writer) {
    writers.emplace_back([&, writer] {
      for (int round = 1; round <= 20; ++round) EXPECT_TRUE(package_state::write(file, value(writer, round)));
    });
  }
  for (std::thread& writer : writers) writer.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn, std::vector<std::string>{});
  EXPECT_EQ(entries(package_folder()), std::set<std::string>{"state.json"});
}

// Secrets touch no state file: one file system will do.
class SecretsTest : public StateTest {};
INSTANTIATE_TEST_SUITE_P(OneFileSystem, SecretsTest, ::testing::Values("/tmp"));

struct SecretCase {
  std::string name;
  std::string script;
  std::vector<std::string> expected;
  std::vector<std::string> calls;  // what changed in the secret store
};

TEST_P(SecretsTest, SecretsReachOnlyTheListedNamesUnderThePackagesOwnName) {
  std::mutex mu;
  std::map<std::string, std::string> store = {{"app:notes token", "s3cret \"quoted\"\n"},
                                              {"app:notes other", "not yours"},
                                              {"app:other token", "another package's"}};
  std::vector<std::string> looked_up;
  auto stub = [&](FakeAppHostEnv& env) {
    env.on_secret_get = [&](std::string_view ns, std::string_view key) -> std::optional<std::string> {
      std::lock_guard hold(mu);
      const std::string at = std::string(ns) + " " + std::string(key);
      looked_up.push_back(at);
      auto found = store.find(at);
      return found == store.end() ? std::nullopt : std::optional(found->second);
    };
    env.on_secret_set = [](std::string_view, std::string_view, std::string_view v) -> FakeAppHostEnv::Result<void> {
      if (v == "refused") return std::unexpected(orvex_wm_types::error::ApiError("internal", "keyring locked"));
      return {};
    };
  };
  const std::vector<SecretCase> cases = {
      {"listed, with a value", "check('get', () => app.secrets.get('token'));",
       {R"(get ok {"value":"s3cret \"quoted\"\n"})"}, {}},
      {"listed through a padded entry, without one", "check('get', () => app.secrets.get('api-key'));",
       {"get ok {\"value\":null}"}, {}},
      {"unlisted", "check('get', () => app.secrets.get('other'));", {"get ok {\"value\":null}"}, {}},
      {"the padded entry as written", "check('get', () => app.secrets.get(' api-key '));"
       "check('set', () => app.secrets.set(' api-key ', 'v'));",
       {"get ok {\"value\":null}", "set ok {\"ok\":false}"}, {}},
      {"set listed", "check('set', () => app.secrets.set('api-key', 'k-1'));", {"set ok {\"ok\":true}"},
       {"secret_set app:notes api-key"}},
      {"set unlisted", "check('set', () => app.secrets.set('other', 'k-1'));", {"set ok {\"ok\":false}"}, {}},
      {"an empty value deletes", "check('set', () => app.secrets.set('token', ''));"
       "check('delete', () => app.secrets.delete('token'));",
       {"set ok {\"ok\":true}", "delete ok {\"ok\":true}"},
       {"secret_delete app:notes token", "secret_delete app:notes token"}},
      {"the store refuses", "check('set', () => app.secrets.set('token', 'refused'));", {"set ok {\"ok\":false}"},
       {"secret_set app:notes token"}},
      {"the empty name", "check('get', () => app.secrets.get('')); check('set', () => app.secrets.set('', 'v'));",
       {"get ok {\"value\":null}", "set ok {\"ok\":false}"}, {}},
  };
  for (const SecretCase& c : cases) {
    SCOPED_TRACE(c.name);
    env_ = FakeAppHostEnv::make();
    stub(*env_);
    ctx_->env = env_;
    looked_up.clear();
    EXPECT_EQ(run(c.script), c.expected);
    EXPECT_EQ(env_->calls_seen(), c.calls);
    for (const std::string& at : looked_up) EXPECT_TRUE(at == "app:notes token" || at == "app:notes api-key") << at;
  }
}

}  // namespace
}  // namespace orvex_app_host
