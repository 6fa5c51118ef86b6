// One pass of the runner: which stages it asks and runs, the events and spans of each, and how a
// failure ends the pass; test stages where the outcome is the runner's own, the default stages
// over a memory made by real commits elsewhere.
#include <gtest/gtest.h>

#include <mutex>

#include "libs/ai/memory-pipeline/runner.h"
#include "libs/ai/memory-pipeline/tests/pipeline_fixture.h"
#include "libs/testing/recorded_spans.h"

namespace memory_pipeline::testing {
namespace {

// A stage that answers as told and logs what it was asked.
class Scripted final : public stage::Stage {
 public:
  Scripted(std::string name, bool due, stage::StageResult<stage::StageOutcome> result, std::vector<std::string>& log)
      : name_(std::move(name)), due_(due), result_(std::move(result)), log_(log) {}
  std::string_view name() const override { return name_; }
  bool should_run_in(const memory_domain::state::MemoryState&, const memory_domain::config::MemoryConfig&, bool force,
                     const std::optional<std::string>&) const override {
    std::lock_guard lock(mu_);
    log_.push_back("asked " + name_ + (force ? " forced" : ""));
    return due_;
  }
  orvex_engine::Task<stage::StageResult<stage::StageOutcome>> run(const stage::StageContext&) const override {
    {
      std::lock_guard lock(mu_);
      log_.push_back("ran " + name_);
    }
    co_return result_;
  }

 private:
  std::string name_;
  bool due_;
  stage::StageResult<stage::StageOutcome> result_;
  std::vector<std::string>& log_;
  static inline std::mutex mu_;
};

struct Pass {
  Pipeline p;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<Scripted>> stages;

  void add(std::string name, bool due, stage::StageResult<stage::StageOutcome> result = {}) {
    if (result && result->stage.empty()) *result = {name, true, name + " done"};
    stages.push_back(std::make_unique<Scripted>(std::move(name), due, std::move(result), log));
  }
  stage::StageResult<std::vector<stage::StageOutcome>> run(bool force = false) {
    std::vector<const stage::Stage*> list;
    for (const auto& s : stages) list.push_back(s.get());
    const auto ctx = p.context();
    return p.wait(runner::PipelineRunner::run_stages(list, ctx, force));
  }
};

std::vector<std::string> names(const std::vector<orvex_testing::RecordedSpan>& spans) {
  std::vector<std::string> out;
  for (const auto& s : spans) {
    if (s.name == "pipeline.stage") out.push_back(*s.text("memory.stage"));
  }
  return out;
}

TEST(PipelineRunner, DefaultStagesInPipelineOrder) {
  const auto stages = runner::default_stages();
  std::vector<std::string> got;
  for (const auto& s : stages) got.emplace_back(s->name());
  EXPECT_EQ(got, (std::vector<std::string>{"observer", "reflector", "promoter", "splitter", "gardener"}));
}

TEST(PipelineRunner, NothingDueGivesNothing) {
  Pipeline p;
  const auto runner = runner::PipelineRunner::create();
  const auto ctx = p.context();
  auto outcomes = p.wait(runner.tick(ctx, false));
  ASSERT_TRUE(outcomes);
  EXPECT_TRUE(outcomes->empty());
  EXPECT_TRUE(p.events->events().empty());
}

TEST(PipelineRunner, RunsTheDueStagesAndStopsAtTheFirstFailure) {
  auto& spans = orvex_testing::recorded_spans();
  spans.take();
  Pass pass;
  pass.add("observer", false);
  pass.add("reflector", true, stage::StageOutcome{"reflector", false, "idle"});
  pass.add("promoter", true, std::unexpected(stage::PipelineError::missing_prompt("reflector")));
  pass.add("splitter", true);
  auto outcomes = pass.run(true);
  ASSERT_TRUE(outcomes);
  EXPECT_EQ(*outcomes, (std::vector<stage::StageOutcome>{
                           {"reflector", false, "idle"},
                           {"promoter", false, "failed: no prompt for stage 'reflector'"}}));
  EXPECT_EQ(pass.log, (std::vector<std::string>{"asked observer forced", "asked reflector forced", "ran reflector",
                                                "asked promoter forced", "ran promoter"}));
  std::vector<std::string> events;
  for (const auto& [type, payload] : pass.p.events->events()) events.push_back(type + " " + text_of(orvex_json::Value(payload)));
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(stage.started {"stage":"reflector"})",
                        R"(stage.finished {"stage":"reflector","summary":"idle"})",
                        R"(stage.started {"stage":"promoter"})",
                        R"(stage.failed {"stage":"promoter","error":"no prompt for stage 'reflector'"})"}));

  std::vector<orvex_testing::RecordedSpan> ours;
  for (auto& s : spans.take()) {
    if (s.name == "pipeline.stage") ours.push_back(std::move(s));
  }
  ASSERT_EQ(names(ours), (std::vector<std::string>{"reflector", "promoter"}));
  EXPECT_EQ(ours[0].target, "memory_pipeline::runner");
  EXPECT_EQ(ours[0].level, orvex_log::Level::info);
  EXPECT_EQ(ours[0].keys(), (std::vector<std::string>{"otel.name", "memory.stage", "force", "summary",
                                                      "otel.status_code", "otel.status_description"}));
  EXPECT_EQ(ours[0].text("otel.name"), "\"stage reflector\"");
  EXPECT_EQ(ours[0].text("force"), "true");
  EXPECT_EQ(ours[0].text("summary"), "idle");
  EXPECT_EQ(ours[0].text("otel.status_code"), std::nullopt);
  EXPECT_EQ(ours[1].text("summary"), std::nullopt);
  EXPECT_EQ(ours[1].text("otel.status_code"), "error");
  EXPECT_EQ(ours[1].text("otel.status_description"), "\"no prompt for stage 'reflector'\"");
}

TEST(PipelineRunner, OnlyTheDueStageAndTheForceFlag) {
  Pass pass;
  pass.add("observer", false);
  pass.add("reflector", true);
  auto outcomes = pass.run(false);
  ASSERT_TRUE(outcomes);
  EXPECT_EQ(*outcomes, (std::vector<stage::StageOutcome>{{"reflector", true, "reflector done"}}));
  EXPECT_EQ(pass.log, (std::vector<std::string>{"asked observer", "asked reflector", "ran reflector"}));
  for (const auto& [type, payload] : pass.p.events->events()) EXPECT_EQ(text_of(*payload.find("stage")), "\"reflector\"");
}

TEST(PipelineRunner, NoModelAccessFailsBeforeAnyStage) {
  Pass pass;
  pass.add("observer", true);
  pass.p.config = memory_domain::config::MemoryConfig::unconfigured();
  auto outcomes = pass.run(true);
  ASSERT_FALSE(outcomes);
  EXPECT_EQ(outcomes.error().to_string(), "Connect model access before processing this memory");
  EXPECT_TRUE(pass.log.empty());
  EXPECT_TRUE(pass.p.events->events().empty());
}

}  // namespace
}  // namespace memory_pipeline::testing
