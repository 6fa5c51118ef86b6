#include "desktop/canvas/resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <variant>

#include "desktop/canvas/pdf_sources.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_canvas::annotations {

namespace code = orvex_wm_types::error::code;
namespace fs = std::filesystem;

std::string canonical_url(std::string_view text) {
  const std::string_view trimmed = orvex_text::trim(text);
  auto parsed = orvex_url::parse(trimmed);
  if (!parsed) return std::string(trimmed.substr(0, trimmed.find('#')));
  const orvex_url::Url& url = *parsed;
  const std::string& href = url.href();
  const std::size_t after_scheme = url.scheme().size() + 1;
  if (after_scheme >= href.size() || href[after_scheme] != '/') {
    // "about:blank", "mailto:x@y": the serialised URL without its fragment.
    if (!url.fragment()) return href;
    return href.substr(0, href.size() - url.fragment()->size() - 1);
  }
  std::string out = url.scheme();
  out += "://";
  out += url.host().value_or("");
  if (url.port()) {
    out += ':';
    out += std::to_string(*url.port());
  }
  std::string_view path = url.path();
  if (path != "/") {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  }
  out += path;
  if (url.query() && !url.query()->empty()) {
    out += '?';
    out += *url.query();
  }
  return out;
}

namespace resource {

Hashes HASHES;

namespace {

constexpr std::string_view kFilePrefix = "file:";
constexpr std::string_view kDigestMark = "#sha256:";
constexpr std::size_t kDigestDigits = 16;
constexpr std::size_t kReadBlock = 64 * 1024;

ApiError not_found(const fs::path& given, int error) {
  return ApiError(code::not_found, given.string() + ": " + orvex_fs::os_error_text(error));
}

// The first 16 hex digits of the SHA-256 digest of the file's bytes, read in blocks of 64 KiB.
std::expected<std::string, int> short_digest(const fs::path& path) {
  orvex_fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  orvex_hash::Sha256 digest;
  std::string block(kReadBlock, '\0');
  for (;;) {
    const ssize_t got = ::read(fd.get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    digest.update(std::string_view(block.data(), static_cast<std::size_t>(got)));
  }
  std::string hex = digest.hex_digest();
  hex.resize(kDigestDigits);
  return hex;
}

}  // namespace

ResourceKind kind_of(std::string_view key) {
  if (key.size() > 3 && key.starts_with("app:")) return ResourceKind::App;
  if (is_file_key(key)) return ResourceKind::File;
  return ResourceKind::Page;
}

bool is_file_key(std::string_view text) {
  return text.size() >= 7 && text.starts_with(kFilePrefix) && !text.starts_with("file://") &&
         text.find(kDigestMark, kFilePrefix.size()) != std::string_view::npos;
}

std::string page(std::string_view url) { return "url:" + canonical_url(url); }

std::expected<std::string, ApiError> file(const fs::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::unexpected(not_found(path, errno));
  const std::string canonical(resolved);
  struct stat meta{};
  if (::stat(resolved, &meta) != 0) return std::unexpected(not_found(path, errno));
  const std::optional<std::int64_t> modified_ns =
      static_cast<std::int64_t>(meta.st_mtim.tv_sec) * 1'000'000'000 + meta.st_mtim.tv_nsec;
  const auto size = static_cast<std::uint64_t>(meta.st_size);
  const std::string& key_path = canonical;

  std::optional<std::string> digest;
  {
    std::lock_guard lock(HASHES.mutex);
    auto found = HASHES.entries.find(key_path);
    if (found != HASHES.entries.end() && found->second.modified_ns == modified_ns && found->second.size == size) {
      digest = found->second.digest;
    }
  }
  if (!digest) {
    auto computed = short_digest(canonical);
    if (!computed) return std::unexpected(not_found(path, computed.error()));
    digest = std::move(*computed);
    std::lock_guard lock(HASHES.mutex);
    HASHES.entries.insert_or_assign(key_path, HashEntry{modified_ns, size, *digest});
  }
  return std::string(kFilePrefix) + key_path + std::string(kDigestMark) + *digest;
}

std::optional<std::string> file_path(std::string_view key) {
  if (!is_file_key(key)) return std::nullopt;
  const std::size_t mark = key.rfind(kDigestMark);
  return std::string(key.substr(kFilePrefix.size(), mark - kFilePrefix.size()));
}

std::optional<std::string> pdf(std::string_view source, const fs::path& root) {
  auto parsed = orvex_canvas::pdf::parse_source(source, root);
  if (!parsed) return std::nullopt;
  if (const auto* remote = std::get_if<orvex_canvas::pdf::RemoteSource>(&*parsed)) return page(remote->url);
  auto key = file(std::get<orvex_canvas::pdf::LocalSource>(*parsed).path);
  if (!key) return std::nullopt;
  return std::move(*key);
}

namespace detail {

std::expected<std::string, ApiError> from_arg(std::string_view arg, const std::function<bool(const std::string&)>& stored,
                                              const fs::path& root) {
  const std::string text(orvex_text::trim(arg));
  if (text.empty()) return std::unexpected(ApiError(code::invalid_args, "`resource` is empty"));
  if (stored(text)) return text;
  if ((text.size() > 3 && (text.starts_with("url:") || text.starts_with("app:"))) || is_file_key(text)) return text;
  const std::string name = orvex_text::ascii_lower(std::string_view(text).substr(0, text.find_first_of("?#")));
  if (name.ends_with(".pdf")) {
    auto parsed = orvex_canvas::pdf::parse_source(text, root);
    if (!parsed) return std::unexpected(ApiError(code::invalid_args, std::move(parsed.error().message)));
    if (const auto* remote = std::get_if<orvex_canvas::pdf::RemoteSource>(&*parsed)) return page(remote->url);
    return file(std::get<orvex_canvas::pdf::LocalSource>(*parsed).path);
  }
  return page(text);
}

}  // namespace detail

}  // namespace resource

}  // namespace orvex_canvas::annotations
