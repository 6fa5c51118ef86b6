// The model call of a task step against a real chat-completions server on 127.0.0.1: the task
// lane's provider streams into the task's step stream, the call waits on a manual clock, and the
// script of an early `<run>` goes through the environment.
#include "desktop/chat-lanes/subagent_model.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/chat-lanes/model_failure.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/provider/orvexcode_provider.h"
#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/scripted_server.h"

namespace orvex_chat_lanes::lanes::subagent {
namespace {

namespace rm = rurodi_model::model;
namespace provenance = orvex_desktop_permissions::provenance;
using model_failure::Kind;
using orvex_testing::Gate;
using orvex_testing::Step;
using namespace std::chrono_literals;

constexpr std::uint64_t kStartMs = 1'700'000'000'000;

std::string chunk(std::string_view content, std::string_view finish = "null") {
  return orvex_testing::sse_event(
      fmt::format(R"({{"choices":[{{"index":0,"delta":{{"content":{}}},"finish_reason":{}}}]}})",
                  orvex_json::to_string(orvex_json::Value(content)), finish));
}

// A reply whose status and headers go out at once and whose body waits for the gate.
orvex_testing::Reply stalled(int status, const Gate& gate, std::string body) {
  return orvex_testing::Reply{.status = status,
                              .reason = "",
                              .headers = {{"Content-Type", "application/json"}},
                              .steps = {Step::wait(gate), Step::write(std::move(body))},
                              .framing = orvex_testing::Reply::Framing::chunked};
}

class SubagentModelTest : public ::testing::Test {
 protected:
  SubagentModelTest() {
    orvex_testing::captured_log().take();
    task_ = registry_.create("t1", "Sum the numbers.", 0, false, provenance::Origin::host(provenance::Surface::Chat));
    auto cells = std::make_shared<ModelCells>();
    core::ModelRequest request = model_request(stream_, cells);
    auto made = orvex_provider::orvexcode::OrvexcodeProvider::create("custom", "task-model", std::nullopt,
                                                                      server_.url("/v1"), request.sink, {});
    EXPECT_TRUE(made.has_value()) << made.error();
    if (!made) return;
    // The provider's own retries and deadlines stay out of the way: they run on a clock that
    // never moves, so what is timed here is the step's own call.
    orvex_provider::retry::RetryPolicy once;
    once.max_attempts = 1;
    (*made)->set_retry_policy(once);
    (*made)->set_clock(provider_clock_);
    (*made)->set_lane("task");
    (*made)->set_observer(request.observer);
    model_ = TaskModel{.provider = *made, .stream = stream_, .cells = cells};
  }
  ~SubagentModelTest() override { engine_.shutdown(); }

  orvex_engine::JoinHandle<Outcome> start() {
    std::vector<rm::Message> messages{rm::UserMessage{"Add 1 and 2."}};
    return orvex_engine::spawn(engine_, ask(env_, task_, model_, "You are task t1.", std::move(messages)));
  }

  // Waits until `count` alarms are set on the task's clock.
  void alarms(std::size_t count) {
    ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() == count; }))
        << "alarms " << clock_->alarms() << ", wanted " << count;
  }

  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.level == orvex_log::Level::warn && line.target == kModelLogTarget) out.push_back(line.text);
    }
    return out;
  }

  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_clock::ManualClock> clock_ =
      std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{} + std::chrono::milliseconds(kStartMs));
  orvex_clock::ManualClock provider_clock_;
  orvex_testing::ScriptedServer server_;
  std::shared_ptr<orvex_testing::FakeLanesCore> env_ = orvex_testing::FakeLanesCore::make(*clock_);
  registry::Registry registry_{clock_};
  std::shared_ptr<registry::Task> task_;
  std::shared_ptr<step_stream::StepStream> stream_ = step_stream::StepStream::make(clock_, engine_);
  TaskModel model_;
};

TEST_F(SubagentModelTest, APlainReplyIsAnsweredWithItsTextTokensAndTheRequestKeptWithoutItsSystem) {
  server_.reply(orvex_testing::sse_reply(
      {chunk("<progress>adding</progress>"), chunk("<report>{\"status\":\"done\"}</report>", R"("stop")"),
       orvex_testing::sse_event(R"({"choices":[],"usage":{"prompt_tokens":321,"completion_tokens":12}})"),
       orvex_testing::sse_done()}));
  const Outcome got = start().get();
  const auto* reply = std::get_if<Reply>(&got);
  ASSERT_NE(reply, nullptr) << got.index();
  EXPECT_EQ(reply->text, "<progress>adding</progress><report>{\"status\":\"done\"}</report>");
  EXPECT_EQ(reply->first_output_ms, 0u);
  EXPECT_EQ(reply->input_tokens, 321u);
  EXPECT_EQ(reply->output_tokens, 12u);
  EXPECT_EQ(reply->early, std::nullopt);
  EXPECT_EQ(task_->model_call_since_ms.get(), std::nullopt);
  EXPECT_EQ(server_.requests().size(), 1u);

  const std::optional<orvex_json::Value> request = model_.cells->last_request.get();
  ASSERT_TRUE(request.has_value());
  ASSERT_TRUE(request->is_object());
  EXPECT_FALSE(request->as_object().contains("system")) << orvex_json::to_string(*request);
  EXPECT_FALSE(request->as_object().empty());
  EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// The first run block closes while the model goes on: its script starts before the rest comes,
// and a stream that then breaks keeps both the text so far and the run's record.
TEST_F(SubagentModelTest, AnEarlyRunStartsBeforeTheReplyEndsAndSurvivesALaterStreamError) {
  task_->results.set({orvex_json::Value(orvex_json::Object{{"ok", true}})});  // r1 ran in an earlier step
  Gate gate;
  orvex_testing::Reply reply = orvex_testing::sse_reply({chunk("<run>return 1 + 2</run>")});
  reply.steps.push_back(Step::wait(gate));
  reply.steps.push_back(Step::reset());
  server_.reply(std::move(reply));

  env_->set_run_code([](const core::CodeRun& run) -> orvex_engine::Task<orvex_testing::FakeLanesCore::Result> {
    co_return orvex_json::Value(orvex_json::Object{
        {"runId", orvex_json::Value(run.job_id)}, {"result", orvex_json::Value(3)}, {"logs", orvex_json::Array{}}});
  });

  auto call = start();
  ASSERT_TRUE(gate.wait_reached());
  ASSERT_TRUE(orvex_testing::eventually([&] { return env_->code_runs().size() == 1; }));
  const core::CodeRun ran = env_->code_runs()[0];
  EXPECT_EQ(ran.source, "return 1 + 2");
  EXPECT_TRUE(ran.job_id.starts_with("task-t1-r2-")) << ran.job_id;
  EXPECT_TRUE(task_->model_call_since_ms.get().has_value());  // the model is still being asked
  gate.open();

  const Outcome got = call.get();
  const auto* answered = std::get_if<Reply>(&got);
  ASSERT_NE(answered, nullptr) << got.index();
  EXPECT_EQ(answered->text, "<run>return 1 + 2</run>");
  ASSERT_TRUE(answered->early.has_value());
  EXPECT_EQ(answered->early->run, 2u);
  EXPECT_EQ(answered->early->job_id, ran.job_id);
  EXPECT_EQ(answered->early->job_id.size(), std::string_view("task-t1-r2-").size() + 32);
  EXPECT_EQ(answered->early->started_ms, kStartMs);
  const orvex_json::Value* result = answered->early->result.find("result");
  ASSERT_NE(result, nullptr) << orvex_json::to_string(answered->early->result);
  EXPECT_EQ(orvex_json::to_string(*result), "3");
  EXPECT_EQ(task_->model_call_since_ms.get(), std::nullopt);
  EXPECT_EQ(warnings(), std::vector<std::string>{});  // the broken rest is dropped quietly
}

// Three rate limits in a row: tried again after 2 s and after 4 s on the task's clock, then the
// task stops with the described failure.
TEST_F(SubagentModelTest, ThreeRateLimitsWaitTwoAndFourSecondsThenStopTheTask) {
  const Gate gates[3];
  for (const Gate& gate : gates) server_.reply(stalled(429, gate, "{}"));
  auto call = start();

  // Each attempt is timed from its start: 0, 2000 and 6000 ms into the call.
  const std::uint64_t starts[3] = {kStartMs, kStartMs + 2000, kStartMs + 6000};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(gates[i].wait_reached());
    alarms(i + 1);  // this attempt's 180 s limit beside those of the attempts before (still set)
    EXPECT_EQ(task_->model_call_since_ms.get(), starts[i]);
    gates[i].open();
    if (i == 2) break;
    alarms(i + 2);  // the pause
    EXPECT_EQ(task_->model_call_since_ms.get(), std::nullopt);
    const auto pause = std::chrono::seconds(2 * (i + 1));
    clock_->advance(pause - 1ms);
    EXPECT_EQ(clock_->alarms(), i + 2) << "the pause ended early";
    clock_->advance(1ms);
  }

  const Outcome got = call.get();
  const auto* stop = std::get_if<Stop>(&got);
  ASSERT_NE(stop, nullptr) << got.index();
  // The provider words a rate limit it did not retry itself as a busy provider.
  const std::vector<std::string> warned = warnings();
  ASSERT_EQ(warned.size(), 2u);
  const std::string prefix = "task model call failed (Overloaded), attempt ";
  ASSERT_TRUE(warned[0].starts_with(prefix + "2: ")) << warned[0];
  const std::string error = warned[0].substr(prefix.size() + 3);
  EXPECT_NE(error.find("Rate limited"), std::string::npos) << error;
  EXPECT_EQ(Kind::of(error), Kind::Overloaded) << error;
  EXPECT_EQ(warned[1], prefix + "3: " + error);
  EXPECT_EQ(stop->report, report::Report::from_runtime_with(report::Status::failed, {},
                                                            model_failure::describe_as(Kind::Overloaded, error, 3)));
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_EQ(task_->model_call_since_ms.get(), std::nullopt);
}

// Failures that waiting does not mend end the call at its first attempt.
TEST_F(SubagentModelTest, ARefusalStopsAtOnceAndAnOverflowIsAnsweredAsSuch) {
  struct Case {
    std::string body;
    bool overflow;
  };
  const Case cases[] = {
      {R"({"error":{"message":"Your request was flagged as potentially violating our usage policy.","code":"invalid_prompt"}})",
       false},
      {R"({"error":{"message":"This model's maximum context length is 8192 tokens.","code":"context_length_exceeded"}})",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::size_t before = server_.requests().size();
    server_.reply(orvex_testing::json_reply(400, c.body));
    const Outcome got = start().get();
    EXPECT_EQ(server_.requests().size(), before + 1);
    if (c.overflow) {
      const auto* overflow = std::get_if<Overflow>(&got);
      ASSERT_NE(overflow, nullptr) << got.index();
      EXPECT_NE(overflow->error.find("maximum context length"), std::string::npos) << overflow->error;
    } else {
      const auto* stop = std::get_if<Stop>(&got);
      ASSERT_NE(stop, nullptr) << got.index();
      EXPECT_EQ(stop->report.status, report::Status::failed);
      ASSERT_EQ(stop->report.not_done.size(), 1u);
      const std::string& text = stop->report.not_done[0];
      EXPECT_TRUE(text.starts_with("the provider refused the request")) << text;
      EXPECT_NE(text.find("not retried"), std::string::npos) << text;
    }
    EXPECT_EQ(task_->model_call_since_ms.get(), std::nullopt);
  }
  EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// A model that sends nothing for 180 s is cut off (its request dropped) and asked again.
TEST_F(SubagentModelTest, ThreeMinutesOfSilenceAreCutOffAndTriedAgain) {
  Gate never;
  orvex_testing::Reply silent = orvex_testing::sse_reply({});
  silent.steps.push_back(Step::wait(never));
  server_.reply(std::move(silent));
  server_.reply(orvex_testing::sse_reply({chunk("<progress>back</progress>", R"("stop")"), orvex_testing::sse_done()}));

  auto call = start();
  ASSERT_TRUE(never.wait_reached());
  alarms(1);
  clock_->advance(kAttemptLimit - 1ms);
  EXPECT_EQ(clock_->alarms(), 1u);
  clock_->advance(1ms);
  EXPECT_TRUE(server_.wait_for_disconnects(1));  // the silent request was given up
  alarms(1);                                      // the pause
  clock_->advance(2s);

  const Outcome got = call.get();
  const auto* reply = std::get_if<Reply>(&got);
  ASSERT_NE(reply, nullptr) << got.index();
  EXPECT_EQ(reply->text, "<progress>back</progress>");
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "task model call failed (CutOff), attempt 2: Reply cut off: the reply was cut off after "
                            "180000 ms: the step took too long"}));
  EXPECT_EQ(server_.requests().size(), 2u);
}

// Cancelling the task ends the call at once, whether it waits on the model or before a retry.
TEST_F(SubagentModelTest, CancellingDuringTheCallOrItsPauseStopsWithTheCancelledReport) {
  const report::Report cancelled = report::Report::from_runtime_with(report::Status::cancelled, {}, "cancelled");
  ASSERT_EQ(cancelled.not_done, std::vector<std::string>{"cancelled"});

  {
    SCOPED_TRACE("while the model is asked");
    Gate gate;
    server_.reply(stalled(200, gate, ""));
    auto call = start();
    ASSERT_TRUE(gate.wait_reached());
    ASSERT_TRUE(registry_.cancel("t1"));
    const Outcome got = call.get();
    ASSERT_TRUE(std::holds_alternative<Stop>(got)) << got.index();
    EXPECT_EQ(std::get<Stop>(got).report, cancelled);
    EXPECT_EQ(task_->model_call_since_ms.get(), std::nullopt);
    EXPECT_TRUE(server_.wait_for_disconnects(1));
  }
  {
    SCOPED_TRACE("during the pause before a retry");
    auto task = registry_.create("t2", "Again.", 0, false, provenance::Origin::host(provenance::Surface::Chat));
    server_.reply(orvex_testing::json_reply(503, "busy"));
    std::vector<rm::Message> messages{rm::UserMessage{"Add 1 and 2."}};
    auto call = orvex_engine::spawn(engine_, ask(env_, task, model_, "You are task t2.", std::move(messages)));
    ASSERT_TRUE(orvex_testing::eventually([&] { return !warnings().empty(); }));
    ASSERT_TRUE(registry_.cancel("t2"));
    const Outcome got = call.get();
    ASSERT_TRUE(std::holds_alternative<Stop>(got)) << got.index();
    EXPECT_EQ(std::get<Stop>(got).report, cancelled);
    EXPECT_EQ(server_.requests().size(), 2u);  // the retry never went out
  }
}

// Preparing asks the environment for the task lane on the blocking pool; its error is the text.
TEST_F(SubagentModelTest, PreparingTheModelAnswersTheEnvironmentsError) {
  const auto made = orvex_engine::block_on(engine_, prepare_model(env_, stream_));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "a model is not scripted");
}

TEST(SubagentFirstRunTest, TakesTheCodeOfTheFirstRunBlock) {
  struct Case {
    std::string_view reply;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"<run>return 1</run>", "return 1"},
      {"Looking.\n<progress>reading</progress>\n<run>\nconst a = 1;\nreturn a;\n</run>", "const a = 1;\nreturn a;"},
      {"<run>return 1</run><run>return 2</run>", "return 1"},
      {"<run>return 1</run><report>{\"status\":\"done\"}</report>", "return 1"},
      {"<report>{\"status\":\"done\"}</report>", std::nullopt},
      {"<run>return 1", "return 1"},  // a reply cut off inside its run still names the code
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(first_run(c.reply), c.code) << c.reply;
}

}  // namespace
}  // namespace orvex_chat_lanes::lanes::subagent
