#include "desktop/chat-lanes/scheduler.h"

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat/settings_change.h"
#include "desktop/settings/settings.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::scheduler {

namespace {

namespace limits = orvex_settings::turn_limits;
using orvex_engine::detail::Wake;

constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::scheduler";

const std::string* text_at(const orvex_json::Value& value, std::string_view outer, std::string_view inner) {
  const orvex_json::Value* object = value.find(outer);
  const orvex_json::Value* member = object != nullptr ? object->find(inner) : nullptr;
  return member != nullptr ? member->if_string() : nullptr;
}

bool text_is(const orvex_json::Value* value, std::string_view key, std::string_view wanted) {
  const orvex_json::Value* member = value != nullptr ? value->find(key) : nullptr;
  const std::string* text = member != nullptr ? member->if_string() : nullptr;
  return text != nullptr && *text == wanted;
}

}  // namespace

std::size_t clamp_limit(std::uint64_t n) noexcept {
  return static_cast<std::size_t>(limits::TaskLimits{n}.max_concurrent());
}

// ---- slots ----

Slot& Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    if (pool_) pool_->give_back();
    pool_ = std::move(other.pool_);
  }
  return *this;
}

Slot::~Slot() {
  if (pool_) pool_->give_back();
}

std::shared_ptr<Slots> Slots::make(std::uint64_t n) { return std::make_shared<Slots>(Private{}, clamp_limit(n)); }

Slots::Slots(Private, std::size_t limit) noexcept : limit_(limit), free_(limit) {}

Slots::AcquireAwaiter Slots::acquire() { return AcquireAwaiter(shared_from_this()); }

void Slots::set_limit(std::uint64_t n) {
  const std::size_t next = clamp_limit(n);
  std::vector<Wake> wakes;
  {
    std::lock_guard lock(mu_);
    if (next > limit_) {
      const std::size_t raise = next - limit_;
      const std::size_t cancelled = std::min(owed_, raise);
      owed_ -= cancelled;
      for (std::size_t added = cancelled; added < raise; ++added) {
        if (line_.empty()) {
          ++free_;
          continue;
        }
        wakes.push_back(grant_first_locked());
      }
    } else if (next < limit_) {
      const std::size_t cut = limit_ - next;
      const std::size_t withdrawn = std::min(free_, cut);
      free_ -= withdrawn;
      owed_ += cut - withdrawn;
    }
    limit_ = next;
  }
  for (const Wake& wake : wakes) wake.post();
}

std::size_t Slots::limit() const {
  std::lock_guard lock(mu_);
  return limit_;
}

std::size_t Slots::in_use() const {
  std::lock_guard lock(mu_);
  const std::size_t counted = limit_ + owed_;
  return counted > free_ ? counted - free_ : 0;
}

std::size_t Slots::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

Wake Slots::give_back_locked() noexcept {
  if (owed_ > 0) {
    --owed_;
    return {};
  }
  if (line_.empty()) {
    ++free_;
    return {};
  }
  return grant_first_locked();
}

Wake Slots::grant_first_locked() noexcept {
  auto& waiter = static_cast<AcquireAwaiter&>(line_.pop_front());
  --waiting_;
  waiter.granted_ = true;
  return orvex_engine::detail::wake_of(waiter);
}

void Slots::give_back() noexcept {
  Wake wake;
  {
    std::lock_guard lock(mu_);
    wake = give_back_locked();
  }
  wake.post();
}

Slots::AcquireAwaiter::~AcquireAwaiter() {
  if (!suspended) return;
  Wake wake;
  {
    std::lock_guard lock(pool_->mu_);
    if (line != nullptr) {
      pool_->line_.remove(*this);
      --pool_->waiting_;
    } else if (granted_) {
      // Handed a permit as the task was freed: it goes on as if the slot had been released.
      granted_ = false;
      wake = pool_->give_back_locked();
    }
  }
  wake.post();
}

bool Slots::AcquireAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
  orvex_engine::detail::TaskContext& running = orvex_engine::detail::running_task();
  std::lock_guard lock(pool_->mu_);
  if (pool_->free_ > 0) {  // nobody waits while a permit is free
    --pool_->free_;
    granted_ = true;
    return false;
  }
  task = &running;
  handle = awaiting;
  pool_->line_.push_back(*this);
  ++pool_->waiting_;
  return true;
}

Slot Slots::AcquireAwaiter::await_resume() noexcept {
  suspended = false;
  granted_ = false;
  return Slot(pool_);
}

// ---- waits ----

std::optional<std::string> wait_subject(const orvex_json::Value& value) {
  const std::string* subject = text_at(value, "awaiting", "subject");
  if (subject == nullptr) {
    const orvex_json::Value* waits = value.find("permissionWaits");
    const orvex_json::Array* entries = waits != nullptr ? waits->if_array() : nullptr;
    if (entries != nullptr && !entries->empty()) {
      const orvex_json::Value* last = entries->back().find("subject");
      subject = last != nullptr ? last->if_string() : nullptr;
    }
  }
  if (subject == nullptr) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(*subject);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<Wait> waiting_on(const orvex_json::Value* result, const orvex_json::Value* job) {
  if (text_is(result, "status", "waiting_timer")) {
    const orvex_json::Value* waiting = result->find("waiting");
    const orvex_json::Value* until = waiting != nullptr ? waiting->find("untilMs") : nullptr;
    const std::optional<std::uint64_t> due = until != nullptr ? until->to_u64() : std::nullopt;
    return Wait{Wait::Timer{due.value_or(0)}};
  }
  if (text_is(result, "status", "waiting_agent")) {
    const std::string* agent = text_at(*result, "waiting", "agent");
    return Wait{Wait::Agent{agent != nullptr ? *agent : std::string("another agent")}};
  }
  if (text_is(result, "status", "awaiting_permission") || text_is(result, "state", "awaiting_permission") ||
      text_is(job, "state", "awaiting_permission")) {
    std::optional<std::string> subject;
    if (result != nullptr) subject = wait_subject(*result);
    if (!subject && job != nullptr) subject = wait_subject(*job);
    return Wait{Wait::Person{subject.value_or("a card on screen")}};
  }
  return std::nullopt;
}

// ---- the task-limit command ----

orvex_json::Value counts(const registry::Registry& registry) {
  std::uint64_t running = 0;
  std::uint64_t waiting = 0;
  std::uint64_t queued = 0;
  for (const std::shared_ptr<registry::Task>& task : registry.active()) {
    const registry::State state = task->state();
    if (std::holds_alternative<registry::State::Running>(state.value)) {
      ++running;
    } else if (std::holds_alternative<registry::State::Queued>(state.value)) {
      ++queued;
    } else if (!state.is_finished()) {
      ++waiting;
    }
  }
  return orvex_json::Object{{"running", running},
                            {"waiting", waiting},
                            {"queued", queued},
                            {"maxConcurrent", static_cast<std::uint64_t>(registry.slots()->limit())}};
}

orvex_json::Value describe(std::uint64_t n) {
  return orvex_json::Object{
      {"maxConcurrent", n},
      {"min", kMinSlots},
      {"max", kMaxSlots},
      {"default", kDefaultSlots},
  };
}

orvex_wm_types::error::Result<orvex_json::Value> set_in(orvex_settings::settings::SettingsStore& settings,
                                                        Slots& pool, const orvex_json::Value& args) {
  auto stored = orvex_chat::chat::settings_change::refusable(
      settings, [&](orvex_settings::settings::Settings& document) -> std::expected<limits::TaskLimits, std::string> {
        if (auto done = limits::change_tasks(document.tasks, args); !done)
          return std::unexpected(std::move(done.error()));
        return document.tasks;
      });
  if (!stored) return std::unexpected(std::move(stored.error()));
  const std::uint64_t limit = stored->max_concurrent();
  pool.set_limit(limit);
  ORVEX_LOG_INFO(kTarget, "lanes: up to {} tasks at once now", limit);
  return describe(limit);
}

}  // namespace orvex_chat_lanes::lanes::scheduler
