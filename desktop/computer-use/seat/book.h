// The seat lease book: every lease an agent holds, waits for or is being asked about, the last
// ended ones and the person's recent refusals. A plain synchronous state machine over millisecond
// stamps of an injected clock: it never waits, never calls out and never raises cards; the seat
// commands and the seat watch turn its answers into cards, JSON and errors.
//
// The process-wide book is reached through `book()`, which takes its one lock. Hold the guard
// only for a few synchronous operations and never across a wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/platform/clock/clock.h"

namespace orvex_computer_use::seat::lease {

// The limits of the book, in milliseconds where they are times.
inline constexpr std::uint64_t kLongestWaitMs = 120000;
inline constexpr std::uint64_t kHoldWhileWaitedMs = 300000;
inline constexpr std::uint64_t kIdleMs = 60000;
inline constexpr std::uint64_t kPauseExpiryMs = 600000;
inline constexpr std::uint64_t kDenialWindowMs = 600000;
inline constexpr std::size_t kMostQueued = 4;
inline constexpr std::size_t kMostHeldPerSeat = 3;
inline constexpr std::size_t kDenialsThatBlock = 3;
inline constexpr std::size_t kEndedKept = 64;

// `a + b`, or the largest value instead of wrapping.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// One agent identity, copied into every lease it holds.
struct Seat {
  std::string address;                // the identity every comparison uses
  std::string name;                   // shown to the person and to other seats
  std::optional<std::string> window;  // the agent's own window (a coding agent's terminal)
  friend bool operator==(const Seat&, const Seat&) = default;
};

enum class LeaseState : std::uint8_t { queued = 0, asking = 1, active = 2, paused = 3, ended = 4 };
enum class PauseReason : std::uint8_t { paused_by_person = 0, handover = 1 };
enum class EndReason : std::uint8_t {
  released = 0,
  denied = 1,
  no_answer = 2,
  idle = 3,
  max_hold = 4,
  wait_timeout = 5,
  preempted_by_person = 6,
  revoked_by_person = 7,
  window_closed = 8,
  holder_gone = 9,
  pause_expired = 10,
};
enum class Mode : std::uint8_t { full = 0, read = 1 };
// How a lease was granted; `none` until it is activated.
enum class Grant : std::uint8_t { once = 0, session = 1, workspace = 2, owned = 3, none = 4 };

// The words answers use.
std::string_view word(LeaseState state);
std::string_view word(PauseReason reason);
std::string_view word(EndReason reason);
std::string_view word(Mode mode);
std::string_view word(Grant grant);  // "" for `none`

struct Lease {
  std::optional<std::uint64_t> active_since_ms;
  std::optional<std::uint64_t> wait_until_ms;  // while queued
  std::optional<std::uint64_t> hold_until_ms;  // while another seat waits
  std::optional<std::uint64_t> ended_at_ms;
  std::optional<std::uint64_t> paused_at_ms;
  std::string id;         // "lease-" and the book's counter
  std::string window_id;  // a top-level window
  Seat seat;
  std::optional<std::string> workspace_id;
  std::uint64_t asked_at_ms = 0;
  std::uint64_t last_used_ms = 0;  // idle expiry counts from here
  LeaseState state = LeaseState::asking;
  std::uint8_t reason = 0;  // a PauseReason while paused, an EndReason once ended
  Mode mode = Mode::full;
  Grant grant = Grant::none;

  PauseReason pause_reason() const { return static_cast<PauseReason>(reason); }
  EndReason end_reason() const { return static_cast<EndReason>(reason); }
  bool paused_by_person() const {
    return state == LeaseState::paused && pause_reason() == PauseReason::paused_by_person;
  }
  friend bool operator==(const Lease&, const Lease&) = default;
};

struct Denial {
  std::string address;
  std::string window_id;
  std::uint64_t at_ms = 0;
};

// Why the book will not admit a lease.
namespace refusal {
struct Leased {
  std::string holder;  // the holder's name, or "another seat waiting for it"
  friend bool operator==(const Leased&, const Leased&) = default;
};
struct AlreadyHolding {
  friend bool operator==(const AlreadyHolding&, const AlreadyHolding&) = default;
};
struct QueueFull {
  friend bool operator==(const QueueFull&, const QueueFull&) = default;
};
struct LeaseLimit {
  friend bool operator==(const LeaseLimit&, const LeaseLimit&) = default;
};
struct DeniedRecently {
  friend bool operator==(const DeniedRecently&, const DeniedRecently&) = default;
};
}  // namespace refusal
using Refusal = std::variant<refusal::Leased, refusal::AlreadyHolding, refusal::QueueFull, refusal::LeaseLimit,
                             refusal::DeniedRecently>;

// The result of admitting.
namespace admission {
struct Asking {  // the caller must now get the person's answer
  std::string id;
  friend bool operator==(const Asking&, const Asking&) = default;
};
struct Queued {  // the caller must wait for promotion
  std::string id;
  friend bool operator==(const Queued&, const Queued&) = default;
};
struct Refused {
  Refusal refusal;
  friend bool operator==(const Refused&, const Refused&) = default;
};
}  // namespace admission
using Admission = std::variant<admission::Asking, admission::Queued, admission::Refused>;

// What `promote` answers.
enum class Promotion : std::uint8_t { waiting = 0, promoted = 1, not_queued = 2 };

// Which live leases `end_where` ends.
enum class Where : std::uint8_t {
  holder_window,     // whose seat's own window is the given one
  window,            // on the given window, whatever their state
  active_on_window,  // active on the given window
};

// Milliseconds on the monotonic clock since the clock's reading when this was made, and their
// Unix-epoch form; both saturate instead of wrapping.
class Millis {
 public:
  explicit Millis(const orvex_clock::Clock& clock) : clock_(&clock), epoch_(clock.steady_now()) {}
  std::uint64_t now_ms() const;
  // The current wall time in milliseconds (0 before 1970) plus `ms - now_ms()`, kept within 0 and
  // the largest value.
  std::uint64_t wall_ms(std::uint64_t ms) const;

 private:
  const orvex_clock::Clock* clock_;
  orvex_clock::SteadyTime epoch_;
};

class Book {
 public:
  explicit Book(const orvex_clock::Clock& clock) : millis_(clock) {}

  std::uint64_t now_ms() const { return millis_.now_ms(); }
  std::uint64_t wall_ms(std::uint64_t ms) const { return millis_.wall_ms(ms); }
  // Never changes after construction, so it is read without the lock.
  const Millis& millis() const { return millis_; }

  // `wait_ms` as asked; waits longer than two minutes are cut to two minutes.
  Admission admit(Seat seat, std::string_view window, std::optional<std::string> workspace_id, bool wait,
                  std::uint64_t wait_ms, std::uint64_t now);
  Promotion promote(std::string_view id);
  // Only an asking lease is activated.
  std::optional<Lease> activate(std::string_view id, Grant grant, std::uint64_t now);
  // The person's "no" (`denied`, remembered against the seat and window) or an unanswered card.
  std::optional<Lease> refuse(std::string_view id, EndReason reason, std::uint64_t now);
  std::optional<Lease> end(std::string_view id, EndReason reason, std::uint64_t now);
  std::vector<Lease> end_where(Where where, std::string_view window, EndReason reason, std::uint64_t now);
  // Only while queued or asking.
  void set_mode(std::string_view id, Mode mode);
  // For a hand-over: an active lease or one paused by the person; for the person: an active one.
  std::optional<Lease> pause(std::string_view id, PauseReason reason, std::uint64_t now);
  // Ends what ran out: idle, then paused too long, then held too long, then waited too long.
  std::vector<Lease> sweep(std::uint64_t now);

  // A live lease first, then an ended one from the newest back.
  std::optional<Lease> get(std::string_view id) const;
  std::size_t held_by(std::string_view address) const;
  std::optional<Lease> held_on(std::string_view address, std::string_view window) const;

  // The live lease with this id, to change in place under the lock (resuming, stamping a use).
  Lease* live(std::string_view id);
  // The live leases in admission order, and the last ended ones, oldest first.
  std::span<const Lease> leases() const { return leases_; }
  const std::deque<Lease>& ended() const { return ended_; }

 private:
  std::vector<Lease>::iterator find_live(std::string_view id);
  Lease end_at(std::vector<Lease>::iterator at, EndReason reason, std::uint64_t now);

  Millis millis_;
  std::vector<Lease> leases_;  // admission order is the queue order
  std::deque<Lease> ended_;
  std::vector<Denial> denials_;
  std::uint64_t next_id_ = 0;
};

// A book behind its one lock.
class SharedBook {
 public:
  explicit SharedBook(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)), book_(*clock_) {}

  class Guard {
   public:
    Book* operator->() const { return book_; }
    Book& operator*() const { return *book_; }

   private:
    friend class SharedBook;
    Guard(std::mutex& mu, Book& book) : lock_(mu), book_(&book) {}
    std::unique_lock<std::mutex> lock_;
    Book* book_;
  };

  Guard lock() { return Guard(mu_, book_); }
  // Readable without the lock.
  std::uint64_t now_ms() const { return book_.millis().now_ms(); }
  std::uint64_t wall_ms(std::uint64_t ms) const { return book_.millis().wall_ms(ms); }
  // Starts the book over, empty, on `clock`: the program's clock at start-up, a test's manual
  // clock. Only while no seat command runs, since the clock is read without the lock.
  void use_clock(std::shared_ptr<const orvex_clock::Clock> clock);
  // The clock the book is on: what the seat commands' own waits sleep on.
  std::shared_ptr<const orvex_clock::Clock> clock();

 private:
  std::mutex mu_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
  Book book_;
};

// The process-wide book, made empty on first use on the system clock until `use_clock` gives it
// another.
SharedBook& shared_book();
SharedBook::Guard book();
std::uint64_t now_ms();
std::uint64_t wall_ms(std::uint64_t ms);

}  // namespace orvex_computer_use::seat::lease
