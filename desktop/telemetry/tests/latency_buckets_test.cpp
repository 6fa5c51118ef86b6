#include "desktop/telemetry/latency_buckets.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "libs/platform/json/write.h"

namespace orvex_telemetry::latency::buckets {
namespace {

struct Case {
  std::string_view about;
  std::vector<NamedAt> marks;
  std::string json;
};

// The totals in key order, then other, total, first useful, model calls and instrumented kinds.
std::string expect(std::array<std::uint64_t, 7> totals, std::uint64_t other, std::uint64_t total,
                   std::string first_useful, std::uint64_t rounds, std::string instrumented) {
  return fmt::format(
      R"({{"permissionMs":{},"waitMs":{},"externalMs":{},"toolsMs":{},"modelMs":{},"queueMs":{},"speechMs":{},)"
      R"("otherMs":{},"totalMs":{},"firstUsefulMs":{},"modelRounds":{},"instrumented":[{}]}})",
      totals[0], totals[1], totals[2], totals[3], totals[4], totals[5], totals[6], other, total, first_useful,
      rounds, instrumented);
}

TEST(LatencyBuckets, Attribution) {
  const Case cases[] = {
      {"no marks", {}, expect({}, 0, 0, "null", 0, "")},
      {"no activity: all other", {{"submitted", 10}, {"answered", 50}}, expect({}, 50, 50, "null", 0, "")},
      {"one model call",
       {{"model.request", 100}, {"model.done", 900}, {"answered", 1000}},
       expect({0, 0, 0, 0, 800, 0, 0}, 200, 1000, "null", 1, R"("modelMs")")},
      {"tools outrank the model call around them",
       {{"model.request", 100}, {"run.start", 300}, {"run.done", 500}, {"model.done", 900}, {"answered", 1000}},
       expect({0, 0, 0, 200, 600, 0, 0}, 200, 1000, "null", 1, R"("toolsMs","modelMs")")},
      {"a done closes the oldest start; the other runs to the last mark",
       {{"queue.start", 10}, {"queue.start", 20}, {"queue.done", 50}, {"answered", 100}},
       expect({0, 0, 0, 0, 0, 90, 0}, 10, 100, "null", 0, R"("queueMs")")},
      {"pairing follows mark order, not time: the start at 30 takes the done at 20",
       {{"queue.start", 30}, {"queue.start", 10}, {"queue.done", 20}, {"answered", 100}},
       expect({0, 0, 0, 0, 0, 90, 0}, 10, 100, "null", 0, R"("queueMs")")},
      {"a done without a start is ignored",
       {{"model.done", 50}, {"answered", 100}},
       expect({}, 100, 100, "null", 0, "")},
      {"speech that never ends counts where nothing higher covers it",
       {{"model.request", 100}, {"tts.request", 200}, {"model.done", 300}, {"answered", 500}},
       expect({0, 0, 0, 0, 200, 0, 200}, 100, 500, "null", 1, R"("modelMs","speechMs")")},
      {"recognition is speech",
       {{"stt.start", 10}, {"stt.done", 60}},
       expect({0, 0, 0, 0, 0, 0, 50}, 10, 60, "null", 0, R"("speechMs")")},
      {"permission outranks the wait around it",
       {{"wait.start", 0}, {"permission.start", 50}, {"permission.done", 150}, {"wait.done", 200}},
       expect({100, 100, 0, 0, 0, 0, 0}, 0, 200, "null", 0, R"("permissionMs","waitMs")")},
      {"external work",
       {{"external.start", 5}, {"external.done", 25}},
       expect({0, 0, 20, 0, 0, 0, 0}, 5, 25, "null", 0, R"("externalMs")")},
      {"task model calls count as model time and rounds",
       {{"task.model.request", 10}, {"task.model.done", 30}, {"model.request", 40}, {"answered", 60}},
       expect({0, 0, 0, 0, 40, 0, 0}, 20, 60, "null", 2, R"("modelMs")")},
      {"the first token is the first useful output without playback",
       {{"model.firstToken", 100}, {"model.firstToken", 50}, {"answered", 200}},
       expect({}, 200, 200, "100", 0, "")},
      {"playback wins over an earlier token",
       {{"model.firstToken", 100}, {"playback.start", 400}, {"playback.start", 300}, {"answered", 500}},
       expect({}, 500, 500, "400", 0, "")},
      {"all marks at 0", {{"model.request", 0}, {"model.done", 0}}, expect({}, 0, 0, "null", 1, R"("modelMs")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.about);
    const Buckets b = of(c.marks);
    EXPECT_EQ(orvex_json::to_string(b.to_json()), c.json);
    std::uint64_t sum = b.other;
    for (std::uint64_t t : b.totals) sum += t;
    EXPECT_EQ(sum, b.total);
  }
}

}  // namespace
}  // namespace orvex_telemetry::latency::buckets
