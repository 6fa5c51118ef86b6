// Key chords for the browser computer tool: the "key" action's text of chords ("cmd+shift+t
// ctrl+a"), the modifier text of its clicks ("cmd + shift"), and the modifier names both accept.
// The keys go to the page by the light key script; a chord that would zoom the page is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"

namespace orvex_browser::browser_parity::keys {

using orvex_wm_types::error::Result;

// One chord: the key as the caller wrote it and its modifiers ("meta", "ctrl", "alt", "shift"),
// each once, in the order first written.
struct Chord {
  std::string key;
  std::vector<std::string> modifiers;
  friend bool operator==(const Chord&, const Chord&) = default;
};

// The canonical modifier a written name stands for (ASCII case ignored): cmd, command, meta, super,
// win and windows are "meta"; ctrl and control "ctrl"; alt, opt and option "alt"; shift "shift".
std::optional<std::string_view> modifier(std::string_view written);

// The chords of a "key" text, split at white space: a token ending in "++" is the key "+" with the
// modifiers before it. "invalid_args" for a token without a key, a piece that is no modifier or no
// chord at all; "zoom_keys_refused" for a text of which any chord would zoom the page (meta or ctrl
// with =, +, -, _, 0, plus, minus, equal or equals).
Result<std::vector<Chord>> chords(std::string_view text);

// The modifiers a click holds, written "+"-separated with blanks allowed; none for no text.
Result<std::vector<std::string>> click_modifiers(std::optional<std::string_view> text);

}  // namespace orvex_browser::browser_parity::keys
