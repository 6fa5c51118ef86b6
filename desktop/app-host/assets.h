// Package assets: immutable bytes a package keeps for good in a workspace (images to show again,
// illustrations, static text fragments, fonts), addressed by their content. An asset's id is the
// SHA-256 of its bytes, so the same bytes put twice are one asset, and every read checks that the
// bytes still match their id. Only content safe to show is taken, each checked to be what its
// media type says, at most 5 MiB.
//
// An asset is the checkpoint "asset-<id>" of the package and workspace (checkpoints.h), written
// once as revision 1 and never changed, so it shares the checkpoints' folder and durability.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/checkpoints.h"
#include "desktop/app-host/ctx.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::assets {

using orvex_wm_types::error::ApiError;

// The most bytes an asset holds.
inline constexpr std::size_t kMaxBytes = 5'242'880;
// The longest put argument text, refused before it is read.
inline constexpr std::size_t kMaxPutArgsBytes = 10'485'760;
// The longest side of an image, in pixels, and its largest area.
inline constexpr std::uint32_t kMaxImageSide = 8'192;
inline constexpr std::uint64_t kMaxImagePixels = 16'777'216;
// The longest static text fragment.
inline constexpr std::size_t kMaxFragmentBytes = 524'288;

// What an image's header says: its format and size in pixels.
struct ImageHeader {
  enum class Format : std::uint8_t { png, jpeg, webp };
  Format format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageHeader&, const ImageHeader&) = default;
};

// The format of the image in `bytes`, told from its first bytes, and the size its header gives;
// what is wrong otherwise ("the image format could not be determined", "the PNG header ends
// early", ...). Nothing past the header is decoded.
std::expected<ImageHeader, std::string> image_header(std::string_view bytes);

// Whether `bytes` are content of the media type `mime` that is safe to keep: the font description
// for a font, null for anything else, or the "invalid_asset" error saying why not. A media type
// outside the accepted list is not checked here (null).
std::expected<orvex_json::Value, ApiError> check_content(std::string_view bytes, std::string_view mime);

// Keeps the bytes as an asset of the owner (or finds them kept already): the put answer
// {"id", "hash", "mime", "byteLength", "name", "fontInfo"}.
std::expected<orvex_json::Value, ApiError> put_at(const checkpoints::Owner& owner, std::string_view bytes,
                                                  std::string_view mime, std::string_view name);
// The stored record of the asset `id`, its bytes checked against the id.
std::expected<orvex_json::Value, ApiError> read_at(const checkpoints::Owner& owner, std::string_view id);
// {"hash", "mime", "byteLength", "name", "fontInfo"} of the asset `id`, after every check of `read_at`.
std::expected<orvex_json::Value, ApiError> metadata_at(const checkpoints::Owner& owner, std::string_view id);
// The put answer.
orvex_json::Value put_with(std::string_view id, std::string_view mime, std::size_t byte_length, orvex_json::Value name,
                           orvex_json::Value font);

// The ops' bodies: the answer's JSON text or the coded op error.
std::expected<std::string, orvex_v8::OpError> op_app_asset_put(const AppCtx& ctx, std::string_view args);
std::expected<std::string, orvex_v8::OpError> op_app_asset_read(const AppCtx& ctx, std::string_view id);
std::expected<std::string, orvex_v8::OpError> op_app_asset_metadata(const AppCtx& ctx, std::string_view id);

// Gives the three asset ops their bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::assets
