#include "desktop/shared/chrome/keymap.h"

#include <algorithm>
#include <array>

#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop_chrome::keymap {
namespace {

struct Alias {
  std::string_view written, canonical;
};
constexpr std::array<Alias, 5> kAliases{{
    {"meta", "cmd"},
    {"super", "cmd"},
    {"command", "cmd"},
    {"option", "alt"},
    {"control", "ctrl"},
}};

constexpr std::array<std::string_view, 4> kModifiers{"shift", "ctrl", "cmd", "alt"};

bool is_modifier(std::string_view part) {
  return std::find(kModifiers.begin(), kModifiers.end(), part) != kModifiers.end();
}

// `a` begins with all of `b`.
bool starts_with(std::span<const Chord> a, std::span<const Chord> b) {
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

}  // namespace

Chord normalise(std::string_view chord) {
  std::vector<std::string> modifiers;
  std::vector<std::string> keys;
  std::size_t from = 0;
  while (from <= chord.size()) {
    std::size_t plus = chord.find('+', from);
    if (plus == std::string_view::npos) plus = chord.size();
    std::string part(orvex_text::trim(chord.substr(from, plus - from)));
    from = plus + 1;
    if (part.empty()) continue;
    for (char& c : part) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const Alias& a : kAliases) {
      if (part == a.written) {
        part = a.canonical;
        break;
      }
    }
    (is_modifier(part) ? modifiers : keys).push_back(std::move(part));
  }
  std::sort(modifiers.begin(), modifiers.end());
  modifiers.erase(std::unique(modifiers.begin(), modifiers.end()), modifiers.end());
  modifiers.insert(modifiers.end(), keys.begin(), keys.end());
  return orvex_text::join(modifiers, "+");
}

Sequence normalise_sequence(std::string_view sequence) {
  Sequence out;
  for (std::string_view piece : orvex_text::words(sequence)) {
    Chord c = normalise(piece);
    if (!c.empty()) out.push_back(std::move(c));
  }
  return out;
}

Outcome decide(std::span<const Chord> pending, std::span<const Sequence> triggers, std::string_view chord) {
  Sequence pressed(pending.begin(), pending.end());
  pressed.push_back(normalise(chord));
  bool longer = false;
  for (const Sequence& t : triggers) {
    if (t == pressed) return Outcome::Fire;
    longer = longer || (t.size() > pressed.size() && starts_with(t, pressed));
  }
  if (longer) return Outcome::Pending;
  return pending.empty() ? Outcome::PassThrough : Outcome::Abandon;
}

std::optional<Sequence> prefix_conflict(std::span<const Chord> trigger, std::span<const Sequence> existing) {
  for (const Sequence& t : existing) {
    if (t.empty() || t.size() == trigger.size()) continue;
    if (t.size() < trigger.size() ? starts_with(trigger, t) : starts_with(t, trigger)) return t;
  }
  return std::nullopt;
}

bool is_command_modifier(std::string_view word) {
  constexpr std::array<std::string_view, 5> kNames = {"cmd", "command", "control", "ctrl", "meta"};
  return std::ranges::any_of(kNames, [word](std::string_view name) { return orvex_text::ascii_iequal(word, name); });
}

}  // namespace orvex_desktop_chrome::keymap
