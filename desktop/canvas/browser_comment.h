// Driving the comment layer of one window (`browser.comment`) and its comment mode
// (`browser.annotate`), for browser, PDF and annotatable package windows alike: they all carry the
// page-side `window.__wmComment`.
//
// What concerns stored comments ("list", "clear", "export") goes to the annotation store and keeps
// the open pages in step; what only the live page can do ("enable", "disable", "add", "resolve" by
// pin number, and "list" or "clear" of a page that shows no resource) is evaluated in the page,
// after which one sync step files the change. No lock is held while a page script runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/canvas/windows.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_canvas::windows {

using orvex_wm_types::error::Result;

// One `browser.comment` call as the dispatcher decoded it.
struct Comment {
  std::string window_id;
  std::string action;                   // "enable", "disable", "add", "list", "resolve", "clear" or "export"
  std::optional<std::string> selector;  // "add": a CSS selector, or a PDF page point
  std::optional<std::string> text;      // "add"
  std::optional<std::string> url;       // "list", "clear": another resource than the window's
  bool all = false;                     // "clear": everything the window made
  std::optional<std::int64_t> pin;      // "resolve": the page's pin number
};

// Runs the action on the window; its answer as the page layer or the store gives it.
orvex_engine::Task<Result<orvex_json::Value>> browser_comment(std::shared_ptr<Host> host, Comment comment);

}  // namespace orvex_canvas::windows

namespace orvex_canvas::windows::annotate {

// The window `browser.annotate` acts on: the one named, else the focused one, taken at the window
// whose content shows it; it must show a web page, a PDF or an annotatable package.
Result<orvex_desktop_model::WindowInfo> target(Host& host, std::optional<std::string_view> window_id);

// `browser.annotate` {windowId?, on?}: comment mode on, off, or turned over when `on` is none;
// {"windowId", "enabled", "open"} from the window's record afterwards.
orvex_engine::Task<Result<orvex_json::Value>> toggle(std::shared_ptr<Host> host, std::optional<std::string> window_id,
                                                     std::optional<bool> on);

}  // namespace orvex_canvas::windows::annotate
