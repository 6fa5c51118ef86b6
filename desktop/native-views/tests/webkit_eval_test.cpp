#include "desktop/native-views/webkit_eval.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/programs.h"

namespace {

namespace we = orvex_native_views::webkit_eval;
using orvex_wm_types::error::ApiError;

// The expected outcome of reading an answer: a JSON value's text, or an error's code and message.
struct Outcome {
  std::optional<std::string> value;
  std::string code;
  std::string message;
};

Outcome outcome_of(const orvex_wm_types::error::Result<orvex_json::Value>& result) {
  if (result) return {orvex_json::to_string(*result), "", ""};
  return {std::nullopt, result.error().code, result.error().message};
}

void expect_outcome(const Outcome& got, const Outcome& want, const std::string& what) {
  EXPECT_EQ(got.value, want.value) << what;
  EXPECT_EQ(got.code, want.code) << what;
  EXPECT_EQ(got.message, want.message) << what;
}

TEST(WebkitEval, ParseReadsTheEnvelopesAnswer) {
  struct Case {
    const char* answer;
    Outcome want;
  };
  const Case cases[] = {
      {R"({"ok":true,"value":2})", {"2", "", ""}},
      {R"({"ok":true,"value":{"a":[1,"x"]}})", {R"({"a":[1,"x"]})", "", ""}},
      {R"({"ok":true})", {"null", "", ""}},
      {R"({"ok":true,"value":null})", {"null", "", ""}},
      {R"({"ok":false,"error":"Error: x"})", {std::nullopt, "script_error", "Error: x"}},
      {R"({"ok":false,"error":7})", {std::nullopt, "script_error", "unknown page error"}},
      {R"({"ok":false})", {std::nullopt, "script_error", "unknown page error"}},
      {R"({"ok":"true","value":1})", {std::nullopt, "browser_error", "malformed eval result"}},
      {R"({"value":1})", {std::nullopt, "browser_error", "malformed eval result"}},
      {R"([true])", {std::nullopt, "browser_error", "malformed eval result"}},
      {R"("ok")", {std::nullopt, "browser_error", "malformed eval result"}},
  };
  for (const Case& c : cases) expect_outcome(outcome_of(we::parse(c.answer)), c.want, c.answer);
}

TEST(WebkitEval, AnAnswerThatIsNotJsonSaysWhatTheReaderFound) {
  for (const char* text : {"", "{\"ok\":", "undefined"}) {
    auto read = orvex_json::read(text);
    ASSERT_FALSE(read) << text;
    expect_outcome(outcome_of(we::parse(text)),
                   {std::nullopt, "browser_error", "eval returned non-JSON: " + read.error().to_string()}, text);
  }
}

TEST(WebkitEval, TheEnvelopeWrapsTheReplFormOfTheScript) {
  EXPECT_EQ(we::evaluation_text("1 + 1"),
            "JSON.stringify((() => { try { const v = (function() { return (1 + 1); })(); return { ok: true, value: v "
            "=== undefined ? null : v }; } catch (e) { return { ok: false, error: String(e) }; } })())");
  EXPECT_EQ(we::timed_out(), ApiError("timeout", "browser eval timed out"));
}

// Runs each evaluation text as a page would (a script whose completion value is the answer) and
// reads the answer as the layer does; a script that throws outside the envelope gives no answer.
TEST(WebkitEval, ScriptsRunInARealEngineAnswerAsTheLayerReadsThem) {
  ASSERT_TRUE(orvex_testing::find_program("node")) << "node was not found on PATH (scripts/install-deps installs it)";
  struct Case {
    const char* script;
    std::optional<Outcome> want;  // none: no answer
  };
  const std::vector<Case> cases = {
      {"1 + 1", Outcome{"2", "", ""}},
      {"undefined", Outcome{"null", "", ""}},
      {"", Outcome{"null", "", ""}},
      {"const a = [1, 2];\na.map(x => x * 2)", Outcome{"[2,4]", "", ""}},
      {"'a' + \"b\";", Outcome{R"("ab")", "", ""}},
      {"({ k: 'v' })", Outcome{R"({"k":"v"})", "", ""}},
      {"throw new Error('x')", Outcome{std::nullopt, "script_error", "Error: x"}},
      {"throw null", Outcome{std::nullopt, "script_error", "null"}},
      {"() => 1", Outcome{"null", "", ""}},
      {"1 +", std::nullopt},
      {"const o = {}; o.self = o; o", std::nullopt},
  };
  orvex_json::Array texts;
  for (const Case& c : cases) texts.emplace_back(we::evaluation_text(c.script));
  const std::string runner = R"(
const vm = require('vm');
const texts = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));
for (const text of texts) {
  try {
    const answer = vm.runInNewContext(text);
    console.log(typeof answer === 'string' ? JSON.stringify(answer) : 'NO ANSWER');
  } catch (e) {
    console.log('NO ANSWER');
  }
}
)";
  auto lines = orvex_testing::script_lines("node -e", runner, orvex_json::to_string(orvex_json::Value(texts)));
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& line = (*lines)[i];
    if (!cases[i].want) {
      EXPECT_EQ(line, "NO ANSWER") << cases[i].script;
      continue;
    }
    auto answer = orvex_json::read(line);
    ASSERT_TRUE(answer && answer->is_string()) << cases[i].script << ": " << line;
    expect_outcome(outcome_of(we::parse(answer->as_string())), *cases[i].want, cases[i].script);
  }
}

}  // namespace
