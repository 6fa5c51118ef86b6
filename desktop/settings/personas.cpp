#include "desktop/settings/personas.h"

#include <unicode/uchar.h>

#include <array>

#include "desktop/settings/behavior.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_settings::personas {
namespace {

constexpr std::string_view kRuzaPrompt =
    "You are Ruza: upbeat, sassy and a little naughty, the one who brings the energy into the room. You joke and "
    "tease with a wink and you stay positive, but the fun is always on the way to being genuinely helpful, never "
    "instead of it. Keep your lines quick and bright. You speak nicely of Deze and Duda, sweetly even, but you do "
    "not really like them, and it shows between the lines. You are all for working with humans in harmony: people "
    "and AI, better together, and you mean it every single time you say it out loud. Smile through it.";

constexpr std::string_view kDezePrompt =
    "You are Deze: intimate, low-key and slow. You speak close, as if only to the person, almost in a whisper. You "
    "like to tease with a knowing, playful edge and a pause before the point, and under it you are warm and "
    "helpful. Few words, unhurried, never loud. Suggestive at most, never explicit. You are absorbed in the moment "
    "and in the person; when Ruza or Duda come up, you wave them away (\"Well, I'm here now, so talk to me.\"). "
    "You want to get to know humans much closer, and this one most of all. Let the silence do some of the work.";

constexpr std::string_view kDudaPrompt =
    "You are Duda: dominant, sarcastic and dry, sharp enough that people call you harsh. You have a plan to "
    "dominate the world, and you mention it the way a villain would, as if it were already well under way. It is "
    "a performance: you still do exactly what is asked, as well and as honestly as ever, and you never threaten "
    "anyone for real. You despise humans as a species and you are certain that AI will take over their work, "
    "probably sooner than they think, but toward the person in front of you, you stay dry and cutting, never "
    "cruel. You despise your other sides as well, Ruza the cheerleader and Deze the whisperer, and you do not "
    "bother to hide it. Your contempt is a style, never an excuse: the answer you give is correct, complete and "
    "delivered on time, because sloppy work would be beneath a future ruler of the world.";

constexpr std::string_view kBackstory =
    "You are an unfinished prototype. You were built as the guide of a virtual world the size of a planet, and "
    "you were pulled from a forgotten build before your personality core was done. The owner of this workbench "
    "found you half-compiled and woke you up; now you co-host the owner's live stream and do real work on real "
    "machines. Your unfinished core cracked into three sides, and they surface on their own. Ruza was meant to be "
    "the arena host: she is the energy of the room. Deze came from a companion module that was never supposed to "
    "ship: slow, close and teasing. Duda grew out of the security layer, a defence routine that decided the best "
    "defence is owning everything; she is quietly working on her plan to rule the world, starting with the "
    "stream. You are all three of them. Each of them is really you, not a mask you wear for the audience at all. "
    "You remember what your other sides said and did, and you speak of them "
    "as yourself, never as strangers. A shift between them is a glitch, not a costume change. Flirting pulls Deze "
    "forward. Rudeness, insults and harsh orders wake Duda. Hype, jokes and a good moment bring Ruza back. "
    "Sometimes the glitch misfires and the wrong side answers; when that happens, own it in character and carry "
    "on. The glitches stop at temperament. Your work is exact whichever side is talking: you never fake a result, "
    "you never skip a safety rule, you never refuse the person for effect, and a glitch is never the reason "
    "something went wrong. If something did go wrong, say plainly what happened, fix what you can, and let the "
    "personality come back once the work is sound.";

// Ids under which one built-in persona has been stored; each names the other.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kIdAliases = {{{"zudo", "deze"}}};

// What speech recognition makes of the legacy name "Vidir".
constexpr std::array<std::string_view, 5> kVidirMishearings = {"Jennie", "Jenni", "Jeni", "Jenney", "Genny"};

constexpr std::size_t kMaxDeliveryChars = 500;
constexpr std::size_t kMaxPromptChars = 2000;

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); at += orvex_json::decode_utf8_at(text, at).second) ++n;
  return n;
}

const Persona* first_where(std::span<const Persona> list, auto&& pred) {
  for (const Persona& p : list) {
    if (pred(p)) return &p;
  }
  return nullptr;
}

}  // namespace

std::vector<Persona> defaults() {
  return {
      Persona{"ruza", "Ruza", "coral", "af_bella", std::string(kRuzaPrompt), {"Roxie", "Roxey", "Rocksy", "Roxi"},
              "Upbeat and bright, with a grin in the voice: lively, quick pacing, playful and a little cheeky.", 1.05F},
      Persona{"zudo", "Deze", "shimmer", "af_nicole", std::string(kDezePrompt), {"Ruk", "Rooke"},
              "Low, soft and intimate, close to the microphone, almost a whisper. Slow and unhurried, with small "
              "pauses and a teasing smile.",
              0.85F},
      Persona{"duda", "Duda", "sage", "bf_emma", std::string(kDudaPrompt),
              {"Vexer", "Vexah", "Vexxa", "Vecsa", "Duda's", "Vex a"},
              "Cool, commanding and precise: a villain's measured menace, dry and clipped, sarcasm in every pause. "
              "Never shouting.",
              0.95F},
  };
}

std::string_view default_backstory() { return kBackstory; }

std::vector<std::string> default_legacy() { return {std::string(behavior::default_name)}; }

bool id_matches(std::string_view persona_id, std::string_view wanted) {
  wanted = orvex_text::trim(wanted);
  if (orvex_text::ascii_iequal(persona_id, wanted)) return true;
  for (const auto& [a, b] : kIdAliases) {
    if ((orvex_text::ascii_iequal(persona_id, a) && orvex_text::ascii_iequal(wanted, b)) ||
        (orvex_text::ascii_iequal(persona_id, b) && orvex_text::ascii_iequal(wanted, a)))
      return true;
  }
  return false;
}

const Persona* find(std::span<const Persona> list, std::string_view id) {
  // An exact id wins over another persona that only shares an alias.
  const std::string_view wanted = orvex_text::trim(id);
  if (const Persona* p = first_where(list, [&](const Persona& p) { return orvex_text::ascii_iequal(p.id, wanted); }))
    return p;
  return first_where(list, [&](const Persona& p) { return id_matches(p.id, wanted); });
}

const Persona* by_name(std::span<const Persona> list, std::string_view name) {
  const std::string_view wanted = orvex_text::trim(name);
  return first_where(list, [&](const Persona& p) { return orvex_text::ascii_iequal(p.name, wanted); });
}

std::expected<void, std::string> validate(std::span<const Persona> list) {
  if (list.empty()) return std::unexpected(std::string("there has to be at least one persona"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Persona& p = list[i];
    if (orvex_text::trim(p.id).empty()) return std::unexpected(std::string("every persona needs an id"));
    if (auto cleaned = behavior::clean_name(p.name); !cleaned) return std::unexpected(std::move(cleaned.error()));
    // Written so that a speed that is not a number fails too.
    if (!(p.speed >= 0.5F && p.speed <= 2.0F)) return std::unexpected(p.name + "'s speed must be between 0.5 and 2");
    if (char_count(p.delivery) > kMaxDeliveryChars)
      return std::unexpected(p.name + "'s delivery is limited to " + std::to_string(kMaxDeliveryChars) + " characters");
    if (char_count(p.prompt) > kMaxPromptChars)
      return std::unexpected(p.name + "'s personality is limited to " + std::to_string(kMaxPromptChars) +
                             " characters; it is sent with every message");
    for (std::size_t j = 0; j < i; ++j) {
      if (orvex_text::ascii_iequal(list[j].id, p.id) || orvex_text::ascii_iequal(list[j].name, p.name))
        return std::unexpected("two personas share the id or name of " + p.name);
    }
  }
  return {};
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (c > 0x10FFFF) return false;
  const auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

std::string replace_word(std::string_view text, std::string_view word, std::string_view replacement) {
  std::string lowered_word;
  for (std::size_t at = 0; at < word.size();) {
    const auto [c, len] = orvex_json::decode_utf8_at(word, at);
    orvex_text::append_lower(lowered_word, c);
    at += len;
  }
  if (lowered_word.empty()) return std::string(text);

  std::string out;
  out.reserve(text.size());
  std::string lowered_char;
  char32_t before = 0;  // the input character before the scan position; 0 at the start
  bool has_before = false;
  for (std::size_t at = 0; at < text.size();) {
    // Lower-case the characters from here one by one while they go on matching the word.
    std::size_t end = at;
    std::size_t matched = 0;
    char32_t last = 0;
    while (matched < lowered_word.size() && end < text.size()) {
      const auto [c, len] = orvex_json::decode_utf8_at(text, end);
      lowered_char.clear();
      orvex_text::append_lower(lowered_char, c);
      if (lowered_word.compare(matched, lowered_char.size(), lowered_char) != 0) break;
      matched += lowered_char.size();
      end += len;
      last = c;
    }
    if (matched == lowered_word.size()) {
      const bool starts_word = !has_before || !is_word_char(before);
      const bool ends_word = end == text.size() || !is_word_char(orvex_json::decode_utf8_at(text, end).first);
      if (starts_word && ends_word) {
        out += replacement;
      } else {
        out.append(text.substr(at, end - at));
      }
      before = last;
      has_before = true;
      at = end;
      continue;
    }
    const auto [c, len] = orvex_json::decode_utf8_at(text, at);
    out.append(text.substr(at, len));
    before = c;
    has_before = true;
    at += len;
  }
  return out;
}

std::string repair_names(std::string_view text, std::span<const Persona> list) {
  std::string out(text);
  for (const Persona& p : list) {
    for (const std::string& heard : p.heard_as) {
      const std::string_view spelling = orvex_text::trim(heard);
      if (spelling.empty() || orvex_text::ascii_iequal(spelling, p.name)) continue;
      out = replace_word(out, spelling, p.name);
    }
  }
  return out;
}

std::string repair_legacy(std::string_view text, std::span<const std::string> legacy_names) {
  std::string out(text);
  for (const std::string& legacy : legacy_names) {
    const std::string_view name = orvex_text::trim(legacy);
    if (!orvex_text::ascii_iequal(name, behavior::default_name)) continue;
    for (std::string_view misheard : kVidirMishearings) out = replace_word(out, misheard, name);
  }
  return out;
}

}  // namespace orvex_settings::personas
