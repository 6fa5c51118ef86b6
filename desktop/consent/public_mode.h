// Public mode: what the person keeps off the screen while others can see it.
//
// The stored choice is the `privacy` section of the settings (desktop/settings/privacy.h) and the
// redaction is the text service of desktop/shared/text/privacy.h; this is the part in between. It
// reads the effective mode afresh on every call (nothing is cached), changes it on request under
// one rule — only the person at the keyboard may relax it — tells every window and package page
// when it changed, and lends the mode to the code that displays titles and package texts.
//
// Every function takes the workbench first and reaches the settings store, the event bus, the
// package windows and the running packages only through it. Nothing here takes a lock of its own:
// changes go through the settings store's `update`.
//
// A reveal (`revealed`) is announced, not timed here: the "privacy.revealed" event and the answer
// carry how many seconds the asking page may show what is hidden, and the page and the UI end it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "desktop/consent/workbench.h"
#include "desktop/shared/model/ui_state.h"
#include "desktop/shared/text/privacy.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_consent::privacy {

using orvex_desktop_text::privacy::Category;
using orvex_desktop_text::privacy::PublicMode;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// What a relaxing change from anyone but the console is told ("forbidden").
inline constexpr std::string_view kRelaxRefusal =
    "only the person at the keyboard can relax public mode (⇧⌘H, the palette, or Settings ▸ Privacy)";

// The topic of the notification every running package instance gets when the mode changes.
inline constexpr std::string_view kNotifyTopic = "publicMode";

// How `status` names a category to the person.
struct CategoryLabel {
  Category category;
  std::string_view label;
};

// One row per category, in the fixed category order; the ids are the categories' own words.
inline constexpr std::array<CategoryLabel, 10> kCategoryLabels{{
    {Category::Secrets, "Keys, tokens and passwords"},
    {Category::Emails, "Email addresses"},
    {Category::Phones, "Phone numbers"},
    {Category::Urls, "Private links and IP addresses"},
    {Category::Financial, "Card numbers, IBANs and amounts"},
    {Category::AccountIds, "Account and order numbers (strict)"},
    {Category::Names, "People's names"},
    {Category::Addresses, "Postal addresses"},
    {Category::Customers, "Customer and lead data"},
    {Category::Notes, "Internal notes"},
}};

namespace detail {
constexpr bool labels_in_category_order() {
  for (std::size_t i = 0; i < kCategoryLabels.size(); ++i) {
    if (static_cast<std::size_t>(kCategoryLabels[i].category) != i) return false;
    if (kCategoryLabels[i].label.empty()) return false;
  }
  return static_cast<std::size_t>(Category::Notes) + 1 == kCategoryLabels.size();
}
static_assert(labels_in_category_order(), "one label per category, in the fixed category order");
}  // namespace detail

// The arguments of "system.setPublicMode" (`on`, `strictness`, `categories`, `revealSeconds`, all
// optional). No key at all toggles public mode.
using Change = orvex_wm_types::args::system::PublicModeChange;

// The effective mode of the current settings.
PublicMode current(workbench::Workbench& wb);

// The text as public mode shows it now: redacted while the mode is on, unchanged otherwise.
std::string for_display(workbench::Workbench& wb, std::string_view text);

// The mode's keys ("on", "strictness", "categories", "revealSeconds"), then "available": one
// {"id", "label"} per category, in the fixed order.
orvex_json::Value status(workbench::Workbench& wb);

// Applies `change` to the stored section and answers `status`. Errors, checked in key order and
// before anything is stored: "invalid_args" for a strictness other than "standard" or "strict"
// (trimmed, any ASCII case) or a word that names no category; "forbidden" (`kRelaxRefusal`) when
// the change relaxes the mode and the caller is not the console; the store's error when the save
// fails. A change that leaves the section as it was stores and tells nothing; any other change is
// saved and then broadcast.
Result<orvex_json::Value> set(workbench::Workbench& wb, const Caller& caller, const Change& change);

// Tells everyone the current mode: the "privacy.changed" event, the "publicMode" notification to
// every running package, the page script in every package window, then every package's activity
// replayed and the window state pushed again.
void broadcast(workbench::Workbench& wb);

// Runs the page script of the current mode in one package window.
void deliver_to_window(workbench::Workbench& wb, const std::string& window_id);

// The script that hands `mode` to a page's `window.__wmPublicMode`, if the page defines one.
std::string page_script(const PublicMode& mode);

// The current mode as JSON text, whether it is on or off: a new window's start-up state.
std::string initial_json(workbench::Workbench& wb);

// A package page asks to show what is hidden. While the mode is on: the "privacy.revealed" event
// {appId, seconds} and {"revealed": true, "seconds": the mode's reveal time}. While it is off:
// {"revealed": false} and no event.
orvex_json::Value revealed(workbench::Workbench& wb, const std::string& app_id);

// The window state with every window title redacted while the mode is on; unchanged when it is
// off. Windows without a title keep none; nothing else is touched.
orvex_desktop_model::UiState state_for_display(workbench::Workbench& wb, orvex_desktop_model::UiState state);

namespace commands {

// "system.publicMode": `status`; the arguments are not read.
Result<orvex_json::Value> public_mode(workbench::Workbench& wb, const Caller& caller, orvex_json::Value args);

// "system.setPublicMode": the arguments decoded as a `Change` (null counts as {}), then `set`.
Result<orvex_json::Value> set_public_mode(workbench::Workbench& wb, const Caller& caller, orvex_json::Value args);

}  // namespace commands

}  // namespace orvex_consent::privacy
