// Keyboard shortcuts: the canonical text of a chord and of a sequence of chords, what a key press
// means given the chords already pressed, and bindings that would shadow each other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_desktop_chrome::keymap {

// A chord in canonical form, such as "cmd+shift+k".
using Chord = std::string;
// Chords pressed one after another, each canonical.
using Sequence = std::vector<Chord>;

// What a key press means to the key monitor.
enum class Outcome : std::uint8_t {
  Fire,         // a binding's whole sequence was pressed: run its command
  Pending,      // the chords so far begin a longer binding: keep them and wait
  Abandon,      // a started sequence went nowhere: forget it and swallow the key
  PassThrough,  // nothing started and nothing matched: the page gets the key
};

// The canonical form of a chord text: lower case, aliases replaced ("meta", "super" and "command"
// are "cmd", "option" is "alt", "control" is "ctrl"), the modifiers first in the order alt, cmd,
// ctrl, shift and each once, then the other parts as written, joined by "+". Empty when the text
// has no parts.
Chord normalise(std::string_view chord);

// Whether a modifier word names the command modifier, the one shortcuts such as copy, paste, select
// all and the address bar go by. On Linux that is Control, so "ctrl" and "control" name it as
// "cmd", "command" and "meta" do (ASCII case ignored, nothing trimmed). Pages, seats and real input
// all read a chord's command modifier through this.
bool is_command_modifier(std::string_view word);

// The chords of a sequence text (chords separated by white space), each canonical; chords that
// normalise to nothing are dropped.
Sequence normalise_sequence(std::string_view sequence);

// What pressing `chord` (any accepted form) means after the canonical chords `pending`.
Outcome decide(std::span<const Chord> pending, std::span<const Sequence> triggers, std::string_view chord);

// The first non-empty existing trigger that shadows `trigger` or is shadowed by it: one of the two
// is a proper prefix of the other. An identical trigger replaces a binding and is no conflict.
std::optional<Sequence> prefix_conflict(std::span<const Chord> trigger, std::span<const Sequence> existing);

}  // namespace orvex_desktop_chrome::keymap
