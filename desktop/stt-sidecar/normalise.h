// From written text to the phonemes the Kokoro model reads: the text is shaped for speaking with
// the shared speech text rules and the person's pronunciation overrides (`normalise`), then turned
// into phonemes (`phonemise`): inline phoneme markup as written, plain words through the
// grapheme-to-phoneme engine in as few phrases as possible, and words its dictionary lacks through
// the letter-to-sound fallback.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shared/text/speech/lexicon.h"
#include "desktop/stt-sidecar/diagnostics.h"
#include "desktop/stt-sidecar/g2p.h"

namespace orvex_stt_sidecar::normalise {

// The person's pronunciation overrides file: where it is and what it holds.
struct Overrides {
  std::string path;
  std::string text;
};

// The lexicon of a speaking engine: the built-in one alone without overrides; with them, one
// entry per key of the JSON object (the written word) saying its string value instead ("{n}
// pronunciation override(s) from {path}"). A file that is not such an object is logged ("ignoring
// {path}: {error}") and the built-in lexicon is used.
orvex_desktop_text::speech::lexicon::Lexicon lexicon(const std::optional<Overrides>& overrides, const Log& log);

// The text shaped for the on-device voice.
std::string normalise(std::string_view text, const orvex_desktop_text::speech::lexicon::Lexicon& lexicon);

// The phonemes of a shaped text: its chunks joined by single spaces. The one error is the
// engine's on a phrase: "grapheme-to-phoneme failed: {error}".
std::expected<std::string, std::string> phonemise(std::string_view shaped, g2p::G2p& engine);

}  // namespace orvex_stt_sidecar::normalise
