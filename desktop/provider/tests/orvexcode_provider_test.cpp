#include "desktop/provider/orvexcode_provider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/provider/tests/provider_fixture.h"
#include "desktop/provider/tests/sources.h"
#include "libs/execution/rurodi-provider/entry.h"
#include "libs/execution/rurodi-provider/strict.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/scripted_server.h"

namespace orvex_provider::orvexcode {
namespace {

using namespace std::chrono_literals;
using namespace testing_fixture;
namespace op = orvexcode_provider;

rm::ToolCall tool_call(std::string id, std::string name, std::string_view arguments) {
  return rm::ToolCall{std::move(id), std::move(name), *orvex_json::read(arguments)};
}

// Answers the call at once with "ok".
void answer_ok(ScriptedModel& model, std::size_t call) {
  model.reply(call).push(sc::TextDelta{"ok"});
  model.reply(call).end();
}

// The conversation the model is sent: the task engine's turns converted, blank assistant turns
// dropped, and the attachments on the latest user message, every call again.
TEST_F(ProviderFixture, ConversationAndAttachments) {
  struct Case {
    std::string name;
    std::vector<rm::Message> conversation;
    std::vector<Attachment> attachments;
    std::string sent;  // the messages as JSON
    bool warned = false;
  };
  const std::vector<Attachment> two{{"image/png", "AAAA"}, {"image/jpeg", "BBBB"}};
  const Case cases[] = {
      {"turns of every kind",
       {rm::UserMessage{"hi"}, rm::AssistantMessage{"  \n", {}},
        rm::AssistantMessage{" ", {tool_call("c1", "read_file", R"({"path":"a"})")}},
        rm::ToolMessage{"c1", "read_file", *orvex_json::read(R"({"text": "A", "n": [1, 2]})")},
        rm::AssistantMessage{"Done.", {tool_call("c2", "list_files", "{}")}}},
       {},
       R"([{"role":"user","content":[{"type":"text","text":"hi"}]},)"
       R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"read_file","input":{"path":"a"}}]},)"
       R"({"role":"tool","content":[{"type":"tool_result","tool_use_id":"c1","content":"{\"text\":\"A\",\"n\":[1,2]}"}]},)"
       R"({"role":"assistant","content":[{"type":"text","text":"Done."},)"
       R"({"type":"tool_use","id":"c2","name":"list_files","input":{}}]}])"},
      {"images go to the latest user message, before an assistant turn",
       {rm::UserMessage{"first"}, rm::UserMessage{"look"}, rm::AssistantMessage{"Seen.", {}}},
       two,
       R"([{"role":"user","content":[{"type":"text","text":"first"}]},)"
       R"({"role":"user","content":[{"type":"text","text":"look"},)"
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}},)"
       R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"BBBB"}}]},)"
       R"({"role":"assistant","content":[{"type":"text","text":"Seen."}]}])"},
      {"no user message to attach to",
       {rm::AssistantMessage{"Alone.", {}}},
       two,
       R"([{"role":"assistant","content":[{"type":"text","text":"Alone."}]}])",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_ = std::make_shared<ScriptedModel>();
    provider_ = OrvexcodeProvider::over(model_, "scripted-model", std::nullopt, c.attachments);
    provider_->set_clock(*clock_);
    provider_->set_progress(samples_, board_);
    answer_ok(*model_, 0);
    answer_ok(*model_, 1);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(call(c.conversation).get().has_value());
    ASSERT_TRUE(call(c.conversation).get().has_value());
    const std::string warned = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(orvex_json::to_string(orvex_json::to_value(model_->conversation(0))), c.sent);
    EXPECT_EQ(orvex_json::to_string(orvex_json::to_value(model_->conversation(1))), c.sent);  // attached again
    const std::string line = "[orvex-desktop] an image was queued with nothing to attach it to\n";
    EXPECT_EQ(warned, c.warned ? line + line : "");
  }
}

// The names of the offered tools.
std::vector<std::string> names(const op::GenerateOptions& options) {
  std::vector<std::string> out;
  for (const auto& tool : options.tools) out.push_back(tool.name);
  return out;
}

// The system prompt is the given one without tools, else completed with the task protocol and
// the `wm` declarations; the tools are the strict ones, with "execute_typescript" added once;
// the options are fixed.
TEST_F(ProviderFixture, PromptToolsAndOptions) {
  answer_ok(*model_, 0);
  answer_ok(*model_, 1);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(call({rm::UserMessage{"hi"}}, {}).get().has_value());
  ASSERT_TRUE(call({rm::UserMessage{"hi"}}, {"read_file", "put_context", "execute_typescript"}).get().has_value());
  const std::string warned = ::testing::internal::GetCapturedStderr();

  const op::GenerateOptions bare = model_->options(0);
  EXPECT_EQ(bare.system, "You help.");
  EXPECT_EQ(bare.temperature, 0.6f);
  EXPECT_EQ(bare.top_p, 0.95f);
  EXPECT_EQ(bare.presence_penalty, 0.0f);
  EXPECT_EQ(bare.max_tokens, 8192u);
  EXPECT_EQ(bare.reasoning_effort, ReasoningEffort::Medium);
  EXPECT_FALSE(bare.tool_choice.has_value());
  EXPECT_FALSE(bare.provider_options.has_value());

  const op::GenerateOptions full = model_->options(1);
  EXPECT_EQ(full.system, rurodi_provider::provider::task_protocol_prompt("You help.", "Nothing yet.") +
                             "\n\n## How to finish, in this workbench\n\nThis transport cannot enforce a response "
                             "format, so the typed-return instruction above does not apply here. Finish by calling "
                             "the `complete_task` tool with your answer in `result`. Do not reply with prose or JSON "
                             "as your final message: nothing reads it, and the task will be asked again.\n\n## The "
                             "`wm` API\n\nThese declarations are generated from the running dispatch table, so they "
                             "cannot be out of date. Anything not declared here does not exist.\n\n```typescript\n" +
                             WM_DECLARATIONS.text() + "\n```\n");

  // Every tool offered can be expressed strictly, and every built-in left out is named on
  // standard error.
  for (const op::GenerateOptions& options : {bare, full}) {
    for (const auto& tool : options.tools) {
      EXPECT_TRUE(rurodi_provider::provider::schema_is_strict_compatible(tool.parameters)) << tool.name;
    }
  }
  EXPECT_TRUE(bare.tools.empty());
  const std::vector<std::string> offered = names(full);
  // "put_context" in its generic form (no required-context schemas) is not strict: never offered.
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "put_context"), 0);
  EXPECT_NE(warned.find("[orvex-desktop] not offering `put_context`: "), std::string::npos) << warned;
  EXPECT_NE(std::find(offered.begin(), offered.end(), "read_file"), offered.end());
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "execute_typescript"), 1);
  EXPECT_EQ(full.tools.back().name, "execute_typescript");
  EXPECT_EQ(orvex_json::to_string(full.tools.back().parameters),
            R"({"type":"object","properties":{"source":{"type":"string","description":"TypeScript to run against )"
            R"(the `wm` API."}},"required":["source"],"additionalProperties":false})");
  const std::vector<std::string> enabled{"read_file", "put_context", "execute_typescript"};
  for (const auto& schema : rurodi_provider::provider::builtin_tool_schemas(enabled, {})) {
    const std::string name = schema.find("function")->find("name")->as_string();
    const bool kept = std::find(offered.begin(), offered.end(), name) != offered.end();
    const std::string line = "[orvex-desktop] not offering `" + name +
                             "`: its arguments cannot be expressed under strict function calling, which this "
                             "provider requires\n";
    EXPECT_NE(kept, warned.find(line) != std::string::npos) << name;
  }
}

// The "request" record, keys in order.
TEST_F(ProviderFixture, RequestRecord) {
  answer_ok(*model_, 0);
  ASSERT_TRUE(call({rm::UserMessage{"hi"}}, {}).get().has_value());
  std::lock_guard lock(mu_);
  ASSERT_FALSE(records_.empty());
  const std::string& request = records_.front();
  ASSERT_EQ(request.rfind(R"(request {"model":"scripted-model","system":"You help.","tools":[)", 0), 0u) << request;
  EXPECT_NE(request.find(R"(],"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"note":"Everything )"
                         R"(that decides what the model sees. The transport framing is added below this by the )"
                         R"(provider SDK."})"),
            std::string::npos)
      << request;
}

// The first deadline is the cap of the call's effort label: "none" for a model without
// reasoning whatever the effort, else the effort, unset counting as medium.
TEST_F(ProviderFixture, EffortPicksTheDeadline) {
  struct Case {
    bool reasoning;
    std::optional<ReasoningEffort> effort;
    std::chrono::milliseconds first;
  };
  const Case cases[] = {
      {false, ReasoningEffort::High, 6000ms},
      {true, std::nullopt, 15000ms},
      {true, ReasoningEffort::Low, 8000ms},
      {true, ReasoningEffort::High, 40000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first.count());
    make(c.reasoning);
    provider_->set_effort(c.effort);
    auto handle = call();
    settle(1, 1);
    clock_->advance(c.first - 1ms);
    EXPECT_EQ(model_->calls(), 1u);
    clock_->advance(1ms);
    settle(1, 2);
    answer_ok(*model_, 1);
    ASSERT_TRUE(handle.get().has_value());
    EXPECT_EQ(model_->options(0).reasoning_effort, c.effort.value_or(ReasoningEffort::Medium));
  }
}

// A provider made by `create` for "custom" on a real chat-completions server: text streams into
// the sink and the answer, tool calls come back, and a stalled first reply is hedged with a
// "chat.notice" on the host's bus.
class CustomEndpointTest : public ::testing::Test {
 protected:
  std::shared_ptr<OrvexcodeProvider> made(orvex_host::events::EventBus& bus) {
    std::shared_ptr<orvex_host::events::EventBus> shared(&bus, [](orvex_host::events::EventBus*) {});
    BuildSources from{.sources = testing_sources::sources(env_)};
    from.sources.saved_keys = [] { return std::map<std::string, std::string>{}; };
    auto provider = OrvexcodeProvider::create("custom", "local-model", std::string("local-key-0123456789"),
                                              server_.url("/v1"), deltas_.sink(shared), {}, from);
    EXPECT_TRUE(provider.has_value()) << (provider ? "" : provider.error());
    (*provider)->set_clock(clock_);
    (*provider)->set_progress(std::make_shared<progress::FirstProgress>(), std::make_shared<progress::StallBoard>());
    return *provider;
  }
  static std::string chunk(std::string_view delta, std::string_view finish = "null") {
    return orvex_testing::sse_event(
        fmt::format(R"({{"choices":[{{"index":0,"delta":{},"finish_reason":{}}}]}})", delta, finish));
  }
  std::vector<std::string> deltas() { return deltas_.got(); }

  testing_sources::Env env_;
  orvex_testing::ScriptedServer server_;
  orvex_clock::ManualClock clock_;
  orvex_engine::Engine engine_{1};
  Deltas deltas_;
};

TEST_F(CustomEndpointTest, StreamsTextAndToolCalls) {
  auto host = orvex_testing::FakeHost::make();
  auto provider = made(host->bus());
  server_.reply(orvex_testing::sse_reply(
      {chunk(R"({"content":"Hel"})"), chunk(R"({"content":"lo"})"),
       chunk(R"({"tool_calls":[{"index":0,"id":"c1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a\"}"}}]})"),
       chunk("{}", R"("tool_calls")"), orvex_testing::sse_done()}));
  const rm::Generated got = orvex_engine::block_on(
      engine_, provider->generate({}, "You help.", "", {rm::UserMessage{"hi"}}, {}));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->content, "Hello");
  ASSERT_EQ(got->tool_calls.size(), 1u);
  EXPECT_EQ(got->tool_calls[0].id, "c1");
  EXPECT_EQ(orvex_json::to_string(got->tool_calls[0].arguments), R"({"path":"a"})");
  EXPECT_EQ(deltas(), (std::vector<std::string>{"Hel", "lo"}));
  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->header("authorization"), "Bearer local-key-0123456789");
  const auto body = request->json();
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(orvex_json::to_string(*body->find("model")), R"("local-model")");
}

TEST_F(CustomEndpointTest, StalledReplyIsHedgedWithANotice) {
  auto host = orvex_testing::FakeHost::make();
  auto rx = host->bus().subscribe();
  auto provider = made(host->bus());
  orvex_testing::Gate stalled;
  orvex_testing::Reply first = orvex_testing::sse_reply({chunk(R"({"content":"late"})", R"("stop")"),
                                                         orvex_testing::sse_done()});
  first.steps.insert(first.steps.begin(), orvex_testing::Step::wait(stalled));
  server_.reply(std::move(first));
  server_.reply(orvex_testing::sse_reply({chunk(R"({"content":"quick"})", R"("stop")"), orvex_testing::sse_done()}));

  auto handle = orvex_engine::spawn(engine_, provider->generate({}, "You help.", "", {rm::UserMessage{"hi"}}, {}));
  ASSERT_TRUE(stalled.wait_reached());
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_.alarms() == 1; }));
  clock_.advance(provider->deadlines().none);  // a model the catalogue does not know: no reasoning
  const rm::Generated got = handle.get();
  stalled.open();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->content, "quick");
  EXPECT_EQ(deltas(), (std::vector<std::string>{"quick"}));
  std::vector<std::string> notices;
  for (auto event = rx.try_recv(); event; event = rx.try_recv()) {
    if (const auto* notice = std::get_if<orvex_desktop_model::events::ChatNotice>(&event->event)) {
      notices.push_back(notice->text);
    }
  }
  EXPECT_EQ(notices, (std::vector<std::string>{"No reply has started yet, so the request was sent again alongside "
                                               "the first; whichever answers first is used."}));
}

}  // namespace
}  // namespace orvex_provider::orvexcode
