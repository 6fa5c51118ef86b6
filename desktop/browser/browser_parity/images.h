// The screenshots the browser tools took a moment ago, kept for `uploadImage` under an image id.
//
// Each screenshot is kept under the grant requester of the caller that took it, and only that
// requester gets it back. The store holds at most `kMaxEntries`, each for less than `kMaxAge`:
// every insert and lookup first drops the expired ones, then the oldest beyond the cap. Ages come
// from the store's clock (its monotonic time). Nothing is written to disk. The store has a lock of
// its own, held only inside one call, which never waits for anything else.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/clock/clock.h"

namespace orvex_browser::browser_parity::images {

inline constexpr std::size_t kMaxEntries = 20;
inline constexpr std::chrono::seconds kMaxAge{300};

struct Entry {
  std::string id;         // "img_<n>"
  std::string requester;  // the grant requester of the caller that took it
  std::string png;
  orvex_clock::SteadyTime taken{};
  friend bool operator==(const Entry&, const Entry&) = default;
};

class Store {
 public:
  // On the system's clock.
  Store();
  explicit Store(std::shared_ptr<const orvex_clock::Clock> clock);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Keeps the screenshot under a new id ("img_1" first) and answers the id.
  std::string insert(std::string_view requester, std::string png);
  // The screenshot `id` when `requester` took it and it has not expired; none otherwise.
  std::optional<Entry> get(std::string_view id, std::string_view requester);
  // Drops the entries 300 seconds old or older (whole seconds), then the oldest beyond 20.
  void prune();

  // How many entries are kept now (before any pruning).
  std::size_t size() const;

 private:
  void prune_locked(orvex_clock::SteadyTime now);

  const std::shared_ptr<const orvex_clock::Clock> clock_;
  mutable std::mutex mu_;
  std::deque<Entry> entries_;  // oldest first; guarded by mu_
  std::uint64_t counter_ = 0;  // guarded by mu_
};

}  // namespace orvex_browser::browser_parity::images
