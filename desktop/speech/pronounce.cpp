#include "desktop/speech/pronounce.h"

#include <algorithm>
#include <set>
#include <utility>

#include "desktop/settings/store.h"
#include "desktop/shared/text/speech/chars.h"
#include "desktop/speech/voice_status.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_speech::pronounce {
namespace {

namespace args = orvex_wm_types::args::voice;
namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

constexpr std::string_view kTarget = "orvex_speech::pronounce";

ApiError invalid(std::string message) { return ApiError(code::invalid_args, std::move(message)); }

std::vector<Pronunciation> recorded_now(orvex_host::host::Host& host) {
  return host.settings().read([](const orvex_settings::settings::Settings& s) { return s.voice.pronunciations; });
}

// Whether the recorded pronunciation is the word's, comparing the trimmed words ignoring ASCII case.
bool same_word(const Pronunciation& p, std::string_view word) {
  return orvex_text::ascii_iequal(orvex_text::trim(p.written), word);
}

// Phonemes as given: trimmed, without slashes around them (IPA notation), none when empty.
std::optional<std::string> given_phonemes(const std::optional<std::string>& phonemes) {
  if (!phonemes) return std::nullopt;
  std::string_view p = orvex_text::trim(*phonemes);
  while (p.starts_with('/')) p.remove_prefix(1);
  while (p.ends_with('/')) p.remove_suffix(1);
  p = orvex_text::trim(p);
  if (p.empty()) return std::nullopt;
  return std::string(p);
}

}  // namespace

Result<Pronunciation> checked(std::string_view word, std::string_view say_as, const std::optional<std::string>& phonemes) {
  Pronunciation recorded{.written = std::string(orvex_text::trim(word)),
                         .spoken = std::string(orvex_text::trim(say_as)),
                         .phonemes = given_phonemes(phonemes)};
  if (recorded.spoken.empty() && !recorded.phonemes) {
    return std::unexpected(invalid("say how it sounds: sayAs (ordinary words), phonemes, or both"));
  }
  if (auto problem = speech::lexicon::check(entry(recorded))) return std::unexpected(invalid(std::move(*problem)));
  return recorded;
}

Result<std::vector<Pronunciation>> checked_list(const std::vector<Pronunciation>& given) {
  std::vector<Pronunciation> out;
  out.reserve(std::min(given.size(), kMaxRecorded));
  for (const Pronunciation& p : given) {
    auto one = checked(p.written, p.spoken, p.phonemes);
    if (!one) return std::unexpected(std::move(one.error()));
    // A later entry of the same word replaces the earlier one, as recording it again would.
    std::erase_if(out, [&](const Pronunciation& held) { return same_word(held, one->written); });
    if (out.size() >= kMaxRecorded) {
      return std::unexpected(invalid("that is more than 500 pronunciations; keep up to 500"));
    }
    out.push_back(std::move(*one));
  }
  return out;
}

speech::lexicon::Entry entry(const Pronunciation& recorded) {
  const std::string_view written = orvex_text::trim(recorded.written);
  const std::string_view say_as = orvex_text::trim(recorded.spoken);
  std::optional<std::string> phonemes;
  if (recorded.phonemes) {
    const std::string_view p = orvex_text::trim(*recorded.phonemes);
    if (!p.empty()) phonemes = std::string(p);
  }
  return speech::lexicon::Entry{.written = std::string(written),
                                .say_as = std::string(say_as.empty() ? written : say_as),
                                .phonemes = std::move(phonemes),
                                .when = std::nullopt};
}

Value view(const Pronunciation& recorded) {
  return Value(Object{{"word", Value(recorded.written)},
                      {"sayAs", Value(recorded.spoken)},
                      {"phonemes", recorded.phonemes ? Value(*recorded.phonemes) : Value()}});
}

speech::Spoken explain(std::string_view text, const std::vector<Pronunciation>& recorded, speech::Engine engine) {
  std::vector<speech::lexicon::Entry> entries;
  entries.reserve(recorded.size());
  for (const Pronunciation& p : recorded) entries.push_back(entry(p));
  const speech::lexicon::Lexicon lexicon = speech::lexicon::Lexicon::create(std::move(entries));
  return speech::speak(text, lexicon, engine);
}

std::string for_speech(std::string_view text, const std::vector<Pronunciation>& recorded, speech::Engine engine) {
  speech::Spoken spoken = explain(text, recorded, engine);
  if (!spoken.applied.empty() && orvex_log::max_level() >= orvex_log::Level::debug &&
      orvex_log::logger().enabled(orvex_log::Level::debug, kTarget)) {
    std::set<std::string_view> names;
    for (const speech::Applied& a : spoken.applied) names.insert(speech::rule_name(a.rule));
    std::string joined;
    for (std::string_view name : names) {
      if (!joined.empty()) joined += ", ";
      joined += name;
    }
    ORVEX_LOG_DEBUG(kTarget, "voice: pronunciation changed {} word(s) ({})", spoken.applied.size(), joined);
  }
  return std::move(spoken.text);
}

Result<Value> record(orvex_host::host::Host& host, Value raw) {
  auto decoded = orvex_wm_types::error::parse<args::PronounceArgs>(orvex_wm_types::error::optional(std::move(raw)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto given = checked(decoded->word, decoded->say_as.value_or(std::string()), decoded->phonemes);
  if (!given) return std::unexpected(std::move(given.error()));
  const Pronunciation& recorded = *given;
  const std::string& word = recorded.written;

  // A word the list holds is replaced (moved to the end) whatever the list's length; a new word
  // needs room. A refusal changes and saves nothing, so the list keeps every word it held.
  auto appended = host.settings().update_unless_refused([&](orvex_settings::settings::Settings& next) {
    std::vector<Pronunciation>& list = next.voice.pronunciations;
    const bool held = std::ranges::any_of(list, [&](const Pronunciation& p) { return same_word(p, word); });
    if (!held && list.size() >= kMaxRecorded) return false;
    std::erase_if(list, [&](const Pronunciation& p) { return same_word(p, word); });
    list.push_back(recorded);
    return true;
  });
  if (!appended) return std::unexpected(std::move(appended.error()));
  if (!*appended) return std::unexpected(invalid("there are already 500 pronunciations; forget one first"));

  const std::vector<Pronunciation> now = recorded_now(host);
  return Value(Object{{"entry", view(recorded)},
                      {"cloud", Value(explain(word, now, speech::Engine::cloud).text)},
                      {"onDevice", Value(explain(word, now, speech::Engine::on_device).text)}});
}

Result<Value> forget(orvex_host::host::Host& host, Value raw) {
  auto decoded =
      orvex_wm_types::error::parse<args::ForgetPronunciationArgs>(orvex_wm_types::error::optional(std::move(raw)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::string word(orvex_text::trim(decoded->word));
  auto removed = host.settings().update([&](orvex_settings::settings::Settings& next) {
    return std::erase_if(next.voice.pronunciations, [&](const Pronunciation& p) { return same_word(p, word); }) > 0;
  });
  if (!removed) return std::unexpected(std::move(removed.error()));
  return Value(Object{{"removed", Value(*removed)}, {"word", Value(std::move(word))}});
}

Value listing(orvex_host::host::Host& host) {
  Array own;
  for (const Pronunciation& p : recorded_now(host)) own.push_back(view(p));
  return Value(Object{{"own", Value(std::move(own))}, {"builtIn", orvex_json::to_value(speech::lexicon::built_in())}});
}

Result<Value> diagnose(orvex_host::host::Host& host, Value raw) {
  auto decoded = orvex_wm_types::error::parse<args::PronunciationArgs>(orvex_wm_types::error::optional(std::move(raw)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (speech::chars::count(decoded->text) > kMaxDiagnosed) {
    return std::unexpected(invalid("that is longer than one reply; send up to 4000 characters"));
  }
  speech::Engine engine = speech::Engine::cloud;
  if (decoded->engine) {
    auto named = orvex_wm_types::error::parse<speech::Engine>(Value(*decoded->engine));
    if (!named) return std::unexpected(std::move(named.error()));
    engine = *named;
  } else {
    // The voice that would speak the text now: the on-device one only when it can.
    const bool on_device = host.settings().read(
        [](const orvex_settings::settings::Settings& s) { return voice_status::speaks_on_device(s.voice); });
    if (on_device) engine = speech::Engine::on_device;
  }
  const speech::Spoken spoken = explain(decoded->text, recorded_now(host), engine);
  return Value(Object{{"engine", Value(orvex_json::word_of(engine))},
                      {"text", Value(std::move(decoded->text))},
                      {"spoken", Value(spoken.text)},
                      {"rules", orvex_json::to_value(spoken.applied)}});
}

}  // namespace orvex_speech::pronounce
