// Task slots: how many task agents run at once, what a waiting script run waits on, and the
// task-limit command.
//
// A `Slots` pool hands out at most `limit` slots. Tasks wait for one in a first-come,
// first-served line; a `Slot` gives its permit back when it goes (or pays off one owed permit
// when the limit was lowered while it was held). Held slots are never taken away: a lower limit
// takes effect as held slots come back.
//
//   std::shared_ptr<Slots> pool = Slots::make(8);
//   Slot slot = co_await pool->acquire();  // from a task; waits its turn
//   ...                                    // the slot is released when `slot` goes
//
// Everything about the pool (limit, owed permits, free permits and the line) sits under one
// lock. A waiting task may be freed at its wait (its race was lost to a cancel request, or its
// engine shut down): it leaves the line as it goes, and a permit handed to it at that moment
// goes back to the pool, so a permit is never lost and never counted twice.
#pragma once

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "desktop/settings/store.h"
#include "desktop/settings/turn_limits.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/waiter_list.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::registry {
class Registry;
}

namespace orvex_chat_lanes::lanes::scheduler {

// The bounds and the default of a pool's limit: those of the person's task limit.
inline constexpr std::size_t kMinSlots = orvex_settings::turn_limits::kMinConcurrent;
inline constexpr std::size_t kMaxSlots = orvex_settings::turn_limits::kMaxConcurrent;
inline constexpr std::size_t kDefaultSlots = orvex_settings::turn_limits::TaskLimits::kDefaultMaxConcurrent;

// A slot limit kept within 1 to 32 (0 gives 1), as the task limit is read.
std::size_t clamp_limit(std::uint64_t n) noexcept;

class Slots;

// One held slot of a pool. Moving hands the slot on; the moved-from value holds nothing.
class [[nodiscard]] Slot {
 public:
  Slot(Slot&& other) noexcept = default;
  Slot& operator=(Slot&& other) noexcept;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  // Returns the permit (or pays an owed one).
  ~Slot();

  // The pool the slot came from; null once moved from.
  const std::shared_ptr<Slots>& pool() const noexcept { return pool_; }

 private:
  friend class Slots;
  explicit Slot(std::shared_ptr<Slots> pool) noexcept : pool_(std::move(pool)) {}

  std::shared_ptr<Slots> pool_;
};

class Slots : public std::enable_shared_from_this<Slots> {
  struct Private {};

 public:
  class AcquireAwaiter;

  // A pool with limit clamp(n) and as many free permits, nothing owed.
  static std::shared_ptr<Slots> make(std::uint64_t n);
  Slots(Private, std::size_t limit) noexcept;
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // `co_await acquire()` from a task: waits for one permit, behind every task already waiting,
  // and answers the slot.
  AcquireAwaiter acquire();

  // Resizes the pool to clamp(n). A raise first cancels owed permits, then adds free ones (handed
  // to the waiting tasks in their order); a lowering withdraws free permits and owes the rest.
  void set_limit(std::uint64_t n);

  // The current limit.
  std::size_t limit() const;
  // How many slots are held: limit + owed − free permits, 0 if that is negative.
  std::size_t in_use() const;
  // How many tasks wait in line.
  std::size_t waiting() const;

  class [[nodiscard]] AcquireAwaiter : private orvex_engine::detail::Waiter {
   public:
    explicit AcquireAwaiter(std::shared_ptr<Slots> pool) noexcept : pool_(std::move(pool)) {}
    AcquireAwaiter(const AcquireAwaiter&) = delete;
    AcquireAwaiter& operator=(const AcquireAwaiter&) = delete;
    // Freed while waiting: leaves the line, or gives back a permit it was handed and never took.
    ~AcquireAwaiter();

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting);
    Slot await_resume() noexcept;

   private:
    friend class Slots;
    std::shared_ptr<Slots> pool_;  // kept alive while the task waits
    bool granted_ = false;  // under the pool's lock while listed
  };

 private:
  friend class Slot;

  // Under mu_: one permit comes back: pays an owed one, or goes to the longest-waiting task (its
  // wake-up answered, to post after the lock), or back among the free ones.
  orvex_engine::detail::Wake give_back_locked() noexcept;
  // Under mu_: hands a permit to the longest-waiting task; answers its wake-up.
  orvex_engine::detail::Wake grant_first_locked() noexcept;
  void give_back() noexcept;

  mutable std::mutex mu_;
  std::size_t limit_;
  std::size_t owed_ = 0;
  std::size_t free_;
  orvex_engine::detail::WaiterList line_;  // only while no permit is free
  std::size_t waiting_ = 0;                // the length of line_
};

// What a waiting script run waits on.
struct Wait {
  // The person, asked what `subject` says.
  struct Person {
    std::string subject;
    friend bool operator==(const Person&, const Person&) = default;
  };
  // A timer due at `due_ms` (ms since the Unix epoch).
  struct Timer {
    std::uint64_t due_ms = 0;
    friend bool operator==(const Timer&, const Timer&) = default;
  };
  // Another agent, by name.
  struct Agent {
    std::string name;
    friend bool operator==(const Agent&, const Agent&) = default;
  };

  std::variant<Person, Timer, Agent> on;
  friend bool operator==(const Wait&, const Wait&) = default;
};

// What a run waits on, from its code-mode outcome and its job record (either may be missing):
// timer and agent waits come from the outcome's "status" alone; a permission wait shows in the
// outcome's "status" or "state" or the job's "state". Nothing when the run is not waiting.
std::optional<Wait> waiting_on(const orvex_json::Value* result, const orvex_json::Value* job);

// The subject of a permission wait: "/awaiting/subject" when it is a text, otherwise the
// "subject" of the last entry of "permissionWaits"; trimmed, and none when blank.
std::optional<std::string> wait_subject(const orvex_json::Value& value);

// The registry's unfinished tasks counted: {"running", "waiting" (the three waiting states),
// "queued", "maxConcurrent" (its pool's limit)}.
orvex_json::Value counts(const registry::Registry& registry);

// The task limits for the UI: {"maxConcurrent": n, "min": 1, "max": 32, "default": 8}.
orvex_json::Value describe(std::uint64_t n);

// chat.setTaskLimits: applies { maxConcurrent } to the task limits of `settings` in one update,
// resizes `pool` to the new limit, logs it and answers it described. A refusal is
// "invalid_args" with the reason; a failed save is the store's error. Either way the settings
// file and the pool stay as they were.
orvex_wm_types::error::Result<orvex_json::Value> set_in(orvex_settings::settings::SettingsStore& settings,
                                                        Slots& pool, const orvex_json::Value& args);

}  // namespace orvex_chat_lanes::lanes::scheduler
