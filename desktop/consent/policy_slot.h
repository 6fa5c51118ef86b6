// Binds a run's policy to the run, so that every `wm` call the run's script makes finds it again.
// The starter of a run makes a slot and hands it to the run's context; the run installs its
// policy and keeps the guard until it ends, and the guard empties the slot however the run ended.
// A slot is a plain shared object, not a task-local or global value: the script's calls arrive on
// other threads than the one that installed the policy.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "desktop/consent/task_policy.h"

namespace orvex_policy {

class PolicyGuard;

// A lock around the policy of one running job; always used behind a shared reference.
class PolicySlot {
 public:
  // A new, empty slot.
  static std::shared_ptr<PolicySlot> create();

  // A copy of the policy held now, or nothing.
  std::optional<TaskPolicy> current() const;

 private:
  struct Private {};

 public:
  explicit PolicySlot(Private) {}

 private:
  friend PolicyGuard install(const std::shared_ptr<PolicySlot>& slot, TaskPolicy policy);
  friend class PolicyGuard;

  mutable std::mutex mutex_;
  std::optional<TaskPolicy> policy_;
};

// Keeps a slot holding its policy; dropping the guard empties the slot, also when a later
// `install` put another policy in it (one run uses one slot and one guard at a time).
class [[nodiscard]] PolicyGuard {
 public:
  PolicyGuard(PolicyGuard&&) noexcept = default;
  PolicyGuard& operator=(PolicyGuard&& other) noexcept;
  PolicyGuard(const PolicyGuard&) = delete;
  PolicyGuard& operator=(const PolicyGuard&) = delete;
  ~PolicyGuard();

 private:
  friend PolicyGuard install(const std::shared_ptr<PolicySlot>& slot, TaskPolicy policy);
  explicit PolicyGuard(std::shared_ptr<PolicySlot> slot) : slot_(std::move(slot)) {}
  void release() noexcept;

  std::shared_ptr<PolicySlot> slot_;
};

// Puts the policy in the slot, replacing any held one, and answers the guard that empties it.
PolicyGuard install(const std::shared_ptr<PolicySlot>& slot, TaskPolicy policy);

}  // namespace orvex_policy
