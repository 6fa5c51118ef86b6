#include "desktop/host/secrets.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "libs/platform/log/log.h"
#include "libs/testing/env.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/files.h"

namespace orvex_host::secrets {
namespace {

namespace fs = std::filesystem;

// The log lines kept since the last call, as "<target> <text>".
struct CapturedLines {
  std::vector<std::string> take() {
    std::vector<std::string> lines;
    for (auto& line : orvex_testing::captured_log().take()) lines.push_back(line.target + ' ' + line.text);
    return lines;
  }
};

CapturedLines& captured() {
  static CapturedLines lines;
  return lines;
}

// A keychain whose answers the test sets and which remembers what it was asked.
class FakeKeychain final : public Keychain {
 public:
  bool available() const override { return true; }
  std::optional<std::string> find(std::string_view service, std::string_view account) override {
    calls.push_back(fmt::format("find {} {}", service, account));
    return found;
  }
  bool store(std::string_view service, std::string_view account, std::string_view secret) override {
    calls.push_back(fmt::format("store {} {} {}", service, account, secret));
    return store_ok;
  }
  void remove(std::string_view service, std::string_view account) override {
    calls.push_back(fmt::format("remove {} {}", service, account));
  }

  std::optional<std::string> found;
  bool store_ok = true;
  std::vector<std::string> calls;
};

class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    captured().take();
    // The environment was saved when the fixture was made: a failure below still restores it.
    for (const char* name : {"VAVOVEZ_ER_SECRETS", "ORVEX_SECRETS_FILE"}) ::unsetenv(name);
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    ASSERT_FALSE(ec) << "no temp folder: " << ec.message();
    std::string tmpl = (temp / "orvex-secrets-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << tmpl << ": " << std::strerror(errno);
    dir_ = tmpl;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // A store on a vault in the test's folder, without the keychain.
  Secrets file_store(const fs::path& vault) { return Secrets(vault, std::nullopt, nullptr); }

  static std::string text_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  std::vector<fs::path> files_in(const fs::path& folder) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
  orvex_testing::SavedEnv env_{"HOME", "VAVOVEZ_ER_SECRETS", "ORVEX_SECRETS_FILE"};
};

TEST_F(SecretsTest, OpenChoosesTheKeychainAndTheVaultPathFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* secrets_file;  // ORVEX_SECRETS_FILE
    const char* vault;         // VAVOVEZ_ER_SECRETS
    bool home;
    bool keychain_available;
    bool uses_keychain;
    fs::path expected_vault;
  };
  const fs::path given = dir_ / "elsewhere" / "vault.json";
  const Case cases[] = {
      {"keychain available", nullptr, nullptr, true, true, true, dir_ / ".orvex-desktop" / "secrets.json"},
      {"file switch set, even empty", "", nullptr, true, true, false, dir_ / ".orvex-desktop" / "secrets.json"},
      {"no keychain on this machine", nullptr, nullptr, true, false, false, dir_ / ".orvex-desktop" / "secrets.json"},
      {"vault path as given", "1", given.c_str(), true, true, false, given},
      {"no home: the current folder", "1", nullptr, false, true, false, fs::path(".") / ".orvex-desktop" / "secrets.json"},
  };
  class Available final : public Keychain {
   public:
    explicit Available(bool yes) : yes_(yes) {}
    bool available() const override { return yes_; }
    std::optional<std::string> find(std::string_view, std::string_view) override { return std::nullopt; }
    bool store(std::string_view, std::string_view, std::string_view) override { return false; }
    void remove(std::string_view, std::string_view) override {}

   private:
    bool yes_;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set_or_unset = [](const char* name, const char* value) {
      value ? ::setenv(name, value, 1) : ::unsetenv(name);
    };
    set_or_unset("ORVEX_SECRETS_FILE", c.secrets_file);
    set_or_unset("VAVOVEZ_ER_SECRETS", c.vault);
    set_or_unset("HOME", c.home ? dir_.c_str() : nullptr);
    Secrets store = Secrets::open(std::make_shared<Available>(c.keychain_available));
    EXPECT_EQ(store.service().has_value(), c.uses_keychain);
    if (store.service()) {
      EXPECT_EQ(*store.service(), kService);
    }
    EXPECT_EQ(store.vault_path(), c.expected_vault);
  }
  // Linux has no keychain the store uses.
  ::unsetenv("ORVEX_SECRETS_FILE");
  EXPECT_FALSE(system_keychain()->available());
  EXPECT_FALSE(Secrets::open().service().has_value());
  EXPECT_EQ(kService.size(), 25u);
}

TEST_F(SecretsTest, TheFirstSetCreatesThePrivateVaultInAMissingFolderAndEntriesRoundTrip) {
  const fs::path vault = dir_ / "a" / "b" / "secrets.json";
  ::setenv("ORVEX_SECRETS_FILE", "1", 1);
  ::setenv("VAVOVEZ_ER_SECRETS", vault.c_str(), 1);
  Secrets store = Secrets::open();

  EXPECT_EQ(store.get("pkg", "token"), std::nullopt);
  ASSERT_TRUE(store.set("pkg", "token", "s3cr3t"));
  EXPECT_EQ(store.get("pkg", "token"), "s3cr3t");
  EXPECT_EQ(mode_of(vault), 0600u);

  // Two pairs that run together into the same letters stay apart, and so do two whose keychain
  // accounts would be alike without escaping.
  ASSERT_TRUE(store.set("ab", "c", "first"));
  ASSERT_TRUE(store.set("a", "bc", "second"));
  ASSERT_TRUE(store.set("a/b", "c", "third"));
  ASSERT_TRUE(store.set("pkg", "token", "replaced"));
  EXPECT_EQ(store.get("ab", "c"), "first");
  EXPECT_EQ(store.get("a", "bc"), "second");
  EXPECT_EQ(store.get("a/b", "c"), "third");
  EXPECT_EQ(store.get("a", "b/c"), std::nullopt);
  EXPECT_NE(keychain_account("a/b", "c"), keychain_account("a", "b/c"));
  EXPECT_EQ(keychain_account("a%/", std::string_view("k\0y", 3)), "a%25%2F/k%00y");

  // Pretty, sorted by address, the NUL written as its escape; nothing else left in the folder.
  EXPECT_EQ(text_of(vault),
            "{\n"
            "  \"a\\u0000bc\": \"second\",\n"
            "  \"a/b\\u0000c\": \"third\",\n"
            "  \"ab\\u0000c\": \"first\",\n"
            "  \"pkg\\u0000token\": \"replaced\"\n"
            "}");
  EXPECT_EQ(files_in(vault.parent_path()), (std::vector<fs::path>{vault, fs::path(vault.native() + ".lock")}));
  for (const fs::path& folder : {dir_ / "a", dir_ / "a" / "b"}) EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(FileBackend::load(vault).size(), 4u);

  ASSERT_TRUE(store.remove("pkg", "token"));
  EXPECT_EQ(store.get("pkg", "token"), std::nullopt);
  EXPECT_EQ(store.get("ab", "c"), "first");
}

TEST_F(SecretsTest, RemovingWhatIsNowhereStillWritesTheVault) {
  const fs::path vault = dir_ / "v" / "secrets.json";
  Secrets store = file_store(vault);
  ASSERT_TRUE(store.remove("pkg", "missing"));
  EXPECT_EQ(text_of(vault), "{}");
  ASSERT_TRUE(store.set("pkg", "k", "v"));
  const std::string before = text_of(vault);
  ASSERT_TRUE(store.remove("pkg", "missing"));
  EXPECT_EQ(text_of(vault), before);
}

TEST_F(SecretsTest, ADamagedVaultReadsAsEmptyAndIsKeptAsideBeforeASetReplacesIt) {
  const std::string cases[] = {
      "{\"pkg\\u0000old\": \"old-secret\"",        // cut short
      "[\"old-secret\"]",                           // not an object
      "{\"pkg\\u0000old\": \"old-secret\", \"n\": 5}",  // a value that is not text
      "{\"pkg\\u0000old\": \"old-secret\xff\"}",     // not UTF-8
  };
  for (const std::string& damaged : cases) {
    SCOPED_TRACE(damaged);
    const fs::path folder = dir_ / fmt::format("case{}", &damaged - cases);
    fs::create_directories(folder);
    const fs::path vault = folder / "secrets.json";
    put(vault, damaged);
    ::chmod(vault.c_str(), 0644);
    Secrets store = file_store(vault);

    EXPECT_EQ(store.get("pkg", "old"), std::nullopt);
    EXPECT_TRUE(FileBackend::load(vault).empty());
    EXPECT_EQ(text_of(vault), damaged);  // reading changes nothing
    EXPECT_TRUE(captured().take().empty());

    ASSERT_TRUE(store.set("pkg", "new", "new-secret"));
    EXPECT_EQ(text_of(vault), "{\n  \"pkg\\u0000new\": \"new-secret\"\n}");
    // The vault, its lock and the kept file.
    const auto files = files_in(folder);
    ASSERT_EQ(files.size(), 3u);
    const fs::path& kept = files[1];
    EXPECT_TRUE(kept.filename().string().starts_with("secrets.json.corrupt-")) << kept;
    EXPECT_EQ(text_of(kept), damaged);
    EXPECT_EQ(mode_of(kept), 0600u);

    const auto lines = captured().take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("orvex_host::secrets secrets: ")) << lines[0];
    EXPECT_NE(lines[0].find(kept.string()), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("old-secret"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("new-secret"), std::string::npos) << lines[0];
  }
}

TEST_F(SecretsTest, FailuresNameTheStepAndNeverTheSecret) {
  const std::string secret = "hunter2-very-secret";
  put(dir_ / "plain-file", "x");
  fs::create_directories(dir_ / "vault-is-a-folder" / "secrets.json");
  struct Case {
    const char* name;
    fs::path vault;
    std::string message_start;
  };
  const Case cases[] = {
      {"folder cannot be made", dir_ / "plain-file" / "sub" / "secrets.json", "secrets dir: Not a directory"},
      {"the lock beside it cannot be made", dir_ / std::string(256, 'v'), "secrets lock: File name too long"},
      {"vault cannot be read", dir_ / "vault-is-a-folder" / "secrets.json", "secrets read: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Secrets store = file_store(c.vault);
    for (auto result : {store.set("pkg", "token", secret), store.remove("pkg", "token")}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, "internal");
      EXPECT_EQ(result.error().message, c.message_start);
      EXPECT_EQ(result.error().message.find(secret), std::string::npos);
    }
    EXPECT_EQ(store.get("pkg", "token"), std::nullopt);
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "vault-is-a-folder" / "secrets.json"));  // left alone

  // Names that cannot address exactly one entry, and text the vault cannot hold.
  Secrets store = file_store(dir_ / "secrets.json");
  ASSERT_TRUE(store.set("a", std::string_view("b\0c", 3), "kept"));
  const std::string_view nul_namespace("a\0b", 3);
  EXPECT_EQ(store.get(nul_namespace, "c"), std::nullopt);  // would be the entry of ("a", "b\0c")
  for (auto result : {store.set(nul_namespace, "c", secret), store.remove(nul_namespace, "c"),
                      store.set("pkg", "token", secret + "\xff"), store.set("pkg\xff", "token", secret)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "invalid_args");
    EXPECT_EQ(result.error().message.find(secret), std::string::npos);
  }
  EXPECT_EQ(store.get("a", std::string_view("b\0c", 3)), "kept");
  EXPECT_TRUE(captured().take().empty());
}

TEST_F(SecretsTest, TheKeychainComesFirstAndTheVaultIsTheFallback) {
  const fs::path vault = dir_ / "secrets.json";
  auto keychain = std::make_shared<FakeKeychain>();
  Secrets store(vault, std::string(kService), keychain);
  const std::string account = keychain_account("mcp", "token");

  // Answers of the keychain tool: trailing line feeds go, carriage returns stay, bytes that are
  // not UTF-8 become U+FFFD.
  const std::pair<std::string, std::string> answers[] = {
      {"tok\n\n", "tok"}, {"tok\r\n", "tok\r"}, {"a\xff" "b\xe2\x82\n", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"}, {"", ""}};
  for (const auto& [raw, expected] : answers) {
    keychain->found = raw;
    EXPECT_EQ(store.get("mcp", "token"), expected);
  }
  EXPECT_EQ(keychain->calls.back(), fmt::format("find {} {}", kService, account));

  // Not in the keychain: the vault answers.
  keychain->found.reset();
  ASSERT_TRUE(file_store(vault).set("mcp", "token", "from-vault"));
  EXPECT_EQ(store.get("mcp", "token"), "from-vault");

  // A keychain write takes the entry out of the vault.
  keychain->calls.clear();
  ASSERT_TRUE(store.set("mcp", "token", "in-keychain"));
  EXPECT_EQ(keychain->calls, std::vector<std::string>{fmt::format("store {} {} in-keychain", kService, account)});
  EXPECT_EQ(FileBackend::load(vault).count(entry_address("mcp", "token")), 0u);
  EXPECT_TRUE(captured().take().empty());

  // A refused keychain write is logged without the secret and goes to the vault.
  keychain->store_ok = false;
  ASSERT_TRUE(store.set("mcp", "token", "fallback-secret"));
  EXPECT_EQ(FileBackend::load(vault).at(entry_address("mcp", "token")), "fallback-secret");
  EXPECT_EQ(captured().take(),
            std::vector<std::string>{
                "orvex_host::secrets secrets: keychain write failed for mcp/token; using the file vault"});

  // Removing asks the keychain and empties the vault's entry.
  keychain->calls.clear();
  ASSERT_TRUE(store.remove("mcp", "token"));
  EXPECT_EQ(keychain->calls, std::vector<std::string>{fmt::format("remove {} {}", kService, account)});
  EXPECT_EQ(store.get("mcp", "token"), std::nullopt);
}

TEST_F(SecretsTest, ConcurrentSetsAndRemovesLoseNoEntry) {
  const fs::path vault = dir_ / "secrets.json";
  Secrets store = file_store(vault);
  constexpr int kThreads = 6, kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string ns = fmt::format("t{}", t);
        EXPECT_TRUE(store.set(ns, fmt::format("k{}", i), fmt::format("v{}-{}", t, i)));
        if (i % 5 == 0) {
          EXPECT_TRUE(store.remove(ns, fmt::format("k{}", i)));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  const Vault map = FileBackend::load(vault);
  EXPECT_EQ(map.size(), static_cast<std::size_t>(kThreads * (kEach - 3)));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      const auto got = store.get(fmt::format("t{}", t), fmt::format("k{}", i));
      if (i % 5 == 0) {
        EXPECT_EQ(got, std::nullopt);
      } else {
        EXPECT_EQ(got, fmt::format("v{}-{}", t, i));
      }
    }
  }
}

TEST_F(SecretsTest, StoresInOtherProcessesAndObjectsLoseNoSet) {
  const fs::path vault = dir_ / "secrets.json";
  constexpr int kWriters = 3, kEach = 60;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A store of its own per set, as separate programs would have.
      int failed = 0;
      for (int i = 0; i < kEach; ++i) {
        failed += file_store(vault).set(fmt::format("p{}", w), fmt::format("k{}", i), "v") ? 0 : 1;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  Secrets here = file_store(vault);
  for (int i = 0; i < kEach; ++i) EXPECT_TRUE(here.set("here", fmt::format("k{}", i), "v"));
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(FileBackend::load(vault).size(), static_cast<std::size_t>((kWriters + 1) * kEach));
}

TEST_F(SecretsTest, OpeningTheVaultRemovesCopiesThatKilledWritersLeft) {
  const fs::path vault = dir_ / "secrets.json";
  ASSERT_TRUE(file_store(vault).set("pkg", "kept", "v"));
  // A copy of the vault from before a secret was removed, left by a writer that died an hour ago.
  const fs::path leftover = dir_ / "secrets.json.tmp-Q7x9Zk";
  put(leftover, "{\"pkg\\u0000gone\": \"removed-secret\"}");
  ASSERT_TRUE(orvex_testing::age_file(leftover, std::chrono::hours(1)));

  Secrets store = file_store(vault);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(store.get("pkg", "kept"), "v");
}

TEST_F(SecretsTest, VaultFoldersArePrivateWhateverTheMask) {
  const mode_t saved = ::umask(0);
  // The per-user folder is ours: a loose one is made private.
  fs::create_directories(dir_ / ".orvex-desktop");
  ::chmod((dir_ / ".orvex-desktop").c_str(), 0777);
  ASSERT_TRUE(Secrets::open().set("pkg", "k", "v"));
  EXPECT_EQ(mode_of(dir_ / ".orvex-desktop"), 0700u);
  EXPECT_EQ(mode_of(dir_ / ".orvex-desktop" / "secrets.json"), 0600u);
  EXPECT_EQ(mode_of(dir_ / ".orvex-desktop" / "secrets.json.lock"), 0600u);

  // A folder the person chose is left as it is; folders made for the vault are private.
  fs::create_directories(dir_ / "chosen");
  ::chmod((dir_ / "chosen").c_str(), 0777);
  ASSERT_TRUE(file_store(dir_ / "chosen" / "secrets.json").set("pkg", "k", "v"));
  ASSERT_TRUE(file_store(dir_ / "chosen" / "new" / "secrets.json").set("pkg", "k", "v"));
  ::umask(saved);
  EXPECT_EQ(mode_of(dir_ / "chosen"), 0777u);
  EXPECT_EQ(mode_of(dir_ / "chosen" / "new"), 0700u);
}

}  // namespace
}  // namespace orvex_host::secrets
