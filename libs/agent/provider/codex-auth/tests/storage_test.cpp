#include "libs/agent/provider/codex-auth/storage.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "libs/platform/fs/file.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_codex_auth::storage {
namespace {

namespace fs = std::filesystem;
using token::AuthDotJson;
using token::IdTokenInfo;
using token::TokenData;

constexpr std::string_view kJwt =
    "eyJhbGciOiJub25lIn0.eyJlbWFpbCI6ImFAYiIsImNoYXRncHRfYWNjb3VudF9pZCI6ImFjYyJ9.sig";  // email a@b, account acc

class AuthStorageTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "home" / "auth.json"; }
  AuthStorage store(std::uint8_t mode = 0) const { return {dir_.path() / "home", mode}; }
  std::string content() const { return *orvex_fs::read_file(file()); }
  fs::perms perms() const { return fs::status(file()).permissions() & fs::perms::all; }

  orvex_testing::TempDir dir_;
};

// Saving writes exactly this text (the command-line program reads the same file), and loading
// it gives the record back.
TEST_F(AuthStorageTest, RoundTripWithExactBytes) {
  const auto at = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + std::chrono::hours{5} +
                  std::chrono::seconds{6} + std::chrono::milliseconds{120};
  const AuthDotJson auth{AuthMode::Chatgpt, "sk-x",
                         TokenData{.id_token = *IdTokenInfo::from_jwt(kJwt), .access_token = "at",
                                   .refresh_token = "rt", .account_id = "acc"},
                         token::Stamp::at(at)};
  ASSERT_TRUE(store().save(auth).has_value());
  EXPECT_EQ(content(), std::string(R"({
  "auth_mode": "chatgpt",
  "openai_api_key": "sk-x",
  "tokens": {
    "id_token": ")") + std::string(kJwt) + R"(",
    "access_token": "at",
    "refresh_token": "rt",
    "account_id": "acc"
  },
  "last_refresh": "2025-03-04T05:00:06.120Z"
})");
  EXPECT_EQ(perms(), fs::perms::owner_read | fs::perms::owner_write);
  const auto loaded = store().load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(*loaded, auth);
  EXPECT_EQ((*loaded)->tokens->id_token.email, "a@b");
}

// What a file reads as, shown by what saving the read record writes back.
TEST_F(AuthStorageTest, ReadsAndWritesBack) {
  struct Case {
    std::string_view name, file, written;
  } cases[] = {
      {"empty record", "{}", "{}"},
      {"api key only, nulls and unknown keys skipped",
       R"({"openai_api_key":"k","tokens":null,"auth_mode":null,"extra":[1]})", "{\n  \"openai_api_key\": \"k\"\n}"},
      {"id token that is no JWT", R"({"tokens":{"id_token":"opaque","access_token":"a","refresh_token":"r"}})",
       "{\n  \"tokens\": {\n    \"id_token\": \"opaque\",\n    \"access_token\": \"a\",\n"
       "    \"refresh_token\": \"r\"\n  }\n}"},
      {"id token object without raw token",
       R"({"tokens":{"id_token":{"exp":7,"email":"e","name":null,"other":1},"access_token":"a","refresh_token":"r"}})",
       "{\n  \"tokens\": {\n    \"id_token\": {\n      \"email\": \"e\",\n      \"exp\": 7\n    },\n"
       "    \"access_token\": \"a\",\n    \"refresh_token\": \"r\"\n  }\n}"},
      {"tokens without an id token", R"({"tokens":{"access_token":"a","refresh_token":"r"}})",
       "{\n  \"tokens\": {\n    \"id_token\": {},\n    \"access_token\": \"a\",\n    \"refresh_token\": \"r\"\n  }\n}"},
      {"time with an offset, in UTC", R"({"last_refresh":"2025-01-02T03:04:05.5+01:00","auth_mode":"api_key"})",
       "{\n  \"auth_mode\": \"api_key\",\n  \"last_refresh\": \"2025-01-02T02:04:05.500Z\"\n}"},
      {"fraction of nanoseconds", R"({"last_refresh":"2025-01-02T03:04:05.000000001Z"})",
       "{\n  \"last_refresh\": \"2025-01-02T03:04:05.000000001Z\"\n}"},
      {"first second of the four-digit years", R"({"last_refresh":"0000-01-01T01:00:00+01:00"})",
       "{\n  \"last_refresh\": \"0000-01-01T00:00:00Z\"\n}"},
      {"last instant of the four-digit years", R"({"last_refresh":"9999-12-31T22:59:59.999999999-01:00"})",
       "{\n  \"last_refresh\": \"9999-12-31T23:59:59.999999999Z\"\n}"},
  };
  for (const Case& c : cases) {
    orvex_testing::write_file(file(), c.file);
    const auto loaded = store().load();
    ASSERT_TRUE(loaded.has_value() && loaded->has_value()) << c.name;
    ASSERT_TRUE(store().save(**loaded).has_value()) << c.name;
    EXPECT_EQ(content(), c.written) << c.name;
  }
}

TEST_F(AuthStorageTest, RefusesUndecodableFiles) {
  struct Case {
    std::string_view file, error;
  } cases[] = {
      {R"({"tokens":{"id_token":"x","access_token":"a"}})",
       "JSON error: missing field `refresh_token` at line 1 column 45"},
      {R"({"auth_mode":"ApiKey"})",
       "JSON error: unknown variant `ApiKey`, expected one of `api_key`, `chatgpt`, `chatgpt_auth_tokens` at line 1 "
       "column 21"},
      {R"({"tokens":{"id_token":5,"access_token":"a","refresh_token":"r"}})",
       "JSON error: data did not match any variant of untagged enum Either at line 1 column 23"},
      {R"({"tokens":{"id_token":{"exp":"soon"},"access_token":"a","refresh_token":"r"}})",
       "JSON error: data did not match any variant of untagged enum Either at line 1 column 36"},
      {R"({"openai_api_key":"a","openai_api_key":"b"})",
       "JSON error: duplicate field `openai_api_key` at line 1 column 38"},
      {R"({"last_refresh":"yesterday"})",
       "JSON error: invalid value: string \"yesterday\", expected an RFC 3339 date-time at line 1 column 27"},
      // Times that lie outside the years 0000 to 9999 in UTC, which no saved file could name.
      {R"({"last_refresh":"0000-01-01T00:30:00+01:00"})",
       "JSON error: invalid value: string \"0000-01-01T00:30:00+01:00\", expected an RFC 3339 date-time at line 1 "
       "column 43"},
      {R"({"last_refresh":"9999-12-31T23:30:00-01:00"})",
       "JSON error: invalid value: string \"9999-12-31T23:30:00-01:00\", expected an RFC 3339 date-time at line 1 "
       "column 43"},
      {"", "JSON error: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    orvex_testing::write_file(file(), c.file);
    const auto loaded = store().load();
    ASSERT_FALSE(loaded.has_value()) << c.file;
    EXPECT_TRUE(loaded.error().is<error::auth::Json>());
    EXPECT_EQ(loaded.error().to_string(), c.error);
  }
}

TEST_F(AuthStorageTest, MissingAndUnreadableFiles) {
  auto& log = orvex_testing::captured_log();
  log.take();
  const auto missing = store().load();
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::debug);
  EXPECT_EQ(lines[0].target, "orvex_codex_auth::storage");
  EXPECT_EQ(lines[0].text, "Auth file does not exist: \"" + file().string() + "\"");

  // A folder where the file belongs exists but cannot be read as one.
  fs::create_directories(file());
  const auto folder = store().load();
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().to_string(), "IO error: Is a directory");
}

// A copy of the file that a writer killed an hour ago left beside it holds tokens since replaced:
// loading removes it; a temporary of a save in progress (just written) stays.
TEST_F(AuthStorageTest, LoadingRemovesWhatAKilledWriterLeft) {
  orvex_testing::write_file(file(), "{\"openai_api_key\":\"current\"}");
  const fs::path left = file().parent_path() / "auth.json.tmp-Q7x9Zk";
  const fs::path fresh = file().parent_path() / "auth.json.tmp-Ab12Cd";
  orvex_testing::write_file(left, "{\"openai_api_key\":\"revoked\"}");
  orvex_testing::write_file(fresh, "{\"openai_api_key\":\"being-saved\"}");
  ASSERT_TRUE(orvex_testing::age_file(left, std::chrono::hours(1)));

  const auto loaded = store().load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->openai_api_key, "current");
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(AuthStorageTest, SaveReplacesOwnerOnly) {
  orvex_testing::write_file(file(), "{\"openai_api_key\":\"old\"}");
  fs::permissions(file(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(store().save(AuthDotJson{.openai_api_key = "new"}).has_value());
  EXPECT_EQ(content(), "{\n  \"openai_api_key\": \"new\"\n}");
  EXPECT_EQ(perms(), fs::perms::owner_read | fs::perms::owner_write);
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(AuthStorageTest, SaveFailuresLeaveTheFolderAsItWas) {
  // The home folder is a file: it cannot be made.
  orvex_testing::write_file(dir_.path() / "home", "x");
  auto failed = store().save(AuthDotJson{});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<error::auth::Io>());
  fs::remove(dir_.path() / "home");

  // A folder in the file's place cannot be renamed over; it stays, and no temporary is left.
  fs::create_directories(file() / "inside");
  failed = store().save(AuthDotJson{});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<error::auth::Io>());
  EXPECT_TRUE(fs::is_directory(file() / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(AuthStorageTest, MemoryOnlyStoreTouchesNothing) {
  orvex_testing::write_file(file(), "{\"openai_api_key\":\"on disk\"}");
  const AuthStorage memory = store(AuthStorage::kMemoryOnly);
  const auto loaded = memory.load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, std::nullopt);
  ASSERT_TRUE(memory.save(AuthDotJson{.openai_api_key = "other"}).has_value());
  EXPECT_EQ(content(), "{\"openai_api_key\":\"on disk\"}");
  // Store mode 1 behaves as 0.
  EXPECT_EQ(store(1).load()->value().openai_api_key, "on disk");
}

TEST_F(AuthStorageTest, Remove) {
  auto& log = orvex_testing::captured_log();
  log.take();
  EXPECT_TRUE(store().remove());
  EXPECT_TRUE(log.take().empty());

  orvex_testing::write_file(file(), "{}");
  EXPECT_TRUE(store(AuthStorage::kMemoryOnly).remove());
  EXPECT_FALSE(fs::exists(file()));
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Deleted auth file: \"" + file().string() + "\"");

  fs::create_directories(file() / "inside");
  EXPECT_FALSE(store().remove());
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST(AuthDotJson, FromChatgptTokens) {
  const orvex_clock::ManualClock clock(orvex_clock::WallTime{std::chrono::seconds{1700000000}});
  const AuthDotJson auth = AuthDotJson::from_chatgpt_tokens(TokenData{.access_token = "a", .refresh_token = "r"}, clock);
  EXPECT_EQ(auth.auth_mode, AuthMode::Chatgpt);
  EXPECT_EQ(auth.openai_api_key, std::nullopt);
  EXPECT_EQ(auth.tokens->access_token, "a");
  EXPECT_EQ(orvex_json::Codec<token::Stamp>::text(*auth.last_refresh), "2023-11-14T22:13:20Z");
}

TEST(Environment, ApiKeyFromEnvironment) {
  orvex_testing::SavedEnv saved({"CODEX_API_KEY", "OPENAI_API_KEY"});
  struct Case {
    const char* codex;
    const char* openai;
    std::optional<std::string> want;
  } cases[] = {
      {nullptr, nullptr, std::nullopt},
      {" ck ", " ok ", "ck"},
      {"   ", "  sk-open \t", "sk-open"},
      {"", nullptr, std::nullopt},
      {"\xff", "ok", "ok"},  // not valid UTF-8
      {nullptr, "\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto set = [](const char* name, const char* value) {
      value ? ::setenv(name, value, 1) : ::unsetenv(name);
    };
    set("CODEX_API_KEY", c.codex);
    set("OPENAI_API_KEY", c.openai);
    EXPECT_EQ(read_api_key_from_env(), c.want) << (c.codex ? c.codex : "(unset)");
  }
}

TEST(Environment, DefaultCodexHome) {
  orvex_testing::SavedEnv saved({"HOME"});
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(default_codex_home(), fs::path("/home/someone/.codex"));
  ::unsetenv("HOME");
  EXPECT_EQ(default_codex_home(), fs::path("./.codex"));
}

}  // namespace
}  // namespace orvex_codex_auth::storage
