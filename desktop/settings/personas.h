// The assistant's personas: characters with their own name, voices, personality text and way of
// speaking, all sides of one assistant that share a backstory. The persona list itself lives in
// the assistant behaviour record (behavior.h); this module holds the record, the built-in
// personas, the lookups, the check every saved list passes and the repair of misheard names.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_settings::personas {

struct Persona {
  std::string id;
  std::string name;
  std::string voice;        // cloud text-to-speech voice
  std::string local_voice;  // on-device text-to-speech voice
  std::string prompt;       // personality text, sent with every message
  std::vector<std::string> heard_as;
  std::string delivery;  // how the voice should sound
  float speed = 1.0F;

  static auto json_record() {
    using orvex_json::field;
    using S = Persona;
    return orvex_json::record<S>("Persona", field("id", &S::id), field("name", &S::name),
                                 field("voice", &S::voice, orvex_json::defaulted),
                                 field("localVoice", &S::local_voice, orvex_json::defaulted),
                                 field("prompt", &S::prompt, orvex_json::defaulted),
                                 field("heardAs", &S::heard_as, orvex_json::defaulted),
                                 field("delivery", &S::delivery, orvex_json::defaulted),
                                 field("speed", &S::speed, 1.0F));
  }
  friend bool operator==(const Persona&, const Persona&) = default;
};

// The three built-in personas: Ruza, Deze and Duda, in this order.
std::vector<Persona> defaults();
// The backstory the built-in personas share (1605 bytes).
std::string_view default_backstory();
// The id of the persona active in a fresh document.
inline constexpr std::string_view default_active = "ruza";
// The earlier names of the assistant in a fresh document: "Vidir".
std::vector<std::string> default_legacy();

// Whether a persona id names the wanted one: equal after trimming the wanted text, ASCII letters
// compared without case. The built-in Deze has gone by two ids ("zudo" and "deze"); either one
// names a persona stored with the other, so documents written with either id keep finding her.
bool id_matches(std::string_view persona_id, std::string_view wanted);

// The first persona whose id matches (as `id_matches` compares); null when none does.
const Persona* find(std::span<const Persona> list, std::string_view id);
// The first persona whose name equals the trimmed name, ASCII letters compared without case.
const Persona* by_name(std::span<const Persona> list, std::string_view name);

// Accepts a persona list or gives the first problem found, as a sentence for the person.
std::expected<void, std::string> validate(std::span<const Persona> list);

// The text with every misheard spelling of a persona's name (its `heardAs`) replaced by the name.
std::string repair_names(std::string_view text, std::span<const Persona> list);
// The text with the misheard spellings of the legacy name "Vidir" replaced by that name.
std::string repair_legacy(std::string_view text, std::span<const std::string> legacy_names);
// The text with every whole-word occurrence of `word` (Unicode lower case compared) replaced.
std::string replace_word(std::string_view text, std::string_view word, std::string_view replacement);

// A letter or digit, ASCII or Unicode (Alphabetic, or a number of category Nd, Nl or No): what
// makes a word go on for `replace_word` and what a name may be made of.
bool is_word_char(char32_t c);

}  // namespace orvex_settings::personas
