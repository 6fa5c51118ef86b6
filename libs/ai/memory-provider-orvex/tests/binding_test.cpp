// The binding over the real adapters against scripted servers on 127.0.0.1 in each provider's
// wire format: the adapter each provider identifier builds, what the request carries, how
// adapter errors and real transfer failures become the memory's errors, and a call dropped
// mid-stream.
#include <gtest/gtest.h>

#include <filesystem>

#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/agent/provider/orvexcode-provider/google.h"
#include "libs/agent/provider/orvexcode-provider/openai.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/ai/memory-provider-orvex/mapping.h"
#include "libs/ai/memory-provider-orvex/provider.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/fake_llm_provider.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/files.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sockets.h"

namespace memory_provider_orvex {
namespace {

using memory_llm::LlmError;
using memory_llm::LlmRequest;
using orvex_testing::FakeModelEndpoint;
using orvex_testing::Reply;
using orvex_testing::Step;
using orvexcode_provider::error::ProviderError;
namespace pe = orvexcode_provider::error::provider_error;

constexpr std::string_view kKey = "sk-test-key-0123456789abcdef";

orvex_json::Value json(std::string_view text) { return *orvex_json::read(text); }

LlmRequest schema_request(std::string model, std::string effort = "") {
  auto r = LlmRequest::make("observer", "Be brief.", {{memory_llm::Role::User, "Input:\n{}", {}, std::nullopt, std::nullopt}},
                            model, effort);
  r.json_schema = json(R"({"type":"object","additionalProperties":false,"required":["ok"],"properties":{"ok":{"type":"boolean"}}})");
  r.tools.push_back({"search", "Search the wiki", json(R"({"type":"object","properties":{"query":{"type":"string"}}})")});
  return r;
}

Reply anthropic_reply(std::string_view text) {
  std::string body;
  body += orvex_testing::sse_event("message_start", R"({"type":"message_start","message":{"id":"msg_1"}})");
  body += orvex_testing::sse_event("content_block_start", R"({"index":0,"content_block":{"type":"text","text":""}})");
  body += orvex_testing::sse_event(
      "content_block_delta",
      R"({"index":0,"delta":{"type":"text_delta","text":)" + orvex_json::to_string(orvex_json::Value(text)) + "}}");
  body += orvex_testing::sse_event("content_block_stop", R"({"index":0})");
  body += orvex_testing::sse_event("message_delta", R"({"delta":{"stop_reason":"end_turn"},"usage":{"input_tokens":3,"output_tokens":1}})");
  body += orvex_testing::sse_event("message_stop", R"({"type":"message_stop"})");
  return orvex_testing::sse_reply({body});
}

Reply codex_reply(std::string_view text) {
  std::string body = orvex_testing::sse_event(
      "response.output_text.delta", R"({"delta":)" + orvex_json::to_string(orvex_json::Value(text)) + "}");
  body += orvex_testing::sse_event("response.done", R"({"response":{"status":"completed"}})");
  return orvex_testing::sse_reply({body});
}

class BindingTest : public ::testing::Test {
 protected:
  memory_llm::Result<memory_llm::LlmResponse> complete(const std::shared_ptr<OrvexProvider>& provider,
                                                       const LlmRequest& request) {
    return orvex_engine::block_on(engine_, provider->complete(request));
  }
  std::shared_ptr<OrvexProvider> connected(std::string id, std::string base_url,
                                           std::optional<std::string> home = std::nullopt) {
    return OrvexProvider::create({.connection = Connection{std::move(id), std::move(base_url), std::string(kKey), home}});
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
};

TEST_F(BindingTest, EachProviderIdentifierReachesItsAdapter) {
  FakeModelEndpoint endpoint(server_);
  endpoint.on_schema("response", [](const orvex_json::Value&) { return R"({"ok":true})"; });
  endpoint.chat(R"({"ok":true})");  // the adapters that send no schema name
  server_.always("POST", "/v1/messages", anthropic_reply(R"({"ok":true})"));
  struct Case {
    std::string id;
    std::string base_path;
    std::string path;     // where the request must arrive
    bool schema_in_text;  // the adapter sends no response_format
  };
  const Case cases[] = {
      {"openai", "/v1", "/v1/chat/completions", true},
      {"custom", "/v1", "/v1/chat/completions", false},
      {"ollama", "/v1", "/v1/chat/completions", false},
      {"openai-compatible", "/v1", "/v1/chat/completions", false},
      {"xai", "/v1", "/v1/chat/completions", false},
      {"openrouter", "/v1", "/v1/chat/completions", false},
      {"anthropic", "", "/v1/messages", true},
      {"quillmark", "", "/v1/chat/completions", false},
      {"orvex", "///", "/v1/chat/completions", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::size_t before = server_.requests().size();
    auto result = complete(connected(c.id, server_.url(c.base_path)), schema_request("test-model"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->text, R"({"ok":true})");
    auto sent = server_.wait_for_request(before);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->path(), c.path);
    const std::string body = sent->body;
    EXPECT_NE(body.find("Be brief."), std::string::npos);
    EXPECT_NE(body.find(R"("search")"), std::string::npos);  // the tool
    EXPECT_EQ(body.find("Answer with one JSON value that matches this JSON Schema: ") != std::string::npos,
              c.schema_in_text);
    if (!c.schema_in_text) {
      auto value = sent->json();
      ASSERT_TRUE(value);
      const auto* format = value->find("response_format");
      ASSERT_NE(format, nullptr);
      EXPECT_EQ(orvex_json::to_string(*format->find("json_schema")->find("name")), R"("response")");
      EXPECT_EQ(orvex_json::to_string(*format->find("json_schema")->find("strict")), "true");
    }
  }
}

TEST_F(BindingTest, TheEffortTextIsPassedAsWrittenAndTheTypedEffortOnlyWhenExact) {
  FakeModelEndpoint endpoint(server_);
  endpoint.on_schema("response", [](const orvex_json::Value&) { return "{}"; });
  ASSERT_TRUE(complete(connected("custom", server_.url("/v1")), schema_request("test-model", "High")));
  auto sent = server_.wait_for_request(0);
  ASSERT_TRUE(sent);
  auto body = sent->json();
  ASSERT_TRUE(body);
  EXPECT_EQ(orvex_json::to_string(*body->find("reasoning_effort")), R"("High")");

  auto mapped = mapping::request(schema_request("m", "High"));
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->options.reasoning_effort, std::nullopt);
  EXPECT_EQ(orvex_json::to_string(*mapped->options.provider_options),
            R"({"require_completion":true,"reasoning_effort":"High","response_format":{"type":"json_schema",)"
            R"("json_schema":{"name":"response","strict":true,"schema":{"type":"object","additionalProperties":false,)"
            R"("required":["ok"],"properties":{"ok":{"type":"boolean"}}}}}})");
  EXPECT_EQ(mapping::request(schema_request("m", "high"))->options.reasoning_effort,
            orvexcode_provider::ReasoningEffort::High);
  auto plain = LlmRequest::make("s", "", {}, "m", "");
  EXPECT_EQ(orvex_json::to_string(*mapping::request(plain)->options.provider_options), R"({"require_completion":true})");
  plain.messages.push_back({memory_llm::Role::Tool, "x", {}, std::nullopt, std::nullopt});
  EXPECT_EQ(mapping::request(plain).error(), LlmError::rejected("Tool result is missing its call ID"));
}

TEST_F(BindingTest, CodexSignsInWithTheKeyAndSpeaksResponses) {
  orvex_testing::TempDir home("codex-home");
  server_.always("POST", "/v1/responses", codex_reply(R"({"ok":true})"));
  auto result = complete(connected("codex", server_.url(""), home.path().string()), schema_request("gpt-5.5"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, R"({"ok":true})");
  auto sent = server_.wait_for_request(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->path(), "/v1/responses");
  EXPECT_NE(sent->header("authorization").value_or("").find(kKey), std::string_view::npos);
  EXPECT_NE(sent->body.find(R"("name":"response")"), std::string::npos) << sent->body;  // structured output
  // The key was stored as the folder's sign-in, owner-only.
  const auto auth = home.path() / "auth.json";
  ASSERT_TRUE(std::filesystem::exists(auth));
  EXPECT_EQ(std::filesystem::status(auth).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  EXPECT_EQ(complete(connected("chatgpt", server_.url("")), schema_request("gpt-5.5")),
            std::unexpected(LlmError::unavailable("Provider request could not complete")));
}

TEST_F(BindingTest, GoogleIdentifiersBuildTheGoogleAdapterAndUnknownOnesFail) {
  for (std::string id : {"google", "gemini"}) {
    auto provider = connected(id, "");
    auto model = orvex_engine::block_on(engine_, provider->model("gemini-2.5-flash"));
    ASSERT_TRUE(model) << model.error().message;
    EXPECT_EQ((*model)->provider_id(), "google");
  }
  EXPECT_EQ(complete(connected("nope", server_.url("/v1")), schema_request("m")),
            std::unexpected(LlmError::unavailable("Provider request could not complete")));
}

TEST_F(BindingTest, TheGoogleAdapterGetsTheSchemaInItsSystemText) {
  server_.always("POST", "/v1beta/models/gemini-2.5-flash:streamGenerateContent",
                 Reply{.headers = {{"Content-Type", "text/event-stream"}},
                       .steps = {Step::write(
                           "data: " + std::string(R"({"candidates":[{"content":{"parts":[{"text":"{\"ok\":true}"}]},)"
                                                  R"("finishReason":"STOP"}]})") + "\n\n")}});
  auto built = orvexcode_provider::google::GoogleProvider::build(
      std::string(kKey), server_.url("/"), orvexcode_provider::registry::get_model_info("gemini-2.5-flash", "google"),
      false);
  ASSERT_TRUE(built);
  auto result = complete(OrvexProvider::over(*built), schema_request(""));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, R"({"ok":true})");
  auto sent = server_.wait_for_request(0);
  ASSERT_TRUE(sent);
  EXPECT_NE(sent->body.find("Answer with one JSON value that matches this JSON Schema: "), std::string::npos)
      << sent->body;
}

TEST_F(BindingTest, TheStandInEchoesItsInputAndHoldsAtItsGate) {
  FakeModelEndpoint endpoint(server_);
  endpoint.on_schema("response", [](const orvex_json::Value& input) {
    return R"({"seen":")" + input.find("messages")->as_array()[0].find("id")->as_string() + R"("})";
  });
  orvex_testing::Gate gate;
  endpoint.hold(gate);
  auto provider = connected("custom", server_.url("/v1"));
  auto request = schema_request("m");
  request.messages[0].content = "Input:\n{\"messages\": [{\"id\": \"msg_7\"}]}";
  auto pending = orvex_engine::spawn(engine_, [](std::shared_ptr<OrvexProvider> p, LlmRequest r)
                                                  -> orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> {
    co_return co_await p->complete(r);
  }(provider, request));
  ASSERT_TRUE(gate.wait_reached());
  gate.open();
  auto result = pending.get();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, R"({"seen":"msg_7"})");
}

TEST(Mapping, EveryAdapterErrorHasItsKindAndText) {
  const orvex_http::Error timeout{orvex_http::Error::Kind::timeout, "t", 0};
  const orvex_http::Error refused{orvex_http::Error::Kind::connect, "c", 111};
  const orvex_http::Error broke{orvex_http::Error::Kind::other, "o", 0};
  const orvex_http::Error tls{orvex_http::Error::Kind::tls, "s", 0};
  const std::string reach = "Could not reach the orvex service. Check your connection and try again.";
  const std::string busy = "The orvex service is busy (rate limited). Try again in a minute.";
  struct Case {
    ProviderError error;
    std::string_view label;
    LlmError want;
  };
  const Case cases[] = {
      {{pe::RequestFailed{timeout}}, "request_failed",
       LlmError::unavailable("The orvex service did not answer in time. Try again.")},
      {{pe::ConnectionUnavailable{refused}}, "request_not_sent", LlmError::unavailable(reach)},
      {{pe::RequestFailed{broke}}, "request_failed",
       LlmError::unavailable("The connection to the orvex service dropped mid-reply. Try again.")},
      {{pe::RequestFailed{tls}}, "request_failed",
       LlmError::unavailable("The request to the orvex service failed. Try again.")},
      {{pe::InvalidResponse{"x"}}, "invalid_response", LlmError::invalid_output("Provider returned an invalid response")},
      {{pe::ModelNotFound{"p", "m"}}, "model_not_found", LlmError::rejected("Provider rejected the request")},
      {{pe::MissingApiKey{"p"}}, "missing_api_key", LlmError::auth("Provider authentication is required")},
      {{pe::InvalidApiKey{"p"}}, "invalid_api_key", LlmError::auth("Provider authentication is required")},
      {{pe::RateLimited{}}, "rate_limited", LlmError::unavailable(busy)},
      {{pe::ContextLengthExceeded{1, 2}}, "context_length_exceeded", LlmError::rejected("Provider rejected the request")},
      {{pe::ContentFiltered{"x"}}, "content_filtered", LlmError::rejected("Provider rejected the request")},
      {{pe::StreamInterrupted{}}, "stream_interrupted",
       LlmError::unavailable("The reply was cut off part-way. Try again.")},
      {{pe::ReplyCutOff{"x"}}, "stream_cut", LlmError::unavailable("The reply was cut off part-way. Try again.")},
      {{pe::Cancelled{}}, "cancelled", LlmError::unavailable("The request was cancelled")},
      {{pe::Json{}}, "json", LlmError::invalid_output("Provider returned an invalid response")},
      {{pe::InvalidUrl{"x"}}, "invalid_url", LlmError::unavailable("Provider request could not complete")},
      {{pe::Io{orvexcode_provider::error::IoError::other("x")}}, "io",
       LlmError::unavailable("The connection to the orvex service dropped. Try again.")},
      {ProviderError::internal("x"), "internal", LlmError::unavailable("Provider request could not complete")},
      {{pe::Api{401, "x"}}, "api_error", LlmError::auth("Provider authentication is required")},
      {{pe::Api{403, "x"}}, "api_error", LlmError::auth("Provider authentication is required")},
      {{pe::Api{402, "x"}}, "api_error",
       LlmError::rejected("You're out of credits. Top up your orvex account to keep chatting.")},
      {{pe::Api{429, "x"}}, "api_error", LlmError::unavailable(busy)},
      {{pe::Api{404, "x"}}, "api_error", LlmError::rejected("Provider rejected the request")},
      {{pe::Api{503, "x"}}, "api_error",
       LlmError::unavailable("The orvex service had a server error (HTTP 503). Try again shortly.")},
      {{pe::Api{302, "x"}}, "api_error", LlmError::unavailable("Provider request could not complete")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.to_string());
    EXPECT_EQ(mapping::kind_label(c.error), c.label);
    EXPECT_EQ(mapping::error(c.error), c.want);
  }
}

TEST_F(BindingTest, RealFailuresMapToTheirTexts) {
  auto& log = orvex_testing::captured_log();
  // A closed port: connecting is refused.
  std::string closed;
  {
    orvex_testing::LoopbackSocket socket;  // bound, never listening
    closed = "http://127.0.0.1:" + std::to_string(socket.port()) + "/v1";
    EXPECT_EQ(complete(connected("custom", closed), schema_request("m")),
              std::unexpected(LlmError::unavailable(
                  "Could not reach the orvex service. Check your connection and try again.")));
  }

  // Statuses of the service.
  struct Status {
    int status;
    LlmError want;
  };
  const Status statuses[] = {
      {401, LlmError::auth("Provider authentication is required")},
      {402, LlmError::rejected("You're out of credits. Top up your orvex account to keep chatting.")},
      {403, LlmError::auth("Provider authentication is required")},
      {404, LlmError::rejected("Provider rejected the request")},
      {429, LlmError::unavailable("The orvex service is busy (rate limited). Try again in a minute.")},
      {503, LlmError::unavailable("The orvex service had a server error (HTTP 503). Try again shortly.")},
  };
  log.take();
  for (const Status& s : statuses) {
    SCOPED_TRACE(s.status);
    server_.reply("POST", "/v1/chat/completions",
                  orvex_testing::json_reply(s.status, R"({"error":"secret-body-text sk-live-abc"})"));
    EXPECT_EQ(complete(connected("custom", server_.url("/v1")), schema_request("m")), std::unexpected(s.want));
  }
  std::vector<std::string> warnings;
  for (const auto& line : log.take()) {
    if (line.target == "memory_provider_orvex::mapping") warnings.push_back(line.text);
  }
  ASSERT_EQ(warnings.size(), std::size(statuses));
  EXPECT_EQ(warnings[0], "provider request failed stage=observer model=m kind=api_error status=401");
  for (const auto& w : warnings) EXPECT_EQ(w.find("secret-body-text"), std::string::npos) << w;

  // A body reset mid-reply.
  server_.reply("POST", "/v1/chat/completions",
                Reply{.headers = {{"Content-Type", "text/event-stream"}},
                      .steps = {Step::write(orvex_testing::sse_event(
                                    R"({"choices":[{"index":0,"delta":{"content":"par"},"finish_reason":null}]})")),
                                Step::reset()},
                      .framing = Reply::Framing::chunked});
  auto reset = complete(connected("custom", server_.url("/v1")), schema_request("m"));
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().kind, LlmError::Kind::Unavailable) << reset.error().message;
  EXPECT_EQ(reset.error().message, "The connection to the orvex service dropped. Try again.");

  // A reply that stalls, before its status line, past the adapter's read time-out.
  orvex_testing::Gate never;
  server_.reply("POST", "/v1/chat/completions", Reply{.steps = {Step::wait(never)}, .framing = Reply::Framing::raw});
  auto stalling = orvexcode_provider::openai::OpenAIProvider::with_base_url(
      std::string(kKey), server_.url("/v1"), orvexcode_provider::registry::get_model_info("m", "openai"),
      {.clocks = nullptr, .read_timeout = std::chrono::seconds(1)});
  ASSERT_TRUE(stalling);
  auto stalled = complete(OrvexProvider::over(*stalling), schema_request("m"));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), LlmError::unavailable("The orvex service did not answer in time. Try again."))
      << stalled.error().message;
  never.open();
}

// Runs one call to its end; everything it uses is its own.
orvex_engine::Task<bool> owned_call(std::shared_ptr<OrvexProvider> provider, LlmRequest request) {
  auto result = co_await provider->complete(request);
  co_return result.has_value();
}

TEST_F(BindingTest, DroppingTheCallMidStreamClosesTheTransfer) {
  orvex_testing::Gate gate;
  server_.reply("POST", "/v1/chat/completions",
                Reply{.headers = {{"Content-Type", "text/event-stream"}},
                      .steps = {Step::write(orvex_testing::sse_event(
                                    R"({"choices":[{"index":0,"delta":{"content":"par"},"finish_reason":null}]})")),
                                Step::wait(gate)},
                      .framing = Reply::Framing::chunked});
  auto provider = connected("custom", server_.url("/v1"));
  orvex_clock::SystemClock clock;
  orvex_engine::block_on(engine_, [](std::shared_ptr<OrvexProvider> p, LlmRequest r, orvex_testing::Gate g,
                                     const orvex_clock::Clock& c) -> orvex_engine::Task<void> {
    orvex_engine::Race<bool> race(c);
    race.add(owned_call(std::move(p), std::move(r)));
    co_await orvex_engine::blocking([g] { g.wait_reached(); });
    co_return;  // the race goes, and with it the call
  }(provider, schema_request("m"), gate, clock));
  EXPECT_TRUE(server_.wait_for_disconnects(1));
  gate.open();
}

}  // namespace
}  // namespace memory_provider_orvex
