// The provider credentials file: where it lies, its JSON form, private and atomic saves, changes
// that never lose another writer's keys, damaged and unreadable files, and writers killed mid-save.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop/settings/credentials.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/testing/env.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/files.h"

namespace orvex_settings::provider {
namespace {

namespace fs = std::filesystem;
using Keys = std::map<std::string, std::string>;

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvex_testing::captured_log().take();
    ::setenv("HOME", home().c_str(), 1);
    ::unsetenv("VAVOVEZ_ER_CREDENTIALS");
  }

  fs::path home() const { return dir_.path() / "home"; }
  fs::path default_file() const { return home() / ".orvex-desktop" / "provider-credentials.json"; }

  static std::string text_of(const fs::path& p) { return orvex_fs::read_file(p).value_or("<missing>"); }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  static std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  static Result<void> set_key(const std::string& name, const std::string& key) {
    return update_credentials([&](Credentials& c) { c.api_keys[name] = key; });
  }

  orvex_testing::TempDir dir_{"orvex-credentials"};
  orvex_testing::SavedEnv env_{"HOME", "VAVOVEZ_ER_CREDENTIALS"};
};

TEST_F(CredentialsTest, ThePathComesFromTheEnvironmentOrTheHomeFolder) {
  EXPECT_EQ(credentials_path(), default_file());
  ::setenv("VAVOVEZ_ER_CREDENTIALS", "relative/creds.json", 1);
  EXPECT_EQ(credentials_path(), fs::path("relative/creds.json"));
  ::setenv("VAVOVEZ_ER_CREDENTIALS", "", 1);
  EXPECT_EQ(credentials_path(), default_file());
  ::setenv("VAVOVEZ_ER_CREDENTIALS", "/tmp/not-\xff-text", 1);
  EXPECT_EQ(credentials_path(), default_file());
  ::unsetenv("VAVOVEZ_ER_CREDENTIALS");
  ::unsetenv("HOME");
  EXPECT_EQ(credentials_path(), fs::path(".") / ".orvex-desktop" / "provider-credentials.json");
}

// Loading gives the keys of a file that reads as credentials and changes nothing; a file that does
// not is kept aside whole, with one warning that names where and shows nothing of it.
TEST_F(CredentialsTest, LoadingGivesTheKeysOrKeepsADamagedFileAsideAndSaysSo) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    Keys expected;
    bool damaged = false;
  } cases[] = {
      {"no file", std::nullopt, {}},
      {"the keys", R"({"apiKeys":{"openai":"sk-o","anthropic":" a "},"later":1})", {{"anthropic", " a "}, {"openai", "sk-o"}}},
      {"no apiKeys", R"({"other":{"openai":"sk-o"}})", {}},
      {"an empty file", "", {}},
      {"an array", "[]", {}, true},
      {"an array holding a map", R"([{"openai":"sk-o"}])", {}, true},
      {"broken JSON", R"({"apiKeys":{"openai":"sk-o")", {}, true},
      {"a key that is not text", R"({"apiKeys":{"openai":5}})", {}, true},
      {"apiKeys given twice", R"({"apiKeys":{},"apiKeys":{"openai":"sk-o"}})", {}, true},
      {"not UTF-8", "{\"apiKeys\":{\"openai\":\"sk-o\xff\"}}", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(default_file().parent_path());
    if (c.text) orvex_testing::write_file(default_file(), *c.text);
    EXPECT_EQ(load_credentials().api_keys, c.expected);
    const auto lines = orvex_testing::captured_log().take();
    if (!c.text) {
      EXPECT_FALSE(fs::exists(default_file().parent_path()));
      EXPECT_TRUE(lines.empty());
    } else if (!c.damaged) {
      EXPECT_EQ(text_of(default_file()), *c.text);
      EXPECT_EQ(files_in(default_file().parent_path()).size(), 1u);
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_FALSE(fs::exists(default_file()));
      std::vector<fs::path> kept;
      for (const fs::path& f : files_in(default_file().parent_path())) {
        if (f.filename().string().starts_with("provider-credentials.json.corrupt-")) kept.push_back(f);
      }
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(text_of(kept[0]), *c.text);
      EXPECT_EQ(mode_of(kept[0]), 0600u);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, orvex_log::Level::warn);
      EXPECT_EQ(lines[0].text, "credentials: " + default_file().string() + " could not be read as credentials; kept it as " +
                                   kept[0].string() + ", so no saved key is used");
      // The next load finds no file, and saving starts anew beside the kept one.
      EXPECT_EQ(load_credentials().api_keys, Keys{});
      ASSERT_TRUE(set_key("openai", "sk-new"));
      EXPECT_EQ(load_credentials().api_keys, (Keys{{"openai", "sk-new"}}));
      EXPECT_EQ(text_of(kept[0]), *c.text);
      EXPECT_TRUE(orvex_testing::captured_log().take().empty());
    }
  }
}

TEST_F(CredentialsTest, SavesArePrettySortedPrivateAndReplaceTheWholeFile) {
  ASSERT_TRUE(save_credentials({}));
  EXPECT_EQ(text_of(default_file()), "{\n  \"apiKeys\": {}\n}");
  EXPECT_EQ(mode_of(default_file()), 0600u);
  EXPECT_EQ(mode_of(default_file().parent_path()), 0700u);

  ASSERT_TRUE(save_credentials(Credentials{{{"openai", "sk-o"}, {"anthropic", "sk-a"}}}));
  EXPECT_EQ(text_of(default_file()), "{\n  \"apiKeys\": {\n    \"anthropic\": \"sk-a\",\n    \"openai\": \"sk-o\"\n  }\n}");
  EXPECT_EQ(load_credentials(), (Credentials{{{"anthropic", "sk-a"}, {"openai", "sk-o"}}}));

  // Every save leaves the file 0600 and the per-user folder private, whatever they were.
  ASSERT_EQ(::chmod(default_file().c_str(), 0644), 0);
  ASSERT_EQ(::chmod(default_file().parent_path().c_str(), 0755), 0);
  ASSERT_TRUE(save_credentials(Credentials{{{"fal", "f"}}}));
  EXPECT_EQ(load_credentials().api_keys, (Keys{{"fal", "f"}}));
  EXPECT_EQ(mode_of(default_file()), 0600u);
  EXPECT_EQ(mode_of(default_file().parent_path()), 0700u);

  // A change edits what the file holds now.
  ASSERT_TRUE(set_key("openai", "sk-o2"));
  ASSERT_TRUE(update_credentials([](Credentials& c) { c.api_keys.erase("fal"); }));
  EXPECT_EQ(load_credentials().api_keys, (Keys{{"openai", "sk-o2"}}));
  // The file and its lock; no temporary stays behind.
  EXPECT_EQ(files_in(default_file().parent_path()),
            (std::vector<fs::path>{default_file(), fs::path(default_file().string() + ".lock")}));
}

TEST_F(CredentialsTest, TheEnvironmentMovesTheFileAndItsFolderIsLeftAsThePersonMadeIt) {
  const fs::path moved = dir_.path() / "elsewhere" / "deeper" / "creds.json";
  ::setenv("VAVOVEZ_ER_CREDENTIALS", moved.c_str(), 1);
  ASSERT_TRUE(set_key("openai", "sk-o"));
  EXPECT_EQ(load_credentials().api_keys, (Keys{{"openai", "sk-o"}}));
  EXPECT_EQ(mode_of(moved), 0600u);
  EXPECT_EQ(mode_of(moved.parent_path()), 0700u);  // made by us: private
  EXPECT_FALSE(fs::exists(home() / ".orvex-desktop"));

  // A folder the person chose keeps its permissions.
  ASSERT_EQ(::chmod(moved.parent_path().c_str(), 0755), 0);
  ASSERT_TRUE(set_key("anthropic", "sk-a"));
  EXPECT_EQ(mode_of(moved.parent_path()), 0755u);
  EXPECT_EQ(mode_of(moved), 0600u);

  // A bare file name lies in the working folder.
  const fs::path here = fs::current_path();
  fs::current_path(dir_.path());
  ::setenv("VAVOVEZ_ER_CREDENTIALS", "bare.json", 1);
  const auto saved = set_key("openai", "sk-b");
  fs::current_path(here);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(text_of(dir_.path() / "bare.json"), "{\n  \"apiKeys\": {\n    \"openai\": \"sk-b\"\n  }\n}");
}

TEST_F(CredentialsTest, ADamagedFileIsKeptAsideWithOneWarningBeforeAChangeReplacesIt) {
  const std::string cases[] = {
      R"({"apiKeys":{"openai":"sk-old-key")",
      R"(["sk-old-key"])",
      R"({"apiKeys":"sk-old-key"})",
      "{\"apiKeys\":{\"openai\":\"sk-old-key\xff\"}}",
  };
  for (const std::string& damaged : cases) {
    SCOPED_TRACE(damaged);
    const fs::path folder = dir_.path() / fmt::format("case{}", &damaged - cases);
    const fs::path file = folder / "creds.json";
    ::setenv("VAVOVEZ_ER_CREDENTIALS", file.c_str(), 1);
    orvex_testing::write_file(file, damaged);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

    ASSERT_TRUE(set_key("anthropic", "sk-new-key"));
    EXPECT_EQ(load_credentials().api_keys, (Keys{{"anthropic", "sk-new-key"}}));
    const auto files = files_in(folder);  // the file, the kept file and the lock
    ASSERT_EQ(files.size(), 3u);
    const fs::path& kept = files[1];
    EXPECT_TRUE(kept.filename().string().starts_with("creds.json.corrupt-")) << kept;
    EXPECT_EQ(text_of(kept), damaged);
    EXPECT_EQ(mode_of(kept), 0600u);

    const auto lines = orvex_testing::captured_log().take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, orvex_log::Level::warn);
    EXPECT_EQ(lines[0].target, "orvex_settings::provider");
    EXPECT_NE(lines[0].text.find(kept.string()), std::string::npos) << lines[0].text;
    EXPECT_EQ(lines[0].text.find("sk-"), std::string::npos) << lines[0].text;
  }
}

TEST_F(CredentialsTest, MembersThisVersionDoesNotKnowSurviveEveryChangeInTheirPlace) {
  struct Case {
    const char* name;
    std::string before;  // the file another version wrote
    std::string after;   // the file after "anthropic" is set
  };
  const Case cases[] = {
      {"around the keys, of every type",
       R"({"format": 3, "ratio": 1.50e3, "note": "kept", "apiKeys": {"openai": "sk-o"}, "flags": [true, null, {"a": []}], "off": false, "nothing": null, "nested": {"z": 1, "a": {"deep": "x"}}})",
       "{\n  \"format\": 3,\n  \"ratio\": 1.50e3,\n  \"note\": \"kept\",\n  \"apiKeys\": {\n    \"anthropic\": \"sk-a\",\n"
       "    \"openai\": \"sk-o\"\n  },\n  \"flags\": [\n    true,\n    null,\n    {\n      \"a\": []\n    }\n  ],\n"
       "  \"off\": false,\n  \"nothing\": null,\n  \"nested\": {\n    \"z\": 1,\n    \"a\": {\n      \"deep\": \"x\"\n    }\n  }\n}"},
      {"no keys yet: they come last", R"({"later": {"kind": "vault"}})",
       "{\n  \"later\": {\n    \"kind\": \"vault\"\n  },\n  \"apiKeys\": {\n    \"anthropic\": \"sk-a\"\n  }\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvex_testing::write_file(default_file(), c.before);
    ASSERT_TRUE(set_key("anthropic", "sk-a"));
    EXPECT_EQ(text_of(default_file()), c.after);
    // Replacing every key keeps them too; only the keys change.
    ASSERT_TRUE(save_credentials(Credentials{{{"anthropic", "sk-a"}}}));
    ASSERT_TRUE(set_key("openai", "sk-o"));
    const Credentials now = load_credentials();
    EXPECT_EQ(now.api_keys, (Keys{{"anthropic", "sk-a"}, {"openai", "sk-o"}}));
    auto reread = orvex_json::read(text_of(default_file()));
    auto wrote = orvex_json::read(c.after);
    ASSERT_TRUE(reread && wrote);
    std::vector<std::string> order_now;
    std::vector<std::string> order_then;
    for (const auto& [key, value] : reread->as_object()) {
      order_now.push_back(key);
      if (key != "apiKeys") EXPECT_EQ(value, *wrote->find(key)) << key;
    }
    for (const auto& [key, value] : wrote->as_object()) order_then.push_back(key);
    EXPECT_EQ(order_now, order_then);
  }
  EXPECT_TRUE(orvex_testing::captured_log().take().empty());
}

TEST_F(CredentialsTest, FailuresNameTheStepLeaveTheFileAndNeverShowAKey) {
  orvex_testing::write_file(dir_.path() / "plain-file", "x");
  fs::create_directories(dir_.path() / "file-is-a-folder" / "creds.json");
  struct Case {
    const char* name;
    fs::path file;
    std::string message;
  } cases[] = {
      {"folder cannot be made", dir_.path() / "plain-file" / "sub" / "creds.json", "credentials dir: Not a directory"},
      {"file cannot be read", dir_.path() / "file-is-a-folder" / "creds.json", "credentials read: Is a directory"},
      {"the lock beside it cannot be made", dir_.path() / std::string(256, 'c'), "credentials lock: File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("VAVOVEZ_ER_CREDENTIALS", c.file.c_str(), 1);
    for (auto result : {set_key("openai", "sk-secret-key"), save_credentials(Credentials{{{"a", "sk-secret-key"}}})}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, "internal");
      EXPECT_EQ(result.error().message, c.message);
    }
    EXPECT_TRUE(load_credentials().api_keys.empty());
  }
  EXPECT_TRUE(fs::is_directory(dir_.path() / "file-is-a-folder" / "creds.json"));
  // The loads that found a file they could not read said so, and no line shows a key.
  const auto lines = orvex_testing::captured_log().take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].text.find("Is a directory"), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[1].text.find("File name too long"), std::string::npos) << lines[1].text;
  for (const auto& line : lines) EXPECT_EQ(line.text.find("sk-"), std::string::npos) << line.text;
}

// What stands in the file's place and cannot be read as a file within its bound loads as no
// keys with one warning that names it and why (again only once it was read in between), and a
// change leaves it as it is; a file at the bound still loads.
TEST_F(CredentialsTest, WhatCannotBeReadInTheFilesPlaceIsSaidOnceAndLeftAsItIs) {
  const std::string keys = R"({"apiKeys":{"openai":"sk-kept-key"}, "pad":")";
  enum class Put { fifo, folder, zero_device, oversized, at_bound };
  struct Case {
    const char* name;
    Put put;
    const char* cause;  // none: the file loads
  } cases[] = {
      {"a FIFO", Put::fifo, "not a regular file"},
      {"a folder", Put::folder, "Is a directory"},
      {"a link to the zero device", Put::zero_device, "not a regular file"},
      {"a file over the bound", Put::oversized, "File too large"},
      {"a file at the bound", Put::at_bound, nullptr},
  };
  const auto put = [&](const Case& c) {
    std::error_code ignored;
    fs::remove_all(default_file(), ignored);
    fs::create_directories(default_file().parent_path());
    switch (c.put) {
      case Put::fifo: ASSERT_EQ(::mkfifo(default_file().c_str(), 0600), 0); break;
      case Put::folder: fs::create_directory(default_file()); break;
      case Put::zero_device: fs::create_symlink("/dev/zero", default_file()); break;
      case Put::oversized:
      case Put::at_bound: {
        const std::size_t size = (1u << 20) + (c.put == Put::oversized ? 1 : 0);
        orvex_testing::write_file(default_file(), keys + std::string(size - keys.size() - 2, 'a') + "\"}");
        break;
      }
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c);
    orvex_testing::captured_log().take();
    if (!c.cause) {
      EXPECT_EQ(load_credentials().api_keys, (Keys{{"openai", "sk-kept-key"}}));
      EXPECT_TRUE(orvex_testing::captured_log().take().empty());
      continue;
    }
    EXPECT_TRUE(load_credentials().api_keys.empty());
    EXPECT_TRUE(load_credentials().api_keys.empty());
    auto lines = orvex_testing::captured_log().take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, orvex_log::Level::warn);
    EXPECT_NE(lines[0].text.find(default_file().string()), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find(c.cause), std::string::npos) << lines[0].text;

    const auto changed = set_key("anthropic", "sk-new-key");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, std::string("credentials read: ") + c.cause);
    struct stat st {};
    ASSERT_EQ(::lstat(default_file().c_str(), &st), 0);
    EXPECT_EQ(c.put == Put::fifo, S_ISFIFO(st.st_mode));
    EXPECT_EQ(c.put == Put::zero_device, S_ISLNK(st.st_mode));

    // Read in between, then unreadable again: said again.
    fs::remove_all(default_file());
    EXPECT_TRUE(load_credentials().api_keys.empty());
    put(c);
    EXPECT_TRUE(load_credentials().api_keys.empty());
    lines = orvex_testing::captured_log().take();
    EXPECT_EQ(lines.size(), 1u);
  }
}

TEST_F(CredentialsTest, AFileThatCannotBeReadForLackOfPermissionIsNeverReplaced) {
  const fs::path folder = dir_.path() / "shared";
  const fs::path file = folder / "creds.json";
  ::setenv("VAVOVEZ_ER_CREDENTIALS", file.c_str(), 1);
  ASSERT_TRUE(set_key("openai", "sk-kept-key"));
  const std::string before = text_of(file);

  // The writer is a process that may use the folder and the lock but not read the file: another
  // user when the test runs as root, the file made unreadable otherwise.
  const bool root = ::geteuid() == 0;
  if (root) {
    for (const fs::path& p : {dir_.path(), folder}) ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
    ASSERT_EQ(::chmod((file.string() + ".lock").c_str(), 0666), 0);
  } else {
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const bool loaded_empty = load_credentials().api_keys.empty();
    const auto result = set_key("anthropic", "sk-new-key");
    const std::string report =
        fmt::format("{}|{}", loaded_empty ? "empty" : "keys", result ? "saved" : result.error().message);
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(report, "empty|credentials read: Permission denied");
  if (!root) {
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  }
  EXPECT_EQ(text_of(file), before);
  EXPECT_EQ(files_in(folder).size(), 2u);  // nothing kept aside, no temporary
}

TEST_F(CredentialsTest, ChangesInTwoProcessesLoseNeithersKeys) {
  constexpr int kEach = 40;
  std::vector<pid_t> children;
  for (const char* writer : {"a", "b"}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failed = 0;
      for (int i = 0; i < kEach; ++i) failed += set_key(fmt::format("{}-{}", writer, i), "k") ? 0 : 1;
      ::_exit(failed == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const Keys keys = load_credentials().api_keys;
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(2 * kEach));
  for (int i = 0; i < kEach; ++i) {
    EXPECT_TRUE(keys.contains(fmt::format("a-{}", i)));
    EXPECT_TRUE(keys.contains(fmt::format("b-{}", i)));
  }
}

// Each save writes a document whose every entry holds the same generation number, one higher than
// the file's, padded so that a save takes a while. Whatever the moment of the kill, the file must
// then hold one whole document of a generation no older than the last one seen.
TEST_F(CredentialsTest, AWriterKilledAtAnyMomentLeavesAWholeDocument) {
  constexpr int kTrials = 300;
  constexpr int kEntries = 8;
  const std::string padding(4096, 'p');
  std::mt19937 random(20261217);
  long last = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    int saved_fds[2];
    ASSERT_EQ(::pipe(saved_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(saved_fds[0]);
      ::fcntl(saved_fds[1], F_SETFL, O_NONBLOCK);
      for (;;) {
        const auto result = update_credentials([&](Credentials& c) {
          long generation = 0;
          if (auto at = c.api_keys.find("k0"); at != c.api_keys.end()) generation = std::stol(at->second);
          for (int e = 0; e < kEntries; ++e) c.api_keys[fmt::format("k{}", e)] = fmt::format("{}-{}", generation + 1, padding);
        });
        if (!result) ::_exit(3);
        (void)!::write(saved_fds[1], "s", 1);
      }
    }
    ::close(saved_fds[1]);
    // Every other trial lets at least one save through first, so that the documents move on; the
    // others may catch the writer anywhere from its first step.
    if (trial % 2 == 1) {
      char byte;
      ASSERT_EQ(::read(saved_fds[0], &byte, 1), 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(saved_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "trial " << trial << " status " << status;

    const fs::path file = default_file();
    if (!fs::exists(file)) {
      ASSERT_EQ(last, 0) << "the file went away after trial " << trial;
      continue;
    }
    auto read = orvex_json::from_text<Credentials>(text_of(file));
    ASSERT_TRUE(read) << "trial " << trial << ": " << read.error().to_string();
    ASSERT_EQ(read->api_keys.size(), static_cast<std::size_t>(kEntries)) << "trial " << trial;
    const std::string& first = read->api_keys.begin()->second;
    for (const auto& [name, value] : read->api_keys) ASSERT_EQ(value, first) << "trial " << trial << " " << name;
    const long generation = std::stol(first);
    ASSERT_EQ(first, fmt::format("{}-{}", generation, padding));
    ASSERT_GE(generation, last) << "trial " << trial;
    last = generation;
    ASSERT_EQ(mode_of(file), 0600u) << "trial " << trial;
  }
  EXPECT_GE(last, kTrials / 2);
}

TEST(CredentialsPrinting, NamesTheEntriesNeverTheKeys) {
  const Credentials c{{{"anthropic", "sk-ant-secret"}, {"openai", ""}}};
  const std::string shown = ::testing::PrintToString(c);
  EXPECT_EQ(shown, R"(Credentials { apiKeys: { "anthropic": (set), "openai": (empty) } })");
  EXPECT_EQ(::testing::PrintToString(Credentials{}), "Credentials { apiKeys: {} }");
}

}  // namespace
}  // namespace orvex_settings::provider
