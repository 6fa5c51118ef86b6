#include "desktop/tools/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "desktop/tools/paths.h"
#include "desktop/tools/signature.h"
#include "desktop/tools/state.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/url/url.h"

namespace orvex_tools::source {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCode = signature::kSignatureInvalid;
constexpr const char* kLog = "orvex_tools::source";

constexpr std::string_view kDefaultUrl = "https://download.orvex.dev/tools/v1/tools.json";
// The whole of one request, from connecting to the body's last byte.
constexpr std::chrono::seconds kRequestTimeout{15};
// A registry document or its signature larger than this is not read: the compiled-in document is
// 12 KB and a published one with every tool a few hundred.
constexpr std::size_t kBodyLimit = std::size_t{16} << 20;
// A downloaded registry is used as it is while its age in whole seconds stays below this.
constexpr std::chrono::seconds kTrusted{3600};

constexpr std::string_view kRefreshFailed = "the registry could not be refreshed: ";
constexpr std::string_view kBuiltWith = "using the registry Orvex was built with: ";

// The override file's content.
struct SourceFile {
  std::string url;
  std::string public_key;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<SourceFile>("SourceFile", field("url", &SourceFile::url),
                                          field("publicKey", &SourceFile::public_key));
  }
};

// Logs why an override file is not used, once for each file and reason in this process: the
// file is looked at on every lookup of the registry.
void refuse_once(const fs::path& file, std::string_view reason) {
  static std::mutex mu;
  static std::set<std::pair<std::string, std::string>> said;
  {
    std::lock_guard lock(mu);
    if (!said.emplace(file.string(), std::string(reason)).second) return;
  }
  ORVEX_LOG_WARN(kLog, "{} names {}, which {}; the registry's default source is used", kRegistryVariable,
                 file.string(), reason);
}

// The bytes of a file that may be trusted to name the registry's keys: a regular file (not a link,
// a folder or a pipe) of this user that no group or other user may write. None, with the reason
// logged once, otherwise; none and nothing logged when the file is not there.
std::optional<std::string> read_trusted(const fs::path& file) {
  orvex_fs::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    if (error == ELOOP) {
      refuse_once(file, "is a symbolic link");
    } else {
      refuse_once(file, "cannot be opened: " + orvex_fs::os_error_text(error));
    }
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    refuse_once(file, "cannot be looked at: " + orvex_fs::os_error_text(errno));
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    refuse_once(file, "is not a regular file");
    return std::nullopt;
  }
  if (st.st_uid != ::geteuid()) {
    refuse_once(file, "belongs to another user");
    return std::nullopt;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refuse_once(file, "others may write");
    return std::nullopt;
  }
  std::string bytes;
  std::array<char, 8192> buffer;
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      refuse_once(file, "cannot be read: " + orvex_fs::os_error_text(errno));
      return std::nullopt;
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// The local path of a file: URL: no host but this machine, its path's "%XX" escapes as bytes.
// None for a URL naming another host, and for a path holding a NUL byte, which no file name can.
std::optional<fs::path> file_path(const orvex_url::Url& url) {
  if (url.host() && !url.host()->empty() && *url.host() != "localhost") return std::nullopt;
  std::string path = orvex_url::percent_decode(url.path());
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(std::move(path));
}

// Whether `now` is at or after the RFC 3339 instant `text`; a text that does not read counts as
// past. Compared as seconds and nanoseconds, so instants beyond the range of WallTime compare too.
bool at_or_after(orvex_clock::WallTime now, std::string_view text) {
  const auto instant = orvex_clock::parse_rfc3339(text);
  if (!instant) return true;
  const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now);
  const auto now_nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - now_seconds).count();
  return std::tuple(now_seconds.time_since_epoch().count(), now_nanos) >=
         std::tuple(instant->utc.time_since_epoch().count(), static_cast<std::int64_t>(instant->nanos));
}

// The compiled-in document, read once: it cannot change while the program runs.
const Result<registry::Index>& compiled_in_index() {
  static const Result<registry::Index> index = registry::Index::parse(registry::compiled_in());
  return index;
}

Shared make_loaded(registry::Index index, std::optional<std::string> url, std::optional<std::string> note,
                   Origin origin) {
  return std::make_shared<const Loaded>(
      Loaded{.index = std::move(index), .url = std::move(url), .note = std::move(note), .origin = origin});
}

}  // namespace

Source Source::default_source() { return Source{.url = std::string(kDefaultUrl), .public_keys = {}}; }

Source Source::from_env() {
  const char* file = std::getenv(kRegistryVariable);
  if (file != nullptr) {
    if (auto source = from_file(file)) return std::move(*source);
  }
  return default_source();
}

std::optional<Source> Source::from_file(const fs::path& file) {
  auto bytes = read_trusted(file);
  if (!bytes) return std::nullopt;
  auto decoded = orvex_json::from_text<SourceFile>(*bytes);
  if (!decoded) return std::nullopt;
  return Source{.url = std::move(decoded->url), .public_keys = {std::move(decoded->public_key)}};
}

std::string_view origin_name(Origin origin) {
  switch (origin) {
    case Origin::Remote:
      return "remote";
    case Origin::Cached:
      return "cached";
    case Origin::Bundled:
      return "bundled";
  }
  return "bundled";
}

bool Loaded::expired(orvex_clock::WallTime now) const {
  if (origin == Origin::Bundled) return false;
  return at_or_after(now, index.expires);
}

orvex_json::Value Loaded::describe(orvex_clock::WallTime now) const {
  orvex_json::Object out;
  out.push_back("origin", orvex_json::Value(origin_name(origin)));
  out.push_back("url", url ? orvex_json::Value(*url) : orvex_json::Value(nullptr));
  out.push_back("serial", orvex_json::Value(index.serial));
  out.push_back("generated", orvex_json::Value(index.generated));
  out.push_back("expires", orvex_json::Value(index.expires));
  out.push_back("expired", orvex_json::Value(expired(now)));
  out.push_back("note", note ? orvex_json::Value(*note) : orvex_json::Value(nullptr));
  return orvex_json::Value(std::move(out));
}

orvex_engine::Task<std::expected<std::string, std::string>> read(std::string url) {
  auto parsed = orvex_url::parse(url);
  if (!parsed) co_return std::unexpected(orvex_json::quoted(url) + " is not a URL: " + parsed.error());

  if (parsed->scheme() == "file") {
    auto path = file_path(*parsed);
    if (!path) co_return std::unexpected(orvex_json::quoted(url) + " is not a file path");
    auto read_whole = [&path] { return orvex_fs::read_file(*path, kBodyLimit); };
    auto bytes = co_await orvex_engine::blocking(std::move(read_whole));
    if (!bytes)
      co_return std::unexpected("could not read " + path->string() + ": " + orvex_fs::os_error_text(bytes.error()));
    co_return std::move(*bytes);
  }

  auto client = orvex_http::Client::create();
  if (!client) co_return std::unexpected("could not start the HTTP client: " + client.error());
  orvex_http::Request request{.url = url, .transfer_timeout = kRequestTimeout};
  orvex_http::Response response = client->send(std::move(request));
  auto head = co_await response.head();
  if (!head) co_return std::unexpected("could not reach " + url + ": " + head.error().text);
  if (head->status < 200 || head->status > 299) {
    std::string status = std::to_string(head->status);
    if (!head->reason.empty()) status += " " + head->reason;
    co_return std::unexpected(url + " answered " + status);
  }
  auto body = co_await orvex_http::read_bounded(response, kBodyLimit);
  if (!body) co_return std::unexpected("could not read " + url + ": " + body.error().text);
  if (body->cut)
    co_return std::unexpected(
        fmt::format("could not read {}: the answer is larger than {} MiB", url, kBodyLimit >> 20));
  co_return std::move(body->bytes);
}

Result<registry::Index> accept(std::string_view document, std::string_view signature,
                               const std::vector<std::string>& public_keys, std::uint64_t last_serial) {
  if (auto verified = signature::verify_any(document, signature, public_keys); !verified)
    return std::unexpected(std::move(verified.error()));
  if (!orvex_json::valid_utf8(document)) return std::unexpected(ApiError(kCode, "the tool registry is not UTF-8"));
  auto index = registry::Index::parse(document);
  if (!index) return std::unexpected(std::move(index.error()));
  if (index->serial < last_serial)
    return std::unexpected(ApiError(
        kCode, fmt::format("the tool registry's serial {} is lower than {}, already seen: an old registry is "
                           "being replayed",
                           index->serial, last_serial)));
  return index;
}

void remember(const fs::path& tools_dir, const registry::Index& index, std::string_view document,
              std::string_view signature) {
  const fs::path folder = tools_dir / "registry";
  if (!orvex_fs::ensure_private_folder(folder)) return;
  // Each file is replaced whole, so that a crash while writing leaves the old copy, never a
  // torn one that no longer verifies.
  for (const auto& [name, bytes] : {std::pair{"tools.json", document}, std::pair{"tools.json.minisig", signature}}) {
    const fs::path file = folder / name;
    orvex_fs::sweep_leftovers(file);
    (void)orvex_fs::write_file_atomic(file, bytes);
  }
  (void)state::update(tools_dir,
                      [&](state::State& s) { s.last_serial = std::max(s.last_serial, index.serial); });
}

std::optional<Shared> cached(const Source& source, const fs::path& tools_dir, std::optional<std::string> note) {
  // With no key pinned nothing stored can verify: the files need not be read.
  if (source.public_keys.empty()) return std::nullopt;
  const fs::path folder = tools_dir / "registry";
  // Read within the bound a download of them is held to.
  auto document = orvex_fs::read_file(folder / "tools.json", kBodyLimit);
  if (!document) return std::nullopt;
  auto signature = orvex_fs::read_file(folder / "tools.json.minisig", kBodyLimit);
  if (!signature || !orvex_json::valid_utf8(*signature)) return std::nullopt;
  auto index = accept(*document, *signature, source.public_keys, state::read(tools_dir).last_serial);
  if (!index) return std::nullopt;
  return make_loaded(std::move(*index), source.url, std::move(note), Origin::Cached);
}

Result<Shared> bundled(std::optional<std::string> note) {
  const Result<registry::Index>& index = compiled_in_index();
  if (!index) return std::unexpected(index.error());
  return make_loaded(*index, std::nullopt, std::move(note), Origin::Bundled);
}

Shared Slot::held() const {
  std::shared_lock lock(mu_);
  return entry_ ? entry_->loaded : nullptr;
}

Shared Slot::fresh() const {
  std::shared_lock lock(mu_);
  if (entry_ && entry_->loaded->origin == Origin::Remote &&
      std::chrono::duration_cast<std::chrono::seconds>(clock_.steady_now() - entry_->stored) < kTrusted) {
    return entry_->loaded;
  }
  return nullptr;
}

orvex_engine::Task<Result<Shared>> Slot::refresh(Source source, fs::path tools_dir) {
  if (Shared young = fresh()) co_return young;

  auto read_serial = [&tools_dir] { return state::read(tools_dir).last_serial; };
  const std::uint64_t last_serial = co_await orvex_engine::blocking(std::move(read_serial));

  // The download; on success the accepted document and its signature, else why not.
  std::optional<std::string> failure;
  std::expected<std::string, std::string> document = std::unexpected(std::string());
  std::optional<std::string> signature;
  if (source.public_keys.empty()) {
    // Nothing downloaded could be believed without a key: the source is not asked at all, so no
    // server learns of the request and no refresh waits on the network for an answer it must
    // throw away.
    failure = signature::verify_any({}, {}, {}).error().message;
  } else if (document = co_await read(source.url); !document) {
    failure = std::move(document.error());
  } else {
    std::string signature_url = source.url + ".minisig";
    auto signature_bytes = co_await read(std::move(signature_url));
    if (!signature_bytes) {
      failure = std::move(signature_bytes.error());
    } else if (!orvex_json::valid_utf8(*signature_bytes)) {
      failure = "the registry signature is not text";
    } else {
      signature = std::move(*signature_bytes);
    }
  }

  // Checking, storing and the fallbacks read and write files: on the blocking pool.
  auto believe = [&]() -> Result<Shared> {
    if (!failure) {
      auto index = accept(*document, *signature, source.public_keys, last_serial);
      if (index) {
        remember(tools_dir, *index, *document, *signature);
        return make_loaded(std::move(*index), source.url, std::nullopt, Origin::Remote);
      }
      failure = std::move(index.error().message);
    }
    if (auto stored = cached(source, tools_dir, std::string(kRefreshFailed) + *failure)) return std::move(*stored);
    return bundled(std::string(kBuiltWith) + *failure);
  };
  Result<Shared> result = co_await orvex_engine::blocking(std::move(believe));
  if (!result) co_return result;

  std::unique_lock lock(mu_);
  entry_ = Entry{.stored = clock_.steady_now(), .loaded = *result};
  lock.unlock();
  co_return result;
}

Shared Slot::current(const Source& source, const fs::path& tools_dir) {
  if (Shared kept = held()) return kept;
  if (auto stored = cached(source, tools_dir, std::nullopt)) {
    std::unique_lock lock(mu_);
    if (!entry_) entry_ = Entry{.stored = clock_.steady_now(), .loaded = *stored};
    return entry_->loaded;
  }
  auto compiled = bundled(std::nullopt);
  return compiled ? *compiled : nullptr;
}

Slot& process_slot() {
  // Never destroyed: a task may still ask for the registry while the process ends.
  static Slot* const slot = new Slot(*new orvex_clock::SystemClock());
  return *slot;
}

orvex_engine::Task<Result<Shared>> registry_from_env() {
  // A young download is answered as it is, without looking at the source at all.
  if (Shared young = process_slot().fresh()) co_return young;
  // The override file is read on the blocking pool like every other file.
  auto from_env = [] { return Source::from_env(); };
  Source source = co_await orvex_engine::blocking(std::move(from_env));
  fs::path tools_dir = paths::tools_dir();
  co_return co_await process_slot().refresh(std::move(source), std::move(tools_dir));
}

Shared current() {
  // The source and its override file are read only while nothing is kept.
  if (Shared kept = process_slot().held()) return kept;
  return process_slot().current(Source::from_env(), paths::tools_dir());
}

}  // namespace orvex_tools::source
