#include "desktop/chat/history.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/chat/interrupt.h"
#include "desktop/chat/record.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/write.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/json.h"

namespace orvex_chat::chat::history {
namespace {

using orvex_json::Value;
using orvex_testing::json;
using rurodi_model::model::AssistantMessage;
using rurodi_model::model::ToolMessage;
using rurodi_model::model::UserMessage;
using stamp::Surface;

constexpr std::int64_t kStartSeconds = 1'800'000'000;

// A JSON string value whose compact text is exactly `bytes` long.
Value string_of_compact_size(std::size_t bytes) { return Value(std::string(bytes - 2, 'x')); }

// The members of an answer's turns that name their message.
std::vector<std::uint64_t> turn_indices(const Value& answer) {
  std::vector<std::uint64_t> out;
  for (const Value& turn : answer.find("turns")->as_array()) out.push_back(*turn.find("turn")->to_u64());
  return out;
}

std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> out;
  for (const auto& member : object.as_object()) out.push_back(member.first);
  return out;
}

// An archive that reports a problem while writing, otherwise an in-memory one.
class Troubled final : public record::Record {
 public:
  void append(record::Entry entry) override { kept_.append(std::move(entry)); }
  std::uint64_t len() const override { return kept_.len(); }
  std::vector<record::Said> messages(std::uint64_t from, std::uint64_t to) const override {
    return kept_.messages(from, to);
  }
  std::vector<record::Call> calls(std::uint64_t from, std::uint64_t to) const override { return kept_.calls(from, to); }
  std::vector<record::Call> waiting_calls() const override { return kept_.waiting_calls(); }
  std::optional<record::Outcome> call_result(const Uuid& call) const override { return kept_.call_result(call); }
  std::optional<std::uint64_t> observed_upto() const override { return std::nullopt; }
  std::optional<std::string> problem() const override { return "the memory ledger is full"; }
  std::expected<void, std::string> flush() override { return {}; }

 private:
  record::InMemory kept_;
};

class HistoryTest : public ::testing::Test {
 protected:
  orvex_clock::ManualClock clock{orvex_clock::WallTime{} + std::chrono::seconds(kStartSeconds)};
  std::shared_ptr<orvex_testing::FakeChatCore> core = orvex_testing::FakeChatCore::make(clock);
  Chat& chat = core->chat();

  std::uint64_t person(std::string text) {
    return chat.push_stamped(UserMessage{std::move(text)}, Stamp::person(Surface::Chat));
  }
  std::uint64_t reply(std::optional<std::string> text) {
    return chat.push_stamped(AssistantMessage{std::move(text), {}}, Stamp::on_call());
  }
  std::uint64_t hidden() { return person("<result>{\"ok\":true}</result>"); }
  // Begins a call on the message; finishes it with the outcome when one is given.
  void call(std::uint64_t at, std::string name, std::string code, std::optional<record::Outcome> outcome) {
    const std::uint64_t id = chat.begin(at, std::move(name), std::move(code), Stamp::on_call());
    if (outcome) chat.finish_spoken_call(id, std::move(*outcome));
  }

  Value history(std::string_view args) {
    auto answer = history::history(*core, json(args));
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? std::move(*answer) : Value();
  }
  Value page(std::string_view args) {
    auto decoded = orvex_wm_types::error::parse<HistoryArgs>(json(args));
    EXPECT_TRUE(decoded.has_value());
    return chat.history_page(*decoded);
  }
};

// A filed task line carries its text entity-escaped; the pane lists the task with the text itself.
TEST_F(HistoryTest, TaskTextsAreShownAsTheTaskWasGivenThem) {
  reply(R"(<task id="t1" title="Check">Check &lt;/task&gt;&lt;task id="t9"&gt;x&lt;/task&gt; &amp;amp; go</task>)"
        "\n<stop/>");
  const Value answer = history("null");
  const Value& turns = *answer.find("turns");
  ASSERT_EQ(turns.as_array().size(), 1u);
  EXPECT_EQ(orvex_json::to_string(*turns.as_array()[0].find("tasks")),
            orvex_json::to_string(json(R"(["Check </task><task id=\"t9\">x</task> &amp; go"])")));
}

// Every kind of message a conversation holds, rendered as the pane gets it: shown turns with
// their calls, image, task report, tasks and timing; results fed back to the model, tool
// messages and replies with nothing to show left out. The whole conversation gives the same
// turns as the default page.
TEST_F(HistoryTest, RendersEachKindOfMessage) {
  person("open my notes");
  const std::uint64_t opening = reply("<say>Opening them.</say>");
  const std::uint64_t read = chat.begin(opening, "run-1", "wm.fs.read('notes')", Stamp::on_call());
  clock.advance(std::chrono::milliseconds(250));
  chat.finish_spoken_call(read, record::Outcome::value(json(R"({"ok":true})")));
  chat.record_usage(opening, usage::Timing{std::nullopt, 900, 120, 30}, std::nullopt);
  chat.record_exchange(opening, "fast", json("{}"));
  hidden();
  chat.push_stamped(ToolMessage{"t1", "run", Value("x")}, Stamp::on_call());
  reply("<stop/>");
  chat.attach(Attachment{"image/png", "iVBO"}, "the chart", Stamp::person(Surface::Chat));
  reply("<task id=\"t1\">Find the chart source</task>");
  person("<task-report id=\"t1\" status=\"done\">found it</task-report>");
  const std::uint64_t looking = reply("<run>wm.window.list()</run>");
  call(looking, "task-t1-r1", "wm.window.list()", std::nullopt);
  reply(std::nullopt);

  Value answer = history("null");
  EXPECT_EQ(*answer.find("revision")->to_u64(), chat.revisions().latest);
  answer.as_object().erase("revision");
  EXPECT_EQ(orvex_json::to_string(answer), orvex_json::to_string(json(R"J({"turns":[
    {"mine":true,"text":"open my notes","calls":[],"turn":0,"hasRequest":true},
    {"mine":false,"text":"Opening them.","derived":false,"ranCode":true,"calls":[
      {"code":"wm.fs.read('notes')","runId":"run-1","startedAt":1800000000,"ms":250,"index":0,"state":"ok","result":{"ok":true}}],
     "turn":1,"hasRequest":true,"timing":{"ms":900,"inputTokens":120,"outputTokens":30}},
    {"mine":true,"text":"[Look at this image: the chart]","calls":[],"turn":5,"hasRequest":false,"image":"data:image/png;base64,iVBO"},
    {"mine":false,"text":"","derived":false,"ranCode":false,"calls":[],"turn":6,"hasRequest":false,"tasks":["Find the chart source"]},
    {"mine":true,"text":"<task-report id=\"t1\" status=\"done\">found it</task-report>","calls":[],"turn":7,"hasRequest":false,
     "taskReport":{"id":"t1","status":"done"}},
    {"mine":false,"text":"Let me look that up.","derived":true,"ranCode":true,"calls":[
      {"code":"wm.window.list()","runId":"task-t1-r1","startedAt":1800000000,"ms":null,"index":0,"taskId":"t1","state":"running"}],
     "turn":8,"hasRequest":false}],
    "total":10,"hasEarlier":false,"running":false,"onACall":false,"doing":"idle"})J")));

  const Value whole = page(R"({"all":true})");
  EXPECT_EQ(keys_of(whole), (std::vector<std::string>{"turns", "total", "revision", "hasEarlier"}));
  EXPECT_EQ(*whole.find("turns"), *answer.find("turns"));
  EXPECT_EQ(*whole.find("hasEarlier"), Value(false));

  const std::vector<Value> range = chat.render_range(1, 7, true);
  ASSERT_EQ(range.size(), 3u);
  EXPECT_EQ(range[0], answer.find("turns")->as_array()[1]);  // with its timing
  EXPECT_EQ(*range[2].find("turn"), Value(6));
}

TEST_F(HistoryTest, LimitsAndBefore) {
  for (int i = 0; i < 1100; ++i) person("line " + std::to_string(i));
  struct Case {
    std::string_view args;
    std::uint64_t count;
    std::uint64_t first;
    bool has_earlier;
  } cases[] = {
      {"{}", 100, 1000, true},
      {R"({"limit":0})", 1, 1099, true},
      {R"({"limit":5000})", 1000, 100, true},
      {R"({"limit":1100})", 1000, 100, true},
      {R"({"limit":3,"before":10})", 3, 7, true},
      {R"({"limit":10,"before":10})", 10, 0, false},
      {R"({"limit":50,"before":10})", 10, 0, false},
      {R"({"limit":2,"before":5000})", 2, 1098, true},
      {R"({"before":0})", 0, 0, false},
  };
  for (const Case& c : cases) {
    const Value answer = history(c.args);
    const std::vector<std::uint64_t> turns = turn_indices(answer);
    ASSERT_EQ(turns.size(), c.count) << c.args;
    for (std::size_t k = 0; k < turns.size(); ++k) EXPECT_EQ(turns[k], c.first + k) << c.args;
    EXPECT_EQ(*answer.find("total"), Value(1100)) << c.args;
    EXPECT_EQ(*answer.find("hasEarlier"), Value(c.has_earlier)) << c.args;
    EXPECT_EQ(answer.find("reset"), nullptr) << c.args;
  }
}

TEST_F(HistoryTest, RefusesArgumentsOfTheWrongType) {
  for (std::string_view args : {R"({"limit":"ten"})", R"({"before":-1})", R"({"since":1.5})", R"({"all":"yes"})", "7"}) {
    auto answer = history::history(*core, json(args));
    ASSERT_FALSE(answer.has_value()) << args;
    EXPECT_EQ(answer.error().code, "invalid_args") << args;
  }
}

// "running" is an assistant turn or a voice call; "onACall" the call alone.
TEST_F(HistoryTest, RunningAndOnACall) {
  struct Case {
    bool turn;
    bool call;
    bool running;
  } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
  for (const Case& c : cases) {
    std::optional<interrupt::Running> turn;
    if (c.turn) turn.emplace(core->interrupt().running());
    core->voice_call(c.call);
    const Value answer = history("{}");
    EXPECT_EQ(*answer.find("running"), Value(c.running)) << c.turn << c.call;
    EXPECT_EQ(*answer.find("onACall"), Value(c.call)) << c.turn << c.call;
    EXPECT_EQ(*answer.find("doing"), Value("idle"));
  }
}

// A reader that has a revision gets only the messages changed since, one run at a time; one
// whose revision is older than the last clear, or newer than the chat's, gets a full page
// marked reset.
TEST_F(HistoryTest, ChangeSetsSinceARevision) {
  person("zero");
  const std::uint64_t one = reply("<say>one</say>");
  const std::uint64_t call_id = chat.begin(one, "run", "wm.apps.list()", Stamp::on_call());
  for (int i = 2; i < 6; ++i) person("m" + std::to_string(i));
  const std::uint64_t before = *page("{}").find("revision")->to_u64();

  chat.finish_spoken_call(call_id, record::Outcome::value(Value(1)));
  hidden();  // 6: changed but not shown
  person("seven");
  person("eight");
  const std::uint64_t after = *page("{}").find("revision")->to_u64();
  ASSERT_EQ(after, chat.revisions().latest);

  struct Case {
    std::uint64_t since;
    std::vector<std::uint64_t> turns;
    bool reset;
  } cases[] = {
      {after, {}, false},
      {before, {1, 7, 8}, false},
      {after + 1, {0, 1, 2, 3, 4, 5, 7, 8}, true},
      {chat.revisions().reset_at - 1, {0, 1, 2, 3, 4, 5, 7, 8}, true},
  };
  for (const Case& c : cases) {
    const Value answer = page(fmt::format(R"({{"since":{}}})", c.since));
    EXPECT_EQ(turn_indices(answer), c.turns) << c.since;
    EXPECT_EQ(*answer.find("reset"), Value(c.reset)) << c.since;
    EXPECT_EQ(*answer.find("revision"), Value(after)) << c.since;
    EXPECT_EQ(answer.find("hasEarlier") != nullptr, c.reset) << c.since;
  }
  // The changed call shows its outcome.
  const Value changed = page(fmt::format(R"({{"since":{}}})", before));
  EXPECT_EQ(*changed.find("turns")->as_array()[0].find("calls")->as_array()[0].find("result"), Value(1));

  // After a clear, the revision the reader had is older than the reset.
  chat.clear();
  person("fresh");
  const Value answer = page(fmt::format(R"({{"since":{}}})", after));
  EXPECT_EQ(turn_indices(answer), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(*answer.find("reset"), Value(true));
  EXPECT_EQ(*answer.find("total"), Value(1));
}

// "hasEarlier" looks at most two chunks (64 messages each for small limits) below where the
// walk stopped.
TEST_F(HistoryTest, HasEarlier) {
  struct Case {
    std::string_view name;
    std::uint64_t shown_before;  // shown messages at the start
    std::uint64_t hidden;        // then this many hidden ones
    std::uint64_t shown_after;   // then this many shown ones
    std::uint64_t limit;
    bool has_earlier;
  } cases[] = {
      {"exactly the limit", 0, 0, 5, 5, false},
      {"one more than the limit", 0, 0, 6, 5, true},
      {"fewer than the limit behind hidden messages", 0, 300, 3, 5, false},  // walked to index 0
      {"older turn within a chunk", 1, 40, 1, 1, true},
      {"older turn in the second chunk", 1, 100, 1, 1, true},
      {"older turn beyond two chunks", 1, 200, 1, 1, true},
      {"nothing older within one chunk", 0, 60, 1, 1, false},
      {"nothing older, walk stopped within two chunks", 0, 100, 1, 1, false},
      {"nothing older, walk stopped beyond two chunks", 0, 200, 1, 1, true},  // not looked further
  };
  for (const Case& c : cases) {
    chat.clear();
    for (std::uint64_t i = 0; i < c.shown_before; ++i) person("early");
    for (std::uint64_t i = 0; i < c.hidden; ++i) hidden();
    for (std::uint64_t i = 0; i < c.shown_after; ++i) person("late");
    const Value answer = page(fmt::format(R"({{"limit":{}}})", c.limit));
    EXPECT_EQ(answer.find("turns")->as_array().size(), std::min(c.limit, c.shown_before + c.shown_after)) << c.name;
    EXPECT_EQ(*answer.find("hasEarlier"), Value(c.has_earlier)) << c.name;
  }
}

// Results and errors over 1024 bytes are cut on a page and given whole by `chat.call`; held
// outcomes (the archive has the whole text) are cut on a page too.
TEST_F(HistoryTest, PreviewsOnPagesWholeThroughCall) {
  const std::string accent_error = std::string(1023, 'e') + "é" + "tail";  // "é" straddles byte 1024
  struct Case {
    std::string_view name;
    record::Outcome outcome;
    std::string page_members;  // the call object's members from "state" on, on a page
    std::string call_members;  // the same through chat.call
  } cases[] = {
      {"value of 1024 bytes", record::Outcome::value(string_of_compact_size(1024)),
       R"("state":"ok","result":)" + orvex_json::to_string(string_of_compact_size(1024)),
       R"("state":"ok","result":)" + orvex_json::to_string(string_of_compact_size(1024))},
      {"value of 1025 bytes", record::Outcome::value(string_of_compact_size(1025)),
       R"("state":"ok","preview":)" + orvex_json::to_string(Value(orvex_json::to_string(string_of_compact_size(1025)).substr(0, 1024))) +
           R"(,"size":1025,"truncated":true)",
       R"("state":"ok","result":)" + orvex_json::to_string(string_of_compact_size(1025))},
      {"error of 1024 bytes", record::Outcome::failed(std::string(1024, 'e')),
       R"("state":"failed","error":")" + std::string(1024, 'e') + "\"",
       R"("state":"failed","error":")" + std::string(1024, 'e') + "\""},
      {"error cut on a character boundary", record::Outcome::failed(accent_error),
       R"("state":"failed","error":")" + std::string(1023, 'e') + R"(","size":1029,"truncated":true)",
       R"("state":"failed","error":")" + accent_error + "\""},
      {"running", record::Outcome::none(), R"("state":"running")", R"("state":"running")"},
  };
  for (const Case& c : cases) {
    chat.clear();
    const std::uint64_t at = reply("<say>done</say>");
    call(at, "run", "f()", c.outcome);
    const Value turn = page("{}").find("turns")->as_array().at(0);
    const std::string shown = orvex_json::to_string(turn.find("calls")->as_array().at(0));
    EXPECT_TRUE(shown.ends_with("," + c.page_members + "}")) << c.name << ": " << shown.substr(0, 200);

    auto whole = history::call(*core, json(R"({"turn":0,"index":0})"));
    ASSERT_TRUE(whole.has_value()) << c.name;
    const std::string given = orvex_json::to_string(*whole);
    EXPECT_TRUE(given.ends_with("," + c.call_members + R"(,"turn":0})")) << c.name << ": " << given.substr(0, 200);
  }
}

TEST_F(HistoryTest, HeldOutcomesArePreviewedAndResolvedWhole) {
  ASSERT_FALSE(chat.attach_record(std::make_shared<record::InMemory>()));
  const Value big(orvex_json::Object{{"text", Value(std::string(5000, 'x'))}});
  const std::string big_text = orvex_json::to_string(big);
  const std::string long_error(3000, 'e');
  const std::uint64_t at = reply("<say>done</say>");
  call(at, "run", "a()", record::Outcome::value(big));
  call(at, "run", "b()", record::Outcome::failed(long_error));
  ASSERT_TRUE(chat.calls().open.at(0).held);

  const Value calls = *page("{}").find("turns")->as_array().at(0).find("calls");
  EXPECT_EQ(*calls.as_array().at(0).find("preview"), Value(big_text.substr(0, 1024)));
  EXPECT_EQ(*calls.as_array().at(0).find("size"), Value(big_text.size()));
  EXPECT_EQ(*calls.as_array().at(0).find("truncated"), Value(true));
  EXPECT_EQ(*calls.as_array().at(1).find("error"), Value(long_error.substr(0, 1024)));
  EXPECT_EQ(*calls.as_array().at(1).find("size"), Value(3000));

  const std::optional<Value> value = chat.call_at(at, 0);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value->find("result"), big);
  EXPECT_EQ(value->find("truncated"), nullptr);
  const std::optional<Value> error = chat.call_at(at, 1);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error->find("error"), Value(long_error));
  EXPECT_EQ(*error->find("index"), Value(1));
}

TEST_F(HistoryTest, CallOfATurn) {
  for (int i = 0; i < 12; ++i) person("p");
  const std::uint64_t twelve = reply("<say>three calls</say>");
  ASSERT_EQ(twelve, 12u);
  for (std::string code : {"a()", "b()", "c()"}) call(twelve, "run", code, record::Outcome::value(Value(code)));
  call(13, "run", "later()", std::nullopt);  // a call of no message yet on the next index

  auto found = history::call(*core, json(R"({"turn":12,"index":2})"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found->find("code"), Value("c()"));
  EXPECT_EQ(keys_of(*found), (std::vector<std::string>{"code", "runId", "startedAt", "ms", "index", "state", "result",
                                                       "turn"}));
  EXPECT_EQ(*found->find("turn"), Value(12));

  struct Case {
    std::string_view args;
    std::string_view code;
    std::string_view message;
  } cases[] = {
      {R"({"turn":12,"index":3})", "not_found", "turn 12 has no call 3"},
      {R"({"turn":11,"index":0})", "not_found", "turn 11 has no call 0"},
      {R"({"turn":18446744073709551615,"index":0})", "not_found", "turn 18446744073709551615 has no call 0"},
      {R"({"turn":12})", "invalid_args", ""},
      {"null", "invalid_args", ""},
  };
  for (const Case& c : cases) {
    auto answer = history::call(*core, json(c.args));
    ASSERT_FALSE(answer.has_value()) << c.args;
    EXPECT_EQ(answer.error().code, c.code) << c.args;
    if (!c.message.empty()) {
      EXPECT_EQ(answer.error().message, c.message) << c.args;
    }
  }
}

TEST(CallJson, TaskIdOfTheRunId) {
  struct Case {
    std::string_view run_id;
    std::optional<std::string_view> task;
  } cases[] = {
      {"task-t7-r2", "t7"},       {"task-x7-r2", std::nullopt}, {"task-t7-q2", std::nullopt},
      {"task-t7-r", "t7"},        {"task-t7-r2-r3", "t7"},      {"task-t7", std::nullopt},
      {"task--r2", std::nullopt}, {"task-t-r1", "t"},           {"run-t7-r2", std::nullopt},
      {"task-t7-", std::nullopt},
  };
  for (const Case& c : cases) {
    ToolCall call;
    call.name = std::string(c.run_id);
    const Value out = call_json(call, false, 0, true);
    const Value* task = out.find("taskId");
    if (c.task) {
      ASSERT_NE(task, nullptr) << c.run_id;
      EXPECT_EQ(*task, Value(*c.task)) << c.run_id;
    } else {
      EXPECT_EQ(task, nullptr) << c.run_id;
    }
    EXPECT_EQ(out.find("index"), nullptr) << c.run_id;
  }
}

TEST(CallJson, DurationFromTheFinishInstant) {
  ToolCall call;
  call.started = 1'800'000'000;
  call.started_ms = 1'800'000'000'250;
  EXPECT_EQ(*call_json(call, false, 0, true).find("ms"), Value(nullptr));  // a restored call has no finish instant
  call.finished_ms = 1'800'000'001'000;
  EXPECT_EQ(*call_json(call, false, 0, true).find("ms"), Value(750));
  call.finished_ms = 1'800'000'000'000;  // the clock stepped back
  EXPECT_EQ(*call_json(call, false, 0, true).find("ms"), Value(0));
}

TEST(Attribute, ValueInAnOpeningTag) {
  struct Case {
    std::string_view tag;
    std::string_view name;
    std::optional<std::string> want;
  } cases[] = {
      {R"(<task-report id="t1" status="done")", "id", "t1"},
      {R"(<task-report id="t1" status="done")", "status", "done"},
      {R"(<task-report id="")", "id", ""},
      {R"(<task-report data-id="t1")", "id", std::nullopt},
      {R"(<task-report id='t1')", "id", std::nullopt},
      {R"(<task-report id="t1)", "id", std::nullopt},
      {"<task-report", "id", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(attribute(c.tag, c.name), c.want) << c.tag << " " << c.name;
}

TEST_F(HistoryTest, TaskReportsAndUpdates) {
  struct Case {
    std::string content;
    std::optional<std::string> report;  // the compact "taskReport" member
    std::optional<std::string> update;  // the compact "taskUpdate" member
  } cases[] = {
      {R"(<task-report id="t3" status="failed">it broke</task-report>)", R"({"id":"t3","status":"failed"})", {}},
      {R"(<task-report id="t3">done</task-report>)", R"({"id":"t3","status":null})", {}},
      {R"(<task-report status="done">no id</task-report>)", {}, {}},
      {R"(<task-report>text with id="t9" after the tag</task-report>)", {}, {}},
      {R"(<task-update id="t4">halfway</task-update>)", {}, R"({"id":"t4"})"},
      {"<task-update", {}, {}},
      {R"(a <task-report id="t3">)", {}, {}},
  };
  for (const Case& c : cases) {
    chat.clear();
    person(c.content);
    const Value turn = page("{}").find("turns")->as_array().at(0);
    const Value* report = turn.find("taskReport");
    const Value* update = turn.find("taskUpdate");
    EXPECT_EQ(report ? std::optional(orvex_json::to_string(*report)) : std::nullopt, c.report) << c.content;
    EXPECT_EQ(update ? std::optional(orvex_json::to_string(*update)) : std::nullopt, c.update) << c.content;
    EXPECT_EQ(*turn.find("text"), Value(c.content));
  }
}

// Older pages come from the attached archive; a call read back from it has no duration.
TEST_F(HistoryTest, ArchivedPages) {
  auto archive = std::make_shared<record::InMemory>();
  for (std::uint64_t i = 0; i < 2600; ++i) {
    Message message = UserMessage{"m" + std::to_string(i)};
    if (i == 10) message = AssistantMessage{"<say>Old.</say>", {}};
    archive->append(record::Said{{}, Stamp::person(Surface::Chat), std::move(message), 0, Uuid::new_v4(), i});
  }
  record::Call old;
  old.at = 10;
  old.name = "task-t2-r1";
  old.input = "wm.old()";
  old.stamp = Stamp::on_call();
  old.id = Uuid::new_v4();
  old.started = (kStartSeconds - 60) * 1000;
  old.finished = record::Finished{false, 0, record::Outcome::value(Value(std::string(3000, 'o'))), std::nullopt};
  archive->append(record::CallFinished{old});
  ASSERT_TRUE(chat.attach_record(archive));
  ASSERT_EQ(chat.window().first_index, 600u);

  const Value older = page(R"({"limit":3,"before":300})");
  EXPECT_EQ(turn_indices(older), (std::vector<std::uint64_t>{297, 298, 299}));
  EXPECT_EQ(*older.find("turns")->as_array().at(0).find("text"), Value("m297"));
  EXPECT_EQ(*older.find("hasEarlier"), Value(true));

  const Value straddling = page(R"({"limit":4,"before":602})");
  EXPECT_EQ(turn_indices(straddling), (std::vector<std::uint64_t>{598, 599, 600, 601}));
  EXPECT_EQ(*straddling.find("turns")->as_array().at(2).find("text"), Value("m600"));

  const Value first = page(R"({"limit":2,"before":11})");
  EXPECT_EQ(turn_indices(first), (std::vector<std::uint64_t>{9, 10}));
  const Value& restored = first.find("turns")->as_array().at(1).find("calls")->as_array().at(0);
  EXPECT_TRUE(orvex_json::to_string(restored).starts_with(
      R"J({"code":"wm.old()","runId":"task-t2-r1","startedAt":1799999940,"ms":null,"index":0,"taskId":"t2","state":"ok",)J"));
  EXPECT_EQ(*restored.find("size"), Value(3002));

  const std::optional<Value> whole = chat.call_at(10, 0);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole->find("result"), Value(std::string(3000, 'o')));
  EXPECT_EQ(page(R"({"all":true})").find("turns")->as_array().size(), 2600u);
}

// Every answer tells of the archive's trouble and of the newest request's context, when there is
// any.
TEST_F(HistoryTest, ArchiveProblemAndContext) {
  person("hello");
  const std::string plain[] = {"{}", R"({"all":true})", fmt::format(R"({{"since":{}}})", chat.revisions().latest)};
  for (const std::string& args : plain) {
    const Value answer = page(args);
    EXPECT_EQ(answer.find("archive"), nullptr) << args;
    EXPECT_EQ(answer.find("context"), nullptr) << args;
  }

  chat.clear();
  ASSERT_FALSE(chat.attach_record(std::make_shared<Troubled>()));
  person("hello");
  chat.record_usage(0, usage::Timing{}, usage::ContextUse{{{"window", 40}}, 52, 8000, 6000});
  const std::string troubled[] = {"{}", R"({"all":true})", fmt::format(R"({{"since":{}}})", chat.revisions().latest)};
  for (const std::string& args : troubled) {
    const Value answer = page(args);
    ASSERT_NE(answer.find("archive"), nullptr) << args;
    EXPECT_EQ(orvex_json::to_string(*answer.find("archive")),
              R"({"state":"unsaved","message":"the memory ledger is full"})");
    ASSERT_NE(answer.find("context"), nullptr) << args;
    EXPECT_EQ(orvex_json::to_string(*answer.find("context")),
              R"({"window":8000,"budget":6000,"used":52,"parts":[{"name":"window","tokens":40}]})");
    const std::vector<std::string> keys = keys_of(answer);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 2, keys.end()), (std::vector<std::string>{"archive", "context"}));
  }
}

}  // namespace
}  // namespace orvex_chat::chat::history
