// Thread classes and deadline scheduling on real threads, read back through the kernel's own
// reports (/proc and `chrt`), and the refusals of a process without CAP_SYS_NICE.
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/json/write.h"
#include "libs/platform/priority/priority.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/captured_log.h"

namespace orvex_native_views::priority {
namespace {

std::string text(const orvex_json::Value& value) { return orvex_json::to_string(value); }

// A thread's nice value as the kernel reports it in /proc (the 19th field of its stat line).
int proc_nice(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 19; ++i) fields >> field;
  return std::stoi(field);
}

std::string run(std::vector<std::string> argv) {
  orvex_process::Spawn spawn;
  spawn.program = argv.front();
  spawn.args.assign(argv.begin() + 1, argv.end());
  const auto ran = orvex_process::run_collecting(std::move(spawn), std::chrono::seconds(30));
  if (!ran) return "<could not run: " + ran.error().message() + ">";
  return ran->out + ran->err;
}

// Whether this process may raise threads (CAP_SYS_NICE in its effective set).
bool can_raise() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> 23 & 1) != 0;
  }
  return false;
}

// Runs `body` on a new thread, which stays alive (so that outside tools can look at it) until
// `look` has run with its thread id.
// The process's RLIMIT_RTPRIO set to `value` (soft and hard) for the helper's life, then put back.
class RtprioLimit {
 public:
  explicit RtprioLimit(rlim_t value) {
    ::getrlimit(RLIMIT_RTPRIO, &saved_);
    const struct rlimit wanted{value, std::max(value, saved_.rlim_max)};
    set_ = ::setrlimit(RLIMIT_RTPRIO, &wanted) == 0;
  }
  ~RtprioLimit() { ::setrlimit(RLIMIT_RTPRIO, &saved_); }
  bool set() const { return set_; }

 private:
  struct rlimit saved_{};
  bool set_ = false;
};

template <class Body, class Look>
void on_thread(Body body, Look look) {
  std::promise<pid_t> started;
  std::promise<void> done;
  std::thread thread([&] {
    body();
    started.set_value(::gettid());
    done.get_future().wait();
  });
  const pid_t tid = started.get_future().get();
  look(tid);
  done.set_value();
  thread.join();
}

// Each class is the thread's own nice value: set on that thread alone and read back as it.
TEST(PriorityOnLinux, EachClassIsTheEnteringThreadsNice) {
  if (!can_raise()) GTEST_SKIP() << "raising threads needs CAP_SYS_NICE";
  Priorities priorities(linux_system());
  const int test_thread_nice = proc_nice(::gettid());
  for (QosClass cls : {QosClass::UserInteractive, QosClass::UserInitiated, QosClass::Default, QosClass::Utility,
                       QosClass::Background}) {
    QosClass read_back = QosClass::Unspecified;
    on_thread([&] {
      priorities.enter_thread("worker", cls);
      read_back = priorities.thread_qos();
    }, [&](pid_t tid) {
      EXPECT_EQ(proc_nice(tid), *nice_of(cls)) << name_of(cls);
      // What ps shows of that thread alone.
      const std::string ps = run({"/bin/ps", "-o", "tid=,ni=", "-L", "-p", std::to_string(::getpid())});
      std::istringstream lines(ps);
      std::optional<int> shown;
      for (pid_t row_tid; lines >> row_tid;) {
        int row_nice = 0;
        lines >> row_nice;
        if (row_tid == tid) shown = row_nice;
      }
      EXPECT_EQ(shown, nice_of(cls)) << ps;
    });
    EXPECT_EQ(read_back, cls) << name_of(cls);
    EXPECT_EQ(text(*priorities.report().find("threads")->find("worker")->find("held")),
              "\"" + std::string(name_of(cls)) + "\"");
  }
  EXPECT_EQ(proc_nice(::gettid()), test_thread_nice);
  EXPECT_EQ(text(*priorities.report().find("threads")->find("worker")->find("threads")), "5");
}

// A real-time audio thread runs under deadline scheduling with the request's parameters; one the
// kernel refuses (a deadline past the period) falls back to user-interactive.
TEST(PriorityOnLinux, AudioThreadsRunUnderDeadlineSchedulingOrFallBack) {
  if (!can_raise()) GTEST_SKIP() << "deadline scheduling needs CAP_SYS_NICE";
  Priorities priorities(linux_system());
  on_thread([&] { priorities.enter_audio_thread("orvex-webview-audio", 960, 48000); }, [&](pid_t tid) {
    const std::string chrt = run({"/usr/bin/chrt", "-p", std::to_string(tid)});
    EXPECT_NE(chrt.find("SCHED_DEADLINE"), std::string::npos) << chrt;
    EXPECT_NE(chrt.find("10000000/20000000/20000000"), std::string::npos) << chrt;
  });
  const char* wanted = R"({"periodMs":20,"computationMs":10,"constraintMs":20})";
  EXPECT_EQ(text(*priorities.report().find("threads")->find("orvex-webview-audio")),
            std::string(R"({"class":"realtime","realtime":)") + wanted + R"(,"held":)" + wanted + R"(,"threads":1})");

  // One frame at 48 kHz asks for 50 us within a 20.8 us period, which the kernel refuses; with no
  // rtprio limit there is no round-robin either.
  const RtprioLimit no_rtprio(0);
  on_thread([&] { priorities.enter_audio_thread("tiny", 1, 48000); }, [&](pid_t tid) {
    const std::string chrt = run({"/usr/bin/chrt", "-p", std::to_string(tid)});
    EXPECT_NE(chrt.find("SCHED_OTHER"), std::string::npos) << chrt;
    EXPECT_EQ(proc_nice(tid), -10);
  });
  EXPECT_EQ(text(*priorities.report().find("threads")->find("tiny")),
            R"({"class":"userInteractive","realtimeRefused":22,)"
            R"("wanted":{"periodMs":0.021,"computationMs":0.05,"constraintMs":0.05},"threads":1})");
}

// An audio thread refused deadline admission runs round-robin at the low priority where the
// rtprio limit allows it.
TEST(PriorityOnLinux, AnAudioThreadRefusedADeadlineRunsRoundRobinUnderAnRtprioLimit) {
  if (!can_raise()) GTEST_SKIP() << "real-time scheduling needs CAP_SYS_NICE or an rtprio limit";
  const RtprioLimit limit(50);
  if (!limit.set()) GTEST_SKIP() << "the rtprio limit cannot be raised here";
  Priorities priorities(linux_system());
  on_thread([&] { priorities.enter_audio_thread("tiny", 1, 48000); }, [&](pid_t tid) {
    const std::string chrt = run({"/usr/bin/chrt", "-p", std::to_string(tid)});
    EXPECT_NE(chrt.find("SCHED_RR"), std::string::npos) << chrt;
    EXPECT_NE(chrt.find("priority: 10"), std::string::npos) << chrt;
  });
  EXPECT_EQ(text(*priorities.report().find("threads")->find("tiny")),
            R"({"class":"roundRobin","priority":10,"realtimeRefused":22,)"
            R"("wanted":{"periodMs":0.021,"computationMs":0.05,"constraintMs":0.05},"threads":1})");
}

// Run by the next test in a process without CAP_SYS_NICE: raising a thread is refused, recorded
// and logged, and lowering it still works.
TEST(PriorityRefusal, WithoutCapSysNice) {
  if (std::getenv("ORVEX_PRIORITY_REFUSAL_CHILD") == nullptr) GTEST_SKIP() << "run by the next test";
  orvex_testing::captured_log().take();
  Priorities priorities(linux_system());
  on_thread([&] {
    priorities.enter_thread("main", QosClass::UserInteractive);
    priorities.enter_audio_thread("wm-voice", 1024, 48000);
    priorities.enter_thread("low", QosClass::Utility);
  }, [](pid_t) {});
  EXPECT_EQ(text(*priorities.report().find("threads")),
            R"({"low":{"class":"utility","held":"utility","threads":1},)"
            R"("main":{"class":"default","refused":"userInteractive","threads":1},)"
            R"("wm-voice":{"class":"default","realtimeRefused":1,)"
            R"("wanted":{"periodMs":21.333,"computationMs":10.667,"constraintMs":21.333},"threads":1}})");
  std::vector<std::string> warnings;
  for (const auto& line : orvex_testing::captured_log().take()) {
    if (line.level == orvex_log::Level::warn) warnings.push_back(line.text);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "priority: main could not be set to userInteractive (13)",
                          "priority: wm-voice could not be made real-time (kern 1); running at user-interactive instead",
                      }));
}

TEST(PriorityRefusal, AProcessWithoutCapSysNiceRunsOnAtItsClass) {
  if (std::getenv("ORVEX_PRIORITY_REFUSAL_CHILD") != nullptr) GTEST_SKIP() << "the child side";
  // Dropping the capability from the bounding set needs it (and CAP_SETPCAP) first.
  if (!can_raise()) GTEST_SKIP() << "this process cannot raise threads in the first place";
  orvex_process::Spawn spawn;
  spawn.program = "/usr/bin/setpriv";
  spawn.args = {"--bounding-set=-sys_nice", std::filesystem::read_symlink("/proc/self/exe").string(),
                "--gtest_filter=PriorityRefusal.WithoutCapSysNice"};
  spawn.env = {{"ORVEX_PRIORITY_REFUSAL_CHILD", "1"}};
  const auto ran = orvex_process::run_collecting(std::move(spawn), std::chrono::seconds(60));
  ASSERT_TRUE(ran) << ran.error().message();
  ASSERT_TRUE(ran->status);
  EXPECT_EQ(*ran->status, 0) << ran->out << ran->err;
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
}

}  // namespace
}  // namespace orvex_native_views::priority
