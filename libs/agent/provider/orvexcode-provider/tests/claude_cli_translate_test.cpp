#include "libs/agent/provider/orvexcode-provider/claude_cli_translate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/tests/claude_cli_items.h"
#include "libs/testing/captured_log.h"

namespace orvexcode_provider::claude_cli {
namespace {

namespace item = orvexcode_message::stream::stream_chunk;
using claude_cli_testing::shown;
using Lines = std::vector<std::string>;
using Items = std::vector<std::string>;

std::string start_text(int index) {
  return R"({"type":"stream_event","event":{"type":"content_block_start","index":)" + std::to_string(index) +
         R"(,"content_block":{"type":"text","text":""}}})";
}
std::string delta(int index, std::string_view text) {
  return R"({"type":"stream_event","event":{"type":"content_block_delta","index":)" + std::to_string(index) +
         R"(,"delta":{"type":"text_delta","text":")" + std::string(text) + R"("}}})";
}
std::string start_tool(int index, std::string_view id, std::string_view name) {
  return R"({"type":"stream_event","event":{"type":"content_block_start","index":)" + std::to_string(index) +
         R"(,"content_block":{"type":"tool_use","id":")" + std::string(id) + R"(","name":")" + std::string(name) +
         R"(","input":{}}}})";
}
std::string tool_piece(int index, std::string_view json) {
  return R"({"type":"stream_event","event":{"type":"content_block_delta","index":)" + std::to_string(index) +
         R"(,"delta":{"type":"input_json_delta","partial_json":")" + std::string(json) + R"("}}})";
}
std::string stop(int index) {
  return R"({"type":"stream_event","event":{"type":"content_block_stop","index":)" + std::to_string(index) + "}}";
}
// An assistant line whose content is the given blocks (JSON texts).
std::string assistant(std::string_view blocks, std::string_view extra = "") {
  return R"({"type":"assistant","message":{"content":[)" + std::string(blocks) + "]" + std::string(extra) + "}}";
}
std::string text_block(std::string_view text) { return R"({"type":"text","text":")" + std::string(text) + R"("})"; }
constexpr std::string_view kResult = R"({"type":"result","result":"done","usage":{"input_tokens":3,"output_tokens":4}})";
constexpr std::string_view kFinish = "finish end_turn usage in 3 out 4 cached 0 reasoning 0 reported --r";

struct Translated {
  Items items;
  Translator::Step last = Translator::Step::more;
  std::optional<std::string> session;
};

Translated translate(const Lines& lines, const UsageHolder& usage = std::make_shared<Locked<AccumulatedUsage>>()) {
  Translator translator(usage);
  std::vector<StreamItem> out;
  Translated run;
  for (const std::string& line : lines) {
    run.last = translator.line(line, out);
    if (run.last != Translator::Step::more) break;
  }
  for (const StreamItem& got : out) {
    std::string text = shown(got);
    // The session block is checked where it matters.
    if (const std::size_t at = text.find(" session "); at != std::string::npos) text.resize(at);
    run.items.push_back(text);
  }
  run.session = translator.captured_session_id();
  return run;
}

TEST(ClaudeCliTranslate, LinesBecomeItemsWithoutDuplicates) {
  const struct {
    const char* name;
    Lines lines;
    Items expected;
  } cases[] = {
      {"streamed pieces, then the whole message at the same index",
       {start_text(0), delta(0, "Hel"), delta(0, "lo"), stop(0), assistant(text_block("Hello"))},
       {"text start", "text Hel", "text lo"}},
      {"two whole blocks without stream events",
       {assistant(text_block("A") + "," + text_block("B"))},
       {"text start", "text A", "text B"}},
      {"a longer block at another index adds only what was not streamed",
       {delta(0, "Hello"), assistant(R"({"type":"thinking"},)" + text_block("Hello world"))},
       {"text start", "text Hello", "text  world"}},
      {"a block the streamed text ends with adds nothing",
       {delta(0, "Hello"), assistant(R"({"type":"thinking"},)" + text_block("lo"))},
       {"text start", "text Hello"}},
      {"a different block is added whole",
       {delta(0, "Hello"), assistant(R"({"type":"thinking"},)" + text_block("Hi"))},
       {"text start", "text Hello", "text Hi"}},
      {"text, then a tool use, in one assistant line",
       {assistant(text_block("Let me look.") + R"(,{"type":"tool_use","id":"t1","name":"Read","input":{"path":"a b", "n": 1}})")},
       {"text start", "text Let me look.", "text end", R"(observed [t1] Read {"path":"a b","n":1})"}},
      {"a streamed tool block joins its pieces and is not repeated by the assistant line",
       {start_text(0), delta(0, "Hi"), start_tool(1, "t2", "Bash"), tool_piece(1, "{\\\"cmd\\\":"),
        tool_piece(1, "\\\"ls\\\"}"), stop(1),
        assistant(text_block("Hi") + R"(,{"type":"tool_use","id":"t2","name":"Bash","input":{"cmd":"ls"}})")},
       {"text start", "text Hi", "text end", R"(observed [t2] Bash {"cmd":"ls"})"}},
      {"a tool block stopped without pieces has the input {}",
       {start_tool(3, "t3", "Glob"), stop(3)},
       {"observed [t3] Glob {}"}},
      {"a stop without a tool block neither reports nor closes the text",
       {delta(0, "a"), stop(0), stop(5)},
       {"text start", "text a"}},
      {"a delta for a tool block never opened does nothing",
       {tool_piece(2, "{}"), stop(2)},
       {}},
      {"a user line reports its first tool result only",
       {R"({"type":"user","message":{"content":[{"tool_use_id":"t1","content":"one"},{"tool_use_id":"t9","content":"two"}]}})",
        R"({"type":"user","message":{"content":[]}})"},
       {"result [t1] ok one"}},
      {"the command output of the line wins over the element's content",
       {delta(0, "open"),
        R"({"type":"user","message":{"content":[{"tool_use_id":"t1","content":"x","is_error":true}]},"tool_use_result":{"stdout":"real"}})"},
       {"text start", "text open", "result [t1] failed real"}},
      {"plain text, blank lines and message-level events make nothing",
       {"Loading...", "", "   ", R"({"type":"stream_event","event":{"type":"message_start"}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}}})",
        R"({"type":"system","session_id":"s"})"},
       {}},
      {"a result without streamed text hands out its answer",
       {std::string(kResult)},
       {"text start", "text done", "text end", std::string(kFinish)}},
      {"a result after streamed text closes it without repeating the answer",
       {delta(0, "other"), std::string(kResult)},
       {"text start", "text other", "text end", std::string(kFinish)}},
      {"an error result closes the text and ends with the program's message",
       {delta(0, "partial"), R"({"type":"result","result":"rate limited","is_error":true,"session_id":"s"})"},
       {"text start", "text partial", "text end", "error Provider error: rate limited"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate(c.lines).items, c.expected) << c.name;
  }
}

TEST(ClaudeCliTranslate, TheFirstSessionIdOfARunWins) {
  const Translated run = translate({R"({"type":"system","session_id":"first"})",
                             assistant(text_block("a"), R"(},"session_id":"second","x":{)"),
                             R"({"type":"result","result":"","session_id":"third"})"});
  EXPECT_EQ(run.session, "first");
  EXPECT_EQ(run.last, Translator::Step::done);
  EXPECT_EQ(translate({R"({"type":"user","message":{"content":[]},"session_id":"ignored"})"}).session, std::nullopt);
}

TEST(ClaudeCliTranslate, AnErrorResultCountsNoUsage) {
  auto usage = std::make_shared<Locked<AccumulatedUsage>>();
  const Translated run = translate({R"({"type":"result","result":"E","is_error":true,"usage":{"input_tokens":5}})"}, usage);
  EXPECT_EQ(run.items, Items{"error Provider error: E"});
  EXPECT_EQ(run.last, Translator::Step::failed);
  EXPECT_EQ(usage->get(), AccumulatedUsage{});
}

TEST(ClaudeCliTranslate, TheResultFallsBackOnTheLatestAssistantUsage) {
  auto& log = orvex_testing::captured_log();
  (void)log.take();
  auto usage = std::make_shared<Locked<AccumulatedUsage>>();
  Translator translator(usage);
  std::vector<StreamItem> out;
  translator.line(assistant(text_block("x"),
                            R"(,"usage":{"input_tokens":10,"output_tokens":5,"cache_creation_input_tokens":100,"cache_read_input_tokens":1000})"),
                  out);
  ASSERT_EQ(translator.line(R"({"type":"result","result":"x","total_cost_usd":0.25})", out), Translator::Step::done);
  EXPECT_EQ(shown(out.back()),
            "finish end_turn usage in 110 out 5 cached 0 reasoning 0 reported --r session 110 5 1000 0 0 0.25 1110 5 1000");
  EXPECT_EQ(usage->get(), (AccumulatedUsage{110, 5, 0.25, 1}));
  bool warned = false;
  for (const auto& line : log.take()) {
    warned = warned || (line.level == orvex_log::Level::warn &&
                        line.text.starts_with("No usage in Result message - using values from Assistant message"));
  }
  EXPECT_TRUE(warned);
}

TEST(ClaudeCliTranslate, UsageAccumulatesOverTheSession) {
  auto usage = std::make_shared<Locked<AccumulatedUsage>>();
  const auto turn = [&](std::string_view result) {
    Translator translator(usage);
    std::vector<StreamItem> out;
    translator.line(result, out);
    return shown(out.back());
  };
  turn(R"({"type":"result","result":"a","usage":{"input_tokens":100,"output_tokens":20},"total_cost_usd":0.10})");
  EXPECT_EQ(turn(R"({"type":"result","result":"b","usage":{"input_tokens":100,"output_tokens":20},"total_cost_usd":0.30})"),
            "finish end_turn usage in 100 out 20 cached 0 reasoning 0 reported --r session 200 40 0 0 0 0.3 100 20 0");
  // No cost leaves the cost; usage without output keeps the assistant line's output figure.
  {
    Translator translator(usage);
    std::vector<StreamItem> out;
    translator.line(assistant(text_block("c"), R"(,"usage":{"output_tokens":7})"), out);
    translator.line(R"({"type":"result","result":"c","usage":{"input_tokens":1}})", out);
    EXPECT_EQ(translator.figures().output, 7U);
  }
  EXPECT_EQ(usage->get(), (AccumulatedUsage{201, 47, 0.30, 3}));
}

// The raw result line is logged once it is known to be one: a result that decodes, and a line
// that does not decode but names the result type; no other line.
TEST(ClaudeCliTranslate, OnlyTheResultLineIsLoggedRaw) {
  struct Case {
    std::string line;
    bool logged;
  };
  const std::vector<Case> cases = {
      {std::string(kResult), true},
      {R"({"type":"result","result":"cut off)", true},
      {delta(0, "hi"), false},
      {assistant(R"({"type":"tool_use","id":"t1","name":"run","input":{"type":"result"}})"), false},
      {"not json at all", false},
  };
  auto& log = orvex_testing::captured_log();
  for (const Case& c : cases) {
    (void)log.take();
    Translator translator(std::make_shared<Locked<AccumulatedUsage>>());
    std::vector<StreamItem> out;
    translator.line(c.line, out);
    int raw = 0;
    for (const auto& kept : log.take()) {
      if (kept.text.starts_with("Received result message (raw) line_preview=" + c.line.substr(0, 20))) ++raw;
    }
    EXPECT_EQ(raw, c.logged ? 1 : 0) << c.line;
  }
}

TEST(ClaudeCliTranslate, CountsBeyond32BitsAreCutInTheFinishItemOnly) {
  auto usage = std::make_shared<Locked<AccumulatedUsage>>();
  Translator translator(usage);
  std::vector<StreamItem> out;
  translator.line(R"({"type":"result","result":"","usage":{"input_tokens":4294967297,"output_tokens":4294967298}})", out);
  ASSERT_EQ(out.size(), 1U);
  const auto& finish = std::get<item::Finish>(*out.back());
  EXPECT_EQ(finish.usage.input_tokens, 1U);
  EXPECT_EQ(finish.usage.output_tokens, 2U);
  EXPECT_EQ(usage->get().accumulated_input, 4294967297ULL);
}

}  // namespace
}  // namespace orvexcode_provider::claude_cli
