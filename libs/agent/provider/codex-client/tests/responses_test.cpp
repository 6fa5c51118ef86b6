// One streamed Responses call against a real server: the endpoint, headers and body that go out,
// the phases it marks, admission and native recovery, and how failures are answered.
#include "libs/agent/provider/codex-client/responses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "libs/agent/provider/request-phases/admission.h"
#include "libs/agent/provider/request-phases/phases.h"
#include "libs/platform/engine/engine.h"
#include "libs/agent/provider/codex-client/tests/codex_home.h"
#include "libs/testing/scripted_server.h"

namespace orvex_codex_client {
namespace {

using namespace std::chrono_literals;
using error::ApiError;
using orvex_testing::Reply;
using orvex_testing::ScriptedServer;
using orvex_testing::Step;
using ::testing::ElementsAre;
using ::testing::Optional;

// What one call came to: the events read (as their variant index) or the error.
struct Outcome {
  std::vector<std::string> items;
  std::optional<ApiError> error;
  std::vector<orvex_request_phases::Phase> phases;
};

std::string describe(const streaming::Item& item) {
  if (!item) return "error " + item.error().to_string();
  if (const auto* delta = item->get<events::event::OutputTextDelta>()) return "delta " + delta->delta;
  if (item->is<events::event::Done>()) return "done";
  if (const auto* other = item->get<events::event::Unrecognised>()) return "other " + other->event_type;
  return "event #" + std::to_string(item->value.index());
}

// Refuses every request with its authority in the text, or admits them all.
class RecordingAdmission final : public orvex_request_phases::admission::Admission {
 public:
  explicit RecordingAdmission(bool admit) : admit_(admit) {}
  orvex_engine::Task<orvex_request_phases::admission::Admitted> admit_unidentified() override {
    seen.push_back("unidentified");
    co_return answer("unidentified");
  }
  orvex_engine::Task<orvex_request_phases::admission::Admitted> admit(
      orvex_request_phases::admission::CredentialAuthority authority) override {
    seen.push_back(authority.authority + " " + authority.fingerprint);
    co_return answer(authority.authority);
  }
  std::vector<std::string> seen;

 private:
  orvex_request_phases::admission::Admitted answer(const std::string& what) const {
    if (admit_) return {};
    return std::unexpected("not now: " + what);
  }
  bool admit_;
};

class ResponsesTest : public ::testing::Test {
 protected:
  std::shared_ptr<orvex_codex_auth::manager::AuthManager> api_key() {
    home_.write_api_key("sk-test");
    return home_.manager(server_.url(""));
  }
  std::shared_ptr<orvex_codex_auth::manager::AuthManager> chatgpt() {
    home_.write_chatgpt("access-1", "acct-1");
    return home_.manager(server_.url(""));
  }
  provider::Endpoints endpoints() const { return {.chatgpt_origin = server_.url(""), .api_origin = server_.url("")}; }

  CodexClient client(std::shared_ptr<orvex_codex_auth::manager::AuthManager> auth, bool native = false) {
    CodexClient made = CodexClient::create(std::move(auth), endpoints());
    if (!native) return made;
    auto recovering = CodexClient::with_native_recovery(std::move(made));
    EXPECT_TRUE(recovering.has_value());
    return std::move(*recovering);
  }

  Outcome call(CodexClient codex, requests::ResponsesApiRequest request, requests::ResponsesOptions options = {},
               std::shared_ptr<orvex_request_phases::admission::Admission> admission = nullptr) {
    orvex_request_phases::Phases phases;
    auto run = [](ResponsesClient client, requests::ResponsesApiRequest request,
                  requests::ResponsesOptions options) -> orvex_engine::Task<Outcome> {
      Outcome outcome;
      auto stream = co_await client.stream(std::move(request), std::move(options));
      if (!stream) {
        outcome.error = std::move(stream.error());
        co_return outcome;
      }
      while (std::optional<streaming::Item> item = co_await stream->next()) outcome.items.push_back(describe(*item));
      co_return outcome;
    };
    Outcome outcome = orvex_engine::block_on(
        engine_, orvex_request_phases::scope(
                     phases, orvex_request_phases::admission::scope(
                                 std::move(admission), run(ResponsesClient(std::move(codex)), std::move(request),
                                                           std::move(options)))));
    outcome.phases = phases.taken();
    return outcome;
  }

  static Reply events_reply() {
    return orvex_testing::sse_reply({orvex_testing::sse_event("response.output_text.delta", R"({"delta":"hi"})"),
                                     orvex_testing::sse_done()});
  }

  orvex_engine::Engine engine_{2};
  ScriptedServer server_;
  test_support::CodexHome home_;
};

TEST_F(ResponsesTest, AnApiKeyCallGoesToTheApiWithItsHeadersAndMarksItsPhases) {
  Reply reply = events_reply();
  reply.headers.push_back({"x-request-id", "req-7"});
  server_.reply("POST", "/v1/responses", reply);
  requests::ResponsesApiRequest request = requests::ResponsesApiRequest::text("gpt-test", "hello");
  request.max_output_tokens = 64;
  request.prompt_cache_key = "cache-1";
  const Outcome outcome =
      call(client(api_key()), request, {.extra_headers = {{"authorization", "Bearer stale"}, {"x-extra", "1"}},
                                        .conversation_id = "conv-9"});
  ASSERT_FALSE(outcome.error) << outcome.error->to_string();
  EXPECT_THAT(outcome.items, ElementsAre("delta hi", "done"));

  const auto sent = server_.wait_for_request(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->header("authorization"), "Bearer sk-test");
  EXPECT_EQ(sent->header("content-type"), "application/json");
  EXPECT_EQ(sent->header("accept"), "text/event-stream");
  EXPECT_EQ(sent->header("accept-encoding"), "identity");
  EXPECT_EQ(sent->header("session_id"), "cache-1");
  EXPECT_EQ(sent->header("x-conversation-id"), "conv-9");
  EXPECT_EQ(sent->header("x-extra"), "1");
  EXPECT_EQ(sent->header("chatgpt-account-id"), std::nullopt);
  const auto body = sent->json();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->find("max_output_tokens")->to_u64(), 64u);  // the API takes an output limit

  ASSERT_EQ(outcome.phases.size(), 3u);
  EXPECT_EQ(outcome.phases[0].name, "auth");
  EXPECT_EQ(outcome.phases[1].name, "send");
  EXPECT_EQ(outcome.phases[2].name, "headers");
  EXPECT_LE(outcome.phases[0].finished, outcome.phases[1].started);
  EXPECT_THAT(outcome.phases[2].attributes,
              ElementsAre(std::pair<std::string_view, std::string>{"status", "200"},
                          std::pair<std::string_view, std::string>{"requestId", "req-7"}));
}

TEST_F(ResponsesTest, ChatgptTokensGoToTheBackendWithTheAccountAndNoOutputLimit) {
  server_.reply("POST", "/backend-api/codex/responses", events_reply());
  requests::ResponsesApiRequest request = requests::ResponsesApiRequest::text("gpt-test", "hello");
  request.max_output_tokens = 64;
  const Outcome outcome = call(client(chatgpt()), request);
  ASSERT_FALSE(outcome.error) << outcome.error->to_string();
  const auto sent = server_.wait_for_request(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->header("authorization"), "Bearer access-1");
  EXPECT_EQ(sent->header("chatgpt-account-id"), "acct-1");
  EXPECT_EQ(sent->header("version"), "0.165.0");
  EXPECT_EQ(sent->json()->find("max_output_tokens"), nullptr);
}

TEST_F(ResponsesTest, ARefusalIsAnsweredFromItsBodyAndNotSentAgain) {
  server_.always("POST", "/v1/responses", orvex_testing::json_reply(401, R"({"error":{"message":"bad key"}})"));
  const Outcome outcome = call(client(api_key()), requests::ResponsesApiRequest::text("gpt-test", "hello"));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->to_string(), "Unauthorized: bad key");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ResponsesTest, AHeaderValueWithALineBreakSendsNothing) {
  const Outcome outcome = call(client(api_key()), requests::ResponsesApiRequest::text("gpt-test", "hello"),
                               {.conversation_id = "conv\r\nx-injected: 1"});
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->is<error::api::InvalidHeaderValue>());
  EXPECT_TRUE(server_.requests().empty());
}

// With native recovery the credential is admitted first, under its authority; a refusal sends
// nothing. Without it no admission is asked.
TEST_F(ResponsesTest, NativeRecoveryAsksAdmissionUnderTheCredentialsAuthority) {
  const auto fingerprint = [](std::string_view authority, std::optional<std::string_view> account) {
    return std::string(authority) + " " + orvex_request_phases::admission::derive(authority, account)->fingerprint;
  };
  struct Case {
    const char* name;
    bool chatgpt;
    bool native;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"a key from auth.json", false, true, {fingerprint("stored_key", std::nullopt)}},
      {"ChatGPT tokens", true, true, {fingerprint("chatgpt_subscription", "acct-1")}},
      {"without native recovery", true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refusing = std::make_shared<RecordingAdmission>(false);
    const Outcome outcome = call(client(c.chatgpt ? chatgpt() : api_key(), c.native),
                                 requests::ResponsesApiRequest::text("gpt-test", "hello"), {}, refusing);
    EXPECT_EQ(refusing->seen, c.asked);
    if (c.native) {
      ASSERT_TRUE(outcome.error);
      EXPECT_THAT(outcome.error->to_string(), ::testing::StartsWith("Request admission failed: not now: "));
    }
  }
  // Only the call without native recovery reached the server.
  EXPECT_EQ(server_.requests().size(), 1u);
}

// A connection refused before anything was sent is told apart only with native recovery.
TEST_F(ResponsesTest, ARefusedConnectionIsAConnectorFailureOnlyWithNativeRecovery) {
  std::string closed;
  {
    ScriptedServer gone;
    closed = gone.url("");
  }
  for (const bool native : {true, false}) {
    SCOPED_TRACE(native);
    CodexClient codex =
        CodexClient::create(api_key(), {.chatgpt_origin = closed, .api_origin = closed});
    if (native) codex = *CodexClient::with_native_recovery(std::move(codex));
    const Outcome outcome = call(codex, requests::ResponsesApiRequest::text("gpt-test", "hello"));
    ASSERT_TRUE(outcome.error);
    if (native) {
      EXPECT_TRUE(outcome.error->is<error::api::ConnectorFailed>()) << outcome.error->to_string();
      EXPECT_THAT(outcome.error->to_string(), ::testing::StartsWith("Connector failed before HTTP delivery: "));
    } else {
      EXPECT_TRUE(outcome.error->is<error::api::Network>()) << outcome.error->to_string();
    }
  }
}

// Natively, an event without an "event:" line is parsed under the type its payload names.
TEST_F(ResponsesTest, NativeRecoveryReadsEventsTypedByTheirPayload) {
  server_.reply("POST", "/v1/responses",
                orvex_testing::sse_reply({orvex_testing::sse_event(R"({"type":"response.output_text.delta","delta":"n"})"),
                                          orvex_testing::sse_done()}));
  const Outcome outcome = call(client(api_key(), true), requests::ResponsesApiRequest::text("gpt-test", "hello"));
  ASSERT_FALSE(outcome.error) << outcome.error->to_string();
  EXPECT_THAT(outcome.items, ElementsAre("delta n", "done"));
}

}  // namespace
}  // namespace orvex_codex_client
