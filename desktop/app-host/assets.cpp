#include "desktop/app-host/assets.h"

#include <string>
#include <utility>
#include <vector>

#include "desktop/app-host/env.h"
#include "libs/leafsmith/leafsmith_brand/font.h"
#include "libs/leafsmith/leafsmith_brand/svg.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/html/parse.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/white_space.h"

namespace orvex_app_host::assets {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kInvalidAsset = "invalid_asset";
constexpr std::string_view kCorruptAsset = "corrupt_asset";
constexpr std::string_view kKeyPrefix = "asset-";
constexpr std::string_view kNotAccepted =
    "an asset is a PNG, JPEG, WebP, SVG, static HTML fragment or font of at most 5 MiB";
constexpr std::string_view kBadId = "an asset id is its 64-character SHA-256";
constexpr std::string_view kChecksum = "the kept asset's checksum differs from its id";

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// The put argument: every member required, no other allowed.
struct Put {
  std::string data;
  std::string mime;
  std::string name;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Put>("Put", field("data", &Put::data), field("mime", &Put::mime),
                                   field("name", &Put::name))
        .refuse_unknown();
  }
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_accepted(std::string_view mime) {
  static constexpr std::string_view kAccepted[] = {"image/png", "image/jpeg", "image/webp", "image/svg+xml",
                                                   "text/html", "font/ttf",   "font/otf",   "font/woff",
                                                   "font/woff2"};
  for (const std::string_view accepted : kAccepted) {
    if (mime == accepted) return true;
  }
  return false;
}

std::uint32_t big_endian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < count; ++i) n = (n << 8) | static_cast<unsigned char>(bytes[at + i]);
  return n;
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t n = 0;
  for (std::size_t i = count; i > 0; --i) n = (n << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  return n;
}

bool is_png(std::string_view bytes) { return bytes.starts_with(kPngSignature); }
bool is_jpeg(std::string_view bytes) { return bytes.starts_with("\xFF\xD8\xFF"); }
bool is_webp(std::string_view bytes) {
  return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
}

using Header = std::expected<ImageHeader, std::string>;

// The signature, then the IHDR chunk (13 bytes long) with the big-endian width and height.
Header png_header(std::string_view bytes) {
  if (bytes.size() < 24) return std::unexpected("the PNG header ends early");
  if (big_endian(bytes, 8, 4) != 13 || bytes.substr(12, 4) != "IHDR") {
    return std::unexpected("the PNG does not begin with its IHDR header chunk");
  }
  return ImageHeader{ImageHeader::Format::png, big_endian(bytes, 16, 4), big_endian(bytes, 20, 4)};
}

// The markers after the start of image, up to the first start of frame (baseline, extended,
// progressive or lossless, Huffman or arithmetic coded), which holds the height and then the width.
Header jpeg_header(std::string_view bytes) {
  std::size_t at = 2;
  while (true) {
    if (at >= bytes.size()) return std::unexpected("the JPEG ends before its frame header");
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return std::unexpected("the JPEG has a broken marker");
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF) ++at;  // fill bytes
    if (at >= bytes.size()) return std::unexpected("the JPEG ends before its frame header");
    const auto marker = static_cast<unsigned char>(bytes[at++]);
    if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9) return std::unexpected("the JPEG ends before its frame header");
    if (marker == 0xDA) return std::unexpected("the JPEG's image data begins before its frame header");
    if (at + 2 > bytes.size()) return std::unexpected("the JPEG ends before its frame header");
    const std::uint32_t length = big_endian(bytes, at, 2);
    if (length < 2) return std::unexpected("the JPEG has a broken segment length");
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 8 || at + 7 > bytes.size()) return std::unexpected("the JPEG's frame header ends early");
      return ImageHeader{ImageHeader::Format::jpeg, big_endian(bytes, at + 5, 2), big_endian(bytes, at + 3, 2)};
    }
    at += length;
  }
}

// The first chunk after "WEBP": a lossy frame ("VP8 "), a lossless one ("VP8L") or the extended
// header ("VP8X") with the canvas size.
Header webp_header(std::string_view bytes) {
  if (bytes.size() < 20) return std::unexpected("the WebP header ends early");
  const std::string_view chunk = bytes.substr(12, 4);
  const std::size_t data = 20;
  if (chunk == "VP8 ") {
    if (bytes.size() < data + 10) return std::unexpected("the WebP header ends early");
    if (bytes.substr(data + 3, 3) != "\x9D\x01\x2A") return std::unexpected("the WebP's VP8 frame has no start code");
    return ImageHeader{ImageHeader::Format::webp, little_endian(bytes, data + 6, 2) & 0x3FFF,
                       little_endian(bytes, data + 8, 2) & 0x3FFF};
  }
  if (chunk == "VP8L") {
    if (bytes.size() < data + 5) return std::unexpected("the WebP header ends early");
    if (static_cast<unsigned char>(bytes[data]) != 0x2F) return std::unexpected("the WebP's VP8L frame has no signature");
    const std::uint32_t bits = little_endian(bytes, data + 1, 4);
    return ImageHeader{ImageHeader::Format::webp, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8X") {
    if (bytes.size() < data + 10) return std::unexpected("the WebP header ends early");
    return ImageHeader{ImageHeader::Format::webp, little_endian(bytes, data + 4, 3) + 1,
                       little_endian(bytes, data + 7, 3) + 1};
  }
  return std::unexpected("the WebP does not begin with an image chunk");
}

ApiError invalid(std::string message) { return ApiError(kInvalidAsset, std::move(message)); }

std::expected<void, ApiError> check_image(std::string_view bytes, std::string_view mime) {
  const bool signed_as_declared = (mime == "image/png" && is_png(bytes)) || (mime == "image/jpeg" && is_jpeg(bytes)) ||
                                  (mime == "image/webp" && is_webp(bytes));
  if (!signed_as_declared) return std::unexpected(invalid("the image's contents do not match its declared format"));
  const Header header = image_header(bytes);
  if (!header) return std::unexpected(invalid(header.error()));
  const std::uint64_t area = std::uint64_t{header->width} * header->height;
  if (header->width == 0 || header->height == 0 || header->width > kMaxImageSide || header->height > kMaxImageSide ||
      area > kMaxImagePixels) {
    return std::unexpected(invalid("the image exceeds 8192 pixels a side or 16 megapixels; resize it first"));
  }
  return {};
}

// Whether the text (lower-cased) holds a start tag of an element a fragment's parse drops.
bool names_dropped_tag(std::string_view lower) {
  for (const std::string_view tag : {"<body", "<head", "<frameset"}) {
    for (std::size_t at = lower.find(tag); at != std::string_view::npos; at = lower.find(tag, at + 1)) {
      const std::size_t after = at + tag.size();
      if (after == lower.size()) return true;
      const char c = lower[after];
      if (c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') return true;
    }
  }
  return false;
}

// An unstyled static fragment: paragraphs, line breaks, divisions and spans of text, without a
// single attribute. Comments and text are free.
std::expected<void, ApiError> check_fragment(std::string_view bytes) {
  if (bytes.size() > kMaxFragmentBytes) return std::unexpected(invalid("a text fragment is at most 512 KiB"));
  if (!orvex_json::valid_utf8(bytes)) return std::unexpected(invalid(orvex_json::utf8_error_text(bytes)));
  const std::string lower = orvex_text::ascii_lower(bytes);
  if (lower.find("<!doctype") != std::string::npos || lower.find("<!entity") != std::string::npos) {
    return std::unexpected(invalid("document declarations are not supported"));
  }
  const ApiError rich = invalid("use an unstyled static text fragment; active or rich HTML is not supported");
  // A fragment's parse drops the start tags of a body, head or frameset without a trace, with
  // their attributes (an "onload" among them): the tree cannot show them, so the text is searched.
  if (names_dropped_tag(lower)) return std::unexpected(rich);
  const orvex_html::Parsed parsed = orvex_html::parse(bytes, orvex_html::Mode::fragment);
  // Tags nested too deep to parse in time are cut before the parse, so the tree no longer shows
  // all the fragment's elements: such a fragment cannot be checked.
  if (parsed.capped()) return std::unexpected(rich);
  std::vector<const GumboNode*> pending{parsed.root()};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type == GUMBO_NODE_TEMPLATE) return std::unexpected(rich);
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboElement& element = node->v.element;
    const GumboTag tag = element.tag;
    const bool plain = tag == GUMBO_TAG_P || tag == GUMBO_TAG_BR || tag == GUMBO_TAG_DIV || tag == GUMBO_TAG_SPAN ||
                       tag == GUMBO_TAG_HTML;
    if (!plain || element.tag_namespace != GUMBO_NAMESPACE_HTML || element.attributes.length != 0) {
      return std::unexpected(rich);
    }
    for (unsigned i = 0; i < element.children.length; ++i) {
      pending.push_back(static_cast<const GumboNode*>(element.children.data[i]));
    }
  }
  return {};
}

std::string key_of(std::string_view id) { return std::string(kKeyPrefix) + std::string(id); }

Value member_or_null(const Value& record, std::string_view key) {
  const Value* found = record.find(key);
  return found != nullptr ? *found : Value();
}

orvex_v8::OpError coded(const ApiError& error) { return env::coded(error); }

// The op's answer as compact JSON text.
std::expected<std::string, orvex_v8::OpError> answered(std::expected<Value, ApiError> value) {
  if (!value) return std::unexpected(coded(value.error()));
  return orvex_json::to_string(*value);
}

}  // namespace

std::expected<ImageHeader, std::string> image_header(std::string_view bytes) {
  if (is_png(bytes)) return png_header(bytes);
  if (is_jpeg(bytes)) return jpeg_header(bytes);
  if (is_webp(bytes)) return webp_header(bytes);
  return std::unexpected("the image format could not be determined");
}

std::expected<Value, ApiError> check_content(std::string_view bytes, std::string_view mime) {
  if (mime == "image/png" || mime == "image/jpeg" || mime == "image/webp") {
    if (auto checked = check_image(bytes, mime); !checked) return std::unexpected(std::move(checked.error()));
    return Value();
  }
  if (mime == "image/svg+xml") {
    // Kept only when the sanitiser would change nothing but the root's width and height.
    auto sanitised = leafsmith_brand::svg::sanitize_svg_bytes(bytes);
    if (!sanitised) return std::unexpected(invalid(sanitised.error().display()));
    for (const leafsmith_brand::svg::Removal& removal : sanitised->removed) {
      if (removal.kind != leafsmith_brand::svg::RemovalKind::RootSize) {
        return std::unexpected(invalid("the illustration has unsupported or unsafe parts; nothing was removed silently"));
      }
    }
    return Value();
  }
  if (mime == "text/html") {
    if (auto checked = check_fragment(bytes); !checked) return std::unexpected(std::move(checked.error()));
    return Value();
  }
  if (mime.size() > 4 && mime.starts_with("font/")) {
    auto font = leafsmith_brand::font::inspect_font(bytes);
    if (!font) return std::unexpected(invalid(font.error().display()));
    if (mime.substr(5) != leafsmith_brand::font::format_name(font->format)) {
      return std::unexpected(invalid("the font's contents do not match its declared format"));
    }
    return leafsmith_brand::font::to_json(*font);
  }
  return Value();
}

Value put_with(std::string_view id, std::string_view mime, std::size_t byte_length, Value name, Value font) {
  Object answer;
  answer.push_back("id", Value(id));
  answer.push_back("hash", Value(id));
  answer.push_back("mime", Value(mime));
  answer.push_back("byteLength", Value(static_cast<std::uint64_t>(byte_length)));
  answer.push_back("name", std::move(name));
  answer.push_back("fontInfo", std::move(font));
  return Value(std::move(answer));
}

std::expected<Value, ApiError> put_at(const checkpoints::Owner& owner, std::string_view bytes, std::string_view mime,
                                      std::string_view name) {
  if (bytes.empty() || bytes.size() > kMaxBytes || !is_accepted(mime)) {
    return std::unexpected(ApiError(code::invalid_args, kNotAccepted));
  }
  std::expected<Value, ApiError> font = check_content(bytes, mime);
  if (!font) return std::unexpected(std::move(font.error()));
  const std::string id = orvex_hash::sha256_hex(bytes);
  const std::string key = key_of(id);
  const auto latest = checkpoints::read_at(owner, key);
  if (!latest) return std::unexpected(latest.error());

  // Found kept already: the stored record answers, when it holds these bytes as this media type.
  const auto kept = [&]() -> std::expected<Value, ApiError> {
    std::expected<Value, ApiError> record = assets::read_at(owner, id);
    if (!record) return record;
    const std::string* stored_mime = record->string_at("mime");
    if (stored_mime == nullptr || *stored_mime != mime) {
      return std::unexpected(ApiError(code::conflict, "these bytes are already kept with another media type"));
    }
    if (auto confirmed = checkpoints::confirm_at(owner, key); !confirmed) return std::unexpected(confirmed.error());
    return put_with(id, mime, bytes.size(), member_or_null(*record, "name"), member_or_null(*record, "fontInfo"));
  };
  if (latest->revision != 0) return kept();

  Object record;
  record.push_back("hash", Value(id));
  record.push_back("mime", Value(mime));
  record.push_back("name", Value(name));
  record.push_back("byteLength", Value(static_cast<std::uint64_t>(bytes.size())));
  record.push_back("data", Value(orvex_text::base64_encode(bytes)));
  record.push_back("fontInfo", *font);
  const auto appended = checkpoints::append_at(owner, key, 0, Value(std::move(record)));
  if (appended) return put_with(id, mime, bytes.size(), Value(name), std::move(*font));
  if (appended.error().code != code::conflict) return std::unexpected(appended.error());
  // Another put of the same bytes won the race: its record serves when it agrees on the media
  // type (its own name stays; this put's is the one answered).
  std::expected<Value, ApiError> winner = assets::read_at(owner, id);
  if (!winner) return winner;
  const std::string* stored_hash = winner->string_at("hash");
  const std::string* stored_mime = winner->string_at("mime");
  if (stored_hash == nullptr || *stored_hash != id || stored_mime == nullptr || *stored_mime != mime) {
    return std::unexpected(appended.error());
  }
  if (auto confirmed = checkpoints::confirm_at(owner, key); !confirmed) return std::unexpected(confirmed.error());
  return put_with(id, mime, bytes.size(), Value(name), member_or_null(*winner, "fontInfo"));
}

std::expected<Value, ApiError> read_at(const checkpoints::Owner& owner, std::string_view id) {
  bool valid = id.size() == 64;
  for (const char c : id) valid = valid && is_hex_digit(c);
  if (!valid) return std::unexpected(ApiError(code::invalid_args, kBadId));
  auto latest = checkpoints::read_at(owner, key_of(id));
  if (!latest) return std::unexpected(std::move(latest.error()));
  if (latest->revision == 0) {
    return std::unexpected(ApiError(code::not_found, "no asset " + std::string(id) + " is kept for this package"));
  }
  Value record = std::move(latest->value);
  const std::string* data = record.string_at("data");
  const auto bytes = orvex_text::base64_decode(data != nullptr ? std::string_view(*data) : std::string_view());
  if (!bytes) return std::unexpected(ApiError(code::internal, bytes.error().to_string()));
  const std::string* hash = record.string_at("hash");
  if (orvex_hash::sha256_hex(*bytes) != id || hash == nullptr || *hash != id) {
    return std::unexpected(ApiError(kCorruptAsset, kChecksum));
  }
  return record;
}

std::expected<Value, ApiError> metadata_at(const checkpoints::Owner& owner, std::string_view id) {
  std::expected<Value, ApiError> record = assets::read_at(owner, id);
  if (!record) return record;
  Object answer;
  for (const std::string_view key : {"hash", "mime", "byteLength", "name", "fontInfo"}) {
    answer.push_back(std::string(key), member_or_null(*record, key));
  }
  return Value(std::move(answer));
}

std::expected<std::string, orvex_v8::OpError> op_app_asset_put(const AppCtx& ctx, std::string_view args) {
  if (args.size() > kMaxPutArgsBytes) {
    return std::unexpected(coded(ApiError(code::invalid_args, "an asset is at most 5 MiB")));
  }
  std::expected<Put, orvex_json::Error> put = orvex_json::from_text<Put>(args);
  if (!put) {
    return std::unexpected(coded(ApiError(code::invalid_args, "assets.put: " + put.error().to_string())));
  }
  const auto bytes = orvex_text::base64_decode(put->data);
  if (!bytes) {
    return std::unexpected(
        coded(ApiError(code::invalid_args, "assets.put: data is not base64: " + bytes.error().to_string())));
  }
  const auto found = checkpoints::owner(ctx);
  if (!found) return std::unexpected(coded(found.error()));
  return answered(put_at(*found, *bytes, put->mime, put->name));
}

std::expected<std::string, orvex_v8::OpError> op_app_asset_read(const AppCtx& ctx, std::string_view id) {
  const auto found = checkpoints::owner(ctx);
  if (!found) return std::unexpected(coded(found.error()));
  return answered(assets::read_at(*found, orvex_text::trim(id)));
}

std::expected<std::string, orvex_v8::OpError> op_app_asset_metadata(const AppCtx& ctx, std::string_view id) {
  const auto found = checkpoints::owner(ctx);
  if (!found) return std::unexpected(coded(found.error()));
  return answered(metadata_at(*found, orvex_text::trim(id)));
}

void add_to(app_ext::Bodies& bodies) {
  using Op = std::expected<std::string, orvex_v8::OpError> (*)(const AppCtx&, std::string_view);
  const auto body = [](Op op) {
    return [op](app_ext::Call& call) -> orvex_v8::OpResult {
      auto answer = op(*call.state.get<AppCtx>(), call.args.text(0));
      if (!answer) return std::unexpected(std::move(answer.error()));
      return orvex_v8::Value(std::move(*answer));
    };
  };
  bodies.sync("op_app_asset_put", body(&op_app_asset_put));
  bodies.sync("op_app_asset_read", body(&op_app_asset_read));
  bodies.sync("op_app_asset_metadata", body(&op_app_asset_metadata));
}

}  // namespace orvex_app_host::assets
