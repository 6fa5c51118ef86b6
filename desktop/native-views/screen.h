// Pictures of the screen: a display, a rectangle, or an area or window the person chooses.
//
// `capture` names a new file in a private capture folder (created with O_EXCL, so no file that is
// already there is ever written over), has a `ScreenGrabber` write the PNG into it, reads it and
// removes it. The grabber is the toolkit part: in the program the GTK layer reads displays and
// rectangles from the X server itself and runs ImageMagick's `import` for the chosen ones
// (`ProgramGrabber`); tests use real programs and scripts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_native_views::screen {

struct Display {
  std::uint32_t number = 1;  // 1 is the first display
  friend bool operator==(const Display&, const Display&) = default;
};
struct Region {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const Region&, const Region&) = default;
};
// An area or a window the person chooses with the pointer.
struct Interactive {
  friend bool operator==(const Interactive&, const Interactive&) = default;
};
// A window the person chooses with the pointer.
struct Window {
  friend bool operator==(const Window&, const Window&) = default;
};

struct Target {
  std::variant<Display, Region, Interactive, Window> what;
  friend bool operator==(const Target&, const Target&) = default;

  // By the "mode" key: "display" (with "display", a non-negative integer cut to 32 bits, 1 when
  // missing or anything else), "region" (integer "x", "y", "width", "height", width and height at
  // least 1; otherwise "invalid_args" "region capture needs x, y, width and height"), "window";
  // any other mode, a mode that is not a text or none at all: Interactive.
  static orvex_wm_types::error::Result<Target> from_json(const orvex_json::Value& value);
};

// Whether the person chooses what is taken (they may then cancel).
bool chosen_by_person(const Target& target);

// The process-wide counter that numbers capture files.
inline std::atomic<std::uint64_t> SEQ{0};

// A new, empty capture file, created 0600 with O_EXCL in a private folder; the grabber writes into
// it by path or through `fd`. Removed (and closed) when this goes.
class CaptureFile {
 public:
  CaptureFile(CaptureFile&& other) noexcept;
  CaptureFile& operator=(CaptureFile&&) = delete;
  CaptureFile(const CaptureFile&) = delete;
  ~CaptureFile();
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  // The whole content as it is now.
  std::expected<std::string, std::error_code> read() const;

 private:
  friend class CaptureFolder;
  CaptureFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

// The folder capture files are made in: "captures" in the per-user folder, or any folder given,
// made (with its missing ancestors) 0700, and made private when it already exists and is this
// user's. Window captures of other features use the same folder and `create`.
class CaptureFolder {
 public:
  static std::expected<CaptureFolder, std::error_code> open(std::filesystem::path folder);
  // ~/.orvex-desktop/captures.
  static std::expected<CaptureFolder, std::error_code> in_profile();

  const std::filesystem::path& path() const { return path_; }

  // A new empty file `name` in the folder; `file_exists` when that name is taken (never replaced
  // or written into), `invalid_argument` for a name that is empty, "." or ".." or holds a "/".
  std::expected<CaptureFile, std::error_code> create(std::string_view name) const;
  // A new capture file "orvex-capture-<pid>-<n>.png", n from `SEQ`; a name that is taken is
  // skipped for the next number.
  std::expected<CaptureFile, std::error_code> next() const;

 private:
  explicit CaptureFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// How a grab ended: written (the file holds what the grabber wrote, perhaps nothing), or why
// nothing could be started ("import: <system error>").
struct Grabbed {
  // What to say when nothing was written: "exit Some(1)", "exit None" (a signal or the time limit
  // ended the program), or what else stopped it ("no display 3").
  std::string end;
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // Writes the PNG picture of `target` into `file`. Blocks; never on the main thread or an engine
  // worker.
  virtual std::expected<Grabbed, std::string> grab(const Target& target, const CaptureFile& file) = 0;
};

// Takes an area or a window the person chooses by running a program that writes the picture to a
// path, within a time limit (the program's process group is killed at the limit): with `import`
// (ImageMagick, from PATH) Interactive "import -silent png:<file>", Window "import -silent -frame
// png:<file>". Display and Region are not its to take: an error.
class ProgramGrabber final : public ScreenGrabber {
 public:
  // How long the person has to choose.
  static constexpr std::chrono::minutes kChooseLimit{2};
  explicit ProgramGrabber(std::string program = "import", std::chrono::milliseconds limit = kChooseLimit);
  std::expected<Grabbed, std::string> grab(const Target& target, const CaptureFile& file) override;

 private:
  std::string program_;
  std::chrono::milliseconds limit_;
};

inline constexpr std::size_t kMinImageBytes = 128;
inline constexpr std::string_view kDeniedText =
    "screen capture produced no image: this desktop did not let Orvex read the screen";

// Takes the picture: a new file in `folder`, the grab, then the bytes. "internal" when the file
// cannot be made or read or the grab could not start; nothing written: "cancelled" "screen capture
// was cancelled" for a target the person chooses, otherwise "internal" "screen capture wrote
// nothing (<end>)"; fewer than 128 bytes: "denied". The file is removed either way. Blocking.
orvex_wm_types::error::Result<std::string> capture(ScreenGrabber& grabber, const CaptureFolder& folder,
                                                   const Target& target);

// Opens the desktop's screen-capture settings: this desktop has none to open, so it does nothing.
void open_settings();

}  // namespace orvex_native_views::screen
