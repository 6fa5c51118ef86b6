// Commands that name a window reaching the right page when that window holds tabs: before such a
// command runs, `prepare` decides which tab it reaches (the tab a tabbed window shows), whether the
// person must first allow the action on a hidden tab, and makes sure that tab's page exists and
// has loaded; `window.capture` of a hidden tab is answered here, from the tab's own page. After the
// command the dispatcher shows the previous tab again (`offscreen::restore`) and `report` adds
// the reached tab's id to the answer.
//
// Nothing is kept between calls: the reached tab and the tab to show again travel with the one
// command.
#pragma once

#include <expected>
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

// Whether the command is one `resolve` redirects (a sorted constant table, no lock): the others
// always proceed untouched.
bool reaches(std::string_view command) noexcept;

// Whether the dispatcher must run `prepare` for the command: one that `reaches`, or any while a
// test's seam is in place. Every command pays this, so it takes no lock.
bool prepares(std::string_view command) noexcept;

// For a command of the table whose arguments name a window ("windowId" as text) that belongs to a
// strip of two or more members: sets "windowId" to the tab it means (the host's shown tab for the
// host, the tab itself for a tab) and answers that tab. No tab for any other command or window;
// the missing-registry error without a registry.
std::expected<std::optional<std::string>, ApiError> resolve(Host& host, std::string_view command,
                                                            orvex_json::Value& args);

// The reach step before the command `command` of `caller` runs: `resolve`, then for a hidden
// reached tab: `window.capture` asks "tab.capture", pictures the tab's page and writes it (the path
// rules of window captures: a named path checked for the caller before anything is asked, else a
// new file in the private capture folder), answered with {"path", "width", "height"}; an `input.*`
// command asks "tab.switch" and shows the tab for real system input (shown again afterwards only
// with "restore": true), else asks "tab.input"; both wait for the page; a `browser.*` command
// builds and waits for a page that is not live, asking nothing. `args` is changed in place and
// must outlive the task.
orvex_engine::Task<Outcome> prepare(Host& host, std::string_view command, const Caller& caller, orvex_json::Value& args);

// An object answer gains "tabId" with the noted tab (replacing one the handler put there); errors,
// other answers and an answer without a note pass unchanged.
DispatchResult report(DispatchResult result, const std::optional<std::string>& note);

}  // namespace orvex_tabs::windows::tabs::reach

namespace orvex_tabs::windows::tabs::reach::testing {

using PrepareFn = std::function<orvex_engine::Task<Outcome>(Host&, std::string_view, const Caller&, orvex_json::Value&)>;
using RestoreFn = std::function<void(Host&, const std::optional<std::string>&)>;

// While it lives, `prepare` and `offscreen::restore` are these (an empty one keeps the real step)
// and `prepares` is true for every command; the one before comes back when it goes. One at a
// time, for tests of the dispatcher's frame.
class ScopedSeam {
 public:
  ScopedSeam(PrepareFn prepare, RestoreFn restore);
  ~ScopedSeam();
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  PrepareFn previous_prepare_;
  RestoreFn previous_restore_;
  bool previous_installed_ = false;
};

// The restore a seam put in place, if any: what `offscreen::restore` calls instead of its own.
RestoreFn installed_restore();

}  // namespace orvex_tabs::windows::tabs::reach::testing
