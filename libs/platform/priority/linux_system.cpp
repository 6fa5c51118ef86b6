// The scheduling calls on Linux. Nice values are per thread: `setpriority(PRIO_PROCESS, tid)`
// changes that thread alone, and the process's nice is its main thread's (tid = pid). Deadline
// scheduling has no libc wrapper and is reached through its system calls.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "libs/platform/priority/priority.h"
#include "libs/platform/process/spawn.h"

namespace orvex_native_views::priority {
namespace {

#ifndef SCHED_DEADLINE
#define SCHED_DEADLINE 6
#endif

// The kernel's `struct sched_attr`, first version (48 bytes).
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
};
static_assert(sizeof(SchedAttr) == 48);

std::expected<int, int> nice_of_thread(pid_t tid) {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (nice == -1 && errno != 0) return std::unexpected(errno);
  return nice;
}

int set_nice_of_thread(pid_t tid, int nice) {
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? 0 : errno;
}

class LinuxSystem final : public System {
 public:
  std::expected<int, int> thread_nice() override { return nice_of_thread(::gettid()); }
  int set_thread_nice(int nice) override { return set_nice_of_thread(::gettid(), nice); }

  int set_thread_deadline(const Realtime& request) override {
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.sched_policy = SCHED_DEADLINE;
    attr.sched_runtime = request.computation;
    attr.sched_deadline = request.constraint;
    attr.sched_period = request.period;
    return ::syscall(SYS_sched_setattr, 0, &attr, 0u) == 0 ? 0 : errno;
  }

  std::optional<Realtime> thread_deadline() override {
    SchedAttr attr{};
    if (::syscall(SYS_sched_getattr, 0, &attr, static_cast<unsigned>(sizeof attr), 0u) != 0) return std::nullopt;
    if (attr.sched_policy != SCHED_DEADLINE) return std::nullopt;
    return Realtime{.period = attr.sched_period, .computation = attr.sched_runtime, .constraint = attr.sched_deadline};
  }

  int realtime_priority_limit() override {
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0) return 0;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 99) return 99;
    return static_cast<int>(limit.rlim_cur);
  }

  int set_thread_round_robin(int priority) override {
    sched_param param{};
    param.sched_priority = priority;
    return ::pthread_setschedparam(::pthread_self(), SCHED_RR, &param);
  }

  std::int32_t process_id() override { return ::getpid(); }
  std::expected<int, int> process_nice() override { return nice_of_thread(::getpid()); }
  int set_process_nice(int nice) override { return set_nice_of_thread(::getpid(), nice); }

  std::optional<std::string> ps_priority(std::uint32_t pid) override {
    orvex_process::Spawn ps;
    ps.program = "/bin/ps";
    ps.args = {"-o", "pri=", "-p", std::to_string(pid)};
    const auto ran = orvex_process::run_collecting(std::move(ps), std::chrono::seconds(5));
    if (!ran || !ran->status) return std::nullopt;
    return ran->out;
  }
};

}  // namespace

System& linux_system() {
  static LinuxSystem system;
  return system;
}

}  // namespace orvex_native_views::priority
