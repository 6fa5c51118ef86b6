// The on-device speech program `orvex-stt-sidecar`: where it is found, and the client that starts
// it (one warm process per role, "stt" for listening and "tts" for speaking) and talks to it over
// its standard input and output in length-prefixed frames. Every exchange blocks: callers run
// them on blocking workers, never on the engine's own threads. Every wait on a child is bounded;
// a child that does not answer in time is killed with its process group and the next request
// starts a fresh one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/log/log.h"

namespace orvex_speech::local_stt {

// What the search looks at: the program named by ORVEX_STT_SIDECAR, the running executable, the
// per-user folder, and whether this build may look through its development tree.
struct SearchPlaces {
  std::optional<std::string> named;  // ORVEX_STT_SIDECAR, set (even empty) or not
  std::optional<std::filesystem::path> executable;
  std::filesystem::path per_user_folder;
  bool development_tree = false;
};

// The places of this process.
SearchPlaces search_places();

// The first of: the named program as it is (unchecked); "orvex-stt-sidecar" beside the
// executable; in a development build whose executable lies in a "build" or "build-sanitize"
// folder, tools/cache/speech-sidecar/orvex-stt-sidecar under the first folder at most 32 up (the
// executable's own counts) holding CMakeLists.txt or .git; else bin/orvex-stt-sidecar in the
// per-user folder, whether it exists or not.
std::filesystem::path sidecar_path(const SearchPlaces& places);
std::filesystem::path sidecar_path();
// Whether `sidecar_path` names a regular file.
bool sidecar_available();
// `sidecar_path` for display.
std::string sidecar_bin_path();

// The longest reply frame accepted (exactly this much is allowed).
inline constexpr std::uint32_t kFrameLimit = 67'108'864;
// What a probe is answered by a sidecar that streams speech.
inline constexpr std::string_view kStreamingAnswer = "tts-stream/1";

// How long the client waits on a child: for a write to go on and for each reply frame (the first
// reply of a process includes its model load), and for the probe at a start.
struct Limits {
  std::chrono::milliseconds reply{120'000};
  std::chrono::milliseconds probe{30'000};
  std::chrono::milliseconds selftest{30'000};
};
Limits limits();
void set_limits(Limits limits);

// The speech request of a text: kind 1, the UTF-8 byte count, the text.
std::string encode_tts(std::string_view text);
// 32-bit little-endian float PCM (a trailing part sample ignored) narrowed to 16-bit PCM.
std::string narrow_to_pcm16(std::string_view float_bytes);
// The level a diagnostic line of the child is logged at; none for a blank line.
std::optional<orvex_log::Level> sidecar_line_level(std::string_view line);
// The installed on-device voices: the stems of voices/*.bin in the speaking model's folder,
// sorted, without duplicates.
std::vector<std::string> installed_voices();
std::vector<std::string> installed_voices(const std::filesystem::path& tts_model_folder);

// One transcription request (mono 16 kHz float samples): the transcript, or the error text.
std::expected<std::string, std::string> transcribe_via_sidecar(std::span<const float> samples);
// One speech request of `text` on the speaking process; every audio frame (32-bit float PCM at
// 24 kHz) goes to `frame` as it is read, to the end frame.
std::expected<void, std::string> speak_via_sidecar(std::string_view text,
                                                   const std::function<void(std::string_view)>& frame);
// Makes sure a speaking process runs and answers whether it streams speech (warns when not).
bool tts_streaming_ready();
// The local voice key a new speaking process is given (ORVEX_TTS_VOICE). A change restarts the
// speaking process at its next request; a synthesis running now finishes with the old voice.
void set_local_voice(std::string_view key);
// Starts the listening process ahead of the first turn (warns on failure).
void prewarm_sidecar();
// What the program's self-test prints, or why it could not run.
std::string sidecar_selftest();
// The process ids of the kept processes, for status and tests; none for an empty slot.
std::optional<int> sidecar_pid(std::string_view role);
// Kills the kept processes (at the end of the program).
void shutdown_sidecars();

}  // namespace orvex_speech::local_stt
