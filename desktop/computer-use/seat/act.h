// The seat's page calls: how a batch, its steps and the snapshot talk to the seat script
// (`window.__orvexSeat`, in the page's seat world) and judge what it says. A call that the page
// refuses becomes the seat command's error with the page's own code; a dialog the page parked
// meanwhile becomes "dialog_open"; a document without the seat script answers "page_changed".
//
// Also: the page's look (is it still the page the seat knows), where a target lands, typing with
// its refusals (password fields, nothing focused, editors that ignore inserted text), and the
// check before each step that the lease is still held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/computer-use/seat/actions.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/look.h"
#include "desktop/computer-use/seat/record.h"
#include "desktop/computer-use/seat/world.h"
#include "desktop/native-views/seat_page.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::seat::act {

using orvex_native_views::seat_page::Dialog;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The pause before each Enter between two typed lines.
inline constexpr std::chrono::milliseconds kLinePause{60};

// What all steps of one `seat.act` call share: the lease as it was taken, the page resolved for it,
// the tab whose page is used, whether the target is a terminal, and the last look taken (empty at
// first). `host` is the command's host, which outlives the call.
struct Ctx {
  orvex_host::host::Host* host = nullptr;
  // Who called "seat.act" (uploads are checked against the folders this caller may hand over).
  std::optional<orvex_wm_types::caller::Caller> caller;
  lease::Lease lease;
  world::Page page;
  std::string tab;
  bool terminal = false;
  Look look;
};

// Where a target resolved on the page, in CSS pixels.
struct Spot {
  double x = 0;
  double y = 0;
  std::optional<std::string> native;    // "a menu", "a colour picker", "a date or time picker"
  std::optional<orvex_json::Value> on;  // the page's description of the element
  std::optional<std::string> href;      // the link a press there follows
  friend bool operator==(const Spot&, const Spot&) = default;
};

// The outcome of one action: its result, and a dialog it left open when it met one.
struct Step {
  orvex_json::Value result;
  std::optional<Dialog> dialog;
};

// ---- calling the seat script ----

// "return window.__orvexSeat ? window.__orvexSeat.<name>(<args as compact JSON>) : { refused:
// "page_changed", ... };".
std::string call(std::string_view name, const std::vector<orvex_json::Value>& args);
// The call's value; its refusal, a parked dialog's "dialog_open" or the evaluation's error instead.
orvex_engine::Task<Result<orvex_json::Value>> value(const Ctx& ctx, std::string name,
                                                    std::vector<orvex_json::Value> args);
// The refusal a page answer holds ("refused" a text, with "why" or "the page refused it").
std::optional<ApiError> refused(const orvex_json::Value& value);
// Evaluates a page-input expression and answers {did, focused, activation}, unmapped.
orvex_engine::Task<Result<world::Ran>> dispatch(const Ctx& ctx, std::string expression, bool note_focus);
// What the element this seat holds focus on contains ("value", or "length" and "password").
orvex_engine::Task<Result<orvex_json::Value>> held_value(const Ctx& ctx);

// ---- the page's look ----

// The page's state (installing the seat script in a document that lacks it), registered in the
// seat's record, with the watch's page epoch, and how the record judged its nonce.
orvex_engine::Task<Result<std::pair<Look, record::PageSeen>>> look(const Ctx& ctx);

// ---- targets ----

// The CSS point or ref argument of a target for the page; an image point is divided by the scale
// of the seat's last snapshot of `target`, refused without one.
Result<orvex_json::Value> page_target(std::string_view address, std::string_view target, const actions::Target& at);
orvex_engine::Task<Result<Spot>> spot(const Ctx& ctx, actions::Target target);
// The report of a pointer action at `spot`: {"action", "at", "on", "focused"?} or, when the action
// met a dialog, {"action", "at", "on", "dialog"} with the dialog left open.
Result<Step> landed(std::string_view name, const Spot& spot, const Result<world::Ran>& outcome);

// ---- typing ----

orvex_engine::Task<Result<Step>> type_text(const Ctx& ctx, std::string name, std::string text,
                                           std::optional<actions::Target> into);
bool took(const orvex_json::Value& before, const orvex_json::Value& after);
bool is_password(const orvex_json::Value& value);
ApiError password_refused();

// ---- dialogs, changed pages, the lease ----

ApiError dialog_refusal(const Dialog& dialog);
orvex_json::Value dialog_json(const Dialog& dialog);
ApiError page_changed(std::string_view window_id, const Look& look);
// The lease is active: its last use is stamped now. Otherwise why not.
Result<void> still_held(std::string_view lease_id);
bool active(std::string_view lease_id);
orvex_json::Value seat_arg(const Ctx& ctx);
// Whether the leased window is one this seat's agent opened.
bool owned(const Ctx& ctx);

}  // namespace orvex_computer_use::seat::act
