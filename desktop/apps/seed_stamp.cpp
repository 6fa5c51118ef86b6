#include "desktop/apps/seed_stamp.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "desktop/apps/lookup.h"
#include "desktop/apps/registry/digest.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"

namespace orvex_apps::seed_stamp {

namespace {

namespace fs = std::filesystem;

// Little-endian bytes of an unsigned number `width` bytes wide (a 128-bit one from its two halves).
void feed(orvex_hash::Sha256& hash, unsigned __int128 n, std::size_t width) {
  std::array<char, 16> bytes{};
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<char>(static_cast<std::uint8_t>(n >> (8 * i)));
  hash.update(std::string_view(bytes.data(), width));
}

// A stamp's parts: the shipped fingerprint, the installed one, and the shipped digest if any.
struct Parts {
  std::string shipped;
  std::string installed;
  std::optional<std::string> digest;
};

std::optional<Parts> parts_of(std::string_view stamp) {
  const std::size_t first = stamp.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = stamp.find(':', first + 1);
  Parts parts{std::string(stamp.substr(0, first)), std::string(stamp.substr(first + 1, second - first - 1)),
              std::nullopt};
  if (second != std::string_view::npos) parts.digest = std::string(stamp.substr(second + 1));
  return parts;
}

std::string stamp_of(const std::string& shipped, const std::string& installed, const std::optional<std::string>& digest) {
  std::string stamp = shipped + ":" + installed;
  if (digest) stamp += ":" + *digest;
  return stamp;
}

std::optional<std::string> recorded(const fs::path& stamps, std::string_view package_id) {
  const std::map<std::string, std::string> all = read(stamps);
  const auto found = all.find(std::string(package_id));
  if (found == all.end()) return std::nullopt;
  return found->second;
}

}  // namespace

fs::path stamps_path() { return apps_dir() / ".seed-stamps.json"; }

std::optional<std::string> fingerprint(const fs::path& folder) {
  std::vector<std::string> files;
  if (!registry::collect_files(folder, folder, files)) return std::nullopt;
  std::sort(files.begin(), files.end());
  orvex_hash::Sha256 hash;
  for (const std::string& file : files) {
    struct stat st{};
    if (::stat((folder / file).c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    const unsigned __int128 nanos = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                                    static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
    feed(hash, file.size(), 8);
    hash.update(file);
    feed(hash, static_cast<std::uint64_t>(st.st_size), 8);
    feed(hash, nanos, 16);
  }
  return hash.hex_digest();
}

std::map<std::string, std::string> read(const fs::path& stamps) {
  std::map<std::string, std::string> out;
  // One digest per seeded package; a larger file is none of ours and reads as no stamps.
  constexpr std::size_t kStampsBytes = std::size_t{1} << 20;
  auto text = orvex_fs::read_file(stamps, kStampsBytes);
  if (!text) return out;
  auto value = orvex_json::read(*text);
  if (!value || !value->is_object()) return out;
  for (const auto& [id, stamp] : value->as_object()) {
    if (!stamp.is_string()) return {};
    out[id] = stamp.as_string();
  }
  return out;
}

void remember(const fs::path& stamps, std::string_view package_id, std::string_view stamp) {
  std::error_code ec;
  fs::create_directories(stamps.parent_path(), ec);
  auto lock = orvex_fs::FileLock::acquire(stamps);
  if (!lock) return;
  std::map<std::string, std::string> all = read(stamps);
  all[std::string(package_id)] = std::string(stamp);
  orvex_json::Object object;
  for (auto& [id, text] : all) object.push_back(id, orvex_json::Value(std::move(text)));
  (void)orvex_fs::write_file_atomic(stamps, orvex_json::to_pretty_string(orvex_json::Value(std::move(object))), 0644);
}

void remember_copy(std::string_view package_id, const fs::path& shipped, const fs::path& installed,
                   const fs::path& stamps) {
  const std::optional<std::string> shipped_print = fingerprint(shipped);
  const std::optional<std::string> installed_print = fingerprint(installed);
  if (!shipped_print || !installed_print) return;
  remember(stamps, package_id, stamp_of(*shipped_print, *installed_print, registry::content_digest(shipped)));
}

bool content_changed(std::string_view package_id, const fs::path& shipped, const fs::path& installed,
                     const fs::path& stamps) {
  const std::optional<std::string> shipped_print = fingerprint(shipped);
  const std::optional<std::string> installed_print = fingerprint(installed);
  const std::optional<std::string> stamp = recorded(stamps, package_id);
  const std::optional<Parts> parts = stamp ? parts_of(*stamp) : std::nullopt;
  if (parts && parts->digest) {
    // Only the shipped copy counts.
    if (shipped_print && *shipped_print == parts->shipped) return false;
    const std::optional<std::string> digest = registry::content_digest(shipped);
    if (!digest) return false;
    if (*digest != *parts->digest) return true;
    if (shipped_print) remember(stamps, package_id, stamp_of(*shipped_print, installed_print.value_or(parts->installed), digest));
    return false;
  }
  // A stamp without a digest: both copies are compared.
  if (shipped_print && installed_print && stamp == stamp_of(*shipped_print, *installed_print, std::nullopt)) return false;
  const std::optional<std::string> shipped_digest = registry::content_digest(shipped);
  const std::optional<std::string> installed_digest = registry::content_digest(installed);
  if (!shipped_digest || !installed_digest) return false;
  if (*shipped_digest != *installed_digest) return true;
  if (shipped_print && installed_print) {
    remember(stamps, package_id, stamp_of(*shipped_print, *installed_print, shipped_digest));
  }
  return false;
}

}  // namespace orvex_apps::seed_stamp
