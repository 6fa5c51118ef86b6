#include "desktop/provider/connection_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "desktop/provider/tests/host_world.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/scripted_server.h"

namespace orvex_provider::connection_test {
namespace {

using namespace std::chrono_literals;
using orvex_settings::provider::ProviderSettings;
using orvex_testing::Gate;
using orvex_testing::ScriptedServer;
using orvex_testing::Step;
using testing_sources::HostWorld;
namespace code = orvex_wm_types::error::code;

constexpr std::string_view kKey = "sk-endpoint-test-key-0123456789";

ProviderSettings custom_at(std::string base_url, std::string model = "served-model") {
  return ProviderSettings{.provider_id = "custom", .model_id = std::move(model), .demo = false,
                          .base_url = std::move(base_url)};
}

std::string text_of(const Result<orvex_json::Value>& answered) {
  if (!answered) return "error " + answered.error().debug_string();
  return orvex_json::to_string(*answered);
}

std::string test_answer(bool ok, std::string_view message) {
  orvex_json::Object out;
  out.push_back("ok", ok);
  out.push_back("message", message);
  return orvex_json::to_string(orvex_json::Value(std::move(out)));
}

std::string chunk(std::string_view delta, std::string_view finish = "null") {
  return orvex_testing::sse_event(
      fmt::format(R"({{"choices":[{{"index":0,"delta":{},"finish_reason":{}}}]}})", delta, finish));
}

orvex_testing::Reply status_reply(int status, std::string reason, std::string body = "{}") {
  orvex_testing::Reply reply = orvex_testing::json_reply(status, std::move(body));
  reply.reason = std::move(reason);
  return reply;
}

// A stream that stalls before its first byte until the gate opens.
orvex_testing::Reply stalled_stream(const Gate& gate) {
  orvex_testing::Reply reply = orvex_testing::sse_reply({chunk(R"({"content":"OK"})", R"("stop")"),
                                                         orvex_testing::sse_done()});
  reply.steps.insert(reply.steps.begin(), Step::wait(gate));
  return reply;
}

std::optional<Stopped> stop_of(const Raced& raced) {
  if (raced) return std::nullopt;
  return raced.error();
}

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() { w_.host->put_state(slot_); }

  Probe probe(std::optional<std::string> key, std::string endpoint) {
    return orvex_engine::block_on(engine_, probe_endpoint(std::move(key), std::move(endpoint), w_.sources()));
  }
  Result<orvex_json::Value> test(ProviderSettings settings) {
    return orvex_engine::block_on(engine_, test_settings(std::move(settings), *w_.host, w_.world()));
  }
  ProviderProfile profile_of(std::string_view id, std::string endpoint = "") {
    std::optional<ProviderProfile> found = profile(id, w_.sources());
    EXPECT_TRUE(found.has_value()) << id;
    if (!found) return {};
    if (!endpoint.empty()) found->endpoint = std::move(endpoint);
    return *found;
  }

  HostWorld w_;
  TestSlot slot_;
  ScriptedServer server_;
  orvex_engine::Engine engine_{2};
};

TEST_F(ConnectionTest, ProbeMessagesNameTheEndpointAndSayWhatToDo) {
  const std::string e = "http://127.0.0.1:1234/v1";
  struct Row {
    Probe probe;
    std::string message;
  };
  const std::vector<Row> rows = {
      {{probe::Unreachable{}}, "Nothing answered at " + e + ". Is it running?"},
      {{probe::Refused{false}}, e + " wants an API key. Paste one below."},
      {{probe::Refused{true}}, e + " rejected that key. Check it was copied whole."},
      {{probe::NotCompatible{"it answered 404 Not Found"}},
       e + " answered, but not like an OpenAI-compatible endpoint (it answered 404 Not Found). Check the address — it "
           "usually ends in /v1."},
      {{probe::Models{}}, e + " answered, but is serving no models yet."},
      {{probe::Models{{"a"}}}, "1 model at " + e + "."},
      {{probe::Models{{"a", "b", "c"}}}, "3 models at " + e + "."},
  };
  for (const Row& row : rows) EXPECT_EQ(row.probe.message(e), row.message);
}

TEST_F(ConnectionTest, ProbeReadsTheModelListAndClassifiesEveryOtherAnswer) {
  struct Row {
    std::string name;
    orvex_testing::Reply reply;
    std::optional<std::string> key;
    Probe expected;
  };
  // The head comes, then the connection breaks off inside the promised body.
  orvex_testing::Reply cut = status_reply(200, "OK");
  cut.steps = {Step::write(R"({"data":[)"), Step::reset()};
  cut.content_length = 100;
  const std::vector<Row> rows = {
      {"401 without a key", status_reply(401, "Unauthorized"), std::nullopt, {probe::Refused{false}}},
      {"401 with a key", status_reply(401, "Unauthorized"), std::string(kKey), {probe::Refused{true}}},
      {"403", status_reply(403, "Forbidden"), std::nullopt, {probe::Refused{false}}},
      {"404", status_reply(404, "Not Found"), std::nullopt, {probe::NotCompatible{"it answered 404 Not Found"}}},
      {"500", status_reply(500, "Internal Server Error"), std::nullopt,
       {probe::NotCompatible{"it answered 500 Internal Server Error"}}},
      {"not JSON", status_reply(200, "OK", "<html>hello</html>"), std::nullopt,
       {probe::NotCompatible{"its answer was not JSON"}}},
      {"no data array", status_reply(200, "OK", R"({"data":{"id":"x"}})"), std::nullopt,
       {probe::NotCompatible{"its answer had no model list"}}},
      {"a list",
       status_reply(200, "OK", R"({"data":[{"id":"zeta"},{"id":"alpha"},{"name":"no id"},{"id":7},{"id":"zeta"}]})"),
       std::nullopt, {probe::Models{{"alpha", "zeta"}}}},
      {"an empty list", orvex_testing::models_reply({}), std::nullopt, {probe::Models{}}},
      {"a body cut short", cut, std::nullopt, {probe::Unreachable{}}},
  };
  ::testing::internal::CaptureStderr();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    server_.reply("GET", "/v1/models", row.reply);
    EXPECT_EQ(probe(row.key, server_.url("/v1")), row.expected);
    const auto request = server_.wait_for_request(i);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(std::string(request->header("authorization").value_or("none")), row.key ? "Bearer " + *row.key : "none");
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string url = server_.url("/v1/models");
  EXPECT_NE(said.find("[orvex-desktop] " + url + " answered: "), std::string::npos) << said;
  EXPECT_NE(said.find("[orvex-desktop] " + url + " did not answer: "), std::string::npos) << said;
}

TEST_F(ConnectionTest, ProbeDropsTrailingSlashesAndReportsASilentAddress) {
  server_.reply("GET", "/v1/models", orvex_testing::models_reply({"m"}));
  EXPECT_EQ(probe(std::nullopt, server_.url("/v1///")), Probe{probe::Models{{"m"}}});
  EXPECT_EQ(server_.wait_for_request(0)->target, "/v1/models");

  // Nothing listens on a port whose server is gone.
  std::string gone;
  {
    ScriptedServer closed;
    gone = closed.url("/v1");
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(probe(std::string(kKey), gone), Probe{probe::Unreachable{}});
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(said.starts_with("[orvex-desktop] " + gone + "/models did not answer: ")) << said;
  EXPECT_EQ(said.find(kKey), std::string::npos);
}

TEST_F(ConnectionTest, FriendlyFailureTriesTheRowsInOrder) {
  const ProviderProfile openai = profile_of("openai");
  const ProviderProfile codex = profile_of("openai-codex");
  const ProviderProfile custom = profile_of("custom", "http://127.0.0.1:9/v1");
  struct Row {
    std::string error;
    const ProviderProfile* profile;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"API error 401: bad key", &openai, "That key was rejected. Check it was copied whole."},
      {"Unauthorized", &codex, codex.display_name + " did not accept the sign-in. Try signing in again."},
      {"HTTP 403", &custom, "That key was rejected. Check it was copied whole."},
      {"429 while trying to connect", &openai, "Too many requests just now. Try again in a moment."},
      {"Rate Limit reached", &custom, "Too many requests just now. Try again in a moment."},
      {"Invalid response: not SSE", &custom,
       "http://127.0.0.1:9/v1 answered, but not like an OpenAI-compatible endpoint. Check the address — it usually "
       "ends in /v1."},
      {"not an OpenAI-compatible reply", &openai,
       "OpenAI API answered, but not like an OpenAI-compatible endpoint. Check the address — it usually ends in /v1."},
      {"404 model Not Found", &custom, "That model is not served at http://127.0.0.1:9/v1."},
      {"model not found", &openai, "That model is not available on OpenAI API."},
      {"Request Timed Out", &openai, "No answer in time. Try again."},
      {"read timeout", &custom, "No answer in time. Try again."},
      {"DNS lookup failed", &openai, "Could not connect. Check your internet connection."},
      {"error sending request", &custom, "Nothing answered at http://127.0.0.1:9/v1. Is it running?"},
      {"network is down", &custom, "Nothing answered at http://127.0.0.1:9/v1. Is it running?"},
      {"something else", &openai, "OpenAI API could not be reached. The details are in the log."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    EXPECT_EQ(friendly_failure(row.error, *row.profile, w_.sources()), row.message);
  }
}

TEST_F(ConnectionTest, TestsThatEndBeforeAnyRequest) {
  w_.env["OPENAI_API_KEY"] = "";
  struct Row {
    std::string name;
    ProviderSettings settings;
    std::string answer;
  };
  const std::vector<Row> rows = {
      {"demo mode contacts nothing", custom_at(server_.url("/v1")),
       test_answer(true, "Demo mode: nothing is sent, so there is nothing to test.")},
      {"no model", ProviderSettings{.provider_id = "openai", .model_id = std::nullopt, .demo = false, .base_url = {}},
       test_answer(false, "No model chosen.")},
      {"not ready", ProviderSettings{.provider_id = "openai", .model_id = "gpt-5.2", .demo = false, .base_url = {}},
       test_answer(false,
                   "No API key for OpenAI API. Paste your key below. (Or set OPENAI_API_KEY before launching.)")},
  };
  for (Row row : rows) {
    SCOPED_TRACE(row.name);
    if (row.name.starts_with("demo")) row.settings.demo = true;
    EXPECT_EQ(text_of(test(row.settings)), row.answer);
  }
  EXPECT_TRUE(server_.requests().empty());

  auto unknown = test(ProviderSettings{.provider_id = "openrouter", .model_id = "x", .demo = false, .base_url = {}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), ApiError(code::invalid_args, "no provider selected"));
}

TEST_F(ConnectionTest, AProviderThatCannotBeBuiltIsExplainedAndLoggedMasked) {
  w_.saved["custom"] = std::string(kKey);
  ::testing::internal::CaptureStderr();
  const std::string endpoint = "ftp://127.0.0.1/" + std::string(kKey);
  EXPECT_EQ(text_of(test(custom_at(endpoint))),
            test_answer(false, "Custom / Local could not be reached. The details are in the log."));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[orvex-desktop] provider test could not start: "), std::string::npos) << said;
  EXPECT_EQ(said.find(kKey), std::string::npos) << said;
}

TEST_F(ConnectionTest, AModelTheEndpointDoesNotServeIsNamedWhenTheRequestFails) {
  server_.always("GET", "/v1/models", orvex_testing::models_reply({"b-model", "a-model"}));
  server_.always("POST", "/v1/chat/completions", status_reply(404, "Not Found", R"({"error":{"message":"no"}})"));
  ::testing::internal::CaptureStderr();
  const std::string endpoint = server_.url("/v1");
  EXPECT_EQ(text_of(test(custom_at(endpoint + "/"))),
            test_answer(false, endpoint + "/ is not serving served-model. It has: a-model, b-model."));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[orvex-desktop] provider test failed: "), std::string::npos) << said;
  EXPECT_FALSE(slot_.holds());
}

TEST_F(ConnectionTest, ARequestThatAnswersConnectsWhateverTheModelList) {
  server_.always("GET", "/v1/models", orvex_testing::models_reply({"other"}));
  server_.reply("POST", "/v1/chat/completions",
                orvex_testing::sse_reply({chunk(R"({"content":"OK"})", R"("stop")"), orvex_testing::sse_done()}));
  EXPECT_EQ(text_of(test(custom_at(server_.url("/v1")))), test_answer(true, "Connected: served-model answered."));
  bool asked = false;
  for (const auto& request : server_.requests()) {
    if (request.method != "POST") continue;
    asked = true;
    const auto body = request.json();
    ASSERT_TRUE(body.has_value()) << body.error();
    const std::string sent = orvex_json::to_string(*body);
    EXPECT_NE(sent.find(kTestUserMessage), std::string::npos) << sent;
    EXPECT_NE(sent.find(kTestSystemPrompt), std::string::npos) << sent;
  }
  EXPECT_TRUE(asked);
}

// With the settings' Quillmark address pointed at a server, testing Quillmark asks that server
// only, whatever the shared base URL another provider left, and the status names the model list
// there as the provider's address. Without a Quillmark address the shared base URL is not taken.
TEST_F(ConnectionTest, QuillmarkIsTestedAtTheSettingsBaseUrl) {
  w_.saved["quillmark"] = std::string(kKey);
  server_.reply("POST", "/root/v1/chat/completions",
                orvex_testing::sse_reply({chunk(R"({"content":"OK"})", R"("stop")"), orvex_testing::sse_done()}));
  ProviderSettings quillmark{.provider_id = "quillmark",
                             .model_id = "orvex/gpt",
                             .demo = false,
                             .base_url = server_.url("/custom/v1"),
                             .quillmark_base_url = server_.url("/root/")};
  EXPECT_EQ(status(quillmark, w_.sources()).endpoint, server_.url("/root/v1/models"));
  EXPECT_EQ(text_of(test(quillmark)), test_answer(true, "Connected: orvex/gpt answered."));
  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, "/root/v1/chat/completions");
  EXPECT_EQ(request->header("authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(server_.requests().size(), 1u);

  quillmark.quillmark_base_url.reset();
  EXPECT_EQ(status(quillmark, w_.sources()).endpoint, "https://api.orvex.dev/v1/models");
}

TEST_F(ConnectionTest, CancellingStopsTheRunningTestOnce) {
  EXPECT_FALSE(cancel_test(*w_.host));  // nothing runs
  const auto bare = orvex_testing::FakeHost::make();
  EXPECT_FALSE(cancel_test(*bare));  // no slot at all

  Gate gate;
  server_.always("GET", "/v1/models", orvex_testing::models_reply({"served-model"}));
  server_.reply("POST", "/v1/chat/completions", stalled_stream(gate));
  auto running = orvex_engine::spawn(engine_, test_settings(custom_at(server_.url("/v1")), *w_.host, w_.world()));
  ASSERT_TRUE(gate.wait_reached());
  EXPECT_TRUE(slot_.holds());
  EXPECT_TRUE(cancel_test(*w_.host));
  EXPECT_EQ(text_of(std::move(running).get()), test_answer(false, "Stopped."));
  EXPECT_FALSE(slot_.holds());
  EXPECT_FALSE(cancel_test(*w_.host));
  gate.open();
}

TEST_F(ConnectionTest, ADeadlinePassedGivesTheProbeNoteOrTheTimeSentence) {
  struct Row {
    std::vector<std::string> served;
    std::string message;
  };
  const std::string endpoint = server_.url("/v1");
  const std::vector<Row> rows = {
      {{"served-model"}, "No answer in time. Try again."},
      {{"x", "y"}, endpoint + " is not serving served-model. It has: x, y."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    Gate gate;
    server_.reply("GET", "/v1/models", orvex_testing::models_reply(row.served));
    server_.reply("POST", "/v1/chat/completions", stalled_stream(gate));
    auto running = orvex_engine::spawn(engine_, test_settings(custom_at(endpoint), *w_.host, w_.world()));
    ASSERT_TRUE(gate.wait_reached());
    w_.clock->advance(kEndpointAnswerLimit);
    EXPECT_EQ(text_of(std::move(running).get()), test_answer(false, row.message));
    EXPECT_FALSE(slot_.holds());
    gate.open();
  }
}

// The race itself: an answer, the signal and the deadline each end it, and the loser is dropped.
TEST_F(ConnectionTest, CancellableEndsAtTheFirstOfAnswerSignalAndDeadline) {
  const auto never = []() -> orvex_engine::Task<rurodi_model::model::Generated> {
    auto [keep, wait] = orvex_engine::one_shot<int>();
    const orvex_clock::SystemClock system;
    (void)co_await wait.wait(system, std::nullopt);
    co_return rurodi_model::model::ModelResponse{};
  };
  const auto answers = []() -> orvex_engine::Task<rurodi_model::model::Generated> {
    co_return rurodi_model::model::ModelResponse{.tool_calls = {}, .content = "OK"};
  };

  auto answered = orvex_engine::block_on(engine_, cancellable(CancelSignal::make(), answers()));
  ASSERT_TRUE(answered.has_value());
  ASSERT_TRUE(answered->has_value());
  EXPECT_EQ((*answered)->content, "OK");

  CancelSignal fired = CancelSignal::make();
  fired.cancel();  // a signal given before the wait still counts
  EXPECT_EQ(stop_of(orvex_engine::block_on(engine_, cancellable(fired, never()))), Stopped::cancelled);

  auto clock = std::make_shared<orvex_clock::ManualClock>();
  const auto deadline = clock->steady_now() + 5s;
  auto waiting = orvex_engine::spawn(engine_, cancellable(CancelSignal::make(), never(), clock, deadline));
  clock->advance(5s);
  EXPECT_EQ(stop_of(std::move(waiting).get()), Stopped::deadline);
}

TEST_F(ConnectionTest, TheSlotKeepsOneSignalAndDropsAReplacedOneUnnotified) {
  CancelSignal first = CancelSignal::make();
  CancelSignal second = CancelSignal::make();
  slot_.set(first);
  slot_.set(second);
  EXPECT_TRUE(cancel_test(*w_.host));
  EXPECT_FALSE(first.cancelled());
  EXPECT_TRUE(second.cancelled());
  EXPECT_FALSE(slot_.holds());
}

TEST_F(ConnectionTest, DiscoveryProbesOnlyAConfigurableEndpoint) {
  w_.main(ProviderSettings{.provider_id = "openai", .model_id = "gpt-5.2", .demo = false, .base_url = {}});
  auto fixed = orvex_engine::block_on(engine_, discover_models(*w_.host, w_.world()));
  ASSERT_FALSE(fixed.has_value());
  EXPECT_EQ(fixed.error(), ApiError(code::invalid_args, "OpenAI API has a fixed model list"));

  w_.main(ProviderSettings{.provider_id = "openrouter", .model_id = "x", .demo = false, .base_url = {}});
  auto none = orvex_engine::block_on(engine_, discover_models(*w_.host, w_.world()));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), ApiError(code::invalid_args, "no provider selected"));

  const std::string endpoint = server_.url("/v1");
  w_.main(custom_at(endpoint));
  w_.env["ORVEX_CUSTOM_API_KEY"] = std::string(kKey);
  server_.reply("GET", "/v1/models", orvex_testing::models_reply({"b", "a"}));
  EXPECT_EQ(text_of(orvex_engine::block_on(engine_, discover_models(*w_.host, w_.world()))),
            R"({"ok":true,"endpoint":")" + endpoint + R"(","models":["a","b"],"message":"2 models at )" + endpoint +
                R"(."})");
  EXPECT_EQ(server_.wait_for_request(0)->header("authorization"), "Bearer " + std::string(kKey));

  server_.reply("GET", "/v1/models", status_reply(401, "Unauthorized"));
  EXPECT_EQ(text_of(orvex_engine::block_on(engine_, discover_models(*w_.host, w_.world()))),
            R"({"ok":false,"endpoint":")" + endpoint + R"(","models":[],"message":")" + endpoint +
                R"( rejected that key. Check it was copied whole."})");
}

TEST_F(ConnectionTest, RefreshingTheChatGptSignInClearsTheCatalogueWhenSignedOut) {
  w_.catalog.store({"gpt-6.1-sol"});
  orvex_engine::block_on(engine_, refresh_sign_in("anthropic", w_.world()));
  EXPECT_TRUE(w_.catalog.cached().has_value());
  orvex_engine::block_on(engine_, refresh_sign_in("grok-cli", w_.world()));
  EXPECT_FALSE(w_.grok.signed_in());
  orvex_engine::block_on(engine_, refresh_sign_in("openai-codex", w_.world()));
  EXPECT_EQ(w_.catalog.cached(), std::nullopt);
}

// Signed in: an empty catalogue is asked for and waited for, a fresh one is kept, an old one is
// refreshed in the background.
TEST_F(ConnectionTest, RefreshingTheChatGptSignInKeepsItsCatalogueFresh) {
  w_.chatgpt_signed_in();
  orvex_engine::block_on(engine_, refresh_sign_in("openai-codex", w_.world()));
  EXPECT_EQ(w_.catalogue_asks.load(), 1);
  EXPECT_FALSE(w_.catalog.fetching());  // the question was waited for

  w_.catalog.store({"gpt-6.1-sol"});
  w_.clock->advance(kCatalogFresh - 1s);
  orvex_engine::block_on(engine_, refresh_sign_in("openai-codex", w_.world()));
  EXPECT_EQ(w_.catalogue_asks.load(), 1);

  w_.clock->advance(1s);
  orvex_engine::block_on(engine_, refresh_sign_in("openai-codex", w_.world()));
  EXPECT_TRUE(orvex_testing::eventually([&] { return w_.catalogue_asks.load() == 2 && !w_.catalog.fetching(); }));
  EXPECT_EQ(w_.catalog.served(), (std::vector<std::string>{"gpt-6.1-sol"}));  // a failed refresh keeps the list
}

}  // namespace
}  // namespace orvex_provider::connection_test
