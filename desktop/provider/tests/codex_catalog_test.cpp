#include "desktop/provider/codex_catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/testing/captured_log.h"

namespace orvex_provider::codex_catalog {
namespace {

using namespace std::chrono_literals;
using orvex_engine::block_on;
using orvexcode_provider::ModelInfo;
using orvexcode_provider::SharedLanguageModel;
using orvexcode_provider::error::ProviderError;
using Listed = std::expected<std::optional<std::vector<ModelInfo>>, ProviderError>;
using Ids = std::vector<std::string>;

TEST(CodexCatalogResolve, MapsTheRequestOntoAServedModel) {
  const Ids served = {"gpt-6.1-sol", "gpt-6-luna", "gpt-5.6-sol"};
  struct Case {
    const char* requested;
    std::optional<Ids> served;
    std::expected<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {"codex", served, "gpt-6.1-sol"},
      {"codex-latest", served, "gpt-6.1-sol"},
      {"gpt-6-luna", std::nullopt, "gpt-6-luna"},
      {"anything", Ids{}, "anything"},
      {"gpt-6-luna", served, "gpt-6-luna"},
      // An alias of a built-in model resolves to the served id of that model.
      {"gpt-5.6-codex", served, "gpt-5.6-sol"},
      {"my-own-model", Ids{"my-own-model"}, "my-own-model"},
      {"gpt-6-sol", served,
       std::unexpected(std::string("your ChatGPT account's Codex does not serve gpt-6-sol. Choose one it does in "
                                   "Settings ▸ Model: gpt-6.1-sol, gpt-6-luna, gpt-5.6-sol."))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(resolve(c.requested, c.served), c.want);
  }
}

TEST(CodexCatalogResolve, OnlyTheCodexProviderIsMapped) {
  global().store({"gpt-6-luna"});
  EXPECT_EQ(resolve_for("openai", "gpt-6-sol"), "gpt-6-sol");
  EXPECT_EQ(resolve_for("openai-codex", "codex"), "gpt-6-luna");
  EXPECT_FALSE(resolve_for("openai-codex", "gpt-6-sol"));
  global().clear();
  EXPECT_EQ(resolve_for("openai-codex", "gpt-6-sol"), "gpt-6-sol");
}

ModelInfo codex_model(std::string id) {
  ModelInfo model;
  model.id = std::move(id);
  model.provider_id = "openai-codex";
  return model;
}

// A Codex adapter whose model list the test answers, one question at a time.
class AccountModel final : public orvexcode_provider::LanguageModel {
 public:
  mutable std::atomic<int> asked{0};
  // The answer of the next question; when none, the question waits for `answer`.
  std::optional<Listed> ready;
  mutable std::optional<orvex_engine::OneShotSender<Listed>> answer;

  orvex_engine::Task<std::expected<orvexcode_provider::ChunkStreamPtr, ProviderError>> generate(
      std::vector<orvexcode_provider::Message>, orvexcode_provider::GenerateOptions) const override {
    co_return std::unexpected(ProviderError::internal("not asked here"));
  }
  const ModelInfo& model_info() const override { return info_; }
  std::string_view provider_id() const override { return "openai-codex"; }
  orvex_engine::Task<Listed> discover_models() const override {
    ++asked;
    if (ready) co_return *ready;
    auto [reply, wait] = orvex_engine::one_shot<Listed>();
    answer.emplace(std::move(reply));
    orvex_clock::SystemClock clock;
    auto got = co_await wait.wait(clock, std::nullopt);
    if (!got) co_return std::unexpected(ProviderError::internal("dropped"));
    co_return std::move(*got);
  }

 private:
  ModelInfo info_ = codex_model("gpt-5.5");
};

Listed models(std::initializer_list<const char*> ids) {
  std::vector<ModelInfo> list;
  for (const char* id : ids) list.push_back(codex_model(id));
  return list;
}

std::vector<std::string> warnings() {
  std::vector<std::string> lines;
  for (auto& line : orvex_testing::captured_log().take()) {
    if (line.target == kLogTarget) lines.push_back(std::move(line.text));
  }
  return lines;
}

class CodexCatalogFetch : public ::testing::Test {
 protected:
  CodexCatalogFetch() { orvex_testing::captured_log().take(); }

  CatalogCache::Options options() {
    return {.clock = clock_,
            .adapter = [model = model_]() -> std::expected<SharedLanguageModel, ProviderError> { return model; },
            .expired = [this] { return expired_; },
            .redact = {}};
  }

  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  std::shared_ptr<AccountModel> model_ = std::make_shared<AccountModel>();
  std::optional<std::string> expired_;
  // One worker: a fetch has set its time limit before the question it spawned first runs.
  orvex_engine::Engine engine_{1};
};

TEST_F(CodexCatalogFetch, ASuccessfulAnswerReplacesTheListAndOthersKeepIt) {
  CatalogCache cache(options());
  EXPECT_EQ(cache.served(), std::nullopt);
  model_->ready = models({"gpt-6-luna", "gpt-6.1-sol"});
  clock_->advance(5s);
  block_on(engine_, cache.fetch());
  EXPECT_EQ(cache.served(), (Ids{"gpt-6-luna", "gpt-6.1-sol"}));
  EXPECT_EQ(cache.cached()->fetched_at, clock_->steady_now());
  EXPECT_TRUE(warnings().empty());

  struct Case {
    const char* name;
    Listed answer;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"empty", models({}), "Codex: the account's model catalog was empty"},
      {"cannot list", std::optional<std::vector<ModelInfo>>(), "Codex: the account's model catalog was empty"},
      {"error", std::unexpected(ProviderError::internal("refused sk-proj-abcdefghijklmnop")),
       "Codex: could not read the account's model catalog: Provider error: refused sk-proj-[redacted]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_->ready = c.answer;
    block_on(engine_, cache.fetch());
    EXPECT_EQ(cache.served(), (Ids{"gpt-6-luna", "gpt-6.1-sol"}));
    EXPECT_EQ(warnings(), std::vector<std::string>{c.warning});
  }
  cache.clear();
  EXPECT_EQ(cache.served(), std::nullopt);
}

TEST_F(CodexCatalogFetch, OneFetchAsksAtATimeAndAnExpiredSignInNone) {
  CatalogCache cache(options());
  auto first = orvex_engine::spawn(engine_, cache.fetch());
  ASSERT_TRUE(orvex_engine::block_on(engine_, [](AccountModel& m) -> orvex_engine::Task<bool> {
    // The first question is asked once its fetch holds the flag.
    while (m.asked.load() == 0) co_await orvex_engine::yield();
    co_return true;
  }(*model_)));
  EXPECT_TRUE(cache.fetching());
  block_on(engine_, cache.fetch());  // returns at once
  EXPECT_EQ(model_->asked.load(), 1);

  model_->answer->send(models({"gpt-6-sol"}));
  std::move(first).get();
  EXPECT_FALSE(cache.fetching());
  EXPECT_EQ(cache.served(), Ids{"gpt-6-sol"});

  expired_ = "the service rejected the sign-in";
  model_->ready = models({"gpt-6-luna"});
  block_on(engine_, cache.fetch());
  EXPECT_EQ(model_->asked.load(), 1);
  EXPECT_EQ(cache.served(), Ids{"gpt-6-sol"});
}

TEST_F(CodexCatalogFetch, AnAccountThatDoesNotAnswerInTimeKeepsTheList) {
  CatalogCache cache(options());
  cache.store({"gpt-6-sol"});
  auto fetching = orvex_engine::spawn(engine_, cache.fetch());
  ASSERT_TRUE(orvex_engine::block_on(engine_, [](AccountModel& m) -> orvex_engine::Task<bool> {
    while (m.asked.load() == 0) co_await orvex_engine::yield();
    co_return true;
  }(*model_)));
  ASSERT_EQ(clock_->alarms(), 1u);
  clock_->advance(kAskLimit);
  std::move(fetching).get();
  EXPECT_FALSE(cache.fetching());
  EXPECT_EQ(cache.served(), Ids{"gpt-6-sol"});
  EXPECT_EQ(warnings(), std::vector<std::string>{"Codex: the account's model catalog did not answer in time"});
  // The late answer finds nobody listening.
  model_->answer->send(models({"gpt-6-luna"}));
  EXPECT_EQ(cache.served(), Ids{"gpt-6-sol"});
}

TEST_F(CodexCatalogFetch, AskAnswersTheIdsOrTheErrorText) {
  CatalogCache cache(options());
  model_->ready = models({"b", "a"});
  EXPECT_EQ(block_on(engine_, cache.ask()), (Ids{"b", "a"}));
  model_->ready = std::unexpected(ProviderError::internal("nope"));
  EXPECT_EQ(block_on(engine_, cache.ask()), std::unexpected(std::string("Provider error: nope")));
  CatalogCache::Options no_adapter = options();
  no_adapter.adapter = [] {
    return std::expected<SharedLanguageModel, ProviderError>(std::unexpected(ProviderError::internal("no adapter")));
  };
  CatalogCache broken(std::move(no_adapter));
  EXPECT_EQ(block_on(engine_, broken.ask()), std::unexpected(std::string("Provider error: no adapter")));
}

}  // namespace
}  // namespace orvex_provider::codex_catalog
