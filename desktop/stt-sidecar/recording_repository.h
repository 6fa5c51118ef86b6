// The output of a corpus run: numbered WAV files per voice (`{voice}/{nnn}.wav`, 24 kHz mono
// 16-bit PCM) and the tab-separated index `index.tsv` of what each file says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "desktop/stt-sidecar/diagnostics.h"

namespace orvex_stt_sidecar::recording_repository {

// A sample as 16-bit PCM: clamped to [-1, 1], times 32767, toward zero; NaN is 0.
std::int16_t pcm16(float sample);
// The 44-byte RIFF header and the samples of a 24 kHz mono 16-bit WAV file.
std::string wav_bytes(std::span<const float> samples);

// One index row.
struct Row {
  std::string_view voice;
  std::size_t line = 0;
  std::size_t samples = 0;
  std::string_view written;
  std::string_view spoken;
  std::string_view phonemes;
};

class RecordingRepository {
 public:
  // Creates the folder with its parents and the index (truncated) with its header line.
  static std::expected<RecordingRepository, Error> create(const std::filesystem::path& folder);
  RecordingRepository(RecordingRepository&& other) noexcept;
  RecordingRepository& operator=(RecordingRepository&&) = delete;
  ~RecordingRepository();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path index_path() const { return folder_ / "index.tsv"; }
  std::filesystem::path voice_folder(std::string_view voice) const { return folder_ / voice; }

  // Writes `{voice}/{nnn}.wav` (the voice folder made when missing, a file there replaced).
  std::expected<std::filesystem::path, Error> write_wav(std::string_view voice, std::size_t line,
                                                        std::span<const float> samples);
  // Appends the row: voice, line, seconds (2 decimals), written, spoken, phonemes.
  std::expected<void, Error> append(const Row& row);

 private:
  RecordingRepository(std::filesystem::path folder, int index) : folder_(std::move(folder)), index_(index) {}

  std::filesystem::path folder_;
  int index_ = -1;
};

}  // namespace orvex_stt_sidecar::recording_repository
