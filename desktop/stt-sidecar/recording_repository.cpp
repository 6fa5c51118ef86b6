#include "desktop/stt-sidecar/recording_repository.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "libs/platform/fs/file.h"

namespace orvex_stt_sidecar::recording_repository {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "voice\tline\tseconds\twritten\tspoken\tphonemes\n";

void put_u32(std::string& out, std::uint32_t v) {
  char bytes[4];
  std::memcpy(bytes, &v, 4);
  out.append(bytes, 4);
}

void put_u16(std::string& out, std::uint16_t v) {
  char bytes[2];
  std::memcpy(bytes, &v, 2);
  out.append(bytes, 2);
}

std::string os_error(int error) { return std::system_category().message(error); }

}  // namespace

std::int16_t pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  return static_cast<std::int16_t>(std::clamp(sample, -1.0F, 1.0F) * 32767.0F);
}

std::string wav_bytes(std::span<const float> samples) {
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data);
  out += "RIFF";
  put_u32(out, 36 + data);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, 24'000);
  put_u32(out, 48'000);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data);
  for (const float sample : samples) put_u16(out, static_cast<std::uint16_t>(pcm16(sample)));
  return out;
}

std::expected<RecordingRepository, Error> RecordingRepository::create(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(Error{"could not create " + folder.string(), {error.message()}});
  const fs::path index = folder / "index.tsv";
  const int fd = ::open(index.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(Error{"could not create " + index.string(), {os_error(errno)}});
  RecordingRepository repository(folder, fd);
  if (!orvex_fs::write_all(fd, kHeader)) {
    return std::unexpected(Error{"could not write " + index.string(), {os_error(errno)}});
  }
  return repository;
}

RecordingRepository::RecordingRepository(RecordingRepository&& other) noexcept
    : folder_(std::move(other.folder_)), index_(std::exchange(other.index_, -1)) {}

RecordingRepository::~RecordingRepository() {
  if (index_ >= 0) ::close(index_);
}

std::expected<fs::path, Error> RecordingRepository::write_wav(std::string_view voice, std::size_t line,
                                                              std::span<const float> samples) {
  const fs::path folder = voice_folder(voice);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(Error{"could not create " + folder.string(), {error.message()}});
  const fs::path file = folder / fmt::format("{:03}.wav", line);
  if (auto written = orvex_fs::write_file_atomic(file, wav_bytes(samples), 0644); !written) {
    return std::unexpected(Error{"could not write " + file.string(), {written.error().error.message()}});
  }
  return file;
}

std::expected<void, Error> RecordingRepository::append(const Row& row) {
  const std::string text =
      fmt::format("{}\t{}\t{:.2f}\t{}\t{}\t{}\n", row.voice, row.line, static_cast<double>(row.samples) / 24'000.0,
                  row.written, row.spoken, row.phonemes);
  if (!orvex_fs::write_all(index_, text)) {
    return std::unexpected(Error{"could not write " + index_path().string(), {os_error(errno)}});
  }
  return {};
}

}  // namespace orvex_stt_sidecar::recording_repository
