// Real keys: named keys and modifier names turned into X keysyms, pressed through the poster as a
// physical keyboard would press them (the modifier keys down around the key), and characters typed
// whatever the keyboard layout.
//
// Key names are those of a US keyboard ("a", "7", "=", "enter", "pageup", "arrowleft", "f1" to
// "f12", ...), trimmed and lower-cased (ASCII) before the lookup; upper-case letters find the key
// of their lower-case letter (no Shift is implied). This system has no Command key: "cmd", "command" and
// "meta" press Control, which is where Linux programs keep those shortcuts; "super" presses the
// Super key.
//
// The sequences with the permission check, the front-most check and the pauses are in hard.h;
// this is the table and event layer under them, also used for holding a key down.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/input/poster.h"

namespace orvex_computer_use::input::platform {

// X keysyms of the modifier keys this layer presses.
namespace keysym {
inline constexpr std::uint32_t shift_l = 0xffe1;
inline constexpr std::uint32_t control_l = 0xffe3;
inline constexpr std::uint32_t alt_l = 0xffe9;
inline constexpr std::uint32_t super_l = 0xffeb;
}  // namespace keysym

// Modifiers named around a key, as bits.
enum ModifierFlag : std::uint32_t {
  kSuper = 1u << 0,    // "super"
  kCommand = 1u << 1,  // "cmd", "command", "meta": Control on this system
  kShift = 1u << 2,    // "shift"
  kAlt = 1u << 3,      // "alt", "option"
  kControl = 1u << 4,  // "ctrl", "control"
};
using ModifierFlags = std::uint32_t;

// The keysym of a key name already trimmed and lower-cased; none for a name not in the table.
std::optional<std::uint32_t> keysym_for(std::string_view name);

// The flags of modifier names, each trimmed and lower-cased (ASCII); names not listed are ignored.
ModifierFlags flags_for(std::span<const std::string> modifiers);

// The modifier keys pressed for the flags, in the order they go down: Super, Control for the
// Command names, Shift, Alt, then Control for "ctrl"/"control" unless it is down already (Control
// is pressed once).
std::vector<std::uint32_t> modifier_keys(ModifierFlags flags);

// One half of a press with its modifier keys: down: each modifier key down in order, then the key;
// up: the key up, then the modifier keys up in reverse order. The first post that fails ends it
// with its error, leaving what was posted in place (a failure in the up half can leave modifier
// keys down).
Result post_key_held(Poster& poster, std::uint32_t keysym, ModifierFlags flags, bool down);

// A full press of the named key with the named modifiers: the down half, then the up half.
// "unknown_key" ("no keycode for key " and the name as given, quoted) for a name without a key.
Result key_event(Poster& poster, std::string_view name, std::span<const std::string> modifiers);

// One half only: the key (and its modifiers) stays down until the matching call with `down` false.
Result key_hold(Poster& poster, std::string_view name, std::span<const std::string> modifiers, bool down);

// One character typed as a key press and release, whatever the layout.
Result type_char(Poster& poster, char32_t c);

}  // namespace orvex_computer_use::input::platform
