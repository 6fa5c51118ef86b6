#include "desktop/telemetry/latency_stats.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_telemetry::latency {
namespace {

std::vector<std::uint64_t> one_to(std::uint64_t n) {
  std::vector<std::uint64_t> v(n);
  std::iota(v.begin(), v.end(), 1);
  return v;
}

orvex_json::Value parse(std::string_view text) {
  auto v = orvex_json::read(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : orvex_json::Value();
}

TEST(LatencyDistribution, NearestRank) {
  struct Case {
    std::vector<std::uint64_t> values;
    std::string json;
  } cases[] = {
      {{}, R"({"n":0,"medianMs":0,"p95Ms":0,"worstMs":0})"},
      {{100}, R"({"n":1,"medianMs":100,"p95Ms":100,"worstMs":100})"},
      {one_to(10), R"({"n":10,"medianMs":5,"p95Ms":10,"worstMs":10})"},
      {one_to(20), R"({"n":20,"medianMs":10,"p95Ms":19,"worstMs":20})"},
      {{9, 1, 5, 3, 7}, R"({"n":5,"medianMs":5,"p95Ms":9,"worstMs":9})"},  // sorted before ranking
      {{4, 4, 1, 4}, R"({"n":4,"medianMs":4,"p95Ms":4,"worstMs":4})"},
      {{UINT64_MAX, 0}, R"({"n":2,"medianMs":0,"p95Ms":18446744073709551615,"worstMs":18446744073709551615})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(orvex_json::to_string(distribution(c.values)), c.json);
  }
}

TEST(LatencyPercentiles, GroupsBySurfaceInByteOrder) {
  const orvex_json::Value turns = parse(R"([
    {"surface":"voice","stages":[{"stage":"answered","atMs":300}]},
    {"surface":"text","stages":[{"stage":"submitted","atMs":1},{"stage":"answered","atMs":40}]},
    {"stages":[{"stage":"answered","atMs":7}]},
    {"surface":5,"stages":[{"stage":"answered","atMs":9}]},
    {"surface":"voice","stages":[{"stage":"answered","atMs":100}]},
    {"surface":"voice","stages":[{"stage":"answered","atMs":"late"},{"stage":"answered","atMs":1}]},
    {"surface":"voice","stages":[{"stage":"answered","atMs":-3}]},
    {"surface":"voice","stages":[{"stage":"answered","atMs":2.5}]},
    {"surface":"Text","stages":[{"stage":"Answered","atMs":2}]},
    {"surface":"text","stages":{"stage":"answered","atMs":50}},
    {"surface":"text"},
    "not a turn"
  ])");
  EXPECT_EQ(orvex_json::to_string(percentiles(turns.as_array(), "answered")),
            R"({"text":{"n":1,"medianMs":40,"p95Ms":40,"worstMs":40},)"
            R"("unknown":{"n":2,"medianMs":7,"p95Ms":9,"worstMs":9},)"
            R"("voice":{"n":2,"medianMs":100,"p95Ms":300,"worstMs":300}})");
  EXPECT_EQ(orvex_json::to_string(percentiles(turns.as_array(), "model.firstToken")), "{}");
  EXPECT_EQ(orvex_json::to_string(percentiles({}, "answered")), "{}");
}

TEST(LatencyErrorCategory, FirstMatchingRowAnywhereInTheText) {
  struct Case {
    std::string_view text;
    std::string_view word;
  } cases[] = {
      {"HTTP 503 Service Unavailable", "overloaded"},
      {"429 then 503", "rate_limited"},
      {"503 then 429", "rate_limited"},
      {"Rate Limit exceeded", "rate_limited"},
      {"TOO MANY REQUESTS", "rate_limited"},
      {"server overloaded_error (529)", "overloaded"},
      {"no capacity left", "overloaded"},
      {"401 Unauthorized", "auth"},
      {"please sign in again", "auth"},
      {"token expired", "auth"},
      {"connection timed out", "timeout"},
      {"Timeout while connecting", "timeout"},
      {"DNS lookup failed", "network"},
      {"host unreachable", "network"},
      {"invalid api key", "request_rejected"},
      {"model unsupported", "request_rejected"},
      {"took 1400ms", "request_rejected"},
      {"", "other"},
      {"something odd happened", "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_category(c.text), c.word) << c.text;
  }
}

TEST(LatencyOpStats, RowTrendAndBrief) {
  struct Case {
    std::vector<std::uint64_t> durations;
    std::string trend;
  } cases[] = {
      {{}, "[]"},
      {{30, 10, 20}, "[30,10,20]"},                        // up to 8: each value its own chunk
      {one_to(8), "[1,2,3,4,5,6,7,8]"},
      {{9, 1, 8, 2, 7, 3, 6, 4, 5}, "[1,2,3,4,5]"},        // 9 values: chunks of 2, the last of 1
      {one_to(16), "[1,3,5,7,9,11,13,15]"},                // chunks of 2: the lower median
      {one_to(17), "[2,5,8,11,14,16]"},                    // chunks of 3, the last of 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trend);
    const orvex_json::Value row = op_stats_row("cmd.window.focus", c.durations);
    const orvex_json::Value* trend = row.find("trend");
    ASSERT_NE(trend, nullptr);
    EXPECT_EQ(orvex_json::to_string(*trend), c.trend);
  }

  const orvex_json::Value row = op_stats_row("model.request", std::vector<std::uint64_t>{5, 1, 9});
  EXPECT_EQ(orvex_json::to_string(row),
            R"({"name":"model.request","owner":"provider","p50Ms":5,"p95Ms":9,"worstMs":9,"n":3,"trend":[5,1,9]})");
  EXPECT_EQ(orvex_json::to_string(op_stats_brief(row)),
            R"({"name":"model.request","owner":"provider","p50Ms":5,"p95Ms":9,"worstMs":9,"n":3})");
  EXPECT_EQ(orvex_json::to_string(op_stats_brief(parse(R"({"n":2,"name":"x","extra":1})"))),
            R"({"name":"x","owner":null,"p50Ms":null,"p95Ms":null,"worstMs":null,"n":2})");
  EXPECT_EQ(orvex_json::to_string(op_stats_brief(orvex_json::Value("not a row"))),
            R"({"name":null,"owner":null,"p50Ms":null,"p95Ms":null,"worstMs":null,"n":null})");
}

}  // namespace
}  // namespace orvex_telemetry::latency
