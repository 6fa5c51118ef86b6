#include "desktop/shell/run_context/assets.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "libs/platform/fs/inside.h"
#include "libs/platform/hash/random.h"
#include "libs/platform/hash/siphash.h"

namespace orvex_desktop::run_context {
namespace {

// The largest file a page may have read whole: far above any page, script or style of the UI.
constexpr std::uintmax_t kFileLimit = std::uintmax_t{64} << 20;

// Whether a "/"-separated path has ".." as one of its components.
bool climbs(std::string_view path) {
  for (;;) {
    const std::size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

// The file a key names under the root, or none when it may name nothing there.
std::optional<std::string_view> file_name_of(std::string_view key) {
  key.remove_prefix(std::min(key.find_first_not_of('/'), key.size()));
  // A NUL byte would cut the path short and read another file than the key names.
  if (climbs(key) || key.find('\0') != std::string_view::npos) return std::nullopt;
  if (key.empty() || key == "index.html") return kIndexEntryPage;
  if (key == "frame.html") return kFrameEntryPage;
  return key;
}

}  // namespace

std::size_t DirectoryAssets::SeededHash::operator()(std::string_view key) const noexcept {
  static const std::array<std::uint64_t, 2> seed = [] {
    std::array<std::uint64_t, 2> drawn{};
    orvex_hash::random_bytes(std::as_writable_bytes(std::span(drawn)));
    return drawn;
  }();
  return static_cast<std::size_t>(orvex_hash::siphash<1, 3>(seed[0], seed[1], key));
}

Asset DirectoryAssets::get(std::string_view key) const {
  const std::optional<std::string_view> name = file_name_of(key);
  if (!name) return nullptr;
  std::lock_guard lock(mu_);
  if (auto cached = cache_.find(*name); cached != cache_.end()) return cached->second;
  // The key comes from a page: a link inside the folder is followed only while it stays inside.
  auto bytes = orvex_fs::read_inside(root_, *name, kFileLimit);
  if (!bytes) return nullptr;
  auto asset = std::make_shared<const std::string>(std::move(*bytes));
  if (cache_.size() < kCacheLimit) cache_.emplace(*name, asset);
  return asset;
}

}  // namespace orvex_desktop::run_context
