// Key combinations as the computer commands name them: "cmd+a", "shift+tab", "ctrl+right_arrow".
// A combination is one key and its modifiers; it may act on the focused element (the key commands
// aim it there), and a system combination is refused unless the caller holds the
// "systemKeyCombos" flag.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"

namespace orvex_computer_use::computer::keys {

using orvex_wm_types::error::Result;

struct Combo {
  std::string key;                     // a named key ("Enter", "ArrowUp"), one character, or "F1".."F12"
  std::vector<std::string> modifiers;  // "cmd", "ctrl", "alt", "shift", in the order first written, once each
  std::string written;                 // the text as written, trimmed

  // Select all (cmd+a), and Enter, Escape and Backspace without modifiers.
  bool acts_on_element() const;
  // A shortcut of the whole desktop rather than of the page: the workbench's own (cmd+space,
  // cmd+tab, cmd+q ...) and, on Linux, those of the session (ctrl+alt+F1..F12, ctrl+alt+backspace
  // and delete, alt+F4, alt+tab, super+L).
  bool is_system() const;
  std::string label() const { return written; }

  friend bool operator==(const Combo&, const Combo&) = default;
};

// The canonical modifier of a written word (ASCII case ignored): cmd, command, meta, super, ⌘ are
// "cmd"; ctrl, control, ⌃ "ctrl"; alt, opt, option, ⌥ "alt"; shift, ⇧ "shift".
std::optional<std::string> modifier(std::string_view written);
// "F1" to "F12" for "f1" .. "f12" (leading zeros and a "+" allowed); none otherwise.
std::optional<std::string> function_key(std::string_view written);

// The combination of a text; "invalid_args" "<text>: <why>. Combos are modifiers and one key
// joined by +, ..." for no key, a piece that is no modifier or a key this does not know.
Result<Combo> parse(std::string_view text);

// The modifiers a click's `text` holds, "+"-separated, empty pieces skipped; none for no text.
Result<std::vector<std::string>> modifiers(std::optional<std::string_view> text);

}  // namespace orvex_computer_use::computer::keys
