#include "desktop/settings/store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop/host/secrets.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/env.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/files.h"
#include "libs/testing/reporting_child.h"

namespace orvex_settings::settings {
namespace {

namespace fs = std::filesystem;

class Store : public ::testing::Test {
 protected:
  Store() {
    for (const char* name : {"VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_SECRETS"}) ::unsetenv(name);
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("ORVEX_SECRETS_FILE", "1", 1);
    orvex_testing::captured_log().take();
  }
  ~Store() override { install_load_hook(nullptr); }

  fs::path file() const { return dir_.path() / ".orvex-desktop" / "settings.json"; }
  std::shared_ptr<SettingsStore> loaded() {
    auto store = SettingsStore::load();
    EXPECT_TRUE(store) << store.error().message;
    return store ? *store : nullptr;
  }
  static std::string text_of(const fs::path& p) { return orvex_fs::read_file(p).value_or("<unreadable>"); }
  static Settings document_in(const fs::path& p) {
    auto read = orvex_json::from_text<Settings>(text_of(p));
    EXPECT_TRUE(read) << read.error().to_string();
    return read.value_or(Settings{});
  }
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  orvex_testing::SavedEnv env_{"HOME", "VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_SECRETS", "ORVEX_SECRETS_FILE"};
  orvex_testing::TempDir dir_{"orvex-settings"};
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(Store, AMissingFileGivesTheDefaultsAndTheFirstUpdateWritesThePrivateFile) {
  auto store = loaded();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->path(), file());
  EXPECT_EQ(store->get()->version, 1u);
  EXPECT_EQ(store->get()->input_mode, "");  // a store without a file names no mode
  EXPECT_FALSE(fs::exists(file().parent_path()));

  const mode_t mask = ::umask(0);
  auto done = store->update([](Settings& s) { s.instructions = "be brief"; });
  ::umask(mask);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(mode_of(file().parent_path()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
  const Settings written = document_in(file());
  EXPECT_EQ(written, *store->get());
  EXPECT_EQ(written.instructions, "be brief");
  // Beside it only the lock that changes from other processes take, as private.
  EXPECT_EQ(names_in(file().parent_path()), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
  EXPECT_EQ(mode_of(fs::path(file().native() + ".lock")), 0600u);
}

TEST_F(Store, TheEnvironmentMovesTheFile) {
  const fs::path moved = dir_.path() / "elsewhere" / "my-settings.json";
  ::setenv("VAVOVEZ_ER_SETTINGS", moved.c_str(), 1);
  EXPECT_EQ(settings_path(), moved);
  auto store = loaded();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->update([](Settings& s) { s.onboarded = true; }));
  EXPECT_TRUE(document_in(moved).onboarded);
  EXPECT_FALSE(fs::exists(file()));

  ::setenv("VAVOVEZ_ER_SETTINGS", "bad\xff", 1);
  EXPECT_EQ(settings_path(), file());
  ::unsetenv("HOME");
  EXPECT_EQ(settings_path(), fs::path("./.orvex-desktop/settings.json"));
}

TEST_F(Store, AFileIsReadWithItsDefaultsAndWhatItDoesNotListIsDroppedAtTheNextSave) {
  orvex_testing::write_file(file(), R"({"theme": {"any": [1, 2]}, "onboarded": true})");
  auto store = loaded();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get()->version, 1u);
  EXPECT_EQ(store->get()->input_mode, "light");
  EXPECT_TRUE(store->get()->onboarded);
  EXPECT_NE(text_of(file()).find("theme"), std::string::npos);  // loading writes nothing
  ASSERT_TRUE(store->update([](Settings&) {}));
  EXPECT_EQ(text_of(file()).find("theme"), std::string::npos);
  EXPECT_TRUE(document_in(file()).onboarded);
}

// The Quillmark address is read when the file holds it and otherwise stays unset (the hosted
// service), and a save writes it back only when set.
TEST_F(Store, TheQuillmarkAddressIsSavedOnlyWhenTheFileHasOne) {
  struct Case {
    const char* name;
    const char* provider;  // the "provider" member of the file
    std::optional<std::string> address;
  } cases[] = {
      {"a file without the field", R"({"providerId": "custom", "demo": false, "baseUrl": "http://10.0.0.5:11434/v1"})",
       std::nullopt},
      {"null", R"({"providerId": "quillmark", "demo": false, "quillmarkBaseUrl": null})", std::nullopt},
      {"an address", R"({"providerId": "quillmark", "demo": false, "quillmarkBaseUrl": "http://127.0.0.1:9/q"})",
       "http://127.0.0.1:9/q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvex_testing::write_file(file(), fmt::format(R"({{"provider": {}}})", c.provider));
    auto store = loaded();
    ASSERT_TRUE(store);
    const provider::ProviderSettings read = store->get()->provider;
    EXPECT_EQ(read.quillmark_base_url, c.address);
    ASSERT_TRUE(store->update([](Settings& s) { s.instructions = "be brief"; }));
    EXPECT_EQ(text_of(file()).find("quillmarkBaseUrl") != std::string::npos, c.address.has_value());
    EXPECT_EQ(document_in(file()).provider, read);
  }
}

TEST_F(Store, ADocumentThatCannotBeReadIsKeptAsideAndNeverReplaced) {
  struct Case {
    const char* name;
    std::string text;
    std::string message_start;
  };
  const std::string prefix = fmt::format("settings at {} are not valid JSON: ", file().string());
  const Case cases[] = {
      {"empty", "", prefix + "EOF while parsing a value at line 1 column 0"},
      {"text after the value", "{} x", prefix + "trailing characters at line 1 column 4"},
      {"a key twice", R"({"version": 1, "version": 2})", prefix + "duplicate field `version` at line 1 column 24"},
      {"a negative version", R"({"version": -1})", prefix},
      {"null where a list belongs", R"({"workspaces": null})", prefix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file().parent_path());
    orvex_testing::write_file(file(), c.text);
    auto store = SettingsStore::load();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().code, "invalid_args");
    EXPECT_TRUE(store.error().message.starts_with(c.message_start)) << store.error().message;

    // The file went aside, whole; a line says where.
    const auto names = names_in(file().parent_path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("settings.json.corrupt-")) << names[0];
    EXPECT_EQ(text_of(file().parent_path() / names[0]), c.text);
    const auto lines = orvex_testing::captured_log().take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(names[0]), std::string::npos) << lines[0].text;

    // The program goes on with the defaults and saves them beside the kept file.
    auto fallback = SettingsStore::empty();
    EXPECT_EQ(fallback->get()->version, 1u);
    ASSERT_TRUE(fallback->update([](Settings& s) { s.onboarded = true; }));
    EXPECT_TRUE(document_in(file()).onboarded);
    EXPECT_EQ(text_of(file().parent_path() / names[0]), c.text);
  }
}

TEST_F(Store, AFileThatExistsButCannotBeReadIsLeftAloneAndUpdatesFail) {
  // A folder where the file should be: it cannot be read as a file (root reads any file, so
  // permissions would not show this).
  fs::create_directories(file() / "inside");
  auto store = SettingsStore::load();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().code, "internal");
  EXPECT_EQ(store.error().message, fmt::format("cannot read {}: Is a directory", file().string()));

  auto fallback = SettingsStore::empty();
  auto done = fallback->update([](Settings& s) { s.onboarded = true; });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "internal");
  EXPECT_NE(done.error().message.find(file().string()), std::string::npos) << done.error().message;
  EXPECT_TRUE(fs::is_directory(file() / "inside"));
}

TEST_F(Store, LoadingRepairsBindingsAndWorkspaceSourcesAndRunsTheHook) {
  orvex_testing::write_file(file(), R"({
    "bindings": [
      {"keys": "Cmd+1", "command": "field.set"},
      {"keys": "Cmd+2", "command": "field.cycle"},
      {"keys": "Cmd+3", "command": "window.expose"},
      {"keys": "Cmd+4", "command": "field.maximize", "title": "big"},
      {"keys": "Cmd+5", "script": "field.set"},
      {"keys": "Cmd+6", "command": "field.flatten"}
    ],
    "workspaces": [{"id": "ws-1", "name": "one", "sources": [
      {"kind": "local", "path": "/a", "git": {"repo": "/a", "branch": "main"}}]}]
  })");
  install_load_hook([](Settings& s) { s.instructions = "from the hook"; });
  auto store = loaded();
  ASSERT_TRUE(store);
  const std::string written = orvex_json::to_json(store->get()->bindings);
  EXPECT_EQ(written,
            R"([{"keys":"Cmd+2","command":"window.cycle"},{"keys":"Cmd+3","command":"window.expose"},)"
            R"({"keys":"Cmd+4","command":"window.maximize","title":"big"},{"keys":"Cmd+5","script":"field.set"}])");
  ASSERT_EQ(store->get()->workspaces.size(), 1u);
  EXPECT_FALSE(store->get()->workspaces[0].sources[0].git.has_value());
  EXPECT_EQ(store->get()->instructions, "from the hook");
}

TEST_F(Store, WebSearchKeysLeaveTheFileForTheSecretStoreAtLoad) {
  orvex_testing::write_file(file(), R"({"search": {"provider": "brave", "keys": {"tavily": "tv-key"}, "apiKey": "br-key"}})");
  auto store = loaded();
  ASSERT_TRUE(store);
  const std::string text = text_of(file());
  EXPECT_EQ(text.find("tv-key"), std::string::npos) << text;
  EXPECT_EQ(text.find("br-key"), std::string::npos) << text;
  EXPECT_EQ(document_in(file()).search.provider, store->get()->search.provider);
  auto secrets = orvex_host::secrets::Secrets::open();
  EXPECT_EQ(secrets.get(search::kSecretNamespace, "tavily"), "tv-key");
  EXPECT_EQ(secrets.get(search::kSecretNamespace, "brave"), "br-key");
}

TEST_F(Store, UpdatesSaveEveryTimeAndAnswerTheChangeOrTheSaveError) {
  auto store = loaded();
  ASSERT_TRUE(store);
  // A change that answers an error of its own is saved all the same.
  auto own = store->update([](Settings& s) -> Result<int> {
    s.granted_hosts.push_back("example.org");
    return std::unexpected(ApiError("not_found", "no schedule s-1"));
  });
  ASSERT_TRUE(own);
  ASSERT_FALSE(*own);
  EXPECT_EQ(own->error().message, "no schedule s-1");
  EXPECT_EQ(document_in(file()).granted_hosts, std::vector<std::string>{"example.org"});

  auto counted = store->update([](Settings& s) { return s.granted_hosts.size(); });
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, 1u);

  // A change that may refuse: its refusal, edits to the copy included, is neither saved nor seen.
  const std::string saved = text_of(file());
  auto refused = store->update_unless_refused([](Settings& s) -> Result<int> {
    s.granted_hosts.push_back("refused.org");
    return std::unexpected(ApiError("invalid_args", "no"));
  });
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(text_of(file()), saved);
  EXPECT_EQ(store->get()->granted_hosts, std::vector<std::string>{"example.org"});
  auto accepted = store->update_unless_refused([](Settings& s) -> Result<int> {
    s.granted_hosts.push_back("accepted.org");
    return 2;
  });
  ASSERT_TRUE(accepted);
  EXPECT_EQ(**accepted, 2);
  EXPECT_EQ(document_in(file()).granted_hosts, (std::vector<std::string>{"example.org", "accepted.org"}));
  ASSERT_TRUE(store->update([](Settings& s) { s.granted_hosts.pop_back(); }));

  // A snapshot taken before a change never shows it.
  const auto before = store->get();
  ASSERT_TRUE(store->update([](Settings& s) { s.granted_hosts.push_back("second.org"); }));
  EXPECT_EQ(before->granted_hosts.size(), 1u);
  EXPECT_EQ(store->read([](const Settings& s) { return s.granted_hosts.size(); }), 2u);
}

TEST_F(Store, AFailedSaveReportsTheStepAndChangesNothing) {
  const fs::path blocked = dir_.path() / "plain-file";
  orvex_testing::write_file(blocked, "x");
  ::setenv("VAVOVEZ_ER_SETTINGS", (blocked / "sub" / "settings.json").c_str(), 1);
  auto store = loaded();
  ASSERT_TRUE(store);
  auto done = store->update([](Settings& s) { s.onboarded = true; });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "internal");
  EXPECT_EQ(done.error().message, fmt::format("mkdir {}: Not a directory", (blocked / "sub").string()));
  EXPECT_FALSE(store->get()->onboarded);  // readers never see what the file does not hold
  EXPECT_FALSE(fs::exists(blocked / "sub"));

  // A name so long that "<name>.tmp-XXXXXX" would be too long still saves: the temporary's name
  // is shortened.
  ::setenv("VAVOVEZ_ER_SETTINGS", (dir_.path() / std::string(250, 's')).c_str(), 1);
  auto long_name = loaded();
  ASSERT_TRUE(long_name);
  ASSERT_TRUE(long_name->update([](Settings& s) { s.onboarded = true; }));
  EXPECT_TRUE(document_in(dir_.path() / std::string(250, 's')).onboarded);

  // The target became a folder that is not empty: the fresh read under the lock cannot read it,
  // and it is left as it is.
  ::setenv("VAVOVEZ_ER_SETTINGS", (dir_.path() / "taken").c_str(), 1);
  auto taken = loaded();
  ASSERT_TRUE(taken);
  fs::create_directories(dir_.path() / "taken" / "inside");
  auto read = taken->update([](Settings&) {});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, fmt::format("cannot read {}: Is a directory", (dir_.path() / "taken").string()));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "taken" / "inside"));
}

TEST_F(Store, AChangeThatThrowsPublishesAndWritesNothing) {
  auto store = loaded();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->update([](Settings& s) { s.granted_paths = {"/kept"}; }));
  EXPECT_THROW((void)store->update([](Settings& s) {
    s.granted_paths.clear();
    throw std::runtime_error("a bug in the change");
  }),
               std::runtime_error);
  EXPECT_TRUE(store->poisoned());
  EXPECT_EQ(store->get()->granted_paths, std::vector<std::string>{"/kept"});
  EXPECT_EQ(document_in(file()).granted_paths, std::vector<std::string>{"/kept"});
  ASSERT_TRUE(store->update([](Settings& s) { s.granted_paths.push_back("/next"); }));
  EXPECT_EQ(document_in(file()).granted_paths, (std::vector<std::string>{"/kept", "/next"}));
}

TEST_F(Store, ThreadsUpdatingDifferentMembersLoseNothing) {
  auto store = loaded();
  ASSERT_TRUE(store);
  constexpr int kEach = 40;
  std::atomic<int> torn{0};
  std::thread hosts([&] {
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(store->update([i](Settings& s) { s.granted_hosts.push_back(fmt::format("h{}", i)); }));
  });
  std::thread paths([&] {
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(store->update([i](Settings& s) { s.granted_paths.push_back(fmt::format("/p{}", i)); }));
  });
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) {
      const auto now = store->get();
      if (now->granted_hosts.size() > static_cast<std::size_t>(kEach)) torn.fetch_add(1);
    }
  });
  hosts.join();
  paths.join();
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  const Settings written = document_in(file());
  EXPECT_EQ(written.granted_hosts.size(), static_cast<std::size_t>(kEach));
  EXPECT_EQ(written.granted_paths.size(), static_cast<std::size_t>(kEach));
  EXPECT_EQ(written, *store->get());
}

// A child saving in a loop is killed at moments of its own: after every kill the file holds one
// whole document, an earlier or a later one, and no temporary is left once the next store opens.
TEST_F(Store, AKilledWriterLeavesAWholeDocument) {
  ASSERT_TRUE(loaded()->update([](Settings& s) { s.agent_names = {"n0"}; }));
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto store = SettingsStore::load();
      if (!store) ::_exit(1);
      for (int i = 1;; ++i) {
        (void)(*store)->update([i](Settings& s) {
          s.agent_names.assign(static_cast<std::size_t>(i % 50 + 1), fmt::format("n{}", i));
        });
      }
    }
    ::usleep(static_cast<useconds_t>(random() % 4000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const Settings now = document_in(file());
    ASSERT_FALSE(now.agent_names.empty()) << "trial " << trial;
    for (const std::string& name : now.agent_names) ASSERT_EQ(name, now.agent_names.front()) << "trial " << trial;
    ASSERT_EQ(mode_of(file()), 0600u);
  }
}

// Two stores on one file stand for two processes: every change is made on the file as it is at
// that moment, so neither loses the other's, and what another writer left there is dealt with as
// loading deals with it.
TEST_F(Store, AChangeIsMadeOnTheFileAsItIsNowSoAnotherWritersChangesStay) {
  ASSERT_TRUE(loaded()->update([](Settings& s) { s.granted_paths = {"/start"}; }));
  auto first = loaded();
  auto second = loaded();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->update([](Settings& s) { s.granted_hosts.push_back("first.org"); }));
  ASSERT_TRUE(second->update([](Settings& s) { s.granted_paths.push_back("/second"); }));
  EXPECT_EQ(document_in(file()).granted_hosts, std::vector<std::string>{"first.org"});
  EXPECT_EQ(document_in(file()).granted_paths, (std::vector<std::string>{"/start", "/second"}));
  // The change saw the other writer's document, and so do the readers once it is published.
  EXPECT_EQ(second->get()->granted_hosts, std::vector<std::string>{"first.org"});
  EXPECT_EQ(*second->get(), document_in(file()));
  // A refusal still writes and publishes nothing.
  const std::string saved = text_of(file());
  auto refused = first->update_unless_refused([](Settings& s) -> Result<int> {
    s.granted_hosts.clear();
    return std::unexpected(ApiError("invalid_args", "no"));
  });
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(text_of(file()), saved);
  EXPECT_EQ(first->get()->granted_paths, std::vector<std::string>{"/start"});

  struct Case {
    const char* name;
    std::optional<std::string> left;  // what another writer left at the path; none: removed it
    bool saves;                       // whether the change is saved
  };
  const Case cases[] = {
      {"removed", std::nullopt, true},
      {"not a settings document", R"({"workspaces": null})", true},
      {"torn", R"({"version": 1, "grantedHo)", true},
      {"not UTF-8", "{\"instructions\": \"\xff\"}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file().parent_path());
    auto store = loaded();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->update([](Settings& s) { s.granted_hosts = {"kept.org"}; }));
    if (c.left) {
      orvex_testing::write_file(file(), *c.left);
    } else {
      fs::remove(file());
    }
    orvex_testing::captured_log().take();
    auto done = store->update([](Settings& s) { s.granted_paths.push_back("/next"); });
    std::vector<std::string> aside;
    for (const std::string& name : names_in(file().parent_path())) {
      if (name.starts_with("settings.json.corrupt-")) aside.push_back(name);
    }
    if (!c.saves) {
      // A file that is not text could not be kept aside as loading keeps it: it stays where it
      // is, untouched, and the change fails without being published.
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message,
                fmt::format("cannot read {}: stream did not contain valid UTF-8", file().string()));
      EXPECT_EQ(text_of(file()), *c.left);
      EXPECT_TRUE(aside.empty());
      EXPECT_TRUE(store->get()->granted_paths.empty());
      continue;
    }
    // Nothing this process had is lost, and the change is saved on top of it.
    ASSERT_TRUE(done) << done.error().message;
    const Settings written = document_in(file());
    EXPECT_EQ(written.granted_hosts, std::vector<std::string>{"kept.org"});
    EXPECT_EQ(written.granted_paths, std::vector<std::string>{"/next"});
    EXPECT_EQ(written, *store->get());
    if (!c.left) {
      EXPECT_TRUE(aside.empty());
      continue;
    }
    // What the other writer left is kept whole beside the file, and a line says where.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(text_of(file().parent_path() / aside[0]), *c.left);
    EXPECT_EQ(mode_of(file().parent_path() / aside[0]), 0600u);
    const auto lines = orvex_testing::captured_log().take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(aside[0]), std::string::npos) << lines[0].text;
  }
}

// The writer program in a process of its own: `settings_writer <file> <vault> <name> [count]`.
class Writer : public orvex_testing::ReportingChild {
 public:
  Writer(const fs::path& folder, const fs::path& settings, const std::string& name, std::optional<int> count)
      : ReportingChild(ORVEX_SETTINGS_WRITER, arguments(folder, settings, name, count)) {}

  // The lines it printed from now until it ended (or was killed): each an update it had done.
  int lines_until_the_end() {
    int lines = 0;
    while (wait_for_lines(1)) ++lines;
    return lines;
  }

 private:
  static std::vector<std::string> arguments(const fs::path& folder, const fs::path& settings,
                                            const std::string& name, std::optional<int> count) {
    std::vector<std::string> args{settings.string(), (folder / "secrets.json").string(), name};
    if (count) args.push_back(std::to_string(*count));
    return args;
  }
};

// Whether the file holds the `acknowledged` entries of each writer ("<name>-0" to "<name>-<n - 1>"),
// each once, and nothing else but, for a writer named in `killed`, the one change it may have saved
// before it was killed and could report it ("<name>-<n>").
void expect_all_there(const Settings& written, const std::map<std::string, int>& acknowledged,
                      const std::set<std::string>& killed = {}) {
  std::multiset<std::string> held(written.granted_hosts.begin(), written.granted_hosts.end());
  std::vector<std::string> lost, repeated;
  for (const auto& [name, n] : acknowledged) {
    for (int i = 0; i < n; ++i) {
      const std::string entry = fmt::format("{}-{}", name, i);
      const std::size_t count = held.count(entry);
      if (count == 0) lost.push_back(entry);
      if (count > 1) repeated.push_back(entry);
      held.erase(entry);
    }
    if (killed.contains(name)) held.erase(fmt::format("{}-{}", name, n));
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " acknowledged changes lost, the first " << lost.front();
  EXPECT_TRUE(repeated.empty()) << repeated.size() << " made twice, the first " << repeated.front();
  EXPECT_TRUE(held.empty()) << held.size() << " entries nobody made, the first " << *held.begin();
}

TEST_F(Store, TwoProcessesChangingOneFileLoseNoAcknowledgedChange) {
  constexpr int kEach = 150;
  Writer a(dir_.path(), file(), "a", kEach);
  Writer b(dir_.path(), file(), "b", kEach);
  // Each printed every update and then "done": none failed.
  EXPECT_EQ(a.lines_until_the_end(), kEach + 1);
  EXPECT_EQ(b.lines_until_the_end(), kEach + 1);
  expect_all_there(document_in(file()), {{"a", kEach}, {"b", kEach}});
}

// One writer goes on throughout while another is started again and again and killed with SIGKILL
// at a point picked by how many updates it has reported: whatever either acknowledged is in the
// file at the end, and the file reads as a settings document after every kill.
TEST_F(Store, AWriterKilledAtRandomPointsLosesNoAcknowledgedChangeOfEither) {
  constexpr int kTrials = 25, kSteadyPerTrial = 3, kSteadyExtra = 20;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<std::string, int> acknowledged;
  std::set<std::string> killed;
  constexpr int kSteady = kTrials * kSteadyPerTrial + kSteadyExtra;
  Writer steady(dir_.path(), file(), "steady", kSteady);
  for (int trial = 0; trial < kTrials; ++trial) {
    const std::string name = fmt::format("v{}", trial);
    Writer victim(dir_.path(), file(), name, std::nullopt);
    const int before_kill = std::uniform_int_distribution<int>(1, 8)(random);
    ASSERT_TRUE(victim.wait_for_lines(before_kill)) << name << " ended before it was killed";
    // The steady writer's updates fall among the victim's.
    ASSERT_TRUE(steady.wait_for_lines(kSteadyPerTrial)) << "the steady writer ended early";
    victim.kill_now();
    acknowledged[name] = before_kill + victim.lines_until_the_end();
    killed.insert(name);
    const auto now = orvex_json::from_text<Settings>(text_of(file()));
    ASSERT_TRUE(now) << "after killing " << name << ": " << now.error().to_string();
  }
  EXPECT_EQ(steady.lines_until_the_end(), kSteadyExtra + 1);
  acknowledged["steady"] = kSteady;
  expect_all_there(document_in(file()), acknowledged, killed);
}

}  // namespace
}  // namespace orvex_settings::settings
