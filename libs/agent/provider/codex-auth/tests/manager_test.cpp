#include "libs/agent/provider/codex-auth/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/scripted_server.h"

namespace orvex_codex_auth::manager {
namespace {

using namespace std::chrono_literals;
using error::AuthError;
using orvex_engine::block_on;
using orvex_engine::Engine;
using orvex_testing::json_reply;
using orvex_testing::Reply;
using orvex_testing::Step;
using token::TokenData;

constexpr std::chrono::nanoseconds kEightDays = oauth::kRefreshAge;
const orvex_clock::WallTime kNow = orvex_clock::WallTime{} + std::chrono::hours(24 * 365 * 56);

std::string stamp_text(orvex_clock::WallTime t) { return orvex_json::to_json(token::Stamp::at(t)); }

// auth.json of a ChatGPT sign-in with these tokens, last refreshed at `last_refresh` (none: no key).
std::string chatgpt_file(std::string_view access, std::string_view refresh,
                         std::optional<orvex_clock::WallTime> last_refresh) {
  std::string text = R"({"auth_mode":"chatgpt","tokens":{"id_token":{},"access_token":")" + std::string(access) +
                     R"(","refresh_token":")" + std::string(refresh) + R"(","account_id":"acct-1"})";
  if (last_refresh) text += R"(,"last_refresh":)" + stamp_text(*last_refresh);
  return text + "}";
}

// A successful refresh answer; with `stall`, written only once the gate opens.
Reply refreshed(std::string_view access, std::string_view refresh, const orvex_testing::Gate* stall = nullptr) {
  Reply reply = json_reply(200, R"({"access_token":")" + std::string(access) + R"(","refresh_token":")" +
                                    std::string(refresh) + R"(","token_type":"Bearer"})");
  if (stall != nullptr) reply.steps.insert(reply.steps.begin(), Step::wait(*stall));
  return reply;
}

Reply text_reply(int status, std::string body) {
  return {.status = status, .reason = "", .headers = {{"Content-Type", "text/html"}}, .steps = {Step::write(body)}};
}

std::vector<std::string> manager_lines() {
  std::vector<std::string> lines;
  for (auto& line : orvex_testing::captured_log().take()) {
    if (line.target == kLogTarget) lines.push_back(std::move(line.text));
  }
  return lines;
}

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() { orvex_testing::captured_log().take(); }

  std::shared_ptr<AuthManager> manager(std::uint8_t store_mode = 1) {
    return AuthManager::create(home_.path(), false, store_mode, Options{clock_, server_.url("")});
  }
  std::filesystem::path file() const { return home_.path() / "auth.json"; }
  void write(std::string_view text) const { orvex_testing::write_file(file(), text); }
  orvex_json::Value file_json() const { return *orvex_json::read(*orvex_fs::read_file(file())); }

  std::expected<std::optional<CodexAuth>, AuthError> auth(const std::shared_ptr<AuthManager>& m) {
    return block_on(engine_, m->auth());
  }
  // The access token of the credentials `auth` hands out; "" when none.
  std::string access(const std::shared_ptr<AuthManager>& m) { return access_of(auth(m)); }
  std::string access_of(const std::expected<std::optional<CodexAuth>, AuthError>& got) {
    if (!got || !*got || !(*got)->chatgpt()) return "";
    auto tokens = block_on(engine_, (*got)->chatgpt()->get_tokens());
    return tokens ? tokens->access_token : "";
  }
  bool is_authenticated(const std::shared_ptr<AuthManager>& m) { return block_on(engine_, m->is_authenticated()); }

  orvex_testing::TempDir home_{"codex-manager"};
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>(kNow);
  orvex_testing::ScriptedServer server_;
  Engine engine_{2};
};

TEST_F(ManagerTest, LoadChoosesTheCredentialsOfTheRecord) {
  enum class Kind { none, api_key, chatgpt, json_error };
  struct Case {
    const char* name;
    std::optional<std::string> file;
    Kind kind;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, Kind::none, "No stored auth data found"},
      {"chatgpt without tokens", R"({"auth_mode":"chatgpt"})", Kind::none, "Stored auth data is invalid"},
      {"api_key with empty key", R"({"auth_mode":"api_key","openai_api_key":""})", Kind::none,
       "Stored auth data is invalid"},
      {"no mode, empty key beside tokens",
       R"({"openai_api_key":"","tokens":{"id_token":{},"access_token":"a","refresh_token":"r"}})", Kind::none,
       "Stored auth data is invalid"},
      {"no mode, key beside tokens",
       R"({"openai_api_key":"sk-file","tokens":{"id_token":{},"access_token":"a","refresh_token":"r"}})",
       Kind::api_key, nullptr},
      {"chatgpt tokens", chatgpt_file("access-1", "refresh-1", std::nullopt), Kind::chatgpt, nullptr},
      {"not JSON", "{", Kind::json_error, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    if (c.file) write(*c.file);
    manager_lines();
    auto m = manager();
    const auto got = auth(m);
    if (c.kind == Kind::json_error) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().is<error::auth::Json>());
      continue;
    }
    ASSERT_TRUE(got);
    if (c.log != nullptr) {
      EXPECT_THAT(manager_lines(), ::testing::Contains(c.log));
    }
    switch (c.kind) {
      case Kind::none:
        EXPECT_FALSE(*got);
        EXPECT_FALSE(is_authenticated(m));
        break;
      case Kind::api_key:
        ASSERT_TRUE(*got && (*got)->api_key());
        EXPECT_EQ((*got)->api_key()->key, "sk-file");
        EXPECT_EQ((*got)->api_key()->origin, CodexAuth::ApiKey::kFromFile);
        EXPECT_TRUE(is_authenticated(m));
        break;
      default:
        EXPECT_EQ(access(m), "access-1");
        EXPECT_TRUE(is_authenticated(m));
    }
  }
}

TEST_F(ManagerTest, EmptyCacheReadsTheDiskOnEveryCallUntilCredentialsAppear) {
  auto m = manager();
  for (int call = 0; call < 2; ++call) {
    const auto got = auth(m);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    EXPECT_THAT(manager_lines(), ::testing::Contains("No stored auth data found"));
  }
  write(chatgpt_file("access-1", "refresh-1", std::nullopt));
  EXPECT_EQ(access(m), "access-1");
  // A load that finds nothing later leaves the credentials in place.
  std::filesystem::remove(file());
  ASSERT_TRUE(block_on(engine_, m->load()));
  EXPECT_EQ(access(m), "access-1");
}

TEST_F(ManagerTest, TokensAreRefreshedOnlyWhenOlderThanEightDays) {
  struct Case {
    const char* name;
    std::optional<orvex_clock::WallTime> last_refresh;
    bool refreshes;
  };
  const std::vector<Case> cases = {
      {"no last refresh", std::nullopt, false},
      {"exactly eight days", kNow - kEightDays, false},
      {"a nanosecond more", kNow - kEightDays - 1ns, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(chatgpt_file("access-1", "refresh-1", c.last_refresh));
    const std::size_t before = server_.requests().size();
    if (c.refreshes) server_.reply("POST", "/oauth/token", refreshed("access-2", "refresh-2"));
    // The first call of a new manager checks the age of what it loads, as every later one does.
    auto m = manager();
    EXPECT_EQ(access(m), c.refreshes ? "access-2" : "access-1");
    EXPECT_EQ(access(m), c.refreshes ? "access-2" : "access-1");
    ASSERT_EQ(server_.requests().size(), before + (c.refreshes ? 1 : 0));
    if (c.refreshes) {
      EXPECT_EQ(server_.requests().back().form_field("refresh_token"), "refresh-1");
      // The refreshed tokens and time are saved, so a new manager starts from them.
      const auto saved = file_json();
      EXPECT_EQ(saved.find("tokens")->find("refresh_token")->as_string(), "refresh-2");
      EXPECT_EQ(orvex_json::to_json(*saved.find("last_refresh")), stamp_text(kNow));
      EXPECT_EQ(access(manager()), "access-2");
    }
  }
}

TEST_F(ManagerTest, RefreshFailuresAsksForSignInOnlyWhenPermanent) {
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"401 without OAuth error", text_reply(401, "nope"), "Refresh token expired. Please log in again."},
      {"reused refresh token", json_reply(400, R"({"error":"refresh_token_reused"})"),
       "Refresh token already used. Please log in again."},
      {"500 with HTML", text_reply(500, "<html>down</html>"), std::nullopt},
      {"connection reset", Reply{.steps = {Step::reset()}, .framing = Reply::Framing::raw}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stale = chatgpt_file("access-1", "refresh-1", kNow - kEightDays - 1s);
    write(stale);
    server_.reply("POST", "/oauth/token", c.reply);
    auto m = manager();
    ASSERT_TRUE(block_on(engine_, m->load()));
    manager_lines();
    const auto info = block_on(engine_, m->account_info());
    EXPECT_EQ(info.pending_reauth, c.reason);
    EXPECT_EQ(m->pending_reauth(), c.reason);
    EXPECT_EQ(*orvex_fs::read_file(file()), stale);  // a failure saves nothing
    if (c.reason) {
      EXPECT_FALSE(info.auth);
      EXPECT_FALSE(info.authenticated);
      EXPECT_FALSE(is_authenticated(m));
      EXPECT_THAT(manager_lines(), ::testing::Contains("Codex credentials need signing in again: " + *c.reason));
      // A new sign-in clears the reason.
      ASSERT_TRUE(block_on(engine_, m->login_with_tokens(TokenData{.access_token = "access-9", .refresh_token = "r9"})));
      EXPECT_FALSE(m->pending_reauth());
      EXPECT_TRUE(is_authenticated(m));
      EXPECT_EQ(access(m), "access-9");
    } else {
      ASSERT_TRUE(info.auth);
      EXPECT_TRUE(info.authenticated);
      EXPECT_TRUE(is_authenticated(m));
      // Yet the stale tokens are not handed out for a request: the next caller sends one refresh
      // of its own and learns that it failed.
      const std::size_t before = server_.requests().size();
      server_.reply("POST", "/oauth/token", c.reply);
      const auto again = auth(m);
      ASSERT_FALSE(again);
      EXPECT_TRUE(again.error().is<error::auth::RefreshFailed>() || again.error().is<error::auth::Network>());
      EXPECT_EQ(server_.requests().size(), before + 1);
    }
  }
}

TEST_F(ManagerTest, StaleTokensWithoutARefreshTokenAreNotHandedOut) {
  write(chatgpt_file("access-1", "", kNow - kEightDays - 1s));
  const auto got = auth(manager());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<error::auth::NotAuthenticated>());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ManagerTest, LaterSuccessfulRefreshClearsThePendingReason) {
  write(chatgpt_file("access-1", "refresh-1", kNow - kEightDays - 1s));
  server_.reply("POST", "/oauth/token", text_reply(401, "nope"));
  server_.reply("POST", "/oauth/token", refreshed("access-2", "refresh-2"));
  auto m = manager();
  ASSERT_TRUE(block_on(engine_, m->load()));
  EXPECT_EQ(access(m), "");
  EXPECT_FALSE(is_authenticated(m));
  EXPECT_EQ(access(m), "access-2");
  EXPECT_TRUE(is_authenticated(m));
}

TEST_F(ManagerTest, TwoStaleCallersSendOneRefresh) {
  // Memory only: nothing on disk could stand in for the shared refresh.
  auto m = manager(storage::AuthStorage::kMemoryOnly);
  ASSERT_TRUE(block_on(engine_, m->login_with_tokens(TokenData{.access_token = "access-1", .refresh_token = "r1"})));
  clock_->advance(kEightDays + 1s);
  orvex_testing::Gate gate;
  server_.reply("POST", "/oauth/token", refreshed("access-2", "refresh-2", &gate));

  auto first = orvex_engine::spawn(engine_, m->auth());
  ASSERT_TRUE(gate.wait_reached());
  auto second = orvex_engine::spawn(engine_, m->auth());
  ASSERT_TRUE(orvex_testing::eventually([&] { return refresh_waiters(home_.path()) == 1; }));
  gate.open();
  for (auto* handle : {&first, &second}) {
    EXPECT_EQ(access_of(handle->get()), "access-2");
  }
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(refresh_waiters(home_.path()), 0u);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ManagerTest, SecondManagerAdoptsTheTokensTheFirstSaved) {
  write(chatgpt_file("access-1", "refresh-1", kNow - kEightDays - 1s));
  server_.reply("POST", "/oauth/token", refreshed("access-2", "refresh-2"));
  auto first = manager();
  auto second = manager();
  ASSERT_TRUE(block_on(engine_, first->load()));
  ASSERT_TRUE(block_on(engine_, second->load()));
  EXPECT_EQ(access(first), "access-2");
  EXPECT_EQ(access(second), "access-2");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ManagerTest, OutsideRewriteOfTheFileSurvivesARefresh) {
  write(chatgpt_file("access-1", "refresh-1", kNow - kEightDays - 1s));
  auto m = manager();
  ASSERT_TRUE(block_on(engine_, m->load()));
  // Another program rotates the tokens (still stale) and adds a key of its own.
  const auto outside_stamp = kNow - kEightDays - 1ms;
  write(R"({"auth_mode":"chatgpt","note":"kept","tokens":{"id_token":{},"access_token":"outside-access",)"
        R"("refresh_token":"outside-refresh"},"last_refresh":)" +
        stamp_text(outside_stamp) + "}");
  server_.reply("POST", "/oauth/token", refreshed("access-3", "refresh-3"));
  EXPECT_EQ(access(m), "access-3");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].form_field("refresh_token"), "outside-refresh");
  const auto saved = file_json();
  std::vector<std::string> keys;
  for (const auto& member : saved.as_object().members()) keys.push_back(member.first);
  EXPECT_THAT(keys, ::testing::ElementsAre("auth_mode", "note", "tokens", "last_refresh"));
  EXPECT_EQ(saved.find("note")->as_string(), "kept");
  EXPECT_EQ(saved.find("tokens")->find("refresh_token")->as_string(), "refresh-3");
}

TEST_F(ManagerTest, FileChangedDuringTheRefreshIsLeftAsItIs) {
  write(chatgpt_file("access-1", "refresh-1", kNow - kEightDays - 1s));
  auto m = manager();
  ASSERT_TRUE(block_on(engine_, m->load()));
  orvex_testing::Gate gate;
  server_.reply("POST", "/oauth/token", refreshed("access-2", "refresh-2", &gate));
  auto pending = orvex_engine::spawn(engine_, m->auth());
  ASSERT_TRUE(gate.wait_reached());
  const std::string outside = R"({"auth_mode":"api_key","openai_api_key":"sk-outside-key"})";
  write(outside);
  gate.open();
  EXPECT_EQ(access_of(pending.get()), "access-2");
  EXPECT_EQ(*orvex_fs::read_file(file()), outside);
}

TEST_F(ManagerTest, FreshTokensInTheFileAreTakenWithoutARequest) {
  write(chatgpt_file("access-1", "refresh-1", kNow - kEightDays - 1s));
  auto m = manager();
  ASSERT_TRUE(block_on(engine_, m->load()));
  write(chatgpt_file("outside-access", "outside-refresh", kNow - 1h));
  EXPECT_EQ(access(m), "outside-access");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ManagerTest, ApiKeyLogin) {
  struct Case {
    const char* name;
    std::uint8_t store_mode;
    std::string key;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"nine bytes", 1, "123456789", false},
      {"ten bytes", 1, "1234567890", true},
      {"memory only", storage::AuthStorage::kMemoryOnly, "sk-memory-key", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    auto m = manager(c.store_mode);
    const auto done = block_on(engine_, m->login_with_api_key(c.key));
    if (!c.accepted) {
      ASSERT_FALSE(done);
      EXPECT_TRUE(done.error().is<error::auth::InvalidApiKey>());
      EXPECT_FALSE(std::filesystem::exists(file()));
      EXPECT_FALSE(is_authenticated(m));
      continue;
    }
    ASSERT_TRUE(done);
    const auto got = auth(m);
    ASSERT_TRUE(got && *got && (*got)->api_key());
    EXPECT_EQ((*got)->api_key()->key, c.key);
    if (c.store_mode == storage::AuthStorage::kMemoryOnly) {
      EXPECT_EQ((*got)->api_key()->origin, CodexAuth::ApiKey::kFromMemory);
      EXPECT_FALSE(std::filesystem::exists(file()));
    } else {
      EXPECT_EQ((*got)->api_key()->origin, CodexAuth::ApiKey::kFromFile);
      EXPECT_EQ(*orvex_fs::read_file(file()), storage::auth_file_text({AuthMode::ApiKey, c.key, {}, {}}));
    }
  }
}

TEST_F(ManagerTest, MemoryOnlyManagerFindsNothingBeforeLogin) {
  write(chatgpt_file("access-1", "refresh-1", std::nullopt));
  auto m = manager(storage::AuthStorage::kMemoryOnly);
  ASSERT_TRUE(auth(m));
  EXPECT_FALSE(*auth(m));
  EXPECT_FALSE(is_authenticated(m));
}

TEST_F(ManagerTest, TokenLoginSavesTheTokensWithTheTime) {
  auto m = manager();
  ASSERT_TRUE(block_on(engine_, m->login_with_tokens(TokenData{.access_token = "access-1", .refresh_token = "r1"})));
  const auto saved = file_json();
  EXPECT_EQ(saved.find("auth_mode")->as_string(), "chatgpt");
  EXPECT_EQ(orvex_json::to_json(*saved.find("last_refresh")), stamp_text(kNow));
  EXPECT_EQ(access(manager()), "access-1");
  EXPECT_THAT(manager_lines(), ::testing::Contains("Logged in with ChatGPT tokens"));
}

TEST_F(ManagerTest, LogoutEmptiesTheCacheWithOrWithoutAFile) {
  for (const bool with_file : {true, false}) {
    SCOPED_TRACE(with_file);
    auto m = manager();
    ASSERT_TRUE(block_on(engine_, m->login_with_api_key("sk-0123456789")));
    if (!with_file) std::filesystem::remove(file());
    manager_lines();
    const auto out = block_on(engine_, m->logout());
    ASSERT_TRUE(out);
    EXPECT_TRUE(*out);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_THAT(manager_lines(), ::testing::Contains("Logged out"));
    EXPECT_FALSE(is_authenticated(m));
    EXPECT_FALSE(*auth(m));
  }
}

TEST(ReauthReason, OnlyExpiredReusedAndRevokedRefreshTokens) {
  using error::RefreshTokenError;
  namespace refresh = error::refresh;
  EXPECT_EQ(reauth_reason({error::auth::RefreshFailed{{refresh::Revoked{}}}}),
            "Refresh token revoked. Please log in again.");
  for (const AuthError& other :
       {AuthError{error::auth::TokenExpired{}}, AuthError{error::auth::RefreshTokenRevoked{}},
        AuthError{error::auth::RefreshFailed{{refresh::Network{"x"}}}},
        AuthError{error::auth::RefreshFailed{{refresh::Unknown{"x"}}}}, AuthError{error::auth::Network{"x"}}}) {
    EXPECT_FALSE(reauth_reason(other)) << other.to_string();
  }
}

}  // namespace
}  // namespace orvex_codex_auth::manager
