#include "desktop/computer-use/input/keys.h"

#include <array>
#include <string>
#include <utility>

#include "libs/platform/json/quote.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::input::platform {
namespace {

struct NamedKey {
  std::string_view name;
  std::uint32_t keysym;
};

// The named keys beyond the single letters, digits and punctuation characters (whose keysym is
// their own code point), in byte order of the name.
constexpr std::array<NamedKey, 17> kNamedKeys{{
    {"arrowdown", 0xff54},      // Down
    {"arrowleft", 0xff51},      // Left
    {"arrowright", 0xff53},     // Right
    {"arrowup", 0xff52},        // Up
    {"backspace", 0xff08},      // BackSpace
    {"delete", 0xffff},         // Delete (the forward delete)
    {"end", 0xff57},            // End
    {"enter", 0xff0d},          // Return
    {"esc", 0xff1b},            // Escape
    {"escape", 0xff1b},         // Escape
    {"forwarddelete", 0xffff},  // Delete
    {"home", 0xff50},           // Home
    {"pagedown", 0xff56},       // Next
    {"pageup", 0xff55},         // Prior
    {"return", 0xff0d},         // Return
    {"space", 0x20},            // space
    {"tab", 0xff09},            // Tab
}};
static_assert(orvex_text::strictly_sorted(kNamedKeys, &NamedKey::name));

// The punctuation keys of a US keyboard, each named by the character it types without Shift.
constexpr std::string_view kPunctuation = "=-][';\\,/.`";

struct ModifierName {
  std::string_view name;
  ModifierFlag flag;
};

constexpr std::array<ModifierName, 9> kModifierNames{{
    {"alt", kAlt},
    {"cmd", kCommand},
    {"command", kCommand},
    {"control", kControl},
    {"ctrl", kControl},
    {"meta", kCommand},
    {"option", kAlt},
    {"shift", kShift},
    {"super", kSuper},
}};
static_assert(orvex_text::strictly_sorted(kModifierNames, &ModifierName::name));

Result found_key(std::string_view name, std::optional<std::uint32_t>& out) {
  out = keysym_for(orvex_text::ascii_lower(orvex_text::trim(name)));
  if (!out) return std::unexpected(ApiError("unknown_key", "no keycode for key " + orvex_json::quoted(name)));
  return {};
}

}  // namespace

std::optional<std::uint32_t> keysym_for(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || kPunctuation.find(c) != std::string_view::npos) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(c));
    }
    return std::nullopt;
  }
  // The function keys "f1" to "f12": F1 is 0xffbe, and the rest follow it.
  if (name.size() <= 3 && name.starts_with('f') && name.size() >= 2) {
    unsigned number = 0;
    for (const char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number < 1 || number > 12 || name[1] == '0') return std::nullopt;
    return 0xffbe + (number - 1);
  }
  const NamedKey* row = orvex_text::find_sorted(kNamedKeys, name, &NamedKey::name);
  if (row == nullptr) return std::nullopt;
  return row->keysym;
}

ModifierFlags flags_for(std::span<const std::string> modifiers) {
  ModifierFlags flags = 0;
  for (const std::string& name : modifiers) {
    const std::string lowered = orvex_text::ascii_lower(orvex_text::trim(name));
    if (const ModifierName* row = orvex_text::find_sorted(kModifierNames, lowered, &ModifierName::name)) {
      flags |= row->flag;
    }
  }
  return flags;
}

std::vector<std::uint32_t> modifier_keys(ModifierFlags flags) {
  std::vector<std::uint32_t> keys;
  if ((flags & kSuper) != 0) keys.push_back(keysym::super_l);
  if ((flags & kCommand) != 0) keys.push_back(keysym::control_l);
  if ((flags & kShift) != 0) keys.push_back(keysym::shift_l);
  if ((flags & kAlt) != 0) keys.push_back(keysym::alt_l);
  if ((flags & kControl) != 0 && (flags & kCommand) == 0) keys.push_back(keysym::control_l);
  return keys;
}

Result post_key_held(Poster& poster, std::uint32_t keysym, ModifierFlags flags, bool down) {
  const std::vector<std::uint32_t> modifiers = modifier_keys(flags);
  if (down) {
    for (std::uint32_t modifier : modifiers) {
      if (auto posted = poster.key(modifier, true); !posted) return posted;
    }
    return poster.key(keysym, true);
  }
  if (auto posted = poster.key(keysym, false); !posted) return posted;
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    if (auto posted = poster.key(*it, false); !posted) return posted;
  }
  return {};
}

Result key_event(Poster& poster, std::string_view name, std::span<const std::string> modifiers) {
  std::optional<std::uint32_t> keysym;
  if (auto found = found_key(name, keysym); !found) return found;
  const ModifierFlags flags = flags_for(modifiers);
  // The whole press reaches the server in one write.
  PostBatch batch(poster);
  if (auto posted = post_key_held(poster, *keysym, flags, true); !posted) return posted;
  if (auto posted = post_key_held(poster, *keysym, flags, false); !posted) return posted;
  return batch.finish();
}

Result key_hold(Poster& poster, std::string_view name, std::span<const std::string> modifiers, bool down) {
  std::optional<std::uint32_t> keysym;
  if (auto found = found_key(name, keysym); !found) return found;
  return post_key_held(poster, *keysym, flags_for(modifiers), down);
}

Result type_char(Poster& poster, char32_t c) { return poster.type_char(c); }

}  // namespace orvex_computer_use::input::platform
