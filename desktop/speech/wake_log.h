// The recent wake decisions of voice calls, so that the person can see what was heard and why a
// turn was or was not passed on, with the heard words hashed unless the person allows them; and,
// for diagnosing the wake word, each turn's audio and record written to a folder the person names
// (ORVEX_VOICE_CAPTURE).
//
// The log is process-wide: one lock around at most 200 records. The run's captures are counted by
// one atomic counter, so that at most 500 turns are written per run whatever the threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_speech::wake_log {

inline constexpr std::size_t kKept = 200;
inline constexpr std::uint64_t kMaxCaptures = 500;

// Appends a record, dropping the oldest when the log is full.
void push(orvex_json::Value record);
// Copies of the last `n` records (all when fewer are held), oldest first.
std::vector<orvex_json::Value> recent(std::size_t n);

// Whether heard words may be kept in clear: the wake settings' `logWords`, or
// ORVEX_WAKE_LOG_WORDS set to "1" (white space around it ignored).
bool keeps_words(bool log_words);
// "#" and six lower-case hexadecimal digits: a salted hash of the word. The salt is random and
// taken once per run, so a word always hashes to the same text within a run and to another text
// in the next.
std::string hashed(std::string_view word);

// The capture folder: ORVEX_VOICE_CAPTURE when set and not empty.
std::optional<std::string> capture_dir();
// The file stem of a turn: every character but an ASCII letter or digit becomes "-".
std::string stem(std::string_view turn_id);

// Captures counted together: at most `kMaxCaptures` written, the folder named in the log once.
class Captures {
 public:
  // Writes the turn's audio (16-bit PCM at `rate`) as stem.wav and its record, with "capture"
  // holding the WAV file's path, as stem.json into `folder` (made private when missing; the files
  // are private too). Answers the WAV file's path; none past the 500th capture (the 501st logs
  // that capture stopped); or what failed. Failed captures count too.
  std::expected<std::optional<std::string>, std::string> write(const std::filesystem::path& folder,
                                                               std::string_view turn_id, std::string_view pcm16,
                                                               std::uint32_t rate, const orvex_json::Value& record);

 private:
  std::atomic<std::uint64_t> taken_{0};
  std::once_flag warned_folder_;
};

// The captures of this run.
Captures& run_captures();
// `run_captures().write(…)`.
std::expected<std::optional<std::string>, std::string> capture(const std::filesystem::path& folder,
                                                               std::string_view turn_id, std::string_view pcm16,
                                                               std::uint32_t rate, const orvex_json::Value& record);

}  // namespace orvex_speech::wake_log
