// The program `orvex-stt-sidecar`: serving framed requests on its standard input and output
// (speech to text with the Parakeet model, text to speech with Kokoro, the capability probe), or
// one of its tools: "--selftest", "--voices", "--listen <corpus.txt> <out-dir> [voice…|all]".
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "desktop/stt-sidecar/diagnostics.h"

namespace orvex_stt_sidecar {

// The speaking model folder: ORVEX_TTS_MODEL, else ~/.orvex-desktop/models/kokoro.
std::filesystem::path tts_dir();
// The listening model folder when none is given: ORVEX_STT_MODEL, else
// ~/.orvex-desktop/models/parakeet-tdt-0.6b-v3.
std::filesystem::path stt_dir();

// Whether the listening folder holds "vocab.txt", "encoder-model.onnx" and
// "decoder_joint-model.onnx"; the error names the missing ones in that order.
std::expected<void, Error> check_model(const std::filesystem::path& folder);

// The program over its arguments (after the program's name): its exit status, a fatal error
// having been written to standard error as `Error::fatal` gives it.
int run(std::span<const std::string> args);

}  // namespace orvex_stt_sidecar
