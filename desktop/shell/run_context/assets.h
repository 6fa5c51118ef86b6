// The providers that answer the web views' requests for the UI's own files (HTML pages, scripts,
// styles). The UI is not compiled into the program: it is read at run time from a frontend folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvex_desktop::run_context {

// The bytes of one asset. Shared and never changed, so they stay valid after the provider's lock
// is released, however long the shell takes to send them.
using Asset = std::shared_ptr<const std::string>;

// What the web-view shell asks of the provider it owns for the whole process.
class Assets {
 public:
  virtual ~Assets() = default;

  // The bytes for the path part of a request to the application's own pages, or null when there
  // is no such asset. May be called on any thread the shell answers page requests on.
  virtual Asset get(std::string_view key) const = 0;
  // Every asset with its key, for a shell that registers them all up front.
  virtual std::vector<std::pair<std::string, Asset>> iter() const = 0;
  // The content-security-policy hashes of the assets' inline scripts and styles.
  virtual std::vector<std::string> csp_hashes() const = 0;
};

// The file names the index page ("index.html", or the bare root) and the frame page
// ("frame.html") are answered from: the frontend build writes each page's entry with the marker
// ".entry" before ".html".
inline constexpr std::string_view kIndexEntryPage = "index.entry.html";
inline constexpr std::string_view kFrameEntryPage = "frame.entry.html";

// The provider over a frontend folder. Files are read on demand and cached at their first
// successful read, so a file changed on disk is seen only after a restart; the cache holds at
// most `kCacheLimit` entries and never drops one, and a file read beyond that is answered without
// being kept. Nothing is listed up front and no hashes are computed: `iter` and `csp_hashes` are
// empty.
class DirectoryAssets final : public Assets {
 public:
  static constexpr std::size_t kCacheLimit = 64;

  explicit DirectoryAssets(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  // Leading "/" are stripped; the empty key and "index.html" name `kIndexEntryPage`,
  // "frame.html" names `kFrameEntryPage`, and any other key is the file's path under the root as
  // it is. A key with a ".." component (or a NUL byte) answers null without reading anything, so
  // no file outside the folder is ever read. The lock is held for the whole request, disk read
  // included: requests of one provider are answered one at a time.
  Asset get(std::string_view key) const override;
  std::vector<std::pair<std::string, Asset>> iter() const override { return {}; }
  std::vector<std::string> csp_hashes() const override { return {}; }

 private:
  // Keys come from pages: the hash is seeded at random once per process.
  struct SeededHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept;
  };

  std::filesystem::path root_;
  mutable std::mutex mu_;
  mutable std::unordered_map<std::string, Asset, SeededHash, std::equal_to<>> cache_;  // guarded by mu_
};

// The provider used when no frontend folder exists: there is no asset, and the desktop web view
// loads nothing.
class EmptyAssets final : public Assets {
 public:
  Asset get(std::string_view) const override { return nullptr; }
  std::vector<std::pair<std::string, Asset>> iter() const override { return {}; }
  std::vector<std::string> csp_hashes() const override { return {}; }
};

}  // namespace orvex_desktop::run_context
