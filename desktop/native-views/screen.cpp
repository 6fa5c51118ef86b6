#include "desktop/native-views/screen.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/process/spawn.h"

namespace orvex_native_views::screen {

namespace error = orvex_wm_types::error;
using error::ApiError;

namespace {

// A number of the JSON value that is an integer text (no fraction, no exponent).
std::optional<std::int64_t> integer_of(const orvex_json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const std::string& text = value->number_text();
  if (text.find_first_of(".eE") != std::string::npos) return std::nullopt;
  return value->to_i64();
}

}  // namespace

error::Result<Target> Target::from_json(const orvex_json::Value& value) {
  const orvex_json::Object* object = value.if_object();
  const orvex_json::Value* mode = object != nullptr ? object->find("mode") : nullptr;
  const std::string* name = mode != nullptr ? mode->if_string() : nullptr;
  if (name == nullptr) return Target{Interactive{}};
  if (*name == "display") {
    Display display;
    const orvex_json::Value* number = object->find("display");
    if (number != nullptr && number->is_number() && number->number_text().find_first_of(".eE-") == std::string::npos) {
      if (std::optional<std::uint64_t> n = number->to_u64()) display.number = static_cast<std::uint32_t>(*n);
    }
    return Target{display};
  }
  if (*name == "region") {
    const auto x = integer_of(object->find("x"));
    const auto y = integer_of(object->find("y"));
    const auto width = integer_of(object->find("width"));
    const auto height = integer_of(object->find("height"));
    if (!x || !y || !width || !height || *width < 1 || *height < 1) {
      return std::unexpected(ApiError(error::code::invalid_args, "region capture needs x, y, width and height"));
    }
    return Target{Region{*x, *y, *width, *height}};
  }
  if (*name == "window") return Target{Window{}};
  return Target{Interactive{}};
}

bool chosen_by_person(const Target& target) {
  return std::holds_alternative<Interactive>(target.what) || std::holds_alternative<Window>(target.what);
}

CaptureFile::CaptureFile(CaptureFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
  other.path_.clear();
}

CaptureFile::~CaptureFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<std::string, std::error_code> CaptureFile::read() const {
  // By path: a program may have put a new file in its place. The folder is this user's alone.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  auto out = orvex_fs::read_to_end(fd);
  ::close(fd);
  if (!out) return std::unexpected(std::error_code(out.error().value(), std::generic_category()));
  return out;
}

std::expected<CaptureFolder, std::error_code> CaptureFolder::open(std::filesystem::path folder) {
  if (auto made = orvex_fs::ensure_private_folder(folder, orvex_fs::ExistingFolder::tighten); !made) {
    return std::unexpected(made.error());
  }
  return CaptureFolder(std::move(folder));
}

std::expected<CaptureFolder, std::error_code> CaptureFolder::in_profile() {
  return open(orvex_fs::per_user_folder() / "captures");
}

std::expected<CaptureFile, std::error_code> CaptureFolder::create(std::string_view name) const {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  std::filesystem::path file = path_ / std::string(name);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return CaptureFile(std::move(file), fd);
}

std::expected<CaptureFile, std::error_code> CaptureFolder::next() const {
  // A taken name belongs to someone else's capture (or was planted): the next number is tried, a
  // bounded number of times.
  std::error_code last;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::uint64_t n = SEQ.fetch_add(1);
    const std::string name = "orvex-capture-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".png";
    auto file = create(name);
    if (file || file.error() != std::errc::file_exists) return file;
    last = file.error();
  }
  return std::unexpected(last);
}

ProgramGrabber::ProgramGrabber(std::string program, std::chrono::milliseconds limit)
    : program_(std::move(program)), limit_(limit) {}

std::expected<Grabbed, std::string> ProgramGrabber::grab(const Target& target, const CaptureFile& file) {
  if (!chosen_by_person(target)) return std::unexpected(std::string("this grabber takes only chosen areas"));
  orvex_process::Spawn spawn;
  spawn.program = program_;
  spawn.search_path = program_.find('/') == std::string::npos;
  spawn.args = {"-silent"};
  if (std::holds_alternative<Window>(target.what)) spawn.args.emplace_back("-frame");
  // "png:" names the format, so no part of the path is read as one.
  spawn.args.push_back("png:" + file.path().string());
  auto ran = orvex_process::run_collecting(std::move(spawn), limit_);
  if (!ran) return std::unexpected("import: " + ran.error().message());
  const bool succeeded = ran->status && WIFEXITED(*ran->status) && WEXITSTATUS(*ran->status) == 0;
  if (!succeeded) {
    // Stopped at the limit, failed or killed: whatever it had begun to write is no picture.
    if (::truncate(file.path().c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected("import: " + std::error_code(errno, std::generic_category()).message());
    }
  }
  if (ran->status && WIFEXITED(*ran->status)) {
    return Grabbed{"exit Some(" + std::to_string(WEXITSTATUS(*ran->status)) + ")"};
  }
  return Grabbed{"exit None"};
}

error::Result<std::string> capture(ScreenGrabber& grabber, const CaptureFolder& folder, const Target& target) {
  auto file = folder.next();
  if (!file) {
    return std::unexpected(ApiError(error::code::internal, "could not make a capture file: " + file.error().message()));
  }
  auto grabbed = grabber.grab(target, *file);
  if (!grabbed) return std::unexpected(ApiError(error::code::internal, std::move(grabbed.error())));
  auto bytes = file->read();
  if (!bytes && bytes.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(ApiError(error::code::internal, "read capture: " + bytes.error().message()));
  }
  if (!bytes || bytes->empty()) {
    if (chosen_by_person(target)) return std::unexpected(ApiError(error::code::cancelled, "screen capture was cancelled"));
    return std::unexpected(
        ApiError(error::code::internal, "screen capture wrote nothing (" + grabbed->end + ")"));
  }
  if (bytes->size() < kMinImageBytes) return std::unexpected(ApiError(error::code::denied, kDeniedText));
  return std::move(*bytes);
}

void open_settings() {}

}  // namespace orvex_native_views::screen
