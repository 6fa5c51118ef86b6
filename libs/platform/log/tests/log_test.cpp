#include "libs/platform/log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex_log {
namespace {

struct Seen {
  Level level;
  std::string target;
  std::string text;
  friend bool operator==(const Seen&, const Seen&) = default;
};

class Recorder final : public Logger {
 public:
  bool enabled(Level, std::string_view) const override { return true; }
  void log(const Record& record) override {
    std::string text;
    record.append_message(text);
    seen.push_back({record.level(), std::string(record.target()), text});
  }
  void flush() override {}
  std::vector<Seen> seen;
};

// The process's logger can be installed once; every test here shares this one.
Recorder& recorder() {
  static Recorder* r = [] {
    auto* made = new Recorder;
    set_logger(*made);
    return made;
  }();
  r->seen.clear();
  return *r;
}

class LogFacade : public testing::Test {
 protected:
  void SetUp() override { saved_ = max_level(); }
  void TearDown() override { set_max_level(saved_); }

 private:
  Level saved_ = Level::off;
};

TEST_F(LogFacade, TheFirstLoggerStays) {
  Recorder& first = recorder();
  Recorder second;
  EXPECT_FALSE(set_logger(second));
  EXPECT_EQ(&logger(), &first);
}

TEST_F(LogFacade, CallsAboveTheMaximumLevelEvaluateNothing) {
  Recorder& r = recorder();
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };

  set_max_level(Level::off);
  ORVEX_LOG_ERROR("orvex_test", "{}", count());
  set_max_level(Level::info);
  ORVEX_LOG_DEBUG("orvex_test", "{}", count());
  ORVEX_LOG_TRACE("orvex_test", "{}", count());
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(r.seen.empty());

  ORVEX_LOG_INFO("orvex_test", "{}", count());
  ORVEX_LOG_WARN("orvex_test", "{}", count());
  ORVEX_LOG_ERROR("orvex_test", "{}", count());
  EXPECT_EQ(evaluated, 3);
  EXPECT_EQ(r.seen, (std::vector<Seen>{{Level::info, "orvex_test", "1"},
                                       {Level::warn, "orvex_test", "2"},
                                       {Level::error, "orvex_test", "3"}}));
}

TEST_F(LogFacade, MessagesReachTheLoggerAsWritten) {
  Recorder& r = recorder();
  set_max_level(Level::trace);
  const std::string name = "shell";
  ORVEX_LOG_TRACE("orvex_desktop::boot", "started {} in {} ms", name, 12.5);
  ORVEX_LOG_DEBUG("orvex_desktop::boot", "no arguments: 100% as written");
  ORVEX_LOG_INFO("orvex_desktop::boot", "braces {{kept}} once");
  EXPECT_EQ(r.seen, (std::vector<Seen>{{Level::trace, "orvex_desktop::boot", "started shell in 12.5 ms"},
                                       {Level::debug, "orvex_desktop::boot", "no arguments: 100% as written"},
                                       {Level::info, "orvex_desktop::boot", "braces {kept} once"}}));
}

}  // namespace
}  // namespace orvex_log
