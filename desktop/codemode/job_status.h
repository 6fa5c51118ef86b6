// What a code-mode job is doing while it runs: working, waiting for the person's answer, waiting
// for a time or for another agent, and how it ended. The status lives in the job's entry of the
// job table; the functions here change it under the table's lock and ignore a job id the table
// does not hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "libs/platform/json/value.h"

namespace orvex_codemode_host::codemode {

class CodeMode;

namespace job_status {

struct Running {
  friend bool operator==(const Running&, const Running&) = default;
};
struct AwaitingPermission {
  std::string capability;
  std::string subject;
  friend bool operator==(const AwaitingPermission&, const AwaitingPermission&) = default;
};
// A sleep until this Unix millisecond.
struct Timer {
  std::uint64_t until_ms = 0;
  friend bool operator==(const Timer&, const Timer&) = default;
};
// A sleep while another agent is expected to answer.
struct Agent {
  std::string name;
  friend bool operator==(const Agent&, const Agent&) = default;
};
using Wait = std::variant<Timer, Agent>;
struct Waiting {
  Wait wait;
  friend bool operator==(const Waiting&, const Waiting&) = default;
};
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct TimedOut {
  friend bool operator==(const TimedOut&, const TimedOut&) = default;
};

class JobStatus {
 public:
  using State = std::variant<Running, AwaitingPermission, Waiting, Done, Failed, Cancelled, TimedOut>;

  JobStatus() = default;
  template <class S>
    requires std::is_constructible_v<State, S&&>
  JobStatus(S&& state) : state_(std::forward<S>(state)) {}

  const State& state() const noexcept { return state_; }
  template <class S>
  bool is() const noexcept {
    return std::holds_alternative<S>(state_);
  }

  // "running", "awaiting_permission", "waiting_timer", "waiting_agent", "done", "failed",
  // "cancelled" or "timed_out".
  std::string_view word() const noexcept;
  // While awaiting permission: {"capability", "subject"}; else none.
  std::optional<orvex_json::Value> awaiting() const;
  // While waiting: {"kind": "timer", "untilMs"} or {"kind": "agent", "agent"}; else none.
  std::optional<orvex_json::Value> waiting() const;

  friend bool operator==(const JobStatus&, const JobStatus&) = default;

 private:
  State state_ = Running{};
};

// An unfinished job now waits for the person's answer about `capability` on `subject`, whatever
// it did before.
void set_awaiting(CodeMode& table, std::string_view job_id, std::string capability, std::string subject);
// The person answered: a job awaiting permission runs again; any other status stays.
void clear_awaiting(CodeMode& table, std::string_view job_id);
// A running, unfinished job now sleeps on `wait`; any other status stays.
void set_waiting(CodeMode& table, std::string_view job_id, Wait wait);
// The sleep ended: a waiting job runs again; any other status stays.
void clear_waiting(CodeMode& table, std::string_view job_id);

// The run's last recorded call: its command and its argument preview (which may be cut).
struct LastCall {
  std::string_view command;
  std::string_view args_preview;
};

// What a long sleep waits for. After a call of the "agents." or "inbox." commands: the agent the
// call named (the preview itself when it is a JSON string, the first element of a list of them,
// else its "address" or, failing that, its "to" text; trimmed), or "another agent" when the
// preview names none (a preview cut short does not parse). Otherwise the time `until_ms`.
Wait wait_of(const std::optional<LastCall>& last, std::uint64_t until_ms);

}  // namespace job_status
}  // namespace orvex_codemode_host::codemode
