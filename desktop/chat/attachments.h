// Files attached to a chat message, and images the assistant asks to look at: what a model gets
// of a file on disk. An image is shrunk to fit 1024×1024 and handed over base64-encoded, a text
// file as its text (cut when very long), any other file only by its name.
//
// A path comes from whoever issued the command, so it is read only where that caller may read:
// a `ReadGuard` from the command's handler resolves it (or refuses it), and the file is then
// opened as resolved, one component at a time, never through a link put in its way since. Memory
// stays bounded whatever the file: text is checked as UTF-8 a block at a time and only its first
// 102,400 characters are kept; an image's size is taken from the open file before it is read.
//
// The scaled copy of an image is a private file (0600) in the temporary folder named
// "orvex-desktop-look-<uuid>.png"; it is removed once the load ends, however it ends.
//
// Both loads run synchronously on the caller's thread: they read files and wait for the scaler.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/chat/chat.h"
#include "desktop/consent/task_policy.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"

namespace orvex_consent::workbench {
class Workbench;
}

namespace orvex_chat::chat::attachments {

using orvex_wm_types::caller::Caller;

// An image ready for a model, with the file's name.
struct LoadedImage {
  Attachment attachment;
  std::string name;
  friend bool operator==(const LoadedImage&, const LoadedImage&) = default;
};

// What `read_attachment` makes of a file.
struct Text {
  std::string name;
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Unreadable {
  std::string name;
  std::string media_type;  // guessed from the extension
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};
struct Failed {
  ApiError error;
};
using Image = LoadedImage;
using Loaded = std::variant<Text, Unreadable, Failed, Image>;

// The limits.
inline constexpr int kLongestSide = 1024;
inline constexpr std::uintmax_t kMaxImageBytes = 4 * 1024 * 1024;
inline constexpr std::uintmax_t kWholeTextBytes = 102'400;  // a longer text is cut
inline constexpr std::size_t kMaxTextChars = 102'400;      // to this many characters
inline constexpr std::size_t kZeroByteWindow = 8'192;
// The name of a scaled copy starts with this.
inline constexpr std::string_view kScaledPrefix = "orvex-desktop-look-";

// Where a caller may read: the path to open for the path it named, or the refusal.
class ReadGuard {
 public:
  virtual ~ReadGuard() = default;
  // The resolved path (absolute, every link followed, no "." or "..") to open for `path`.
  virtual std::expected<std::filesystem::path, ApiError> resolve(std::string_view path) const = 0;
  // Whether Orvex's own places are kept from the reader: what is opened is then judged by
  // identity too, so that another name of an own file (a hard link) is refused as the file is.
  virtual bool keeps_own_places() const { return true; }
};

// The person's console: reads wherever the person points. A path that cannot be resolved is
// "not_found" with "no file at " and the path.
class PersonReads final : public ReadGuard {
 public:
  std::expected<std::filesystem::path, ApiError> resolve(std::string_view path) const override;
  bool keeps_own_places() const override { return false; }
};

// A command-port client: reads where it points but in Orvex's own places (its settings, the
// credentials, the endpoint file, the memory, ...), which are refused with "forbidden" and the
// words the scripts are refused them in. Unresolvable paths as `PersonReads`.
class ClientReads final : public ReadGuard {
 public:
  std::expected<std::filesystem::path, ApiError> resolve(std::string_view path) const override;
};

// Reads as "fs.read" of that path is judged under a task policy: a path outside the policy's
// read folders is refused with "forbidden" and the policy's denial ("not allowed by this run's
// policy — this run may not read … (resolved to …)").
class PolicyReads final : public ReadGuard {
 public:
  explicit PolicyReads(orvex_policy::TaskPolicy policy) : policy_(std::move(policy)) {}
  std::expected<std::filesystem::path, ApiError> resolve(std::string_view path) const override;

 private:
  orvex_policy::TaskPolicy policy_;
};

// The guard of a command's caller: the console reads where the person points, a command-port
// client where "fs.read" lets it (everywhere but Orvex's own places); the system, a task, a
// package and a package instance read as their lane's policy allows "fs.read".
std::unique_ptr<ReadGuard> reads_for(orvex_consent::workbench::Workbench& wb, const Caller& caller);

// Shrinks an image to fit 1024×1024.
class Scaler {
 public:
  virtual ~Scaler() = default;
  // Reads the image from `source` (an open descriptor at the file's start) and writes it, shrunk
  // so that neither side exceeds 1024 pixels (never enlarged, the aspect ratio kept), as PNG into
  // `out`, a private file made empty for it. Whether it did.
  virtual bool scale(int source, const std::filesystem::path& out) const = 0;
};

// The scaler of this system: the program `vipsthumbnail` (looked up in PATH unless `program` is
// a path), fed the image on its standard input and given at most `limit`; a program still
// running then is killed with its process group and counts as failed.
class VipsScaler final : public Scaler {
 public:
  explicit VipsScaler(std::chrono::milliseconds limit = std::chrono::seconds(20),
                      std::string program = "vipsthumbnail")
      : limit_(limit), program_(std::move(program)) {}
  bool scale(int source, const std::filesystem::path& out) const override;

 private:
  std::chrono::milliseconds limit_;
  std::string program_;
};

// The scaler `load_image` and `read_attachment` use unless told otherwise.
const Scaler& default_scaler();

// Loads an image file for a model: resolved by `guard`, scaled (the unscaled file when scaling
// fails, silently), at most 4 MiB. Errors: the guard's refusal; "not_found" "no file at <path>";
// "invalid_args" "<ext or that file> is not an image type a model can read; use png, jpeg, gif or
// webp"; "internal" "could not read <path>: <system error>"; "invalid_args" "that image is <n>MB
// after scaling, which is more than a model will take".
std::expected<LoadedImage, ApiError> load_image(std::string_view path, const ReadGuard& guard,
                                                const Scaler& scaler = default_scaler());

// What a model gets of an attached file: an image (by its extension) as `load_image` loads it,
// text when the file is valid UTF-8 without a zero byte among its first 8,192 bytes (over 102,400
// bytes: its first 102,400 characters and "\n… (truncated)"), otherwise its name and
// "application/<ext>" or "application/octet-stream". Every failure is the `Failed` kind.
Loaded read_attachment(std::string_view path, const ReadGuard& guard, const Scaler& scaler = default_scaler());

}  // namespace orvex_chat::chat::attachments
