// A stand-in for the scheduling calls: one thread's nice and deadline parameters, the process's
// nice and what `ps` prints, with refusals set by the test and every change kept.
#pragma once

#include <deque>
#include <mutex>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/priority/priority.h"

namespace orvex_native_views::priority::testing {

// Engine workers call it from several threads at once: every call holds `mu`, and a test that
// reads the fields while such threads may run takes it too.
class FakeSystem final : public System {
 public:
  std::mutex mu;
  // The thread's nice (an error reads back as that errno); a set nice is kept unless refused.
  std::expected<int, int> nice = 0;
  int refuse_nice = 0;
  // What the thread holds after a set: the set value when absent (the kernel may round or clamp).
  std::optional<std::expected<int, int>> nice_after_set;
  int refuse_deadline = 0;
  // What the deadline read gives after a granted request: the request when absent.
  std::optional<std::optional<Realtime>> deadline_after_set;
  std::optional<Realtime> deadline;
  // The rtprio limit, and the refusal of a round-robin request; every priority asked is kept.
  int rtprio_limit = 0;
  int refuse_round_robin = 0;
  std::vector<int> round_robin_sets;

  std::int32_t pid = 4242;
  std::expected<int, int> proc_nice = 0;
  // What each run of `ps` prints, in turn; none when it cannot run.
  std::deque<std::optional<std::string>> ps_outputs;

  std::vector<int> nice_sets;
  std::vector<Realtime> deadline_sets;
  std::vector<int> process_nice_sets;
  std::vector<std::uint32_t> ps_pids;

  std::expected<int, int> thread_nice() override {
    std::lock_guard lock(mu);
    return nice;
  }
  int set_thread_nice(int value) override {
    std::lock_guard lock(mu);
    nice_sets.push_back(value);
    if (refuse_nice != 0) return refuse_nice;
    nice = nice_after_set ? *nice_after_set : std::expected<int, int>(value);
    return 0;
  }
  int set_thread_deadline(const Realtime& request) override {
    std::lock_guard lock(mu);
    deadline_sets.push_back(request);
    if (refuse_deadline != 0) return refuse_deadline;
    deadline = deadline_after_set ? *deadline_after_set : std::optional<Realtime>(request);
    return 0;
  }
  std::optional<Realtime> thread_deadline() override {
    std::lock_guard lock(mu);
    return deadline;
  }
  int realtime_priority_limit() override {
    std::lock_guard lock(mu);
    return rtprio_limit;
  }
  int set_thread_round_robin(int priority) override {
    std::lock_guard lock(mu);
    round_robin_sets.push_back(priority);
    return refuse_round_robin;
  }
  std::int32_t process_id() override {
    std::lock_guard lock(mu);
    return pid;
  }
  std::expected<int, int> process_nice() override {
    std::lock_guard lock(mu);
    return proc_nice;
  }
  int set_process_nice(int value) override {
    std::lock_guard lock(mu);
    process_nice_sets.push_back(value);
    proc_nice = value;
    return 0;
  }
  std::optional<std::string> ps_priority(std::uint32_t of) override {
    std::lock_guard lock(mu);
    ps_pids.push_back(of);
    if (ps_outputs.empty()) return std::nullopt;
    std::optional<std::string> out = std::move(ps_outputs.front());
    ps_outputs.pop_front();
    return out;
  }
};

}  // namespace orvex_native_views::priority::testing
