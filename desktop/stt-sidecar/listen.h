// The corpus run: every line of a text file said by one or more voices into numbered WAV files,
// with an index of what was written, what was said and the phonemes the model got, so that
// pronunciation can be reviewed by ear.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "desktop/stt-sidecar/diagnostics.h"
#include "desktop/stt-sidecar/kokoro.h"

namespace orvex_stt_sidecar::listen {

// The utterances of a corpus: its lines (LF or CR LF) trimmed, without the empty ones and those
// starting with "#".
std::vector<std::string> utterances(std::string_view corpus);

// Runs over the arguments after "--listen" (`<corpus.txt> <out-dir> [voice…|all]`) with the
// speaking model folder; progress lines go to `out`.
std::expected<void, Error> run(std::span<const std::string> args, const std::filesystem::path& tts_dir,
                               kokoro::Parts parts, const Log& out);

}  // namespace orvex_stt_sidecar::listen
