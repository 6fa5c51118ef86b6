#include "desktop/chat-lanes/quick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat/chat.h"
#include "desktop/chat/interrupt.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/shared/protocol/protocol.h"
#include "desktop/shared/protocol/repl.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace {

namespace quick = orvex_chat_lanes::lanes::quick;
namespace registry = orvex_chat_lanes::lanes::registry;
namespace report = orvex_chat_lanes::lanes::report;
namespace provenance = orvex_desktop_permissions::provenance;
namespace stamp = orvex_chat::chat::stamp;
using orvex_json::Value;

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

// What each run record makes of the report.
struct ReportCase {
  std::string_view label;
  std::string_view record;
  report::Status status;
  std::vector<report::Claim> claims;
  std::vector<std::string> not_done;
};

std::ostream& operator<<(std::ostream& os, const ReportCase& c) { return os << c.label; }

constexpr std::string_view kConfetti = "return await wm.apps.confetti.trigger();";

const ReportCase kReportCases[] = {
    {"ok", R"({"ok":true,"result":{"fired":true}})", report::Status::done,
     {{"Ran return await wm.apps.confetti.trigger();", "r1"}}, {}},
    {"ok_without_a_result", R"({"ok":true})", report::Status::done,
     {{"Ran return await wm.apps.confetti.trigger();", "r1"}}, {}},
    {"failed_with_an_error_text", R"({"ok":false,"error":"Error: confetti is not running"})", report::Status::failed,
     {}, {"return await wm.apps.confetti.trigger(); failed: Error: confetti is not running"}},
    {"failed_without_an_error_text", R"({"ok":false,"error":{"code":"x"}})", report::Status::failed, {},
     {"return await wm.apps.confetti.trigger(); failed: the call failed"}},
    {"ok_not_true", R"({"ok":"yes","result":1})", report::Status::failed, {},
     {"return await wm.apps.confetti.trigger(); failed: the call failed"}},
};

class QuickReportOf : public testing::TestWithParam<ReportCase> {};

TEST_P(QuickReportOf, ReadsTheRunRecord) {
  const ReportCase& c = GetParam();
  const report::Report got = quick::report_of(kConfetti, orvex_testing::json(c.record));
  EXPECT_EQ(got, (report::Report{.status = c.status, .claims = c.claims, .not_done = c.not_done, .question = {}}));
}

INSTANTIATE_TEST_SUITE_P(Records, QuickReportOf, testing::ValuesIn(kReportCases),
                         [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.label); });

constexpr std::uint64_t kStartMs = 1'700'000'000'000;

orvex_clock::WallTime at_ms(std::uint64_t ms) { return orvex_clock::WallTime{} + std::chrono::milliseconds(ms); }

// A quick action's task in a registry of its own on a manual clock, over a real chat and task
// database in a temporary home. Scripts answer with the next scripted outcome (the value the
// script returned, or an error), and the workbench turn records what it was given.
class QuickActionTest : public ::testing::Test {
 protected:
  struct Told {
    std::string text;
    provenance::Origin origin;
    std::string task_id;
  };
  using Outcome = orvex_testing::FakeLanesCore::Result;

  QuickActionTest() {
    orvex_testing::captured_log().take();
    env_->set_registry(&registry_);
    env_->set_run_code([this](const orvex_chat_lanes::core::CodeRun& run) -> orvex_engine::Task<Outcome> {
      Outcome outcome = outcome_;
      if (outcome) {
        outcome = Value(orvex_json::Object{{"runId", Value(run.job_id)}, {"result", *outcome}, {"logs", orvex_json::Array{}}});
      }
      co_return outcome;
    });
    quick::set_workbench_turn([this](std::string text, provenance::Origin origin,
                                     std::shared_ptr<orvex_chat_lanes::core::LanesCore>,
                                     std::string task_id) -> orvex_engine::Task<void> {
      std::lock_guard lock(mu_);
      told_.push_back(Told{std::move(text), std::move(origin), std::move(task_id)});
      co_return;
    });
  }
  ~QuickActionTest() override {
    quick::set_workbench_turn(nullptr);
    engine_.shutdown();
  }

  // A task made for the call as the hand-off makes it, started.
  std::shared_ptr<registry::Task> start(const quick::Call& call) {
    auto task = registry_.create("t1", quick::task_text(call), 0, false, provenance::Origin::host(provenance::Surface::Chat));
    orvex_engine::block_on(engine_, [&]() -> orvex_engine::Task<void> {
      quick::start(env_, task, call);
      co_return;
    }());
    return task;
  }
  // Waits until the action has settled and filed (or told) its report.
  void settled(const std::shared_ptr<registry::Task>& task) {
    ASSERT_TRUE(orvex_testing::eventually([&] { return task->state().is_finished() && (filed() || !told().empty()); }));
  }

  std::vector<Told> told() {
    std::lock_guard lock(mu_);
    return told_;
  }
  // The reports in the chat, with their stamps.
  bool filed() { return !reports().empty(); }
  std::vector<std::pair<std::string, stamp::Stamp>> reports() {
    std::vector<std::pair<std::string, stamp::Stamp>> out;
    for (auto& [message, stamped] : env_->chat().snapshot_stamped()) {
      const auto* user = std::get_if<rurodi_model::model::UserMessage>(&message);
      if (user != nullptr && user->content.starts_with("<task-report")) out.emplace_back(user->content, stamped);
    }
    return out;
  }
  std::vector<std::string> info() {
    std::vector<std::string> out;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target == "orvex_chat_lanes::lanes::quick") out.push_back(line.text);
    }
    return out;
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::TempDir home_{"quick-action"};
  orvex_clock::ManualClock chat_clock_{at_ms(kStartMs)};
  std::shared_ptr<orvex_testing::FakeChatCore> chat_ = orvex_testing::FakeChatCore::make(chat_clock_, home_.path());
  std::shared_ptr<orvex_testing::FakeLanesCore> env_ = orvex_testing::FakeLanesCore::make(chat_);
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>(at_ms(kStartMs));
  registry::Registry registry_{clock_};
  Outcome outcome_ = Value(orvex_json::Object{{"fired", true}});
  std::mutex mu_;
  std::vector<Told> told_;
};

const quick::Call kConfettiCall{"wm.apps.confetti.trigger", orvex_testing::json(R"({"style":"confetti","text":"GG"})")};

TEST_F(QuickActionTest, AConfirmedActionFilesItsReportIntoTheChatWithoutATurn) {
  const auto task = start(kConfettiCall);
  settled(task);

  // What ran is the parsed call's script, as the task's first run.
  const auto runs = env_->code_runs();
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0].source, orvex_desktop_protocol::repl::as_repl_source(kConfettiCall.script()));
  EXPECT_TRUE(runs[0].job_id.starts_with("task-t1-r1-")) << runs[0].job_id;
  EXPECT_EQ(runs[0].job_id.size(), std::string_view("task-t1-r1-").size() + 32);
  const auto steps = task->steps();
  ASSERT_EQ(steps.size(), 1U);
  ASSERT_TRUE(steps[0].run.has_value());
  EXPECT_EQ(steps[0].run->label, "r1");
  EXPECT_EQ(steps[0].run->source, kConfettiCall.script());
  EXPECT_EQ(steps[0].run->run_id, runs[0].job_id);
  EXPECT_EQ(steps[0].request, Value(orvex_json::Object{{"quick", kConfettiCall.script()}}));
  EXPECT_EQ(task->results.get().size(), 1U);

  EXPECT_EQ(task->state(), registry::State::finished(report::Status::done));
  const auto filed = reports();
  ASSERT_EQ(filed.size(), 1U);
  EXPECT_NE(filed[0].first.find("Ran " + kConfettiCall.script()), std::string::npos) << filed[0].first;
  EXPECT_EQ(filed[0].second.actor, stamp::Actor::Subagent);
  ASSERT_TRUE(filed[0].second.origin.has_value());
  ASSERT_FALSE(filed[0].second.origin->lineage.empty());
  EXPECT_EQ(filed[0].second.origin->lineage.back(), (provenance::Hop{provenance::HopKind::FollowUp, "t1", {}}));
  EXPECT_TRUE(told().empty());
  // The filing's log line is its last step, written after the report reached the chat.
  std::vector<std::string> lines;
  const auto has = [&](std::string_view line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(orvex_testing::eventually([&] {
    for (std::string& line : info()) lines.push_back(std::move(line));
    return has("lanes: quick action t1 confirmed; its report filed without a turn");
  }));
  EXPECT_TRUE(has("lanes: quick action t1 ran in 0 ms"));
}

// A report that does not confirm the action goes to a workbench turn, rendered, with the task's
// origin; nothing goes into the chat.
TEST_F(QuickActionTest, AnUnconfirmedActionIsToldToAWorkbenchTurn) {
  struct Case {
    std::string_view label;
    Outcome outcome;
    report::Status status;
    std::string_view said;      // in the told text
    std::string_view not_said;  // never in the told text, nor in the log
  };
  const Case cases[] = {
      {"the call failed", std::unexpected(orvex_wm_types::error::ApiError("internal", "confetti is down; key sk-123")),
       report::Status::failed, "failed: ", "sk-123"},
      {"the call returned nothing to check", Value(), report::Status::partial, "Ran ", "failed"},
  };
  env_->set_redact([](std::string_view text) {
    std::string out(text);
    if (const auto at = out.find("sk-123"); at != std::string::npos) out.replace(at, 6, "[redacted]");
    return out;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    outcome_ = c.outcome;
    {
      std::lock_guard lock(mu_);
      told_.clear();
    }
    const auto task = start(kConfettiCall);
    settled(task);
    EXPECT_EQ(task->state(), registry::State::finished(c.status));
    EXPECT_FALSE(filed());
    const auto heard = told();
    ASSERT_EQ(heard.size(), 1U);
    EXPECT_EQ(heard[0].task_id, "t1");
    EXPECT_EQ(heard[0].origin, task->origin());
    EXPECT_TRUE(heard[0].text.starts_with("<task-report")) << heard[0].text;
    EXPECT_NE(heard[0].text.find(c.said), std::string::npos) << heard[0].text;
    EXPECT_EQ(heard[0].text.find(c.not_said), std::string::npos) << heard[0].text;
    for (const std::string& line : info()) EXPECT_EQ(line.find(c.not_said), std::string::npos) << line;
  }
}

TEST_F(QuickActionTest, ATaskCancelledBeforeItsRunReportsCancelledAndRunsNothing) {
  auto task = registry_.create("t1", quick::task_text(kConfettiCall), 0, false,
                               provenance::Origin::host(provenance::Surface::Chat));
  ASSERT_TRUE(registry_.cancel("t1"));
  orvex_engine::block_on(engine_, [&]() -> orvex_engine::Task<void> {
    quick::start(env_, task, kConfettiCall);
    co_return;
  }());
  settled(task);
  EXPECT_EQ(task->state(), registry::State::finished(report::Status::cancelled));
  EXPECT_TRUE(env_->code_runs().empty());
  const auto heard = told();
  ASSERT_EQ(heard.size(), 1U);
  EXPECT_NE(heard[0].text.find("cancelled before it started"), std::string::npos) << heard[0].text;
}

// A confirmed report waits while the assistant's turn runs, polling every 20 ms, so it never lands
// in the middle of the turn; a turn that keeps running holds it back for 60 s at most.
TEST_F(QuickActionTest, AConfirmedReportWaitsForTheRunningTurn) {
  for (const bool turn_ends : {true, false}) {
    SCOPED_TRACE(turn_ends ? "the turn ends" : "the turn runs on");
    std::optional<orvex_chat::chat::interrupt::Running> turn(env_->interrupt().running());
    const auto task = start(kConfettiCall);
    ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() > 0; }));
    EXPECT_TRUE(task->state().is_finished());
    EXPECT_FALSE(filed());

    std::chrono::milliseconds waited{0};
    if (turn_ends) turn.reset();
    // Each poll moves the clock on once the action sleeps again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!filed() && std::chrono::steady_clock::now() < until) {
      if (clock_->alarms() == 0) {
        std::this_thread::yield();
        continue;
      }
      clock_->advance(std::chrono::milliseconds(20));
      waited += std::chrono::milliseconds(20);
    }
    ASSERT_TRUE(filed());
    if (turn_ends) {
      EXPECT_EQ(waited, std::chrono::milliseconds(20));
    } else {
      EXPECT_EQ(waited, std::chrono::seconds(60));
      EXPECT_TRUE(env_->interrupt().is_running());
    }
    turn.reset();
    env_->chat().clear();
  }
}

}  // namespace
