#include "desktop/telemetry/trace_log.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvex_diagnostics::trace {
namespace {

TEST(TraceLog, KeepsTheNewestFourHundredNewestFirst) {
  TraceLog log;
  for (int i = 0; i < 401; ++i) log.record("policy", "requestAccess", orvex_json::Object{{"n", i}});
  const auto all = log.recent(400);
  ASSERT_EQ(all.size(), 400u);
  EXPECT_EQ(all.front().find("detail")->find("n")->to_i64(), 400);
  EXPECT_EQ(all.back().find("detail")->find("n")->to_i64(), 1);  // the first record is gone
  EXPECT_TRUE(log.recent(0).empty());
}

TEST(TraceLog, AnswersWhatItHasInTheEntryForm) {
  TraceLog log;
  log.record("webview", "fullscreen", orvex_json::Object{});
  log.record("core", "test-crash", orvex_json::Value());
  log.record("webview", "crash", "x");
  const auto got = log.recent(1000);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(*got[0].string_at("event"), "crash");
  EXPECT_TRUE(got[1].find("detail")->is_null());  // a null detail stays null
  std::vector<std::string> keys;
  for (const auto& member : got[2].as_object()) keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "boundary", "event", "detail"}));
  EXPECT_GT(got[2].find("at")->to_u64().value_or(0), 1'700'000'000'000u);
}

}  // namespace
}  // namespace orvex_diagnostics::trace
