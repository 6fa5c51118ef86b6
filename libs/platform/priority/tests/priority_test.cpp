// The decisions and records of thread and process priority, over a fake of the scheduling calls.
#include "libs/platform/priority/priority.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <string>
#include <vector>

#include "libs/platform/json/write.h"
#include "libs/platform/priority/tests/fake_system.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace orvex_native_views::priority {
namespace {

using orvex_testing::json;
using testing::FakeSystem;

std::string text(const orvex_json::Value& value) { return orvex_json::to_string(value); }

// The lines the code under test logged since the last call, as "LEVEL text".
std::vector<std::string> logged() {
  std::vector<std::string> out;
  for (const auto& line : orvex_testing::captured_log().take()) {
    if (line.target != "orvex_native_views::priority") continue;
    const char* level = line.level == orvex_log::Level::warn ? "WARN " : line.level == orvex_log::Level::info ? "INFO " : "OTHER ";
    out.push_back(level + line.text);
  }
  return out;
}

class PriorityTest : public ::testing::Test {
 protected:
  void SetUp() override { logged(); }
  FakeSystem system;
  Priorities priorities{system};
};

TEST(PriorityClasses, NiceValuesMapToTheNearestClass) {
  struct Case {
    int nice;
    QosClass cls;
  };
  const Case cases[] = {
      {-20, QosClass::UserInteractive}, {-10, QosClass::UserInteractive}, {-8, QosClass::UserInteractive},
      {-7, QosClass::UserInitiated},    {-5, QosClass::UserInitiated},    {-3, QosClass::UserInitiated},
      {-2, QosClass::Default},          {0, QosClass::Default},           {2, QosClass::Default},
      {3, QosClass::Utility},           {5, QosClass::Utility},           {8, QosClass::Background},
      {10, QosClass::Background},       {19, QosClass::Background},
  };
  for (const Case& c : cases) EXPECT_EQ(class_of_nice(c.nice), c.cls) << "nice " << c.nice;

  struct Named {
    QosClass cls;
    std::optional<int> nice;
    std::string_view name;
  };
  const Named named[] = {
      {QosClass::UserInteractive, -10, "userInteractive"}, {QosClass::UserInitiated, -5, "userInitiated"},
      {QosClass::Default, 0, "default"},                   {QosClass::Utility, 5, "utility"},
      {QosClass::Background, 10, "background"},            {QosClass::Unspecified, std::nullopt, "unspecified"},
  };
  for (const Named& n : named) {
    EXPECT_EQ(nice_of(n.cls), n.nice) << n.name;
    EXPECT_EQ(name_of(n.cls), n.name);
    if (n.nice) EXPECT_EQ(class_of_nice(*n.nice), n.cls) << n.name;
  }
}

TEST(PriorityRealtime, RequestsAndTheirJson) {
  struct Case {
    std::uint32_t frames, rate;
    Realtime request;
    const char* json;
  };
  const Case cases[] = {
      {960, 48000, {20'000'000, 10'000'000, 20'000'000}, R"({"periodMs":20,"computationMs":10,"constraintMs":20})"},
      {1024, 48000, {21'333'333, 10'666'666, 21'333'333},
       R"({"periodMs":21.333,"computationMs":10.667,"constraintMs":21.333})"},
      // The floor of computation, and a constraint no shorter than it.
      {1, 48000, {20'833, 50'000, 50'000}, R"({"periodMs":0.021,"computationMs":0.05,"constraintMs":0.05})"},
      // A rate of 0 or 1 divides by 1; past 100 ms the computation stops at its ceiling.
      {1, 0, {1'000'000'000, 50'000'000, 1'000'000'000}, R"({"periodMs":1000,"computationMs":50,"constraintMs":1000})"},
      {1, 1, {1'000'000'000, 50'000'000, 1'000'000'000}, R"({"periodMs":1000,"computationMs":50,"constraintMs":1000})"},
      {4801, 48000, {100'020'833, 50'000'000, 100'020'833},
       R"({"periodMs":100.021,"computationMs":50,"constraintMs":100.021})"},
  };
  for (const Case& c : cases) {
    const Realtime got = audio_request(c.frames, c.rate);
    EXPECT_EQ(got, c.request) << c.frames << " at " << c.rate;
    EXPECT_EQ(text(got.to_json()), c.json) << c.frames << " at " << c.rate;
  }
  // Halves go up, at the microsecond.
  EXPECT_EQ(text(Realtime{1'500, 1'499, 999'999'500}.to_json()),
            R"({"periodMs":0.002,"computationMs":0.001,"constraintMs":1000})");
}

TEST(PriorityProcess, PsOutputParsesAsItsNumber) {
  struct Case {
    const char* out;
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {
      {"31", 31},      {" 19\n", 19},    {"31S", 31},   {"31 Ss\n", {}},     {"+5", 5},
      {"", {}},        {"\n", {}},       {"abc", {}},   {"-3", {}},          {"4294967296", {}},
      {"4294967295", 4294967295u},       {"+", {}},     {"1 2", {}},         {"12x3", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_priority(c.out), c.value) << '"' << c.out << '"';
}

TEST_F(PriorityTest, EnteringAClassRecordsWhatTheThreadHolds) {
  struct Case {
    const char* name;
    QosClass cls;
    int refuse;
    std::optional<std::expected<int, int>> after;  // the nice read back, when not the one set
    std::vector<int> sets;
    const char* record;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"granted", QosClass::Utility, 0, {}, {5}, R"({"class":"utility","held":"utility","threads":1})", {}},
      {"held otherwise", QosClass::UserInteractive, 0, std::expected<int, int>(-6), {-10},
       R"({"class":"userInteractive","held":"userInitiated","threads":1})", {}},
      {"unreadable", QosClass::Background, 0, std::expected<int, int>(std::unexpected(ESRCH)), {10},
       R"({"class":"background","held":null,"threads":1})", {}},
      {"refused", QosClass::UserInteractive, EACCES, {}, {-10}, R"({"class":"default","refused":"userInteractive","threads":1})",
       {"WARN priority: main could not be set to userInteractive (13)"}},
  };
  for (const Case& c : cases) {
    FakeSystem fake;
    fake.refuse_nice = c.refuse;
    fake.nice_after_set = c.after;
    Priorities under(fake);
    under.enter_thread("main", c.cls);
    EXPECT_EQ(fake.nice_sets, c.sets) << c.name;
    EXPECT_EQ(text(*under.report().find("threads")->find("main")), c.record) << c.name;
    EXPECT_EQ(logged(), c.log) << c.name;
  }
}

TEST_F(PriorityTest, TheThreadsClassIsReadFromItsNice) {
  system.nice = -5;
  EXPECT_EQ(priorities.thread_qos(), QosClass::UserInitiated);
  system.nice = 14;
  EXPECT_EQ(priorities.thread_qos(), QosClass::Background);
  system.nice = std::unexpected(ESRCH);
  EXPECT_EQ(priorities.thread_qos(), QosClass::Unspecified);
}

// Each entry under a role replaces its record and counts on; roles are reported in name order.
TEST_F(PriorityTest, EntriesUnderOneRoleAreCounted) {
  priorities.enter_thread("voice-live-stt", QosClass::UserInitiated);
  priorities.enter_thread("main", QosClass::UserInteractive);
  system.refuse_nice = EPERM;
  priorities.enter_thread("voice-live-stt", QosClass::UserInitiated);
  // The count is the registry's: one the record brings is replaced.
  priorities.record("custom", orvex_json::Object{{"class", "utility"}, {"threads", 41}});
  priorities.record("custom", orvex_json::Object{{"class", "utility"}});
  EXPECT_EQ(text(*priorities.report().find("threads")),
            R"({"custom":{"class":"utility","threads":2},)"
            R"("main":{"class":"userInteractive","held":"userInteractive","threads":1},)"
            R"("voice-live-stt":{"class":"default","refused":"userInitiated","threads":2}})");
}

TEST_F(PriorityTest, AudioThreadsAreRealTimeOrFallBack) {
  struct Case {
    const char* name;
    int refuse_deadline;
    int refuse_nice;
    std::optional<std::optional<Realtime>> held;
    std::vector<int> nice_sets;
    const char* record;
    const char* log;
    int rtprio_limit = 0;
    int refuse_round_robin = 0;
    std::vector<int> round_robin_sets = {};
  };
  const char* const wanted = R"({"periodMs":20,"computationMs":10,"constraintMs":20})";
  const Case cases[] = {
      {"granted", 0, 0, {}, {}, R"({"class":"realtime","realtime":W,"held":W,"threads":1})",
       "INFO priority: orvex-webview-audio is real-time (period 20 ms, computation 10 ms)"},
      {"granted, unreadable", 0, 0, std::optional<Realtime>(), {}, R"({"class":"realtime","realtime":W,"held":null,"threads":1})",
       "INFO priority: orvex-webview-audio is real-time (period 20 ms, computation 10 ms)"},
      {"refused", EPERM, 0, {}, {-10}, R"({"class":"userInteractive","realtimeRefused":1,"wanted":W,"threads":1})",
       "WARN priority: orvex-webview-audio could not be made real-time (kern 1); running at user-interactive instead"},
      {"refused twice", EBUSY, EACCES, {}, {-10}, R"({"class":"default","realtimeRefused":16,"wanted":W,"threads":1})",
       "WARN priority: orvex-webview-audio could not be made real-time (kern 16); running at user-interactive instead"},
      // An rtprio limit admits round-robin at the low priority, or at the limit when that is lower.
      {"round-robin", EPERM, 0, {}, {}, R"({"class":"roundRobin","priority":10,"realtimeRefused":1,"wanted":W,"threads":1})",
       "INFO priority: orvex-webview-audio is real-time round-robin at priority 10 (deadline refused, kern 1)", 95, 0,
       {10}},
      {"round-robin under a low limit", EPERM, 0, {}, {},
       R"({"class":"roundRobin","priority":3,"realtimeRefused":1,"wanted":W,"threads":1})",
       "INFO priority: orvex-webview-audio is real-time round-robin at priority 3 (deadline refused, kern 1)", 3, 0, {3}},
      {"round-robin refused", EPERM, 0, {}, {-10},
       R"({"class":"userInteractive","realtimeRefused":1,"roundRobinRefused":1,"wanted":W,"threads":1})",
       "WARN priority: orvex-webview-audio could not be made real-time (kern 1); running at user-interactive instead", 95,
       EPERM, {10}},
      {"all refused", EPERM, EACCES, {}, {-10},
       R"({"class":"default","realtimeRefused":1,"roundRobinRefused":1,"wanted":W,"threads":1})",
       "WARN priority: orvex-webview-audio could not be made real-time (kern 1); running at user-interactive instead", 95,
       EPERM, {10}},
  };
  for (const Case& c : cases) {
    FakeSystem fake;
    fake.refuse_deadline = c.refuse_deadline;
    fake.refuse_nice = c.refuse_nice;
    fake.deadline_after_set = c.held;
    fake.rtprio_limit = c.rtprio_limit;
    fake.refuse_round_robin = c.refuse_round_robin;
    Priorities under(fake);
    under.enter_audio_thread("orvex-webview-audio", 960, 48000);
    EXPECT_EQ(fake.round_robin_sets, c.round_robin_sets) << c.name;
    ASSERT_EQ(fake.deadline_sets.size(), 1u) << c.name;
    EXPECT_EQ(fake.deadline_sets[0], (Realtime{20'000'000, 10'000'000, 20'000'000})) << c.name;
    EXPECT_EQ(fake.nice_sets, c.nice_sets) << c.name;
    std::string record = c.record;
    for (std::size_t at; (at = record.find('W')) != std::string::npos;) record.replace(at, 1, wanted);
    EXPECT_EQ(text(*under.report().find("threads")->find("orvex-webview-audio")), record) << c.name;
    EXPECT_EQ(logged(), std::vector<std::string>{c.log}) << c.name;
  }
  // The voice thread's buffers, in the log's shortest decimals.
  priorities.enter_audio_thread("wm-voice", 1024, 48000);
  EXPECT_EQ(logged(), std::vector<std::string>{"INFO priority: wm-voice is real-time (period 21.333333 ms, computation 10.666666 ms)"});
}

TEST_F(PriorityTest, LeavingBackgroundTakesOnlyAPositiveNiceBack) {
  struct Case {
    const char* name;
    std::expected<int, int> nice;
    std::vector<std::optional<std::string>> ps;
    std::vector<int> sets;
    const char* result;
  };
  const Case cases[] = {
      {"held", 10, {" 9\n", " 19\n"}, {0}, R"({"before":9,"after":19,"heldBackground":true})"},
      {"not held", 0, {"19", "19"}, {}, R"({"before":19,"after":19,"heldBackground":false})"},
      {"more urgent", -5, {"24", "24"}, {}, R"({"before":24,"after":24,"heldBackground":false})"},
      {"unreadable", std::unexpected(ESRCH), {"19", ""}, {}, R"({"before":19,"after":null,"heldBackground":false})"},
      {"no ps", 3, {std::nullopt, std::nullopt}, {0}, R"({"before":null,"after":null,"heldBackground":true})"},
  };
  for (const Case& c : cases) {
    FakeSystem fake;
    fake.proc_nice = c.nice;
    fake.ps_outputs.assign(c.ps.begin(), c.ps.end());
    Priorities under(fake);
    EXPECT_EQ(text(under.leave_background()), c.result) << c.name;
    EXPECT_EQ(fake.process_nice_sets, c.sets) << c.name;
    EXPECT_EQ(fake.ps_pids, (std::vector<std::uint32_t>{4242, 4242})) << c.name;
    EXPECT_EQ(text(*under.report().find("process")), c.result) << c.name;
  }
}

TEST_F(PriorityTest, TheProcessClassIsLoggedOnceLeftAndReported) {
  priorities.log_process_class();
  EXPECT_EQ(logged(), std::vector<std::string>{});
  EXPECT_EQ(text(priorities.report()), R"({"process":null,"threads":{},"processes":{}})");

  system.proc_nice = 10;
  system.ps_outputs = {"9", std::nullopt};
  priorities.leave_background();
  priorities.log_process_class();
  EXPECT_EQ(logged(), std::vector<std::string>{"INFO priority: process priority 9 -> null (held background: true)"});

  priorities.record_process("orvex-stt-sidecar", 900, "default");
  priorities.record_process("a-helper", 77, "utility");
  priorities.record_process("orvex-stt-sidecar", 901, "default");
  EXPECT_EQ(text(priorities.report()),
            R"({"process":{"before":9,"after":null,"heldBackground":true},"threads":{},)"
            R"("processes":{"a-helper":{"pid":77,"class":"utility"},"orvex-stt-sidecar":{"pid":901,"class":"default"}}})");
}

// The engine's workers enter user-initiated as they start; a second install keeps the first
// engine and drops (shuts down) the one it built.
TEST_F(PriorityTest, TheEngineRuntimeIsBuiltOnceWithItsWorkersEntered) {
  orvex_engine::Engine* first = priorities.install_engine_runtime({.workers = 3, .blocking_threads = 1});
  ASSERT_NE(first, nullptr);
  auto entered = [&](std::uint64_t n) {
    return orvex_testing::eventually([&] {
      const orvex_json::Value report = priorities.report();
      const orvex_json::Value* engine = report.find("threads")->find("orvex-engine");
      return engine != nullptr && engine->find("threads")->to_u64() == n;
    });
  };
  EXPECT_TRUE(entered(3));
  {
    // "held" is left out: the fake keeps one value for all threads, and the blocking thread sets
    // its own class at the same time.
    const orvex_json::Value report = priorities.report();
    const orvex_json::Value* engine = report.find("threads")->find("orvex-engine");
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(text(*engine->find("class")), R"("userInitiated")");
  }
  // The blocking thread runs at the default, whichever thread started it.
  EXPECT_TRUE(orvex_testing::eventually([&] {
    const orvex_json::Value report = priorities.report();
    const orvex_json::Value* blocking = report.find("threads")->find("orvex-blocking");
    // "held" is read back from the fake, which keeps one value for all threads: only the class
    // asked for and the count are the blocking thread's own.
    const orvex_json::Value* cls = blocking != nullptr ? blocking->find("class") : nullptr;
    const orvex_json::Value* threads = blocking != nullptr ? blocking->find("threads") : nullptr;
    return cls != nullptr && text(*cls) == R"("default")" && threads != nullptr && threads->to_u64() == 1;
  })) << text(priorities.report());
  {
    std::lock_guard lock(system.mu);
    std::vector<int> sets = system.nice_sets;
    std::sort(sets.begin(), sets.end());
    EXPECT_EQ(sets, (std::vector<int>{-5, -5, -5, 0}));
  }
  EXPECT_EQ(priorities.install_engine_runtime({.workers = 2, .blocking_threads = 1}), first);
  EXPECT_TRUE(entered(5));
  EXPECT_EQ(orvex_engine::block_on(*first, []() -> orvex_engine::Task<int> { co_return 7; }()), 7);
}

}  // namespace
}  // namespace orvex_native_views::priority
