// How the system assistant presents itself and talks: its name or personas, which persona is
// active, its manner on a live stream, how much it recaps, and the style texts the chat puts into
// the model's instructions. Kept under `prompt.behavior` in the settings document.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "desktop/settings/personas.h"
#include "libs/platform/json/record.h"

namespace orvex_settings::behavior {

// The assistant's manner toward a live stream's chat. Stored as exactly one of its words.
struct StreamMode {
  enum Value : std::uint8_t { Off, Fun, Quiet, Debug };

  constexpr StreamMode() noexcept = default;
  constexpr StreamMode(Value v) noexcept : value(v) {}
  constexpr operator Value() const noexcept { return value; }

  // A word from command arguments, trimmed, ASCII case ignored: "off"/"none", "on"/"fun",
  // "quiet", "debug"; none for anything else.
  static std::optional<StreamMode> parse(std::string_view word);

  Value value = Off;
};

// How much the assistant recaps after handling something. Stored as exactly one of its words.
struct Recap {
  enum Value : std::uint8_t { None, Brief, Full };

  constexpr Recap() noexcept = default;
  constexpr Recap(Value v) noexcept : value(v) {}
  constexpr operator Value() const noexcept { return value; }

  // A word from command arguments, trimmed, ASCII case ignored: "none"/"off", "brief",
  // "full"/"debug"; none for anything else.
  static std::optional<Recap> parse(std::string_view word);

  Value value = Brief;
};

inline auto json_words(std::type_identity<StreamMode::Value>) {
  using enum StreamMode::Value;
  return orvex_json::words<StreamMode::Value>({{Off, "off"}, {Fun, "fun"}, {Quiet, "quiet"}, {Debug, "debug"}})
      .bare_only();
}
inline auto json_words(std::type_identity<Recap::Value>) {
  return orvex_json::words<Recap::Value>({{Recap::None, "none"}, {Recap::Brief, "brief"}, {Recap::Full, "full"}})
      .bare_only();
}

// The assistant's name when no personas are configured and `name` is blank.
inline constexpr std::string_view default_name = "Vidir";

// The name collapsed to single spaces between its words, or a sentence saying why it cannot be a
// name: empty, longer than 32 characters, or holding anything but letters, digits, spaces and
// - ' or .
std::expected<std::string, std::string> clean_name(std::string_view text);

// The keys of the reply styles that have a built-in text, in the order they are shown.
std::span<const std::string_view> style_keys();

struct Behavior {
  StreamMode stream_mode;
  Recap recap;
  // The person's texts for named reply styles, each replacing the built-in text of that name.
  std::map<std::string, std::string> styles;
  bool bubbles = true;
  // The `name` member: the assistant's name while there are no personas (blank: `default_name`).
  // Use `name()` for the name the assistant goes by.
  std::string configured_name = std::string(default_name);
  std::vector<personas::Persona> personas = personas::defaults();
  std::string active_persona = std::string(personas::default_active);
  std::vector<std::string> legacy_names = personas::default_legacy();
  bool lock_persona = false;
  bool viewers_can_switch = false;
  std::string backstory = std::string(personas::default_backstory());

  // The name the assistant goes by now: the active persona's name, or with no personas the
  // trimmed configured name (`default_name` when blank).
  std::string_view name() const;
  // The active persona: the first whose id matches the trimmed `activePersona`, else the first
  // persona; null when there are none.
  const personas::Persona* persona() const;
  // Every name the assistant answers to, trimmed, blanks left out, each once (ASCII case
  // ignored): the personas' names in list order, the current name, then the legacy names.
  std::vector<std::string> all_names() const;
  // Makes the persona called `spoken_name` the active one, unless the persona is locked or it is
  // already active; gives the id switched to, or none when nothing changed.
  std::optional<std::string> switch_to_name(std::string_view spoken_name);
  // The text of a reply style: the person's own text for the key, else the built-in one (empty for
  // a key without one); `style` fills "{{name}}" with the current name.
  std::string_view raw_style(std::string_view key) const;
  std::string style(std::string_view key) const;

  static auto json_record() {
    using orvex_json::field;
    using S = Behavior;
    return orvex_json::record<S>(
        "Behavior", field("streamMode", &S::stream_mode, StreamMode::Off), field("recap", &S::recap, Recap::Brief),
        field("styles", &S::styles, orvex_json::defaulted), field("bubbles", &S::bubbles, true),
        field("name", &S::configured_name, std::string(default_name)),
        field("personas", &S::personas, personas::defaults()),
        field("activePersona", &S::active_persona, std::string(personas::default_active)),
        field("legacyNames", &S::legacy_names, personas::default_legacy()),
        field("lockPersona", &S::lock_persona, false), field("viewersCanSwitch", &S::viewers_can_switch, false),
        field("backstory", &S::backstory, std::string(personas::default_backstory())));
  }
  friend bool operator==(const Behavior&, const Behavior&) = default;
};

}  // namespace orvex_settings::behavior

namespace orvex_json {

// The word-set wrappers are read and written as their words.
template <class W>
struct WrappedWordsCodec {
  using Inner = Codec<typename W::Value>;
  static std::string_view expecting() { return Inner::expecting(); }
  static bool decode(Value&& v, W& out, Failure& f) {
    typename W::Value inner{};
    if (!Inner::decode(std::move(v), inner, f)) return false;
    out = W(inner);
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, const W& w) {
    Inner::encode(s, w.value);
  }
};
template <>
struct Codec<orvex_settings::behavior::StreamMode> : WrappedWordsCodec<orvex_settings::behavior::StreamMode> {};
template <>
struct Codec<orvex_settings::behavior::Recap> : WrappedWordsCodec<orvex_settings::behavior::Recap> {};

}  // namespace orvex_json
