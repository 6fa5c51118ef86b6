// Windows an agent has just driven through a seat. A page an agent acts in may take the keyboard on
// its own; while the window's mark is fresh (under 3 seconds old) that does not count as the person
// choosing the window, and the click watch takes the keyboard back instead of focusing it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop/windows/windows.h"
#include "libs/platform/clock/clock.h"

namespace orvex_windows::driven {

class Driven {
 public:
  static constexpr std::chrono::seconds kFresh{3};

  explicit Driven(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {}

  // The window is being driven now (stale marks are dropped first).
  void mark(std::string_view window_id);
  void forget(std::string_view window_id);
  bool just_driven(std::string_view window_id);
  // Whether a view that newly holds the keyboard is explained by automation: the window's mark is
  // fresh, or the label is a content label whose window's mark is.
  bool claimed(std::string_view window_id, std::string_view label);

 private:
  bool fresh(std::string_view window_id, orvex_clock::SteadyTime now) const;  // mu_ held

  std::shared_ptr<const orvex_clock::Clock> clock_;
  std::mutex mu_;
  windows::IdMap<orvex_clock::SteadyTime> marks_;  // guarded by mu_
};

// The process's marks, on the system clock.
Driven& DRIVEN();

void mark(std::string_view window_id);
void forget(std::string_view window_id);
bool just_driven(std::string_view window_id);
bool claimed(std::string_view window_id, std::string_view label);

}  // namespace orvex_windows::driven
