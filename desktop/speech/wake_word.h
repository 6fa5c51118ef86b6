// The wake word of a voice call. While the assistant sleeps, a transcribed turn reaches the chat
// only when it is addressed to the assistant by a wake phrase (by default its name); while it is
// awake every turn passes, and a sleep phrase puts it back to sleep. The gate lives for one call
// in one process-wide slot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/settings/voice.h"
#include "libs/platform/clock/clock.h"

namespace orvex_speech::wake_word {

using orvex_settings::voice::WakeSettings;

// A transcript cut into normalised words, beside the tokens as heard they came from.
struct Turn {
  std::vector<std::string> words;
  std::vector<std::string> raw;
  static Turn of(std::string_view text);
};

struct Phrase {
  std::vector<std::string> words;
  std::optional<std::string> name;  // the name put in for "{{name}}", when the phrase had it
};
// The phrases with each name put in for "{{name}}", in name order then phrase order, without
// empty ones or repeats; a phrase without the placeholder is taken once.
std::vector<Phrase> phrases_for(const std::vector<std::string>& phrases, const std::vector<std::string>& names);

struct Gate {
  std::uint64_t stamp_ms = 0;
  bool asleep = false;
  bool woken = false;
};

struct TurnContext {
  std::uint64_t now_ms = 0;
  bool muted = false;
  bool streaming = false;
};

struct Pass {
  std::string text;
  friend bool operator==(const Pass&, const Pass&) = default;
};
struct Ignore {
  friend bool operator==(const Ignore&, const Ignore&) = default;
};
struct Woke {
  friend bool operator==(const Woke&, const Woke&) = default;
};
struct Slept {
  friend bool operator==(const Slept&, const Slept&) = default;
};
using Verdict = std::variant<Pass, Ignore, Woke, Slept>;

struct Why {
  enum class Code : std::uint8_t { passed, woke, slept, muted, no_name, name_mid_turn, too_many_fillers, near_miss };
  Code code = Code::passed;
  std::string name;  // for a near miss
  std::string_view code_word() const;
  // "near_miss(Ruza)" for a near miss, else the code word.
  std::string wire() const;
  friend bool operator==(const Why&, const Why&) = default;
};

struct Decision {
  std::optional<std::size_t> name_at;
  std::optional<std::string> name;
  Verdict verdict;
  Why reason;
  std::string gate;  // "awake" or "asleep", as the turn found it
  bool strict = false;
};

// The decision on one turn for this gate (which it updates).
Decision decide_turn(Gate& gate, std::string_view text, const TurnContext& context, const WakeSettings& settings,
                     const std::vector<std::string>& names);

// The process's gate, on `clock` (the system's unless a test gives its own).
void use_clock(const orvex_clock::Clock& clock);
void start(const WakeSettings& settings, bool streaming);
void end();
bool is_asleep();
// Without a gate, false and nothing changes.
bool set_asleep(bool asleep);
void touch();
// "asleep" when a gate exists and sleeps, else empty.
std::string label();
Decision check(std::string_view text, bool muted, bool streaming, const WakeSettings& settings,
               const std::vector<std::string>& names);

// The first name (in list order) that the turn starts with, after at most its lead-in words.
std::optional<std::string> leading_name(std::string_view text, const std::vector<std::string>& names);

// Why the wake settings cannot be stored, or none.
std::optional<std::string> validate(const WakeSettings& settings);
// The phrases with their white space made single, empty and repeated ones (ASCII case ignored)
// dropped.
WakeSettings tidy(WakeSettings settings);

}  // namespace orvex_speech::wake_word
