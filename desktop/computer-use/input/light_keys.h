// Light keys and typing: keys and text delivered to the window that has the focus without any
// real keyboard event.
//
// In a window with a page a script dispatches the key events and does the editing a browser does
// for trusted keys (caret, deletion, selection, Tab focus, Enter activating buttons and submitting
// forms). In a terminal the key becomes the bytes a terminal expects and goes to its
// pseudo-terminal. Keys that would reach the system clipboard are refused: only real input asks
// the person first.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/input/light.h"

namespace orvex_computer_use::input::edit {

// The DOM key of a key name (trimmed, lower-cased): "ArrowLeft", "Enter", " ", ...; any other name
// exactly as given.
std::string dom_key(std::string_view name);
// The modifiers as the key script knows them: lower-cased, "cmd"/"command"/"meta" as "meta",
// "opt"/"option" as "alt".
std::vector<std::string> script_modifiers(std::span<const std::string> modifiers);

// The one key script: "(" script ")(" key-JSON ", " modifiers-JSON ")". Its value reports what the
// key did: {on, value, live, did, form, submitted, error}, or {on, live, clipboard} for a clipboard
// key.
std::string key_js(std::string_view key, std::span<const std::string> modifiers);

// "light_unsupported_key" for a key script answer whose "clipboard" is a text, else none.
std::optional<ApiError> clipboard_refusal(const orvex_json::Value& answer);

}  // namespace orvex_computer_use::input::edit

namespace orvex_computer_use::input::light {

// The window light keys and text go to: the focused window's content target.
struct FocusedTarget {
  std::string id;
  WindowKind kind = WindowKind::Browser;
  friend bool operator==(const FocusedTarget&, const FocusedTarget&) = default;
};
// "no_focused_window" "no window has focus to deliver into" without one; the registry's error for
// an unknown target; the protected kinds' refusal.
std::expected<FocusedTarget, ApiError> focused_target(Host& host);

// A key with its modifiers into the focused window; `label` is the agent cursor's label.
orvex_engine::Task<Answer> key_into_focused(Host& host, std::string key, std::vector<std::string> modifiers,
                                            std::string label);

// The bytes a terminal expects for the key; none for a key without any.
std::optional<std::string> terminal_key_bytes(std::string_view key, std::span<const std::string> modifiers);

// The typing script: "(() => { const text=" + the text as JSON + ...; answers {into: "field",
// "contenteditable" or "keys"}.
std::string type_js(std::string_view text);

}  // namespace orvex_computer_use::input::light
