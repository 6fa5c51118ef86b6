// Bringing a window held as a tab within reach of a command, around every command the dispatcher
// runs: `reach::prepare` before the handler, then `offscreen::restore` and `reach::report` after.
//
// A window is a tab only once the tab subsystem keeps tab strips; until then no command needs a
// tab brought forward, so `prepare` always lets the command go on with nothing to report and
// nothing to show again. `report` and `restore` are complete: they act on what `prepare` hands
// them. Tests put a `prepare` (and a `restore`) of their own in place with `testing::ScopedSeam`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_tabs::windows::tabs::reach {

using orvex_host::host::DispatchResult;
using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

// The command runs; afterwards `note` (the tab it reached) is reported and `restore` (the tab that
// was showing before) is shown again.
struct Proceed {
  std::optional<std::string> note;
  std::optional<std::string> restore;
  friend bool operator==(const Proceed&, const Proceed&) = default;
};

// The reach step answered the command itself: `result` is the answer, reported with `note`.
struct Answered {
  orvex_json::Value result;
  std::optional<std::string> note;
  friend bool operator==(const Answered&, const Answered&) = default;
};

// Go on, a refusal (the command does not run; this is its answer), or an answer of its own.
using Outcome = std::variant<Proceed, ApiError, Answered>;

// Before the command `name` of `caller` runs. `args` may be changed in place (a command addressed
// to a tabbed window is pointed at the tab it shows). Today: proceed with nothing.
orvex_engine::Task<Outcome> prepare(Host& host, std::string_view name, const Caller& caller, orvex_json::Value& args);

// An object answer gains "tabId" with the noted tab (replacing one the handler put there); errors,
// other answers and an answer without a note pass unchanged.
DispatchResult report(DispatchResult result, const std::optional<std::string>& note);

}  // namespace orvex_tabs::windows::tabs::reach

namespace orvex_tabs::windows::tabs::offscreen {

// Shows `tab` again after a command that switched to another tab; nothing without a tab. A tab
// that cannot be shown is logged at warning level and otherwise ignored: the command's answer
// stands.
void restore(orvex_host::host::Host& host, const std::optional<std::string>& tab);

}  // namespace orvex_tabs::windows::tabs::offscreen

namespace orvex_tabs::windows::tabs::reach::testing {

using PrepareFn = std::function<orvex_engine::Task<Outcome>(Host&, std::string_view, const Caller&, orvex_json::Value&)>;
using RestoreFn = std::function<void(Host&, const std::optional<std::string>&)>;

// While it lives, `prepare` and `offscreen::restore` are these (an empty one keeps the built-in
// step); the one before comes back when it goes. One at a time, for tests.
class ScopedSeam {
 public:
  ScopedSeam(PrepareFn prepare, RestoreFn restore);
  ~ScopedSeam();
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  PrepareFn previous_prepare_;
  RestoreFn previous_restore_;
};

}  // namespace orvex_tabs::windows::tabs::reach::testing
