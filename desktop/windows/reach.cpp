#include "desktop/windows/reach.h"

#include <mutex>
#include <utility>

#include "libs/platform/log/log.h"

namespace orvex_tabs::windows::tabs {
namespace {

// The seam tests put in place; empty in the program.
struct Installed {
  std::mutex mu;
  reach::testing::PrepareFn prepare;
  reach::testing::RestoreFn restore;
};

Installed& installed() {
  static Installed seam;
  return seam;
}

reach::testing::PrepareFn installed_prepare() {
  std::lock_guard lock(installed().mu);
  return installed().prepare;
}

reach::testing::RestoreFn installed_restore() {
  std::lock_guard lock(installed().mu);
  return installed().restore;
}

orvex_engine::Task<reach::Outcome> proceed() { co_return reach::Proceed{}; }

}  // namespace

namespace reach {

orvex_engine::Task<Outcome> prepare(Host& host, std::string_view name, const Caller& caller, orvex_json::Value& args) {
  if (const testing::PrepareFn fake = installed_prepare()) return fake(host, name, caller, args);
  // No window is a tab yet: nothing to bring forward.
  return proceed();
}

DispatchResult report(DispatchResult result, const std::optional<std::string>& note) {
  if (!note || !result || !result->is_object()) return result;
  result->as_object().set("tabId", orvex_json::Value(*note));
  return result;
}

}  // namespace reach

namespace offscreen {

void restore(orvex_host::host::Host& host, const std::optional<std::string>& tab) {
  if (const reach::testing::RestoreFn fake = installed_restore()) {
    fake(host, tab);
    return;
  }
  if (!tab) return;
  // Only a tab strip hands a tab to show again, and this build keeps none.
  ORVEX_LOG_WARN("orvex_tabs::windows::tabs::offscreen", "tabs: could not restore {} after a switched call: {}", *tab,
                 "no window is held as a tab in this build");
}

}  // namespace offscreen

namespace reach::testing {

ScopedSeam::ScopedSeam(PrepareFn prepare, RestoreFn restore) {
  std::lock_guard lock(installed().mu);
  previous_prepare_ = std::exchange(installed().prepare, std::move(prepare));
  previous_restore_ = std::exchange(installed().restore, std::move(restore));
}

ScopedSeam::~ScopedSeam() {
  std::lock_guard lock(installed().mu);
  installed().prepare = std::move(previous_prepare_);
  installed().restore = std::move(previous_restore_);
}

}  // namespace reach::testing

}  // namespace orvex_tabs::windows::tabs
