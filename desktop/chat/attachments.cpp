#include "desktop/chat/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "desktop/codemode/fs/guard.h"
#include "desktop/codemode/fs/target.h"
#include "desktop/consent/askable.h"
#include "desktop/consent/paths.h"
#include "desktop/consent/policy_report.h"
#include "desktop/consent/workbench.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/value.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/utf8_check.h"

namespace orvex_chat::chat::attachments {
namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
using orvex_fs::Fd;
using orvex_policy::PolicyLane;

constexpr std::string_view kTruncated = "\n\u2026 (truncated)";
constexpr std::size_t kBlock = 64 * 1024;

ApiError no_file(std::string_view path) { return ApiError(code::not_found, "no file at " + std::string(path)); }

ApiError unreadable(std::string_view path, int error) {
  return ApiError(code::internal, "could not read " + std::string(path) + ": " + orvex_fs::os_error_text(error));
}

// The final component of the path when it names one (not "..", not only separators and dots).
std::optional<std::string_view> final_component(std::string_view path) {
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      path.remove_suffix(1);
      continue;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return last;
  }
}

std::string name_of(std::string_view path) {
  const auto last = final_component(path);
  if (last && orvex_json::valid_utf8(*last)) return std::string(*last);
  return std::string(path);
}

// The extension in lower-case ASCII letters: what follows the last dot of the final component,
// when the dot is not its first character and something follows it.
std::optional<std::string> extension_of(std::string_view path) {
  const auto last = final_component(path);
  if (!last) return std::nullopt;
  const std::size_t dot = last->rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == last->size()) return std::nullopt;
  const std::string_view ext = last->substr(dot + 1);
  if (!orvex_json::valid_utf8(ext)) return std::nullopt;
  return orvex_text::ascii_lower(ext);
}

struct ImageType {
  std::string_view extension;
  std::string_view media_type;
};
constexpr ImageType kImageTypes[] = {
    {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"},
};

std::optional<std::string_view> image_type(const std::optional<std::string>& extension) {
  if (!extension) return std::nullopt;
  for (const ImageType& row : kImageTypes) {
    if (row.extension == *extension) return row.media_type;
  }
  return std::nullopt;
}

// A file the guard resolved, opened without following any link on the way or at its end.
struct Opened {
  Fd fd;
  struct stat meta {};
};

// Opens the resolved path for reading. Looking at the entry fails with "no file at"; opening it
// (a link in its place among the reasons) with "could not read". Opening never waits: a pipe
// with no writer opens at once, and reading it then fails.
std::expected<Opened, ApiError> open_resolved(const fs::path& resolved, std::string_view path,
                                             const ReadGuard& guard) {
  auto entry = orvex_fs::open_entry(resolved);
  if (!entry) return std::unexpected(no_file(path));
  // What is opened is judged as well as the path: the folder it lies in and the file itself.
  std::optional<orvex_codemode_host::fs::Guard> own;
  const orvex_codemode_host::fs::Target target{resolved, std::string(path)};
  if (guard.keeps_own_places()) {
    own.emplace(orvex_codemode_host::fs::Guard::of_own_places());
    if (auto refused = own->folder(target, entry->folder.get())) return std::unexpected(std::move(*refused));
  }
  Opened opened;
  if (::fstatat(entry->folder.get(), entry->name.c_str(), &opened.meta, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(no_file(path));
  }
  opened.fd = Fd(::openat(entry->folder.get(), entry->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!opened.fd) return std::unexpected(unreadable(path, errno));
  if (::fstat(opened.fd.get(), &opened.meta) != 0) return std::unexpected(unreadable(path, errno));
  if (own) {
    // Judged by the mount it lies on as well: a bound own file is the file.
    if (auto refused = own->file(target, opened.meta, opened.fd.get())) return std::unexpected(std::move(*refused));
  }
  return opened;
}

// Reads from the descriptor's start, a block at a time, handing each block to `take` until it
// answers false or the file ends. Answers 0, or the errno of a failed read.
template <class Take>
int read_blocks(int fd, Take take) {
  std::string block(kBlock, '\0');
  off_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    offset += n;
    if (!take(std::string_view(block.data(), static_cast<std::size_t>(n)))) return 0;
  }
}

ApiError too_large(std::uintmax_t bytes) {
  return ApiError(code::invalid_args, "that image is " + std::to_string(bytes / (1024 * 1024)) +
                                          "MB after scaling, which is more than a model will take");
}

// The bytes of an image file of at most 4 MiB; its size is taken before anything is read.
std::expected<std::string, ApiError> read_image(int fd, std::string_view path) {
  struct stat meta {};
  if (::fstat(fd, &meta) != 0) return std::unexpected(unreadable(path, errno));
  if (S_ISREG(meta.st_mode) && static_cast<std::uintmax_t>(meta.st_size) > kMaxImageBytes) {
    return std::unexpected(too_large(static_cast<std::uintmax_t>(meta.st_size)));
  }
  std::string bytes;
  std::uintmax_t total = 0;
  const int error = read_blocks(fd, [&](std::string_view block) {
    total += block.size();
    if (total <= kMaxImageBytes) bytes.append(block);
    return true;  // a file that grew while read is counted to its end
  });
  if (error != 0) return std::unexpected(unreadable(path, error));
  if (total > kMaxImageBytes) return std::unexpected(too_large(total));
  return bytes;
}

// The scaled copy: made private and empty before the scaler writes it, removed when this goes.
class ScaledCopy {
 public:
  ScaledCopy() {
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error);
    if (error) return;  // no temporary folder: nothing is scaled
    path_ = folder / (std::string(kScaledPrefix) + orvex_hash::Uuid::new_v4().to_string() + ".png");
    Fd made(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    made_ = static_cast<bool>(made);
  }
  ~ScaledCopy() {
    if (made_) ::unlink(path_.c_str());
  }
  ScaledCopy(const ScaledCopy&) = delete;
  ScaledCopy& operator=(const ScaledCopy&) = delete;

  bool made() const noexcept { return made_; }
  const fs::path& path() const noexcept { return path_; }

  // The copy as the scaler left it: a regular file with something in it, or nothing.
  Fd written() const {
    Fd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat meta {};
    if (!fd || ::fstat(fd.get(), &meta) != 0 || !S_ISREG(meta.st_mode) || meta.st_size == 0) return Fd();
    return fd;
  }

 private:
  fs::path path_;
  bool made_ = false;
};

std::expected<LoadedImage, ApiError> load_opened(std::string_view path, const Opened& opened,
                                                 std::string_view media_type, const Scaler& scaler) {
  ScaledCopy copy;
  Fd scaled;
  if (copy.made() && scaler.scale(opened.fd.get(), copy.path())) scaled = copy.written();
  auto bytes = read_image(scaled ? scaled.get() : opened.fd.get(), path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return LoadedImage{Attachment{std::string(scaled ? "image/png" : media_type), orvex_text::base64_encode(*bytes)},
                     name_of(path)};
}

// The text of a file when it is text: valid UTF-8 with no zero byte among its first 8,192 bytes.
// Only the first 102,400 characters are kept while the rest is checked; reading stops at the
// first fault.
std::expected<std::optional<std::string>, int> read_text(int fd) {
  orvex_text::Utf8Check check;
  std::string kept;
  std::size_t chars = 0;
  bool cut = false;
  std::uintmax_t total = 0;
  bool zero = false;
  const int error = read_blocks(fd, [&](std::string_view block) {
    if (total < kZeroByteWindow) {
      zero = block.substr(0, kZeroByteWindow - total).find('\0') != std::string_view::npos;
    }
    total += block.size();
    if (zero || !check.feed(block)) return false;
    // Characters are counted by the bytes that start one; the bytes that continue the last kept
    // character come along even when they open the next block. Once a block was cut, nothing
    // after it is kept.
    if (cut) return true;
    const std::size_t take = orvex_json::utf8_prefix_bytes(block, kMaxTextChars - chars);
    const std::string_view taken = block.substr(0, take);
    kept.append(taken);
    chars += orvex_json::utf8_length(taken);
    cut = take < block.size();
    return true;
  });
  if (error != 0) return std::unexpected(error);
  if (zero || !check.valid()) return std::optional<std::string>();
  if (total > kWholeTextBytes) kept.append(kTruncated);
  return std::optional(std::move(kept));
}

PolicyLane lane_of(const Caller& caller) {
  if (caller.holds<Caller::System>()) return PolicyLane::Chat;
  if (caller.holds<Caller::Task>()) return PolicyLane::Task;
  if (caller.holds<Caller::Package>()) return PolicyLane::App;
  return PolicyLane::Agent;
}

}  // namespace

std::expected<fs::path, ApiError> PersonReads::resolve(std::string_view path) const {
  auto resolved = orvex_policy::sets::canonicalize_for_check(fs::path(path));
  if (!resolved) return std::unexpected(no_file(path));
  return std::move(*resolved);
}

std::expected<fs::path, ApiError> ClientReads::resolve(std::string_view path) const {
  auto resolved = PersonReads().resolve(path);
  if (!resolved) return resolved;
  if (std::optional<std::string> refused = orvex_policy::sets::own_place_refused(path, *resolved)) {
    return std::unexpected(ApiError(code::forbidden, std::move(*refused)));
  }
  return resolved;
}

std::expected<fs::path, ApiError> PolicyReads::resolve(std::string_view path) const {
  constexpr std::string_view kCommand = "fs.read";
  const auto refusal = [&](const orvex_policy::registry::Denial& denial) {
    return ApiError(code::forbidden, denial.message());
  };
  if (auto judged = policy_.allows_call(kCommand, orvex_json::Object{{"path", orvex_json::Value(std::string(path))}});
      !judged) {
    return std::unexpected(refusal(judged.error()));
  }
  // The check resolved the path itself; it is resolved once more here to be opened, and that
  // resolution must pass the same folders.
  auto resolved = orvex_policy::sets::canonicalize_for_check(fs::path(path));
  if (!resolved) return std::unexpected(no_file(path));
  if (auto judged = policy_.allows_call(kCommand, orvex_json::Object{{"path", orvex_json::Value(resolved->string())}});
      !judged) {
    return std::unexpected(refusal(judged.error()));
  }
  return std::move(*resolved);
}

std::unique_ptr<ReadGuard> reads_for(orvex_consent::workbench::Workbench& wb, const Caller& caller) {
  if (caller.holds<Caller::Console>()) return std::make_unique<PersonReads>();
  if (caller.holds<Caller::External>()) return std::make_unique<ClientReads>();
  return std::make_unique<PolicyReads>(orvex_consent::policy_report::lane_policy(wb, lane_of(caller)));
}

bool VipsScaler::scale(int source, const fs::path& out) const {
  orvex_process::Spawn spawn;
  spawn.program = program_;
  spawn.search_path = program_.find('/') == std::string::npos;
  // The image comes on standard input, so the program reads the file that was opened, and a
  // name with brackets in it is never taken for load options.
  spawn.args = {"stdin", "--size", std::to_string(kLongestSide) + "x" + std::to_string(kLongestSide) + ">", "-o",
                out.string()};
  spawn.stdin_fd = source;
  auto ran = orvex_process::run_collecting(std::move(spawn), limit_);
  return ran && ran->status && WIFEXITED(*ran->status) && WEXITSTATUS(*ran->status) == 0;
}

const Scaler& default_scaler() {
  static const VipsScaler scaler;
  return scaler;
}

std::expected<LoadedImage, ApiError> load_image(std::string_view path, const ReadGuard& guard, const Scaler& scaler) {
  auto resolved = guard.resolve(path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto opened = open_resolved(*resolved, path, guard);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const auto extension = extension_of(path);
  const auto media_type = image_type(extension);
  if (!media_type) {
    return std::unexpected(ApiError(code::invalid_args, extension.value_or("that file") +
                                                            " is not an image type a model can read; use png, "
                                                            "jpeg, gif or webp"));
  }
  return load_opened(path, *opened, *media_type, scaler);
}

Loaded read_attachment(std::string_view path, const ReadGuard& guard, const Scaler& scaler) {
  auto resolved = guard.resolve(path);
  if (!resolved) return Failed{std::move(resolved.error())};
  auto opened = open_resolved(*resolved, path, guard);
  if (!opened) return Failed{std::move(opened.error())};
  std::string name = name_of(path);
  const auto extension = extension_of(path);
  if (const auto media_type = image_type(extension)) {
    auto image = load_opened(path, *opened, *media_type, scaler);
    if (!image) return Failed{std::move(image.error())};
    return std::move(*image);
  }
  auto text = read_text(opened->fd.get());
  if (!text) return Failed{unreadable(path, text.error())};
  if (*text) return Text{std::move(name), std::move(**text)};
  return Unreadable{std::move(name), extension ? "application/" + *extension : "application/octet-stream"};
}

}  // namespace orvex_chat::chat::attachments
