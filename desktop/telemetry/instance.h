// The single-instance claim: at most one desktop program runs per profile (one settings file).
//
// Early in start-up, on the main thread, the program takes an exclusive, non-blocking `flock` on
// `instance.lock` beside the settings file and writes its pid into it. When another process holds
// the lock, `claim` decides by who that is:
//   - the program that relaunched this one (our parent): wait for it to let go;
//   - another copy of this program run by this user: send it SIGUSR1 and wait for its answer in
//     `instance.ack` ("<pid> <unix ms>\n"); when it answers, this launch ends (`CameForward`);
//     when it does not, terminate it (SIGTERM, then SIGKILL) and start in its place;
//   - anything else: start without the lock. The claim never refuses a start on its own account,
//     but for one: the lock is a regular file. A FIFO, a device or a folder in its place locks
//     nothing another launch could see as held (its pid cannot be written there nor read back,
//     so every launch would start beside the others); it is kept aside and a new lock file made,
//     and when that cannot be done the launch ends (`Refused`). So is a lock file with more than
//     one name (a hard link to a person's file, which the pid would overwrite), once its lock is
//     held: the pid is only ever written into a lock file of its own.
//
// A process is only ever signalled when it really is this program run by this user: the file its
// /proc/<pid>/exe names (a " (deleted)" suffix left by a replaced executable is ignored) is our own
// executable and /proc/<pid> belongs to our effective uid. Each signal checks that again right
// before it is sent, through a pidfd where the kernel has them, so that a pid reused in between
// is never hit.
//
// The lock is held until the process ends; the descriptor is close-on-exec, so a relaunched copy
// never inherits it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace orvex_telemetry::instance {

using std::chrono::milliseconds;

// What is known of the lock's current holder.
struct Holder {
  std::optional<std::uint32_t> pid;  // read from instance.lock; none when unreadable or not a number
  bool is_parent = false;            // pid is this process's parent
  bool is_orvex = false;             // pid runs this program's executable, as this user
  bool is_self = false;              // pid is this process
  std::optional<std::chrono::nanoseconds> claimed_ago;  // now minus the lock file's modification time

  friend bool operator==(const Holder&, const Holder&) = default;
};

// "Holder { pid: 4242, is_parent: false, is_orvex: true, is_self: false, claimed_ago: 1503 ms }",
// with "none" for an absent pid or age.
std::string describe(const Holder& holder);

// The waits of a claim. The defaults are the program's; tests shorten them.
struct Timing {
  milliseconds poll{50};               // between tries of every wait
  milliseconds relauncher{10'000};     // for the parent that relaunched this copy to let go
  milliseconds answer_recent{20'000};  // for an answer from a holder that claimed under 30 s ago
  milliseconds answer_stale{2'000};    // for an answer from any other holder
  milliseconds terminate{3'000};       // for the lock after SIGTERM
  milliseconds kill{3'000};            // for the lock after SIGKILL
};

// A holder that claimed the lock less than this long ago is given the longer wait for its answer.
inline constexpr std::chrono::seconds kRecentClaim{30};

// The decision taken from a holder.
struct Refuse {
  std::string reason;
  friend bool operator==(const Refuse&, const Refuse&) = default;
};
struct WaitForRelauncher {
  milliseconds wait;
  friend bool operator==(const WaitForRelauncher&, const WaitForRelauncher&) = default;
};
struct AskToComeForward {
  milliseconds wait;
  friend bool operator==(const AskToComeForward&, const AskToComeForward&) = default;
};
using Plan = std::variant<Refuse, WaitForRelauncher, AskToComeForward>;

// The result of `claim`.
struct Claimed {  // the lock is held by this process
  friend bool operator==(const Claimed&, const Claimed&) = default;
};
struct HandedOver {  // the relaunching parent let go after `waited_ms`; the lock is held
  std::uint32_t pid = 0;
  std::uint64_t waited_ms = 0;
  friend bool operator==(const HandedOver&, const HandedOver&) = default;
};
struct CameForward {  // the running instance answered: end this launch with exit status 0 at once
  std::uint32_t pid = 0;
  friend bool operator==(const CameForward&, const CameForward&) = default;
};
struct TookOver {  // the unresponsive holder was terminated; the lock is held
  std::uint32_t pid = 0;
  friend bool operator==(const TookOver&, const TookOver&) = default;
};
struct Unlocked {  // the program runs without the lock
  std::string reason;
  friend bool operator==(const Unlocked&, const Unlocked&) = default;
};
struct Refused {  // the lock could not be had as a regular file: this launch ends with `reason`
  std::string reason;
  friend bool operator==(const Refused&, const Refused&) = default;
};
using ClaimOutcome = std::variant<Claimed, HandedOver, CameForward, TookOver, Unlocked, Refused>;

// The settings path with its file name replaced by "instance.lock".
std::filesystem::path lock_path(const std::filesystem::path& settings_path);

// Claims the profile lock at `lock_path`. Blocking, up to about 26 s with the default timing; runs
// once, on the main thread, before any thread of the program but the log's exists. Installs the
// early SIGUSR1 handler and sets the answer file (`instance.ack` beside the lock) first, whatever
// the outcome.
ClaimOutcome claim(const std::filesystem::path& lock_path, const Timing& timing = {});

// Lets the profile lock go before the process ends, so that a copy started to replace this one (an
// update's hand-over) claims it at once. True when a held lock was let go.
bool release();
// Reads and clears the flag the early SIGUSR1 handler sets: whether another launch asked this one
// to come forward before the program's own listener took SIGUSR1 over.
bool take_pending();

// Answers a launch that asked this one to come forward: writes "<own pid> <unix ms>\n" to the
// answer file. Does nothing before `claim` has set that file; a failure is logged.
void acknowledge();

namespace quiet_handoff_signal {
// The SIGUSR1 handler `claim` installs: only remembers the request for `take_pending`.
void remember(int signal) noexcept;
}  // namespace quiet_handoff_signal

// ---- the steps of `claim` ----

// Reads the holder of the lock at `lock_path`: the pid in the file (up to 6 reads, `poll` apart),
// the age of the claim, and who that pid is.
Holder observe(const std::filesystem::path& lock_path, milliseconds poll = milliseconds(50));

// What to do about a holder.
Plan plan(const Holder& holder, const Timing& timing = {});

// Whether `ack_path` holds an answer from `pid` written at or after `not_before_ms` (Unix ms).
bool answered(const std::filesystem::path& ack_path, std::uint32_t pid, std::uint64_t not_before_ms);

}  // namespace orvex_telemetry::instance
