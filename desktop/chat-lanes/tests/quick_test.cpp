#include "desktop/chat-lanes/quick.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/shared/protocol/protocol.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace {

namespace quick = orvex_chat_lanes::lanes::quick;

// A run text and the script of the quick action it holds, or nothing when it holds none.
struct ParseCase {
  std::string_view label;
  std::string run;
  std::optional<std::string> script;
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.label; }

// The play call padded with a long query so that the whole run text is `size` bytes.
std::string play_of_size(std::size_t size) {
  const std::string head = R"(wm.apps["epidemic-sound"].play({ q: ")";
  const std::string tail = R"(" }))";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

std::string play_script_of_size(std::size_t size) {
  const std::size_t query = size - std::string_view(R"(wm.apps["epidemic-sound"].play({ q: "" }))").size();
  return R"(return await wm.apps["epidemic-sound"].play({"q":")" + std::string(query, 'a') + R"("});)";
}

// The run text followed by spaces up to `size` bytes.
std::string padded(std::string run, std::size_t size) { return run + std::string(size - run.size(), ' '); }

const ParseCase kParseCases[] = {
    // Quotes around the package id, semicolons and white space at the ends.
    {"single_quoted_package_and_semicolon", "wm.apps['epidemic-sound'].pause();",
     R"(return await wm.apps["epidemic-sound"].pause();)"},
    {"semicolons_and_white_space", " \n wm.apps[\"epidemic-sound\"].pause() ;;;\t\n",
     R"(return await wm.apps["epidemic-sound"].pause();)"},
    {"unicode_white_space_at_ends", "\u00a0wm.apps[\"epidemic-sound\"].prev()\u3000",
     R"(return await wm.apps["epidemic-sound"].prev();)"},
    // return and await in front.
    {"return_await", R"(return await wm.apps["epidemic-sound"].next())",
     R"(return await wm.apps["epidemic-sound"].next();)"},
    {"await_alone", "await wm.apps['epidemic-sound'].resume();", R"(return await wm.apps["epidemic-sound"].resume();)"},
    {"return_await_other_white_space", "return\n\tawait  wm.apps.confetti.trigger()",
     "return await wm.apps.confetti.trigger();"},
    {"return_glued_to_await", R"(returnawait wm.apps["epidemic-sound"].next())", std::nullopt},
    {"await_before_return", R"(await return wm.apps["epidemic-sound"].next())", std::nullopt},
    // Argument kinds.
    {"none_refuses_an_object", R"(wm.apps["epidemic-sound"].pause({}))", std::nullopt},
    {"none_refuses_a_number", R"(wm.apps["epidemic-sound"].pause(1))", std::nullopt},
    {"object_without_arguments", R"(wm.apps["epidemic-sound"].play(  ))", R"(return await wm.apps["epidemic-sound"].play();)"},
    {"object_refuses_a_string", R"(wm.apps["epidemic-sound"].play("jazz"))", std::nullopt},
    {"object_refuses_an_array", R"(wm.apps["epidemic-sound"].play([1]))", std::nullopt},
    {"object_already_json", R"(wm.apps["epidemic-sound"].play({"playlist":"Focus"}))",
     R"(return await wm.apps["epidemic-sound"].play({"playlist":"Focus"});)"},
    {"object_number_and_bool_values", R"(wm.apps["epidemic-sound"].volume({ level: 40, quiet: false }))",
     R"(return await wm.apps["epidemic-sound"].volume({"level":40,"quiet":false});)"},
    {"text_refuses_empty_parentheses", "wm.window.focus()", std::nullopt},
    {"text_with_a_string", R"(wm.window.focus("p13"))", R"(return await wm.window.focus("p13");)"},
    {"text_with_a_single_quoted_string", "wm.window.focus('p13')", R"(return await wm.window.focus("p13");)"},
    {"text_refuses_an_object", R"(wm.window.focus({ id: "p13" }))", std::nullopt},
    {"text_refuses_a_number", "wm.window.focus(13)", std::nullopt},
    // Key rewrite.
    {"bare_key_and_single_quoted_value", "wm.apps['epidemic-sound'].play({ playlist: 'Lo-fi beats' })",
     R"(return await wm.apps["epidemic-sound"].play({"playlist":"Lo-fi beats"});)"},
    {"comma_inside_a_string_is_no_key", "wm.apps.confetti.trigger({ style: 'confetti', text: 'Well done, team' })",
     R"(return await wm.apps.confetti.trigger({"style":"confetti","text":"Well done, team"});)"},
    {"double_quote_inside_single_quotes", R"(wm.apps["epidemic-sound"].play({ q: 'say "hi"' }))",
     R"(return await wm.apps["epidemic-sound"].play({"q":"say \"hi\""});)"},
    {"arguments_not_json_after_rewrite", R"(wm.apps["epidemic-sound"].play({ q: mood }))", std::nullopt},
    {"expression_as_argument", R"(wm.apps.restream.celebrate({ kind: "a" + "b" }))", std::nullopt},
    // The shape of the call.
    {"name_without_parentheses", R"(wm.apps["epidemic-sound"].pause)", std::nullopt},
    {"text_after_closing_parenthesis", R"(wm.apps["epidemic-sound"].pause() && x)", std::nullopt},
    {"second_statement_after_the_call", R"(wm.apps["epidemic-sound"].pause(); wm.apps["epidemic-sound"].next())",
     std::nullopt},
    {"open_parenthesis_only", R"(wm.apps["epidemic-sound"].pause()", std::nullopt},
    {"name_not_in_the_table", R"(wm.apps["epidemic-sound"].stop())", std::nullopt},
    {"table_name_with_more_letters", "wm.apps.confetti.triggerAll()", std::nullopt},
    {"empty_run", " ;; ", std::nullopt},
    // A string argument that closes its quote stays one argument in the script.
    {"quote_in_string_argument_stays_inside", R"(wm.window.focus("p13\"); wm.fs.remove(\"x"))",
     R"(return await wm.window.focus("p13\"); wm.fs.remove(\"x");)"},
    // Length of the run text.
    {"exactly_400_bytes", play_of_size(400), play_script_of_size(400)},
    {"401_bytes", play_of_size(401), std::nullopt},
    {"400_bytes_of_which_white_space", padded(R"(wm.apps["epidemic-sound"].pause())", 400),
     R"(return await wm.apps["epidemic-sound"].pause();)"},
    {"401_bytes_of_which_white_space", padded(R"(wm.apps["epidemic-sound"].pause())", 401), std::nullopt},
};

class QuickParse : public testing::TestWithParam<ParseCase> {};

TEST_P(QuickParse, GivesTheScriptOfTheTableCall) {
  const ParseCase& c = GetParam();
  const auto call = quick::parse(c.run);
  if (!c.script) {
    EXPECT_FALSE(call.has_value()) << call->script();
    return;
  }
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->script(), *c.script);
}

INSTANTIATE_TEST_SUITE_P(Runs, QuickParse, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.label); });

TEST(QuickParse, GivesTheTableNameAndTheArgumentsAsAValue) {
  const auto call = quick::parse("return await wm.apps['epidemic-sound'].shuffle({ on: true });");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(*call, (quick::Call{R"(wm.apps["epidemic-sound"].shuffle)", orvex_testing::json(R"({"on":true})")}));
}

TEST(QuickParse, EveryEntryWithEmptyParenthesesAsItsKindAllows) {
  for (const quick::Entry& entry : quick::table()) {
    SCOPED_TRACE(entry.name);
    const auto call = quick::parse(std::string(entry.name) + "()");
    if (entry.args == quick::Args::text) {
      EXPECT_FALSE(call.has_value());
    } else {
      ASSERT_TRUE(call.has_value());
      EXPECT_EQ(call->name, entry.name);
      EXPECT_FALSE(call->args.has_value());
    }
  }
}

// What the rules show the model as its example is a quick action once the reply is read.
TEST(QuickParse, RecognisesTheRulesExampleInAReply) {
  const std::string rules = quick::rules();
  const std::size_t start = rules.find("`<say");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = rules.find('`', start + 1);
  const auto reply = orvex_desktop_protocol::protocol::parse(rules.substr(start + 1, end - start - 1));
  const auto runs = reply.to_run();
  ASSERT_EQ(runs.size(), 1U);
  const auto call = quick::parse(runs[0]);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->script(), R"(return await wm.apps["epidemic-sound"].pause();)");
}

struct ArgsCase {
  std::string_view label;
  std::string_view text;
  std::optional<std::string_view> json;  // the compact JSON of the value, or nothing
};

std::ostream& operator<<(std::ostream& os, const ArgsCase& c) { return os << c.label; }

const ArgsCase kArgsCases[] = {
    {"json_as_is", R"({"b": [1, 2.50], "a": null})", R"({"b":[1,2.50],"a":null})"},
    {"keys_after_brace_and_comma", "{a: 1, b_2: 'x', _c: true}", R"({"a":1,"b_2":"x","_c":true})"},
    {"nested_keys", "{a: {b: [1, {c: 2}]}}", R"({"a":{"b":[1,{"c":2}]}})"},
    {"key_after_line_break", "{\n  level:\n 5\n}", R"({"level":5})"},
    {"single_quoted_key_and_apostrophe_in_double_quotes", R"({ 'a': "it's" })", R"({"a":"it's"})"},
    {"single_quoted_text", "'p13'", R"("p13")"},
    {"escape_copied_with_its_character", R"({ q: 'tab\tend' })", R"({"q":"tab\tend"})"},
    {"escaped_backslash_before_closing_quote", R"({ q: 'a\\' })", R"({"q":"a\\"})"},
    {"value_identifier_is_not_quoted", "{ q: jazz }", std::nullopt},
    {"identifier_in_an_array_is_no_key", "[jazz]", std::nullopt},
    {"unclosed_object", "{ a: 1", std::nullopt},
    {"unclosed_string", "{ a: 'x }", std::nullopt},
    {"empty", "", std::nullopt},
};

class QuickJsonArgs : public testing::TestWithParam<ArgsCase> {};

TEST_P(QuickJsonArgs, ReadsJsonOrTheRewrite) {
  const ArgsCase& c = GetParam();
  const auto value = quick::json_args(c.text);
  if (!c.json) {
    EXPECT_FALSE(value.has_value()) << orvex_json::to_string(*value);
    return;
  }
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(orvex_json::to_string(*value), *c.json);
}

INSTANTIATE_TEST_SUITE_P(Texts, QuickJsonArgs, testing::ValuesIn(kArgsCases),
                         [](const testing::TestParamInfo<ArgsCase>& info) { return std::string(info.param.label); });

TEST(QuickCall, TaskTextNamesTheScript) {
  const quick::Call call{"wm.window.focus", orvex_json::Value("p2")};
  EXPECT_EQ(quick::task_text(call), R"(Quick action: return await wm.window.focus("p2");)");
  EXPECT_EQ(quick::task_text({"wm.apps.confetti.trigger", std::nullopt}),
            "Quick action: return await wm.apps.confetti.trigger();");
}

TEST(QuickRules, MatchTheGoldenText) {
  const std::filesystem::path golden =
      std::filesystem::path(ORVEX_SOURCE_DIR) / "desktop/chat-lanes/tests/golden/quick_rules.md";
  EXPECT_EQ(quick::rules() + "\n", orvex_testing::read_file(golden));
}

}  // namespace
