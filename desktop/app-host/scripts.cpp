#include "desktop/app-host/scripts.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "libs/platform/esbuild/transform.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/url/url.h"

namespace orvex_app_host::scripts::detail {
// The bootstrap's texts, compiled in as bytes (bootstrap/*.ts through embed.cmake).
extern const char kMainText[];
extern const std::size_t kMainTextSize;
extern const char kMediaSurfaceText[];
extern const std::size_t kMediaSurfaceTextSize;
extern const char kUrlText[];
extern const std::size_t kUrlTextSize;
extern const char kAssetMetadataText[];
extern const std::size_t kAssetMetadataTextSize;
extern const char kOpenText[];
extern const std::size_t kOpenTextSize;
extern const char kWorkspaceStoreText[];
extern const std::size_t kWorkspaceStoreTextSize;
extern const char kMemoryText[];
extern const std::size_t kMemoryTextSize;
extern const char kSourcebookText[];
extern const std::size_t kSourcebookTextSize;
}  // namespace orvex_app_host::scripts::detail

namespace orvex_app_host::transpile {

std::expected<std::string, std::string> transpile_typescript_with_specifier(std::string_view source,
                                                                           std::string_view specifier) {
  const auto url = orvex_url::parse(specifier);
  if (!url) return std::unexpected("failed to create TypeScript specifier: " + url.error());
  // No format: the text keeps its statements as written, module syntax included, so that it runs
  // (or fails) as one classic script.
  const std::vector<std::string> flags = {"--loader=ts", "--charset=utf8", "--log-level=silent",
                                          "--sourcefile=" + url->href()};
  auto emitted = orvex_esbuild::shared().transform(source, flags);
  if (!emitted) {
    const orvex_esbuild::Error& error = emitted.error();
    if (error.kind != orvex_esbuild::ErrorKind::syntax) {
      return std::unexpected("TypeScript transpile error: " + error.message);
    }
    return std::unexpected(fmt::format("TypeScript parse error: {} at {}:{}:{}", error.message, url->href(),
                                       error.line == 0 ? 1 : error.line, error.column + 1));
  }
  return std::move(*emitted);
}

}  // namespace orvex_app_host::transpile

namespace orvex_app_host::scripts {
namespace {

namespace code = orvex_wm_types::error::code;

struct Text {
  const char* bytes;
  const std::size_t* size;
};

// The order in which the texts are joined: the main bootstrap first, then its extensions.
const Text kTexts[] = {
    {detail::kMainText, &detail::kMainTextSize},
    {detail::kMediaSurfaceText, &detail::kMediaSurfaceTextSize},
    {detail::kUrlText, &detail::kUrlTextSize},
    {detail::kAssetMetadataText, &detail::kAssetMetadataTextSize},
    {detail::kOpenText, &detail::kOpenTextSize},
    {detail::kWorkspaceStoreText, &detail::kWorkspaceStoreTextSize},
    {detail::kMemoryText, &detail::kMemoryTextSize},
    {detail::kSourcebookText, &detail::kSourcebookTextSize},
};

// The last transpile of one entry file, and what it was made from.
struct Cached {
  std::string specifier;
  std::optional<std::filesystem::file_time_type> modified;
  std::uintmax_t size = 0;
  std::shared_ptr<const std::string> js;
};

struct EntryCache {
  std::mutex lock;
  std::unordered_map<std::string, Cached> entries;
};

EntryCache& entry_cache() {
  static EntryCache cache;
  return cache;
}

ApiError unreadable(const std::filesystem::path& path, std::string_view why) {
  return ApiError(code::not_found, "cannot read entry " + path.string() + ": " + std::string(why));
}

}  // namespace

std::string app_bootstrap_ts() {
  std::size_t total = 0;
  for (const Text& text : kTexts) total += *text.size;
  std::string joined;
  joined.reserve(total);
  for (const Text& text : kTexts) joined.append(text.bytes, *text.size);
  return joined;
}

std::expected<std::string, ApiError> app_bootstrap_js() {
  static const std::expected<std::string, std::string> outcome =
      transpile::transpile_typescript_with_specifier(app_bootstrap_ts(), kBootstrapSpecifier);
  if (!outcome) return std::unexpected(ApiError(code::internal, "app bootstrap transpile failed: " + outcome.error()));
  return *outcome;
}

std::expected<std::shared_ptr<const std::string>, ApiError> entry_js(const std::filesystem::path& folder,
                                                                     const std::filesystem::path& entry,
                                                                     std::string_view specifier) {
  const std::filesystem::path path = folder / entry;
  // The file as it is inside the folder: links followed, never out of it.
  const auto real = orvex_fs::resolve_inside(folder, entry);
  if (!real) return std::unexpected(unreadable(path, real.error()));
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(*real, ec);
  if (ec) return std::unexpected(unreadable(path, ec.message()));
  std::optional<std::filesystem::file_time_type> modified = std::filesystem::last_write_time(*real, ec);
  if (ec) modified.reset();

  const std::string key = path.string();
  EntryCache& cache = entry_cache();
  {
    const std::scoped_lock hold(cache.lock);
    const auto found = cache.entries.find(key);
    if (found != cache.entries.end() && found->second.modified == modified && found->second.size == size &&
        found->second.specifier == specifier) {
      return found->second.js;
    }
  }

  auto text = orvex_fs::read_inside(folder, entry, kMaxEntryBytes);
  if (!text) return std::unexpected(unreadable(path, text.error()));
  if (std::string bad = orvex_json::utf8_error_text(*text); !bad.empty()) {
    return std::unexpected(unreadable(path, bad));
  }
  auto js = transpile::transpile_typescript_with_specifier(*text, specifier);
  if (!js) return std::unexpected(ApiError("transpile_error", std::move(js.error())));

  auto shared = std::make_shared<const std::string>(std::move(*js));
  {
    const std::scoped_lock hold(cache.lock);
    cache.entries.insert_or_assign(key, Cached{std::string(specifier), modified, size, shared});
  }
  return shared;
}

std::string entry_specifier(const AppManifest& manifest) {
  return "file:///orvex-desktop/apps/" + manifest.id + "/main.ts";
}

std::expected<void, ApiError> check_entry(const AppManifest& manifest, const std::filesystem::path& folder) {
  auto js = entry_js(folder, manifest.entry, entry_specifier(manifest));
  if (!js) return std::unexpected(std::move(js.error()));
  return {};
}

}  // namespace orvex_app_host::scripts
