#include "libs/leafsmith/leafsmith_brand/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "libs/platform/json/utf8.h"

namespace leafsmith_brand::font {
namespace {

BrandError rejected(std::string text) { return BrandError::font_rejected(std::move(text)); }

std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool sfnt_flavour(std::string_view tag) { return tag == std::string_view("\0\1\0\0", 4) || tag == "true" || tag == "OTTO"; }

// FreeType's own texts for its error codes, from its list of them (its lookup function answers
// nothing in Debian's build).
struct ErrorText {
  int code;
  const char* text;
};
#undef FTERRORS_H_
#define FT_ERROR_START_LIST constexpr ErrorText kErrorTexts[] = {
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_END_LIST };
#include FT_ERRORS_H

std::string error_text(FT_Error error) {
  const int base = FT_ERROR_BASE(error);
  for (const ErrorText& known : kErrorTexts) {
    if (known.code == base) return known.text;
  }
  return "error " + std::to_string(error);
}

struct DoneLibrary {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct DoneFace {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// A name entry's text when it is Unicode and decodes strictly as UTF-16BE.
std::optional<std::string> unicode_name(const FT_SfntName& name) {
  const bool unicode = name.platform_id == TT_PLATFORM_APPLE_UNICODE ||
                       (name.platform_id == TT_PLATFORM_MICROSOFT &&
                        (name.encoding_id == TT_MS_ID_SYMBOL_CS || name.encoding_id == TT_MS_ID_UNICODE_CS ||
                         name.encoding_id == TT_MS_ID_UCS_4));
  if (!unicode || name.string_len % 2 != 0) return std::nullopt;
  std::string out;
  for (FT_UInt at = 0; at < name.string_len; at += 2) {
    char32_t unit = be16(name.string + at);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (at + 4 > name.string_len) return std::nullopt;
      const char32_t low = be16(name.string + at + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      at += 2;
    }
    orvex_json::append_utf8(out, unit);
  }
  return out;
}

// The first decodable typographic family entry, else the first decodable family entry; in one
// pass over the name table.
std::optional<std::string> family_of(FT_Face face) {
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  std::optional<std::string> legacy;
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
    if (name.name_id == TT_NAME_ID_TYPOGRAPHIC_FAMILY) {
      if (auto text = unicode_name(name)) return text;
    } else if (name.name_id == TT_NAME_ID_FONT_FAMILY && !legacy) {
      legacy = unicode_name(name);
    }
  }
  return legacy;
}

// The first bytes of a table (as many as `into` holds, or fewer when the table is shorter), and
// the table's whole length; nothing when the face has no such table.
std::optional<FT_ULong> table_head(FT_Face face, FT_ULong tag, std::span<unsigned char> into) {
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0) return std::nullopt;
  FT_ULong wanted = std::min<FT_ULong>(length, into.size());
  if (wanted > 0 && FT_Load_Sfnt_Table(face, tag, 0, into.data(), &wanted) != 0) return std::nullopt;
  return length;
}

std::expected<FontInfo, BrandError> inspect_face(std::string_view bytes, FontFormat format) {
  FT_Library raw_library = nullptr;
  if (const FT_Error error = FT_Init_FreeType(&raw_library); error != 0) {
    return std::unexpected(rejected("malformed font: " + error_text(error)));
  }
  const std::unique_ptr<FT_LibraryRec_, DoneLibrary> library(raw_library);
  FT_Face raw_face = nullptr;
  if (const FT_Error error = FT_New_Memory_Face(library.get(), bytes_of(bytes), static_cast<FT_Long>(bytes.size()),
                                                0, &raw_face);
      error != 0) {
    return std::unexpected(rejected("malformed font: " + error_text(error)));
  }
  const std::unique_ptr<FT_FaceRec_, DoneFace> face(raw_face);

  FontInfo info;
  info.format = format;
  info.size = bytes.size();
  info.family = family_of(face.get());

  bool post_italic = false;
  std::array<unsigned char, 32> post{};
  if (const auto length = table_head(face.get(), TTAG_post, post); length && *length >= post.size()) {
    post_italic = be32(post.data() + 4) != 0;
  }
  std::array<unsigned char, 64> os2{};
  if (const auto length = table_head(face.get(), TTAG_OS2, os2)) {
    info.weight = *length >= 6 ? be16(os2.data() + 4) : std::uint16_t{0};
    bool italic = false;
    bool oblique = false;
    if (*length >= os2.size()) {
      const std::uint16_t selection = be16(os2.data() + 62);
      italic = (selection & 0x0001) != 0;
      oblique = (selection & 0x0200) != 0;
    }
    info.style = italic || post_italic || oblique ? FontStyle::Italic : FontStyle::Normal;
  } else {
    info.weight = 400;
    info.style = post_italic ? FontStyle::Italic : FontStyle::Normal;
  }
  return info;
}

}  // namespace

std::string_view format_name(FontFormat format) {
  switch (format) {
    case FontFormat::Woff2: return "woff2";
    case FontFormat::Woff: return "woff";
    case FontFormat::Ttf: return "ttf";
    case FontFormat::Otf: return "otf";
  }
  return "ttf";
}

std::string_view style_name(FontStyle style) { return style == FontStyle::Italic ? "italic" : "normal"; }

orvex_json::Value to_json(const FontInfo& info) {
  orvex_json::Object object;
  object.push_back("format", orvex_json::Value(format_name(info.format)));
  object.push_back("size", orvex_json::Value(info.size));
  object.push_back("family", info.family ? orvex_json::Value(*info.family) : orvex_json::Value());
  object.push_back("weight", info.weight ? orvex_json::Value(*info.weight) : orvex_json::Value());
  object.push_back("style", info.style ? orvex_json::Value(style_name(*info.style)) : orvex_json::Value());
  return orvex_json::Value(std::move(object));
}

std::expected<void, BrandError> check_woff_header(std::string_view bytes, std::size_t header_length) {
  if (bytes.size() < header_length) return std::unexpected(rejected("file is shorter than its header"));
  const std::uint32_t declared = be32(bytes_of(bytes) + 8);
  if (declared != bytes.size()) {
    return std::unexpected(rejected("header says " + std::to_string(declared) + " bytes but the file has " +
                                    std::to_string(bytes.size())));
  }
  if (be16(bytes_of(bytes) + 12) == 0) return std::unexpected(rejected("font has no tables"));
  if (!sfnt_flavour(bytes.substr(4, 4))) return std::unexpected(rejected("wrapped font is neither TrueType nor OpenType"));
  return {};
}

std::expected<FontInfo, BrandError> inspect_font(std::string_view bytes) {
  if (bytes.size() > kMaxFontBytes) {
    return std::unexpected(rejected("file is " + std::to_string(bytes.size()) + " bytes; the limit is " +
                                    std::to_string(kMaxFontBytes)));
  }
  const std::string_view signature = bytes.substr(0, 4);
  const bool woff2 = signature == "wOF2";
  const bool woff = signature == "wOFF";
  const bool otf = signature == "OTTO";
  const bool ttf = signature == std::string_view("\0\1\0\0", 4) || signature == "true";
  if (bytes.size() <= 3 || !(woff2 || woff || otf || ttf)) {
    return std::unexpected(rejected("not a woff2, woff, ttf or otf file"));
  }
  if (woff2 || woff) {
    if (auto checked = check_woff_header(bytes, woff2 ? kWoff2HeaderBytes : kWoffHeaderBytes); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    FontInfo info;
    info.format = woff2 ? FontFormat::Woff2 : FontFormat::Woff;
    info.size = bytes.size();
    return info;
  }
  return inspect_face(bytes, otf ? FontFormat::Otf : FontFormat::Ttf);
}

}  // namespace leafsmith_brand::font
