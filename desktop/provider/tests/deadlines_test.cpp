#include "desktop/provider/deadlines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace orvex_provider::progress {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

std::unique_ptr<FirstProgress> with_samples(const std::vector<milliseconds>& samples) {
  auto progress = std::make_unique<FirstProgress>();
  for (milliseconds s : samples) progress->record("m|main|none", s);
  return progress;
}

std::vector<milliseconds> seconds_from_1_to(int n) {
  std::vector<milliseconds> out;
  for (int i = 1; i <= n; ++i) out.push_back(milliseconds(i * 1000));
  return out;
}

// The 95th percentile needs 8 samples, takes index ceil(0.95 n) - 1 of the sorted samples and
// keeps only the newest 64.
TEST(FirstProgressTest, P95) {
  {  // 7 samples: none, so the first deadline is the cap
    const auto progress = with_samples(seconds_from_1_to(7));
    EXPECT_EQ(progress->p95("m|main|none"), std::nullopt);
    EXPECT_EQ(Plan::make("m|main|none", 6s, *progress).first_deadline, 6s);
  }
  {  // 8 samples of 1 to 8 s, recorded out of order: index 7
    FirstProgress progress;
    for (int s : {8, 3, 1, 7, 2, 6, 4, 5}) progress.record("k", milliseconds(s * 1000));
    EXPECT_EQ(progress.p95("k"), 8s);
    EXPECT_EQ(progress.p95("other"), std::nullopt);
  }
  {  // 64 samples: index 60
    EXPECT_EQ(with_samples(seconds_from_1_to(64))->p95("m|main|none"), 61s);
  }
  {  // four slow samples first, then 60 fast: index 60 is slow; a 65th drops one slow sample
    std::vector<milliseconds> samples(4, 100s);
    samples.insert(samples.end(), 60, 1s);
    const auto progress = with_samples(samples);
    EXPECT_EQ(progress->p95("m|main|none"), 100s);
    progress->record("m|main|none", 1s);
    EXPECT_EQ(progress->p95("m|main|none"), 1s);
  }
  {  // whole milliseconds, the fraction dropped
    FirstProgress progress;
    for (int i = 0; i < 8; ++i) progress.record("k", 1999999us);
    EXPECT_EQ(progress.p95("k"), 1999ms);
  }
}

// The plan's first deadline, ceiling and idle limit, and the deadlines that follow.
TEST(PlanTest, DeadlinesFromCapAndPercentile) {
  struct Case {
    std::chrono::nanoseconds cap;
    std::optional<milliseconds> p95;
    std::chrono::nanoseconds first, ceiling, idle;
    std::vector<std::chrono::nanoseconds> run;  // the first deadline and those after it
  };
  const Case cases[] = {
      {15s, 2000ms, 15s, 30s, 60s, {15s, 22500ms, 30s, 30s}},
      {6s, 10000ms, 30s, 30s, 30s, {30s, 30s}},
      {40s, std::nullopt, 40s, 80s, 160s, {40s, 60s, 80s, 80s}},
  };
  for (const Case& c : cases) {
    FirstProgress progress;
    if (c.p95) {
      for (int i = 0; i < 8; ++i) progress.record("k", *c.p95);
    }
    const Plan plan = Plan::make("k", c.cap, progress);
    EXPECT_EQ(plan.key, "k");
    EXPECT_EQ(plan.cap, c.cap);
    EXPECT_EQ(plan.first_deadline, c.first);
    EXPECT_EQ(plan.ceiling, c.ceiling);
    EXPECT_EQ(plan.idle_limit, c.idle);
    EXPECT_EQ(plan.expiries, 0u);
    EXPECT_EQ(plan.requests, 0u);
    std::vector<std::chrono::nanoseconds> run{plan.first_deadline};
    while (run.size() < c.run.size()) run.push_back(plan.after(run.back()));
    EXPECT_EQ(run, c.run);
  }
  {  // huge caps saturate instead of wrapping
    const Plan plan = Plan::make("k", std::chrono::nanoseconds::max() / 2 + std::chrono::nanoseconds(1), FirstProgress{});
    EXPECT_EQ(plan.ceiling, std::chrono::nanoseconds::max());
    EXPECT_EQ(plan.idle_limit, std::chrono::nanoseconds::max());
    EXPECT_EQ(plan.after(plan.ceiling), plan.ceiling);
  }
}

TEST(PlanTest, EffortLabelsAndCaps) {
  using orvexcode_message::inference::ReasoningEffort;
  EXPECT_EQ(effort_label(false, ReasoningEffort::High), "none");
  EXPECT_EQ(effort_label(true, std::nullopt), "medium");
  EXPECT_EQ(effort_label(true, ReasoningEffort::Low), "low");
  EXPECT_EQ(effort_label(true, ReasoningEffort::High), "high");
  EXPECT_EQ(progress_key("gpt-x", "fast", "low"), "gpt-x|fast|low");

  orvex_settings::model_deadlines::ModelDeadlines settings;
  settings.none_ms = 10;        // below the floor
  settings.high_ms = 9000000;  // above the ceiling
  const EffortDeadlines deadlines = EffortDeadlines::from(settings);
  EXPECT_EQ(deadlines.cap("none"), 1s);
  EXPECT_EQ(deadlines.cap("low"), 8s);
  EXPECT_EQ(deadlines.cap("medium"), 15s);
  EXPECT_EQ(deadlines.cap("high"), 600s);
  EXPECT_EQ(EffortDeadlines{}.cap("none"), 6s);
}

// Each guard counts one stalled request while it lives; the entry goes with the last.
TEST(StallBoardTest, GuardsCountWhileTheyLive) {
  auto board = std::make_shared<StallBoard>();
  std::optional<Stalled> first(StallBoard::stall(board, "xai"));
  std::optional<Stalled> second(StallBoard::stall(board, "xai"));
  const Stalled other = StallBoard::stall(board, "openai");
  EXPECT_EQ(board->count("xai"), 2u);
  first.reset();
  EXPECT_EQ(board->count("xai"), 1u);
  second.reset();
  EXPECT_EQ(board->count("xai"), 0u);
  EXPECT_EQ(board->count("openai"), 1u);
  EXPECT_EQ(board->count("nobody"), 0u);

  EXPECT_EQ(StallBoard::global(), StallBoard::global());
  EXPECT_NE(StallBoard::global(), board);
  EXPECT_EQ(FirstProgress::global(), FirstProgress::global());
}

}  // namespace
}  // namespace orvex_provider::progress
