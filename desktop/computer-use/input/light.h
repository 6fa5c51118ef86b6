// Light pointer input: pointer actions delivered to one window's page without touching the
// person's pointer.
//
// A pointer action (move, down, up, click) at a window point is tried along a ladder of
// injectors. The first, "postToPid", posts the pointer events to this process alone through the
// local pointer (real GDK events into the window's web view, seen by no other program) and checks
// with a probe in the page (`window.__wmProbe`) that the event arrived and whether the page took it
// as trusted. The second, "dom", runs a page script that dispatches the pointer and mouse events in
// the page itself; such events are never trusted. Which injector worked is remembered per window
// (`NEGOTIATED`), so the next action of that window goes straight to it.
//
// Answers are JSON objects; every page-script answer begins with "ok": true and "light": true.
// All operations with a host look the window up afresh; the asynchronous ones take the host by
// reference and need it to outlive the task (the core does).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/input/points.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::input::light {

using orvex_desktop_model::WindowKind;
using Answer = std::expected<orvex_json::Value, ApiError>;

// ---- shared by every page-script operation (light_common.cpp) ----

// Whether light input has a page to go to in a window of that kind: browser, PDF and package
// windows.
bool has_page(WindowKind kind);

// The refusal of light input into a window without a page: the protected kinds' refusal
// (`guard::protected_window`), else "light_unsupported_surface" "light mode has no DOM <verb> for a
// <Kind> window; use mode:\"hard\"" (Kind the variant name: "Terminal", "Viewer", ...).
ApiError refuse_surface(std::string_view window_id, WindowKind kind, std::string_view verb);

// The DOM `button` number of a button name: "middle" 1, "right" 2, any other name 0 (left).
int dom_button(std::string_view button);

// The script's value in an answer of `eval_in`; null when it gave none.
orvex_json::Value value_of(orvex_json::Value answer);

// Runs the script quietly (no user gesture) in the window's frame view (`frame`) or content view
// and answers {"value": the script's value}; the errors of the quiet evaluation pass unchanged
// ("no_gesture_eval_unavailable" among them: there is never a fall-back to a gesture).
orvex_engine::Task<Answer> eval_in(Host& host, std::string window_id, std::string script, bool frame);

// ---- the injector ladder (light.cpp) ----

// The rungs of the ladder, in the order they are tried.
struct Rungs {
  enum Rung : std::uint8_t { PostToPid = 0, Dom = 1 };
  // [Dom] when `dom_only`, or when the window is remembered as a dom window; else [PostToPid, Dom].
  static std::vector<Rung> injectors(bool dom_only, std::string_view window_id);
};

// Remembers for the window whether the dom injector is the one to use (NEGOTIATED).
void remember(std::string_view window_id, bool dom);
// What NEGOTIATED holds for the window; none without an entry.
std::optional<bool> negotiated(std::string_view window_id);
// The window closed: its entries in NEGOTIATED and in the remembered key layers are dropped.
void forget_window(std::string_view window_id);
// Empties NEGOTIATED (tests only).
void reset_negotiated_for_tests();

// The pointer script: hovers, then fires the events of the action at the point (in its layer's
// coordinates) and answers {tag, cls, label, focused}. Actions other than the four hover only.
std::string pointer_js(std::string_view action, std::string_view button, std::int64_t count, Point at);

// A pointer action along the ladder (see above). "needs_hard" when no rung delivered (or none
// delivered a trusted event and `require_trusted` is set).
orvex_engine::Task<Answer> pointer_through(Host& host, std::string window_id, std::string action,
                                           std::string button, std::int64_t count, Point at, bool require_trusted,
                                           bool dom_only);
// `pointer_through` with `dom_only` false.
orvex_engine::Task<Answer> pointer(Host& host, std::string window_id, std::string action, std::string button,
                                   std::int64_t count, Point at, bool require_trusted);
// A seat's pointer: page events only, nothing remembered.
orvex_engine::Task<Answer> seat_pointer(Host& host, std::string window_id, std::string action, std::string button,
                                        std::int64_t count, Point at);
// A pointer action at a point of the window's frame (measured from the frame's top left), by page
// script in the frame view: no ladder, no probe.
orvex_engine::Task<Answer> pointer_in_frame(Host& host, std::string window_id, std::string action,
                                            std::string button, std::int64_t count, Point at);
// A left click in the window's content view run with a user gesture: {"ok": true, "hit": value}.
orvex_engine::Task<Answer> page_click(Host& host, std::string window_id, Point at);

}  // namespace orvex_computer_use::input::light
