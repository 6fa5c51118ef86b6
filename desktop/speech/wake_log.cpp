#include "desktop/speech/wake_log.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "desktop/speech/requests.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/hash/random.h"
#include "libs/platform/hash/siphash.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_speech::wake_log {
namespace {

constexpr std::string_view kTarget = "orvex_speech::wake_log";

struct Log {
  std::mutex mu;
  std::deque<orvex_json::Value> records;  // guarded by mu
};

Log& log() {
  static Log the;
  return the;
}

const std::array<std::byte, 16>& salt() {
  static const std::array<std::byte, 16> the = [] {
    std::array<std::byte, 16> bytes{};
    orvex_hash::random_bytes(bytes);
    return bytes;
  }();
  return the;
}

std::string failure(std::string_view what, const std::error_code& error) {
  return fmt::format("{}: {}", what, error.message());
}

}  // namespace

void push(orvex_json::Value record) {
  Log& l = log();
  std::lock_guard lock(l.mu);
  if (l.records.size() >= kKept) l.records.pop_front();
  l.records.push_back(std::move(record));
}

std::vector<orvex_json::Value> recent(std::size_t n) {
  Log& l = log();
  std::lock_guard lock(l.mu);
  const std::size_t from = l.records.size() > n ? l.records.size() - n : 0;
  return {l.records.begin() + static_cast<std::ptrdiff_t>(from), l.records.end()};
}

bool keeps_words(bool log_words) {
  if (log_words) return true;
  const auto value = orvex_fs::env_text("ORVEX_WAKE_LOG_WORDS");
  return value && orvex_text::trim(*value) == "1";
}

std::string hashed(std::string_view word) {
  orvex_hash::SipHasher<1, 3> h;
  const auto& s = salt();
  h.write(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  h.write(word);
  const unsigned char end = 0xFF;
  h.write(&end, 1);
  return fmt::format("#{:06x}", h.finish() & 0xFFFFFF);
}

std::optional<std::string> capture_dir() {
  const auto value = orvex_fs::env_text("ORVEX_VOICE_CAPTURE");
  if (!value || value->empty()) return std::nullopt;
  return std::string(*value);
}

std::string stem(std::string_view turn_id) {
  std::string out(turn_id);
  for (char& c : out) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) c = '-';
  }
  return out;
}

Captures& run_captures() {
  static Captures the;
  return the;
}

std::expected<std::optional<std::string>, std::string> capture(const std::filesystem::path& folder,
                                                               std::string_view turn_id, std::string_view pcm16,
                                                               std::uint32_t rate, const orvex_json::Value& record) {
  return run_captures().write(folder, turn_id, pcm16, rate, record);
}

std::expected<std::optional<std::string>, std::string> Captures::write(const std::filesystem::path& folder,
                                                                       std::string_view turn_id,
                                                                       std::string_view pcm16, std::uint32_t rate,
                                                                       const orvex_json::Value& record) {
  const std::uint64_t before = taken_.fetch_add(1, std::memory_order_relaxed);
  if (before >= kMaxCaptures) {
    if (before == kMaxCaptures) ORVEX_LOG_WARN(kTarget, "voice: turn capture stopped after {} turns", kMaxCaptures);
    return std::nullopt;
  }
  // The captures are the person's own voice: the folder and the files are theirs alone.
  if (auto made = orvex_fs::ensure_private_folder(folder); !made) return std::unexpected(failure("capture dir", made.error()));
  std::call_once(warned_folder_, [&] {
    ORVEX_LOG_WARN(kTarget, "voice: writing the audio of each turn to {} (ORVEX_VOICE_CAPTURE)", folder.string());
  });
  const std::string name = stem(turn_id);
  const std::filesystem::path wav = folder / (name + ".wav");
  if (auto written = orvex_fs::write_file_atomic(wav, requests::wav(pcm16, rate)); !written) {
    return std::unexpected(failure("capture", written.error().error));
  }
  orvex_json::Value with_path = record;
  if (orvex_json::Object* fields = with_path.if_object()) fields->set("capture", wav.string());
  if (auto written = orvex_fs::write_file_atomic(folder / (name + ".json"), orvex_json::to_pretty_string(with_path));
      !written) {
    return std::unexpected(failure("capture", written.error().error));
  }
  return wav.string();
}

}  // namespace orvex_speech::wake_log
