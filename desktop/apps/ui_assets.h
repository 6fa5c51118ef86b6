// A package's own files for its windows, at "wmapp://<package id>/<path>": the address mapped to
// a file inside the installed package (links followed, nothing outside it), read through one
// in-memory cache that notices a changed file by its size and modification time, and answered
// with a content type by extension and headers that keep the web view from caching. The web view
// layer runs the answer on a worker thread of its own, never on its event loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvex_apps::ui_assets {

// A file larger than this is never cached; the cache holds at most kCacheBytes of content.
inline constexpr std::uint64_t kLargestCached = 8'388'608;
inline constexpr std::uint64_t kCacheBytes = 67'108'864;

using Bytes = std::shared_ptr<const std::string>;

// One cache for the program, created on first use (`shared`).
class Cache {
 public:
  static Cache& shared();

  // The file's bytes, from memory while its size and modification time are what they were when
  // it was read; none when its metadata or content cannot be read.
  Bytes read(const std::filesystem::path& file);

  // The bytes the cache holds, summed over its entries.
  std::uint64_t held_bytes() const;

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::optional<std::filesystem::file_time_type> modified;
    Bytes bytes;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t held_ = 0;  // under mu_
};

// An answer to one request.
struct Answer {
  std::uint16_t status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // "Content-Type" and "Cache-Control" for a 200
  Bytes body;                                                // "not found" for a 404
};

// The "Content-Type" for a file name's extension (exact, case-sensitive).
std::string_view content_type_for(std::string_view file_name);

// The answer to `uri`, read through `cache`; measured as the span "scheme.wmapp".
Answer serve(std::string_view uri, Cache& cache = Cache::shared());

}  // namespace orvex_apps::ui_assets
