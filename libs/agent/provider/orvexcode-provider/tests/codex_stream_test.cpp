// The Codex reply stream: Responses events turned into stream items, directly through the
// translator and again through a real server with the reply cut into single bytes; final-snapshot
// admission; error events and client errors; cancellation.
#include "libs/agent/provider/orvexcode-provider/codex_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/tests/codex_fixture.h"

namespace orvexcode_provider::codex::stream {
namespace {

using testing_codex::Event;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The items of `events` fed straight to a translator, as short texts.
std::vector<std::string> translate(const std::vector<Event>& events, bool require_completion) {
  Translator translator(require_completion);
  std::vector<std::string> seen;
  for (const Event& e : events) {
    auto parsed = orvex_codex_client::events::ResponseEvent::parse(e.type, e.data);
    EXPECT_TRUE(parsed.has_value()) << e.type << ": " << parsed.error();
    if (!parsed) break;
    for (StreamItem& item : translator.take(std::move(*parsed), false)) {
      seen.push_back(item ? testing_items::describe(*item) : "error " + item.error().to_string());
    }
    if (translator.ended()) break;
  }
  return seen;
}

std::string completed(std::string_view response) { return R"({"response":)" + std::string(response) + "}"; }
const Event kDone{"response.done", completed(R"({"status":"completed"})")};
const Event kStreamEnd{"done", "{}"};
Event delta(std::string_view text) { return {"response.output_text.delta", R"({"item_id":"m1","delta":")" + std::string(text) + R"("})"}; }
Event created(std::string_view item, std::string_view id, std::string_view name) {
  return {"response.tool_call.created", fmt::format(R"({{"item_id":"{}","tool_call":{{"id":"{}","function":{{"name":"{}"}}}}}})", item, id, name)};
}
Event arguments(std::string_view piece) {
  return {"response.tool_call.delta", fmt::format(R"({{"item_id":"i1","delta":{{"arguments":{}}}}})", orvex_json::to_json(std::string(piece)))};
}
Event call_done(std::string_view item, std::string_view tool_call) {
  return {"response.tool_call.done", fmt::format(R"({{"item_id":"{}","tool_call":{}}})", item, tool_call)};
}

struct Case {
  std::string name;
  std::vector<Event> events;
  std::vector<std::string> want;
  bool require_completion = false;
};

std::vector<Case> cases() {
  return {
      {"text deltas then the response",
       {delta("a"), delta("b"), kDone},
       {"text start", "text a", "text b", "text end", "finish end_turn"}},
      {"done closes open text", {delta("a"), kStreamEnd}, {"text start", "text a", "text end"}},
      {"done with text closed gives nothing", {delta("a"), kDone, kStreamEnd},
       {"text start", "text a", "text end", "finish end_turn"}},
      {"an empty delta still opens the text", {delta("")}, {"text start", "text "}},
      {"an error event with text open ends without a text end",
       {delta("a"), {"error", R"({"code":"server_error","message":"boom"})"}, delta("b")},
       {"text start", "text a", "error API error (503): Codex API error: boom code=server_error"}},
      {"a rate-limit error event",
       {{"error", R"({"code":"rate_limit_exceeded","message":"slow down"})"}},
       {"error Rate limited, retry after None"}},
      {"a call assembled from its start, pieces and end",
       {created("i1", "c1", "f"), arguments(R"({"a")"), arguments(":1}"), call_done("i1", R"({"id":"c1"})"), kDone},
       {"tool start [c1] f", R"(tool [c1] f {"a":1})", "finish tool_use"}},
      {"a call without its end completes before the finish",
       {created("i1", "c1", "f"), arguments("{}"), kDone},
       {"tool start [c1] f", "tool [c1] f {}", "finish tool_use"}},
      {"a new start completes the call in progress",
       {created("i1", "c1", "f"), arguments("{\"x\":1}"), created("i2", "c2", "g"), call_done("i2", R"({"id":"c2"})")},
       {"tool start [c1] f", R"(tool [c1] f {"x":1})", "tool start [c2] g", "tool [c2] g "}},
      {"an end without function part or arguments gives empty arguments",
       {call_done("i9", R"({"id":"c9","name":"top"})")},
       {"tool [c9] top "}},
      {"an end takes the function part's arguments when no pieces came",
       {call_done("i9", R"({"id":"c9","function":{"name":"f","arguments":"{\"k\":2}"}})")},
       {R"(tool [c9] f {"k":2})"}},
      {"an end takes the top-level arguments last",
       {call_done("i9", R"({"id":"c9","name":"n","arguments":"[1]"})")},
       {"tool [c9] n [1]"}},
      {"max_tokens status", {{"response.done", completed(R"({"status":"max_tokens"})")}}, {"finish max_tokens"}},
      {"incomplete status is an end of turn", {{"response.done", completed(R"({"status":"incomplete"})")}},
       {"finish end_turn"}},
      {"usage of the final response",
       {{"response.done",
         completed(R"({"usage":{"input_tokens":10,"output_tokens":4,"input_tokens_details":{"cached_tokens":3},"output_tokens_details":{"reasoning_tokens":2}}})")}},
       {"finish end_turn usage in 10 out 4 cached 3 reasoning 2 reported --r"}},
      {"the finish does not end the stream", {kDone, delta("late")}, {"finish end_turn", "text start", "text late"}},
      {"other events give nothing",
       {{"response.created", completed("{}")}, {"rate_limits.updated", R"({"limits":{}})"}, {"something.new", "{}"},
        {"response.output_text.done", R"({"text":"abc"})"}},
       {}},
      // Final-snapshot admission.
      {"a snapshot call already sent is not sent again",
       {created("i1", "c1", "f"), call_done("i1", R"({"id":"c1"})"),
        {"response.done", completed(R"({"output":[{"type":"function_call","call_id":"c1","name":"f","arguments":"{}"}]})")}},
       {"tool start [c1] f", "tool [c1] f ", "finish tool_use"},
       true},
      {"a snapshot call seen only at the end comes before the finish",
       {{"response.done",
         completed(R"({"output":[{"type":"message"},{"type":"function_call","call_id":"c7","name":"g","arguments":"{\"q\":1}"}]})")}},
       {R"(tool [c7] g {"q":1})", "finish tool_use"},
       true},
      {"without the flag the snapshot is not read",
       {{"response.done", completed(R"({"output":[{"type":"function_call","call_id":"c7","name":"g"}]})")}},
       {"finish end_turn"}},
      {"a snapshot call with a blank id fails",
       {{"response.done", completed(R"({"output":[{"type":"function_call","call_id":" ","name":"g"}]})")}},
       {"error Invalid response: invalid final tool identity"},
       true},
      {"a snapshot call whose id is not a string is skipped",
       {{"response.done", completed(R"({"output":[{"type":"function_call","call_id":7,"name":"g"}]})")}},
       {"finish end_turn"},
       true},
      {"two items completing one call id fail admission",
       {call_done("i1", R"({"id":"c1","name":"f"})"), call_done("i2", R"({"id":"c1","name":"f"})"), kDone},
       {"tool [c1] f ", "error Invalid response: duplicate final tool identity"},
       true},
      {"one item completing with another identity fails admission",
       {call_done("i1", R"({"id":"c1","name":"f"})"), call_done("i1", R"({"id":"c2","name":"f"})")},
       {"tool [c1] f ", "error Invalid response: inconsistent final tool item identity"},
       true},
      {"a call without a name fails admission",
       {call_done("i1", R"({"id":"c1"})")},
       {"error Invalid response: invalid final tool identity"},
       true},
  };
}

class TranslationTest : public ::testing::TestWithParam<Case> {};

TEST_P(TranslationTest, EventsBecomeItems) {
  EXPECT_THAT(translate(GetParam().events, GetParam().require_completion), ElementsAreArray(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(Codex, TranslationTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           std::string name;
                           for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

class CodexStreamTest : public ::testing::Test, protected testing_codex::CodexFixture {};

TEST_F(CodexStreamTest, EveryCaseGivesTheSameItemsThroughTheServerOneByteAtATime) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    server_.reply("POST", "/v1/responses", testing_codex::events_reply(c.events, true));
    GenerateOptions options;
    if (c.require_completion) options.provider_options = orvex_json::Object{{"require_completion", true}};
    EXPECT_THAT(items(signed_in(), {Message::user("hi")}, std::move(options)), ElementsAreArray(c.want));
  }
}

TEST_F(CodexStreamTest, ABodyCutOffMidEventEndsWithTheMappedClientError) {
  orvex_testing::Reply reply = testing_codex::events_reply({delta("a")});
  reply.steps.push_back(orvex_testing::Step::write("event: response.output_text.delta\ndata: {\"del"));
  reply.steps.push_back(orvex_testing::Step::reset());
  server_.reply("POST", "/v1/responses", std::move(reply));
  const std::vector<std::string> seen = items(signed_in());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "text start");
  EXPECT_EQ(seen[1], "text a");
  EXPECT_THAT(seen[2], ::testing::StartsWith("error Reply cut off: "));
}

TEST_F(CodexStreamTest, ACancelledTokenEndsTheStreamAtTheNextEvent) {
  orvex_testing::Gate gate;
  orvex_testing::Reply reply = testing_codex::events_reply({delta("first")});
  reply.steps.push_back(orvex_testing::Step::wait(gate));
  reply.steps.push_back(orvex_testing::Step::write(orvex_testing::sse_event(delta("second").type, delta("second").data)));
  server_.reply("POST", "/v1/responses", std::move(reply));

  auto run = [](SharedLanguageModel adapter, orvex_testing::Gate gate) -> orvex_engine::Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    GenerateOptions options;
    options.cancel = orvex_engine::CancelToken::make();
    orvex_engine::CancelToken token = *options.cancel;
    std::vector<Message> conversation{Message::user("hi")};
    auto stream = co_await adapter->generate(std::move(conversation), std::move(options));
    if (!stream) co_return seen;
    while (auto item = co_await (*stream)->next()) {
      seen.push_back(*item ? testing_items::describe(**item) : "error " + item->error().to_string());
      if (seen.size() == 2) {
        token.cancel();
        gate.open();
      }
    }
    co_return seen;
  };
  EXPECT_THAT(orvex_engine::block_on(engine_, run(signed_in(), gate)),
              ElementsAre("text start", "text first", "error Operation cancelled"));
}

TEST(FinalSnapshotCalls, AddsNewIdsToTheSetInOutputOrder) {
  auto response = orvex_json::from_text<orvex_codex_client::events::Response>(
      R"({"output":[{"type":"function_call","call_id":"b","name":"g"},{"type":"function_call","call_id":"a","name":"f","arguments":"{}"},{"type":"function_call"}]})");
  ASSERT_TRUE(response.has_value());
  CallIds emitted{"a"};
  auto calls = final_snapshot_calls(*response, emitted);
  ASSERT_TRUE(calls.has_value());
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ(testing_items::describe(calls->front()), "tool [b] g ");
  EXPECT_THAT(emitted, ElementsAre("a", "b"));
}

}  // namespace
}  // namespace orvexcode_provider::codex::stream
