#include "libs/sourcebook/sb-provider-orvex/provider.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/testing/fake_llm_provider.h"
#include "libs/testing/fake_sb_llm.h"

namespace sb_provider_orvex {
namespace {

using orvex_json::Value;

class BindingTest : public ::testing::Test {
 protected:
  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }
  sb_llm::Result<sb_llm::Reply> complete(sb_llm::Request request, sb_llm::OnText on_text = nullptr) {
    return run(provider_.complete(std::move(request), std::move(on_text)));
  }
  static sb_llm::Request ask(std::string text, std::string purpose = "") {
    sb_llm::Request r;
    r.system = "sys";
    r.messages.push_back({sb_llm::Role::User, std::move(text), {}, std::nullopt});
    r.purpose = std::move(purpose);
    return r;
  }

  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_testing::FakeLlmProvider> fake_ = std::make_shared<orvex_testing::FakeLlmProvider>();
  OrvexSourcebookProvider provider_{fake_, {"lane:fast", "low"}};
};

TEST_F(BindingTest, RequestTravelsAsTheMemoryStage) {
  memory_llm::LlmResponse response;
  response.text = "{}";
  fake_->reply(response);
  fake_->reply(response);
  ASSERT_TRUE(complete(ask("hi")).has_value());
  auto schema = sb_llm::Schema{"wiki_placements", *orvex_json::read(R"({"type":"object"})")};
  auto request = ask("place", "wiki.place").with_schema(schema);
  request.tools.push_back(sb_llm::ToolSpec::create("t", "d", *orvex_json::read(R"({"type":"object"})")));
  request.messages.push_back({sb_llm::Role::Assistant, "", {{"c1", "t", Value()}}, std::nullopt});
  request.messages.push_back({sb_llm::Role::Tool, "done", {}, std::string("c1")});
  ASSERT_TRUE(complete(request).has_value());

  const auto sent = fake_->requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].stage, "sourcebook");
  EXPECT_FALSE(sent[0].schema_name.has_value());
  EXPECT_FALSE(sent[0].json_schema.has_value());
  EXPECT_EQ(orvex_json::to_json(sent[1]),
            R"({"stage":"sourcebook.wiki.place","system":"sys","messages":[)"
            R"({"role":"user","content":"place","tool_calls":[],"call_id":null},)"
            R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","name":"t","arguments":{}}],"call_id":null},)"
            R"({"role":"tool","content":"done","tool_calls":[],"call_id":"c1"}],)"
            R"("schema_name":"wiki_placements","json_schema":{"type":"object"},)"
            R"("tools":[{"name":"t","description":"d","parameters":{"type":"object"}}],"model":"lane:fast","effort":"low"})");
  EXPECT_EQ(provider_.name(), "orvex:lane:fast");
}

TEST_F(BindingTest, NonObjectToolArgumentsAreRefusedBeforeSending) {
  for (const char* arguments : {R"("x")", "3", "true", "[1]"}) {
    auto request = ask("hi");
    request.messages.push_back({sb_llm::Role::Assistant, "", {{"c1", "t", *orvex_json::read(arguments)}}, {}});
    auto answer = complete(request);
    ASSERT_FALSE(answer.has_value()) << arguments;
    EXPECT_EQ(answer.error(), sb_llm::LlmError::invalid("Tool arguments must be a JSON object")) << arguments;
  }
  EXPECT_EQ(fake_->calls(), 0u);
}

TEST_F(BindingTest, ReplyCarriesTextToolCallsAndCappedUsage) {
  memory_llm::LlmResponse response;
  response.text = "answer";
  response.tool_calls.push_back({"c9", "read", *orvex_json::read(R"({"a":1})")});
  response.usage = {std::numeric_limits<std::uint64_t>::max(), 12, 99};
  response.model = "ignored";
  fake_->reply(response);
  std::mutex mutex;
  std::vector<std::string> pieces;
  auto on_text = std::make_shared<const std::function<void(const std::string&)>>([&](const std::string& piece) {
    std::lock_guard lock(mutex);
    pieces.push_back(piece);
  });
  auto reply = complete(ask("hi"), on_text);
  ASSERT_TRUE(reply.has_value()) << reply.error().to_string();
  EXPECT_EQ(*reply, (sb_llm::Reply{"answer", {{"c9", "read", *orvex_json::read(R"({"a":1})")}},
                                   std::numeric_limits<std::int64_t>::max(), 12}));
  EXPECT_EQ(pieces, std::vector<std::string>{"answer"});
}

// A memory-model provider that streams its answer in several pieces.
class PiecewiseProvider : public orvex_testing::FakeLlmProvider {
 public:
  orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> complete_streaming_checked(
      const memory_llm::LlmRequest&, memory_llm::stream_observer::StreamObserver& observer) override {
    for (const char* piece : {"one ", "two ", "three"}) {
      if (auto ok = co_await observer.observe(std::string(piece)); !ok) co_return std::unexpected(ok.error());
    }
    memory_llm::LlmResponse response;
    response.text = "one two three";
    co_return response;
  }
  orvex_engine::Task<orvex_json::Value> status() override { co_return status_; }
  orvex_json::Value status_;
};

TEST_F(BindingTest, StreamedPiecesReachOnTextInOrder) {
  auto piecewise = std::make_shared<PiecewiseProvider>();
  OrvexSourcebookProvider provider{piecewise, {"lane:fast", "low"}};
  std::vector<std::string> pieces;
  auto on_text = std::make_shared<const std::function<void(const std::string&)>>(
      [&](const std::string& piece) { pieces.push_back(piece); });
  auto reply = run(provider.complete(ask("hi"), on_text));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(pieces, (std::vector<std::string>{"one ", "two ", "three"}));
  EXPECT_EQ(reply->text, "one two three");
}

TEST_F(BindingTest, StatusIsReadyUnlessOkIsFalse) {
  struct Case {
    const char* status;
    bool ready;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {R"({})", true, std::nullopt},
      {R"({"ok":true,"model":null})", true, std::nullopt},
      {R"({"ok":"no","error":7})", true, std::nullopt},
      {R"({"ok":false,"error":"Connect a model"})", false, "Connect a model"},
  };
  auto piecewise = std::make_shared<PiecewiseProvider>();
  OrvexSourcebookProvider provider{piecewise, {"lane:fast", "low"}};
  for (const auto& c : cases) {
    piecewise->status_ = *orvex_json::read(c.status);
    EXPECT_EQ(run(provider.status()), (sb_llm::ProviderStatus{"orvex", "lane:fast", c.error, c.ready})) << c.status;
  }
}

TEST_F(BindingTest, EveryMemoryErrorKindIsMapped) {
  using M = memory_llm::LlmError;
  struct Case {
    M from;
    sb_llm::LlmError to;
    std::string text;
  };
  const Case cases[] = {
      {M::auth("Provider authentication is required"),
       sb_llm::LlmError::unavailable("Provider authentication is required"), "Provider authentication is required"},
      {M::unavailable("Provider request could not complete"),
       sb_llm::LlmError::unavailable("Provider request could not complete"), "Provider request could not complete"},
      {M::rejected("Provider rejected the request"), sb_llm::LlmError::refused("Provider rejected the request", 400),
       "The model refused the request (400): Provider rejected the request"},
      {M::invalid_output("Provider returned an invalid response"),
       sb_llm::LlmError::invalid("Provider returned an invalid response"), "Provider returned an invalid response"},
      {M::other("odd"), sb_llm::LlmError::invalid("odd"), "odd"},
  };
  for (const auto& c : cases) {
    fake_->fail(c.from);
    auto answer = complete(ask("hi"));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.to);
    EXPECT_EQ(answer.error().to_string(), c.text);
  }
}

}  // namespace
}  // namespace sb_provider_orvex
