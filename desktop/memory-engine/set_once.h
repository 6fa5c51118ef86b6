// The memory host's process-wide cells: each is written at most once and never cleared.
#pragma once

#include <atomic>
#include <utility>

namespace orvex_memory_engine {

// A process-wide cell written at most once and never cleared; readers load it with acquire
// ordering and take no lock. The kept value lives as long as the process.
template <class T>
class SetOnce {
 public:
  constexpr SetOnce() noexcept = default;
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;

  // Keeps `value` unless a value was kept already (then `value` is dropped); whether it was kept.
  bool set(T value) {
    const T* made = new T(std::move(value));
    const T* none = nullptr;
    if (cell_.compare_exchange_strong(none, made, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
    delete made;
    return false;
  }
  // The kept value; null before `set`.
  const T* get() const noexcept { return cell_.load(std::memory_order_acquire); }

 private:
  std::atomic<const T*> cell_{nullptr};  // never freed
};

}  // namespace orvex_memory_engine
