#include "desktop/consent/policy_slot.h"

#include <utility>

namespace orvex_policy {

std::shared_ptr<PolicySlot> PolicySlot::create() { return std::make_shared<PolicySlot>(Private{}); }

std::optional<TaskPolicy> PolicySlot::current() const {
  const std::lock_guard lock(mutex_);
  return policy_;
}

PolicyGuard install(const std::shared_ptr<PolicySlot>& slot, TaskPolicy policy) {
  std::optional<TaskPolicy> replaced;
  {
    const std::lock_guard lock(slot->mutex_);
    replaced = std::exchange(slot->policy_, std::move(policy));
  }
  return PolicyGuard(slot);
}

PolicyGuard& PolicyGuard::operator=(PolicyGuard&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

PolicyGuard::~PolicyGuard() { release(); }

void PolicyGuard::release() noexcept {
  if (!slot_) return;
  std::optional<TaskPolicy> dropped;
  {
    const std::lock_guard lock(slot_->mutex_);
    dropped.swap(slot_->policy_);
  }
  slot_.reset();
}

}  // namespace orvex_policy
