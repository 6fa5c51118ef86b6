#include "desktop/telemetry/contention.h"

#include <pthread.h>
#include <sched.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/telemetry/resources.h"
#include "libs/platform/json/write.h"

namespace perf = orvex_telemetry::perf;
namespace contention = orvex_telemetry::perf::contention;

namespace {

using Processes = std::vector<std::pair<double, std::int32_t>>;

TEST(ContentionSummary, SumsByPriorityAndJudgesHalfTheMachine) {
  const struct {
    const char* what;
    Processes processes;
    std::optional<double> load1;
    std::uint32_t cores;
    const char* summary;
  } cases[] = {
      {"nothing else runs", {}, std::nullopt, 4,
       R"({"load1":null,"cores":4,"foreignDefaultCpuPct":0.0,"foreignBackgroundCpuPct":0.0,"busyAtDefault":0,"contended":false})"},
      {"half of 8 cores at default priority", {{100.0, 31}, {100.0, 31}, {150.0, 40}, {50.0, 31}}, 3.25, 8,
       R"({"load1":3.25,"cores":8,"foreignDefaultCpuPct":400.0,"foreignBackgroundCpuPct":0.0,"busyAtDefault":4,"contended":true})"},
      {"just under half of 8 cores", {{200.0, 31}, {199.9, 31}}, 2.0, 8,
       R"({"load1":2.0,"cores":8,"foreignDefaultCpuPct":399.9,"foreignBackgroundCpuPct":0.0,"busyAtDefault":2,"contended":false})"},
      {"background work never contends", {{700.0, 30}, {100.0, 4}, {5.0, -5}}, std::nullopt, 8,
       R"({"load1":null,"cores":8,"foreignDefaultCpuPct":0.0,"foreignBackgroundCpuPct":805.0,"busyAtDefault":0,"contended":false})"},
      {"no cores reported counts as one: threshold 50", {{50.0, 31}}, std::nullopt, 0,
       R"({"load1":null,"cores":0,"foreignDefaultCpuPct":50.0,"foreignBackgroundCpuPct":0.0,"busyAtDefault":1,"contended":true})"},
      {"9.9 percent at priority 31 counts but is not busy", {{9.9, 31}, {10.0, 30}}, std::nullopt, 1,
       R"({"load1":null,"cores":1,"foreignDefaultCpuPct":9.9,"foreignBackgroundCpuPct":10.0,"busyAtDefault":0,"contended":false})"},
      {"contended is judged before rounding", {{49.96, 31}}, std::nullopt, 1,
       R"({"load1":null,"cores":1,"foreignDefaultCpuPct":50.0,"foreignBackgroundCpuPct":0.0,"busyAtDefault":1,"contended":false})"},
      {"sums round half away from zero", {{12.25, 31}, {0.25, 12}}, 0.0, 2,
       R"({"load1":0.0,"cores":2,"foreignDefaultCpuPct":12.3,"foreignBackgroundCpuPct":0.3,"busyAtDefault":1,"contended":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvex_json::to_string(contention::summarize(c.processes, c.load1, c.cores)), c.summary) << c.what;
  }
}

// The listing's priorities (procps: 19 − nice, 40 + real-time priority) are judged on the scale
// where 31 is default priority.
TEST(ContentionSummary, JudgesListedLinuxPrioritiesAsIntended) {
  const struct {
    const char* what;
    int listed;
    bool at_default;
  } cases[] = {
      {"nice 0", 19, true},          {"nice 1", 18, false},          {"nice 10", 9, false},
      {"nice 19", 0, false},         {"nice -5", 24, true},          {"nice -20", 39, true},
      {"real-time 50", 90, true},    {"real-time 99", 139, true},
  };
  for (const auto& c : cases) {
    // One other process at 60 percent; this program (pid 7) has no descendants.
    const std::string listing = fmt::format("7 1 1000 0.0 19 orvex\n8 1 1000 60.0 {} other\n", c.listed);
    const orvex_json::Value sample = perf::sample_from_listing(listing, 7, 0, std::nullopt, 1);
    const orvex_json::Value& system = *sample.find("system");
    EXPECT_EQ(orvex_json::to_string(*system.find("foreignDefaultCpuPct")), c.at_default ? "60.0" : "0.0") << c.what;
    EXPECT_EQ(orvex_json::to_string(*system.find("foreignBackgroundCpuPct")), c.at_default ? "0.0" : "60.0") << c.what;
    EXPECT_EQ(system.find("busyAtDefault")->to_u64(), c.at_default ? 1u : 0u) << c.what;
    EXPECT_EQ(system.find("contended")->as_bool(), c.at_default) << c.what;
  }
}

// The cores are those this process may run on: a thread bound to one CPU has one.
TEST(ContentionCores, FollowsTheCpuAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(contention::cores(), static_cast<std::uint32_t>(CPU_COUNT(&saved)));

  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const std::uint32_t bound = contention::cores();
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(bound, 1u);
}

}  // namespace
