// The person's recorded pronunciations: applied to every line the program speaks, and recorded,
// forgotten, listed and diagnosed through the voice commands. A recorded pronunciation wins over
// the built-in table for every voice; the list is read afresh for every line (nothing cached).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/settings/voice.h"
#include "desktop/shared/text/speech/lexicon.h"
#include "desktop/shared/text/speech/speak.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_speech::pronounce {

namespace speech = orvex_desktop_text::speech;
using orvex_settings::voice::Pronunciation;

// The most pronunciations the person may record.
inline constexpr std::size_t kMaxRecorded = 500;
// The longest text `diagnose` shapes, in characters.
inline constexpr std::size_t kMaxDiagnosed = 4000;

// The lexicon entry of a recorded pronunciation: trimmed, say-as the word when empty, phonemes none
// when empty, no context.
speech::lexicon::Entry entry(const Pronunciation& recorded);
// {"word", "sayAs", "phonemes" (null when absent)}.
orvex_json::Value view(const Pronunciation& recorded);

// The text shaped for the engine with the recorded list (invalid entries skipped).
speech::Spoken explain(std::string_view text, const std::vector<Pronunciation>& recorded, speech::Engine engine);
// `explain`'s text, with one debug line naming the rules that changed it.
std::string for_speech(std::string_view text, const std::vector<Pronunciation>& recorded, speech::Engine engine);

// One pronunciation as recording takes it: the word and say-as text trimmed, the phonemes trimmed
// and without slashes around them (none when empty), refused when it says nothing of how the word
// sounds or the lexicon's check finds a problem ("invalid_args").
orvex_wm_types::error::Result<Pronunciation> checked(std::string_view word, std::string_view say_as,
                                                     const std::optional<std::string>& phonemes);
// A whole list as the settings would store it: every entry `checked`, a later entry of a word
// replacing an earlier one, at most `kMaxRecorded`.
orvex_wm_types::error::Result<std::vector<Pronunciation>> checked_list(const std::vector<Pronunciation>& given);

// "voice.pronounce": records (or replaces) one pronunciation.
orvex_wm_types::error::Result<orvex_json::Value> record(orvex_host::host::Host& host, orvex_json::Value args);
// "voice.forgetPronunciation".
orvex_wm_types::error::Result<orvex_json::Value> forget(orvex_host::host::Host& host, orvex_json::Value args);
// "voice.lexicon": the person's entries and the built-in ones.
orvex_json::Value listing(orvex_host::host::Host& host);
// "voice.pronunciation": how a text would be spoken, and why.
orvex_wm_types::error::Result<orvex_json::Value> diagnose(orvex_host::host::Host& host, orvex_json::Value args);

}  // namespace orvex_speech::pronounce
