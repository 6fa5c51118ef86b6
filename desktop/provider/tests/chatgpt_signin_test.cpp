#include "desktop/provider/chatgpt_signin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/files.h"

namespace orvex_provider::codex_auth {
namespace {

using orvex_codex_auth::browser_auth::BrowserAuthResult;
using orvex_codex_auth::token::TokenData;
using orvex_engine::block_on;

const orvex_clock::WallTime kNow = orvex_clock::WallTime{} + std::chrono::hours(24 * 365 * 56);
constexpr std::string_view kUrl = "https://auth.example/oauth/authorize?state=s1";
constexpr std::string_view kRenewWarning = "Codex: the ChatGPT sign-in needs renewing; Codex calls stop until it is";

Status status_of(bool signed_in, std::optional<std::string> mode, std::optional<std::string> pending_url) {
  Status status;
  status.signed_in = signed_in;
  status.mode = std::move(mode);
  status.pending_url = std::move(pending_url);
  return status;
}

std::vector<std::string> warnings() {
  std::vector<std::string> lines;
  for (auto& line : orvex_testing::captured_log().take()) {
    if (line.target == kLogTarget) lines.push_back(std::move(line.text));
  }
  return lines;
}

orvex_codex_auth::error::AuthError bind_failure() {
  return {orvex_codex_auth::error::auth::DeviceCode{"Failed to bind to port 1455: Address in use"}};
}

// A sign-in state on a temp Codex home whose browser sign-in is a channel the test feeds.
class ChatgptSignInTest : public ::testing::Test {
 protected:
  ChatgptSignInTest() { orvex_testing::captured_log().take(); }

  std::shared_ptr<CodexAuth> make() {
    return CodexAuth::create(CodexAuth::Options{
        .codex_home = home_.path(),
        // No refresh is due here; one that were sent would find nobody listening.
        .manager = {.clock = clock_, .issuer = "http://127.0.0.1:1"},
        .start_browser = [this]() -> std::expected<std::pair<std::string, BrowserAuthReceiver>,
                                                   orvex_codex_auth::error::AuthError> {
          ++starts_;
          if (refuse_start_) return std::unexpected(bind_failure());
          result_ = std::make_unique<std::promise<BrowserAuthResult>>();
          return std::pair{std::string(kUrl), BrowserAuthReceiver(result_->get_future())};
        }});
  }

  std::filesystem::path auth_file() const { return home_.path() / "auth.json"; }
  Poll poll(CodexAuth& auth) {
    auto got = block_on(engine_, auth.poll_login());
    EXPECT_TRUE(got) << got.error();
    return got.value_or(Poll::idle());
  }
  Status status(CodexAuth& auth) { return block_on(engine_, auth.status()); }

  orvex_testing::TempDir home_{"chatgpt-signin"};
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>(kNow);
  orvex_engine::Engine engine_{2};
  std::unique_ptr<std::promise<BrowserAuthResult>> result_;
  int starts_ = 0;
  bool refuse_start_ = false;
};

TEST_F(ChatgptSignInTest, TokensFromTheBrowserBecomeTheStoredSignIn) {
  auto auth = make();
  EXPECT_EQ(poll(*auth), Poll::idle());
  EXPECT_EQ(block_on(engine_, auth->start_login()), std::string(kUrl));
  // A second press reuses the open sign-in.
  EXPECT_EQ(block_on(engine_, auth->start_login()), std::string(kUrl));
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(poll(*auth), Poll::waiting());
  EXPECT_EQ(status(*auth), status_of(false, std::nullopt, std::string(kUrl)));

  auth->set_expired("refused earlier");
  result_->set_value(BrowserAuthResult{BrowserAuthResult::Success{TokenData{.access_token = "a1", .refresh_token = "r1"}}});
  EXPECT_EQ(poll(*auth), Poll::signed_in());
  EXPECT_TRUE(auth->signed_in());
  EXPECT_FALSE(auth->expired_cached());
  EXPECT_TRUE(std::filesystem::exists(auth_file()));
  EXPECT_EQ(poll(*auth), Poll::idle());

  const Status now = status(*auth);
  EXPECT_EQ(now, status_of(true, "ChatGPT subscription", std::nullopt));
  EXPECT_EQ(orvex_json::to_string(now.to_json()),
            R"({"signedIn":true,"mode":"ChatGPT subscription","email":null,"pendingUrl":null,"needsReauth":null})");
  // A new state on the same folder finds the stored sign-in.
  EXPECT_TRUE(status(*make()).signed_in);
}

TEST_F(ChatgptSignInTest, ABrowserSignInThatEndsWithoutTokensFailsAndEmptiesTheSlot) {
  struct Case {
    const char* name;
    std::optional<BrowserAuthResult> result;  // none: the channel closes
    const char* text;
  };
  const std::vector<Case> cases = {
      {"cancelled", BrowserAuthResult{BrowserAuthResult::Cancelled{}}, "Sign-in was cancelled."},
      {"error", BrowserAuthResult{BrowserAuthResult::Error{"State mismatch"}}, "State mismatch"},
      {"closed", std::nullopt, "The sign-in window closed before it finished."},
  };
  auto auth = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(block_on(engine_, auth->start_login()));
    if (c.result) {
      result_->set_value(*c.result);
    } else {
      result_.reset();
    }
    EXPECT_EQ(poll(*auth), Poll::failed(c.text));
    EXPECT_FALSE(auth->signed_in());
    EXPECT_EQ(status(*auth).pending_url, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(auth_file()));
  }
  EXPECT_EQ(starts_, 3);
  EXPECT_EQ(orvex_json::to_string(Poll::failed("Sign-in was cancelled.").to_json()),
            R"({"state":"failed","message":"Sign-in was cancelled."})");
}

TEST_F(ChatgptSignInTest, SignInErrorsCarryTheirCause) {
  auto auth = make();
  refuse_start_ = true;
  EXPECT_EQ(block_on(engine_, auth->start_login()),
            std::unexpected("could not start the sign-in server: " + bind_failure().to_string()));
  EXPECT_EQ(poll(*auth), Poll::idle());

  // The Codex home cannot be made: a file stands where the folder should be.
  orvex_testing::write_file(home_.path() / "blocked", "x");
  auto blocked = CodexAuth::create(CodexAuth::Options{
      .codex_home = home_.path() / "blocked" / "home", .manager = {.clock = clock_}, .start_browser = [this] {
        result_ = std::make_unique<std::promise<BrowserAuthResult>>();
        return std::expected<std::pair<std::string, BrowserAuthReceiver>, orvex_codex_auth::error::AuthError>(
            std::pair{std::string(kUrl), BrowserAuthReceiver(result_->get_future())});
      }});
  ASSERT_TRUE(block_on(engine_, blocked->start_login()));
  result_->set_value(BrowserAuthResult{BrowserAuthResult::Success{TokenData{.access_token = "a", .refresh_token = "r"}}});
  const auto got = block_on(engine_, blocked->poll_login());
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), ::testing::StartsWith("could not save the sign-in: "));
  EXPECT_FALSE(blocked->signed_in());
  EXPECT_EQ(block_on(engine_, blocked->poll_login()), Poll::idle());
}

TEST_F(ChatgptSignInTest, TheExpiryNoteWarnsOnlyWhenItIsFirstSet) {
  auto auth = make();
  auth->set_expired("one");
  auth->set_expired("two");
  EXPECT_EQ(auth->expired_cached(), "two");
  auth->set_expired(std::nullopt);
  auth->set_expired("three");
  EXPECT_EQ(warnings(), (std::vector<std::string>{std::string(kRenewWarning), std::string(kRenewWarning)}));
}

TEST_F(ChatgptSignInTest, ARefreshThatFailsInPassingLeavesTheSignIn) {
  // Tokens past their refresh age, and a sign-in service that cannot be reached.
  orvex_testing::write_file(auth_file(), R"({"auth_mode":"chatgpt","tokens":{"id_token":{},"access_token":"a",)"
                                         R"("refresh_token":"r","account_id":"acct"},"last_refresh":")" +
                                             orvex_clock::utc_seconds_text(kNow - std::chrono::hours(24 * 9)) +
                                             R"("})");
  auto auth = make();
  const Status now = status(*auth);
  EXPECT_TRUE(now.signed_in);
  EXPECT_EQ(now.mode, "ChatGPT subscription");
  EXPECT_EQ(now.needs_reauth, std::nullopt);
  EXPECT_TRUE(auth->signed_in());
}

TEST_F(ChatgptSignInTest, ARejectionStaysUntilTheManagerHasGoodCredentials) {
  orvex_testing::write_file(auth_file(), R"({"auth_mode":"chatgpt","tokens":{"id_token":{},"access_token":"a",)"
                                         R"("refresh_token":"r","account_id":"acct"},"last_refresh":")" +
                                             orvex_clock::utc_seconds_text(kNow) + R"("})");
  auto auth = make();
  EXPECT_TRUE(status(*auth).signed_in);
  EXPECT_TRUE(auth->signed_in());

  // Outside the engine only the note and the flag change.
  EXPECT_FALSE(auth->rejected());
  EXPECT_EQ(auth->expired_cached(), std::string(kRejectedNote));
  EXPECT_FALSE(auth->signed_in());

  // A status check clears the note again: the manager itself asks for nothing.
  EXPECT_EQ(status(*auth).needs_reauth, std::nullopt);
  EXPECT_FALSE(auth->expired_cached());

  // Inside the engine the re-check task puts the refusal back after its status.
  auto recheck = block_on(engine_, [](std::shared_ptr<CodexAuth> a) -> orvex_engine::Task<std::optional<orvex_engine::JoinHandle<void>>> {
    co_return a->rejected();
  }(auth));
  ASSERT_TRUE(recheck);
  std::move(*recheck).get();
  EXPECT_EQ(auth->expired_cached(), std::string(kRejectedNote));
  EXPECT_TRUE(auth->signed_in());  // the re-check's status found the credentials good
}

TEST_F(ChatgptSignInTest, SignOutForgetsEverythingAndTellsWhetherAFileWent) {
  auto auth = make();
  ASSERT_TRUE(block_on(engine_, auth->start_login()));
  auth->set_expired("old");
  EXPECT_EQ(block_on(engine_, auth->sign_out()), false);
  EXPECT_FALSE(auth->expired_cached());
  EXPECT_EQ(poll(*auth), Poll::idle());

  ASSERT_TRUE(block_on(engine_, auth->start_login()));
  result_->set_value(BrowserAuthResult{BrowserAuthResult::Success{TokenData{.access_token = "a", .refresh_token = "r"}}});
  ASSERT_EQ(poll(*auth), Poll::signed_in());
  EXPECT_EQ(block_on(engine_, auth->sign_out()), true);
  EXPECT_FALSE(std::filesystem::exists(auth_file()));
  EXPECT_FALSE(auth->signed_in());
  EXPECT_EQ(status(*auth), Status{});
}

// ---- Watched ----

using orvexcode_provider::ChunkStream;
using orvexcode_provider::ChunkStreamPtr;
using orvexcode_provider::ModelInfo;
using orvexcode_provider::SharedLanguageModel;
using orvexcode_provider::StreamItem;
using orvexcode_provider::error::ProviderError;
using orvexcode_provider::error::provider_error::Api;
using orvexcode_message::stream::StreamChunk;
using orvexcode_message::stream::stream_chunk::TextDelta;

class ListedStream final : public ChunkStream {
 public:
  explicit ListedStream(std::vector<StreamItem> items) : items_(std::move(items)) {}
  orvex_engine::Task<std::optional<StreamItem>> next() override {
    if (at_ == items_.size()) co_return std::nullopt;
    co_return items_[at_++];
  }

 private:
  std::vector<StreamItem> items_;
  std::size_t at_ = 0;
};

// Answers each call with what the test put in.
class ScriptedModel final : public orvexcode_provider::LanguageModel {
 public:
  std::optional<ProviderError> refuse;  // the answer of generate and discover_models
  std::vector<StreamItem> items;
  ModelInfo info = [] {
    ModelInfo made;
    made.id = "gpt-6-luna";
    made.provider_id = "openai-codex";
    return made;
  }();

  orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> generate(
      std::vector<orvexcode_provider::Message>, orvexcode_provider::GenerateOptions) const override {
    if (refuse) co_return std::unexpected(*refuse);
    co_return std::make_unique<ListedStream>(items);
  }
  const ModelInfo& model_info() const override { return info; }
  std::string_view provider_id() const override { return "openai-codex"; }
  orvex_engine::Task<std::expected<std::optional<std::vector<ModelInfo>>, ProviderError>> discover_models()
      const override {
    if (refuse) co_return std::unexpected(*refuse);
    co_return std::vector<ModelInfo>{info};
  }
  std::expected<SharedLanguageModel, ProviderError> with_model(std::string_view id) const override {
    auto other = std::make_shared<ScriptedModel>();
    other->info.id = std::string(id);
    other->refuse = refuse;
    return other;
  }
};

ProviderError api(std::uint16_t status, std::string message) { return ProviderError{Api{status, std::move(message)}}; }

TEST(WatchedTest, OnlyARefusedSignInBecomesTheExpiredMessage) {
  orvex_engine::Engine engine{1};
  struct Case {
    std::uint16_t status;
    bool expired;
  };
  for (const Case c : {Case{401, true}, Case{403, false}, Case{500, false}}) {
    SCOPED_TRACE(c.status);
    int calls = 0;
    auto inner = std::make_shared<ScriptedModel>();
    inner->refuse = api(c.status, "inner text");
    auto watched = codex_signin::Watched::wrap(inner, [&calls] { ++calls; });
    const std::string want = c.expired ? std::string(codex_signin::kExpiredMessage) : "inner text";

    auto generated = block_on(engine, watched->generate({}, {}));
    ASSERT_FALSE(generated);
    ASSERT_TRUE(generated.error().is<Api>());
    EXPECT_EQ(generated.error().get<Api>()->status, c.status);
    EXPECT_EQ(generated.error().get<Api>()->message, want);

    auto listed = block_on(engine, watched->discover_models());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().get<Api>()->message, want);
    EXPECT_EQ(calls, c.expired ? 2 : 0);
  }
}

TEST(WatchedTest, StreamedRefusalsAreMappedItemByItemAndSwitchedModelsStayWatched) {
  orvex_engine::Engine engine{1};
  int calls = 0;
  auto inner = std::make_shared<ScriptedModel>();
  inner->items = {StreamItem(StreamChunk{TextDelta{"hi"}}), StreamItem(std::unexpected(api(401, "no"))),
                  StreamItem(std::unexpected(api(429, "slow")))};
  auto watched = codex_signin::Watched::wrap(inner, [&calls] { ++calls; });
  EXPECT_EQ(&watched->model_info(), &inner->model_info());
  EXPECT_EQ(watched->provider_id(), "openai-codex");

  auto stream = block_on(engine, watched->generate({}, {}));
  ASSERT_TRUE(stream);
  auto first = block_on(engine, (*stream)->next());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, StreamChunk{TextDelta{"hi"}});
  auto second = block_on(engine, (*stream)->next());
  ASSERT_TRUE(second && !*second);
  EXPECT_EQ(second->error().get<Api>()->message, codex_signin::kExpiredMessage);
  auto third = block_on(engine, (*stream)->next());
  ASSERT_TRUE(third && !*third);
  EXPECT_EQ(third->error().get<Api>()->message, "slow");
  EXPECT_FALSE(block_on(engine, (*stream)->next()));
  EXPECT_EQ(calls, 1);

  inner->refuse = api(401, "no");
  auto switched = watched->with_model("gpt-6-sol");
  ASSERT_TRUE(switched && *switched);
  EXPECT_EQ((*switched)->model_info().id, "gpt-6-sol");
  EXPECT_FALSE(block_on(engine, (*switched)->generate({}, {})));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace orvex_provider::codex_auth
