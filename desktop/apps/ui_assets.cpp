#include "desktop/apps/ui_assets.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "desktop/apps/commands.h"
#include "desktop/telemetry/timed.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/url/url.h"

namespace orvex_apps::ui_assets {

namespace {

namespace fs = std::filesystem;

struct Type {
  std::string_view extension;
  std::string_view content_type;
};

constexpr std::array<Type, 9> kTypes = {{
    {"js", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"woff2", "font/woff2"},
}};

constexpr std::string_view kOther = "application/octet-stream";
constexpr std::string_view kNoStore = "no-store, must-revalidate";

Answer not_found() {
  static const Bytes body = std::make_shared<const std::string>("not found");
  return Answer{.status = 404, .headers = {}, .body = body};
}

}  // namespace

Cache& Cache::shared() {
  static Cache* const cache = new Cache();  // lives as long as the program
  return *cache;
}

Bytes Cache::read(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return nullptr;
  std::optional<fs::file_time_type> modified;
  if (const fs::file_time_type time = fs::last_write_time(file, ec); !ec) modified = time;
  const std::string key = file.string();
  {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      const Entry& entry = it->second;
      if (entry.size == size && entry.modified && modified && *entry.modified == *modified) return entry.bytes;
    }
  }
  std::expected<std::string, std::error_code> content = orvex_fs::read_file(file);
  if (!content) return nullptr;
  Bytes bytes = std::make_shared<const std::string>(std::move(*content));
  if (size > kLargestCached) return bytes;
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    held_ -= it->second.size;
    entries_.erase(it);
  }
  if (held_ + size > kCacheBytes) {
    entries_.clear();
    held_ = 0;
  }
  entries_.insert_or_assign(key, Entry{.size = size, .modified = modified, .bytes = bytes});
  held_ += size;
  return bytes;
}

std::uint64_t Cache::held_bytes() const {
  std::lock_guard lock(mu_);
  return held_;
}

std::string_view content_type_for(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || !orvex_json::valid_utf8(file_name)) return kOther;
  const std::string_view extension = file_name.substr(dot + 1);
  for (const Type& type : kTypes) {
    if (type.extension == extension) return type.content_type;
  }
  return kOther;
}

namespace {

bool has_git_segment(std::string_view relative) {
  for (const auto& part : fs::path(relative)) {
    if (part == ".git") return true;
  }
  return false;
}

}  // namespace

Answer serve(std::string_view uri, Cache& cache) {
  return orvex_telemetry::perf::timed("scheme.wmapp", [&]() -> Answer {
    auto url = orvex_url::parse(uri);
    if (!url || !url->host() || url->host()->empty()) return not_found();
    std::string_view path = url->path();
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    const std::string relative = path.empty() ? "index.html" : orvex_url::percent_decode(path);
    // A linked package is the developer's whole folder: its repository (remote addresses with
    // their tokens, every object) is never served.
    if (has_git_segment(relative)) return not_found();
    const std::optional<fs::path> file = resolve_asset(*url->host(), relative);
    if (!file) return not_found();
    Bytes bytes = cache.read(*file);
    if (!bytes) return not_found();
    const std::string_view type = content_type_for(file->filename().string());
    return Answer{.status = 200,
                  .headers = {{"Content-Type", std::string(type)}, {"Cache-Control", std::string(kNoStore)}},
                  .body = std::move(bytes)};
  });
}

}  // namespace orvex_apps::ui_assets
