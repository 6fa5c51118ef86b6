// Saving an image a package holds as a blob into its workspace as a PNG: never over an existing
// file, never out of the workspace, with an entry in the folder's `assets.json` saying its size,
// digest, transparency, who saved and approved it, and where it came from. Where an image came
// from is remembered when image generation makes it (`remember`) and looked up here (`recall`);
// an image without a remembered origin needs the package's "fallback" saying what it is.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/ai/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_ai::image_save {

// How many origins are remembered; the oldest goes first.
inline constexpr std::size_t kRememberedMax = 10'000;
// The largest width and height decoded, and the most memory a decode may take.
inline constexpr std::uint32_t kMaxSide = 16'384;
inline constexpr std::size_t kMaxDecodeBytes = std::size_t{512} << 20;

void remember(std::string_view owner, std::string_view handle, orvex_json::Value provenance);
std::optional<orvex_json::Value> recall(std::string_view owner, std::string_view handle);

// The workspace root joined with the trimmed path: a relative path of plain names (and "."),
// ending in ".png"; otherwise the reason.
std::expected<std::filesystem::path, std::string> resolve_path(const std::filesystem::path& root, std::string_view path);

struct PngInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // An alpha channel in the colour type, or a tRNS chunk.
  bool alpha = false;
  std::uint64_t transparent_pixels = 0;  // alpha below 255
  std::uint64_t clear_pixels = 0;        // alpha 0
  friend bool operator==(const PngInfo&, const PngInfo&) = default;
};
// "not a readable PNG: <decoder's message>" when the bytes do not decode within the limits.
std::expected<PngInfo, std::string> inspect_png(std::string_view bytes);

// The time as "2027-01-02T09:30:00Z"; a time before 1970 as 1970-01-01T00:00:00Z.
std::string now_rfc3339(const orvex_clock::Clock& clock);

// Saves the blob the arguments name ({"image", "path", "approvedBy"?, "note"?, "fallback"?}) and
// answers its manifest entry. `allowed`: the package's manifest grants the image permission.
error::AiError save_refused(std::string text);
std::expected<orvex_json::Value, error::AiError> save(orvex_host::host::Host& host, std::string_view package_id,
                                                      bool allowed,
                                                      const std::optional<std::filesystem::path>& workspace_root,
                                                      const orvex_json::Value& args,
                                                      const orvex_clock::Clock& clock = orvex_clock::SystemClock());

}  // namespace orvex_ai::image_save
