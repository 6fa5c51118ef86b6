#include "libs/platform/text/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"

namespace orvex_text {

namespace {

struct Label {
  std::string_view label;
  std::string_view encoding;
};

// Every label of the Encoding Standard, sorted by label.
constexpr auto kLabels = [] {
  std::array labels{
      Label{"866", "IBM866"}, Label{"ansi_x3.4-1968", "windows-1252"}, Label{"arabic", "ISO-8859-6"},
      Label{"ascii", "windows-1252"}, Label{"asmo-708", "ISO-8859-6"}, Label{"big5", "Big5"},
      Label{"big5-hkscs", "Big5"}, Label{"chinese", "GBK"}, Label{"cn-big5", "Big5"}, Label{"cp1250", "windows-1250"},
      Label{"cp1251", "windows-1251"}, Label{"cp1252", "windows-1252"}, Label{"cp1253", "windows-1253"},
      Label{"cp1254", "windows-1254"}, Label{"cp1255", "windows-1255"}, Label{"cp1256", "windows-1256"},
      Label{"cp1257", "windows-1257"}, Label{"cp1258", "windows-1258"}, Label{"cp819", "windows-1252"},
      Label{"cp866", "IBM866"}, Label{"csbig5", "Big5"}, Label{"cseuckr", "EUC-KR"},
      Label{"cseucpkdfmtjapanese", "EUC-JP"}, Label{"csgb2312", "GBK"}, Label{"csibm866", "IBM866"},
      Label{"csiso2022jp", "ISO-2022-JP"}, Label{"csiso2022kr", "replacement"}, Label{"csiso58gb231280", "GBK"},
      Label{"csiso88596e", "ISO-8859-6"}, Label{"csiso88596i", "ISO-8859-6"}, Label{"csiso88598e", "ISO-8859-8"},
      Label{"csiso88598i", "ISO-8859-8-I"}, Label{"csisolatin1", "windows-1252"}, Label{"csisolatin2", "ISO-8859-2"},
      Label{"csisolatin3", "ISO-8859-3"}, Label{"csisolatin4", "ISO-8859-4"}, Label{"csisolatin5", "windows-1254"},
      Label{"csisolatin6", "ISO-8859-10"}, Label{"csisolatin9", "ISO-8859-15"},
      Label{"csisolatinarabic", "ISO-8859-6"}, Label{"csisolatincyrillic", "ISO-8859-5"},
      Label{"csisolatingreek", "ISO-8859-7"}, Label{"csisolatinhebrew", "ISO-8859-8"}, Label{"cskoi8r", "KOI8-R"},
      Label{"csksc56011987", "EUC-KR"}, Label{"csmacintosh", "macintosh"}, Label{"csshiftjis", "Shift_JIS"},
      Label{"csunicode", "UTF-16LE"}, Label{"cyrillic", "ISO-8859-5"}, Label{"dos-874", "windows-874"},
      Label{"ecma-114", "ISO-8859-6"}, Label{"ecma-118", "ISO-8859-7"}, Label{"elot_928", "ISO-8859-7"},
      Label{"euc-jp", "EUC-JP"}, Label{"euc-kr", "EUC-KR"}, Label{"gb18030", "gb18030"}, Label{"gb2312", "GBK"},
      Label{"gb_2312", "GBK"}, Label{"gb_2312-80", "GBK"}, Label{"gbk", "GBK"}, Label{"greek", "ISO-8859-7"},
      Label{"greek8", "ISO-8859-7"}, Label{"hebrew", "ISO-8859-8"}, Label{"hz-gb-2312", "replacement"},
      Label{"ibm819", "windows-1252"}, Label{"ibm866", "IBM866"}, Label{"iso-10646-ucs-2", "UTF-16LE"},
      Label{"iso-2022-cn", "replacement"}, Label{"iso-2022-cn-ext", "replacement"},
      Label{"iso-2022-jp", "ISO-2022-JP"}, Label{"iso-2022-kr", "replacement"},
      Label{"iso-8859-1", "windows-1252"}, Label{"iso-8859-10", "ISO-8859-10"},
      Label{"iso-8859-11", "windows-874"}, Label{"iso-8859-13", "ISO-8859-13"},
      Label{"iso-8859-14", "ISO-8859-14"}, Label{"iso-8859-15", "ISO-8859-15"},
      Label{"iso-8859-16", "ISO-8859-16"}, Label{"iso-8859-2", "ISO-8859-2"}, Label{"iso-8859-3", "ISO-8859-3"},
      Label{"iso-8859-4", "ISO-8859-4"}, Label{"iso-8859-5", "ISO-8859-5"}, Label{"iso-8859-6", "ISO-8859-6"},
      Label{"iso-8859-6-e", "ISO-8859-6"}, Label{"iso-8859-6-i", "ISO-8859-6"}, Label{"iso-8859-7", "ISO-8859-7"},
      Label{"iso-8859-8", "ISO-8859-8"}, Label{"iso-8859-8-e", "ISO-8859-8"}, Label{"iso-8859-8-i", "ISO-8859-8-I"},
      Label{"iso-8859-9", "windows-1254"}, Label{"iso-ir-100", "windows-1252"}, Label{"iso-ir-101", "ISO-8859-2"},
      Label{"iso-ir-109", "ISO-8859-3"}, Label{"iso-ir-110", "ISO-8859-4"}, Label{"iso-ir-126", "ISO-8859-7"},
      Label{"iso-ir-127", "ISO-8859-6"}, Label{"iso-ir-138", "ISO-8859-8"}, Label{"iso-ir-144", "ISO-8859-5"},
      Label{"iso-ir-148", "windows-1254"}, Label{"iso-ir-149", "EUC-KR"}, Label{"iso-ir-157", "ISO-8859-10"},
      Label{"iso-ir-58", "GBK"}, Label{"iso8859-1", "windows-1252"}, Label{"iso8859-10", "ISO-8859-10"},
      Label{"iso8859-11", "windows-874"}, Label{"iso8859-13", "ISO-8859-13"}, Label{"iso8859-14", "ISO-8859-14"},
      Label{"iso8859-15", "ISO-8859-15"}, Label{"iso8859-2", "ISO-8859-2"}, Label{"iso8859-3", "ISO-8859-3"},
      Label{"iso8859-4", "ISO-8859-4"}, Label{"iso8859-5", "ISO-8859-5"}, Label{"iso8859-6", "ISO-8859-6"},
      Label{"iso8859-7", "ISO-8859-7"}, Label{"iso8859-8", "ISO-8859-8"}, Label{"iso8859-9", "windows-1254"},
      Label{"iso88591", "windows-1252"}, Label{"iso885910", "ISO-8859-10"}, Label{"iso885911", "windows-874"},
      Label{"iso885913", "ISO-8859-13"}, Label{"iso885914", "ISO-8859-14"}, Label{"iso885915", "ISO-8859-15"},
      Label{"iso88592", "ISO-8859-2"}, Label{"iso88593", "ISO-8859-3"}, Label{"iso88594", "ISO-8859-4"},
      Label{"iso88595", "ISO-8859-5"}, Label{"iso88596", "ISO-8859-6"}, Label{"iso88597", "ISO-8859-7"},
      Label{"iso88598", "ISO-8859-8"}, Label{"iso88599", "windows-1254"}, Label{"iso_8859-1", "windows-1252"},
      Label{"iso_8859-15", "ISO-8859-15"}, Label{"iso_8859-1:1987", "windows-1252"},
      Label{"iso_8859-2", "ISO-8859-2"}, Label{"iso_8859-2:1987", "ISO-8859-2"}, Label{"iso_8859-3", "ISO-8859-3"},
      Label{"iso_8859-3:1988", "ISO-8859-3"}, Label{"iso_8859-4", "ISO-8859-4"},
      Label{"iso_8859-4:1988", "ISO-8859-4"}, Label{"iso_8859-5", "ISO-8859-5"},
      Label{"iso_8859-5:1988", "ISO-8859-5"}, Label{"iso_8859-6", "ISO-8859-6"},
      Label{"iso_8859-6:1987", "ISO-8859-6"}, Label{"iso_8859-7", "ISO-8859-7"},
      Label{"iso_8859-7:1987", "ISO-8859-7"}, Label{"iso_8859-8", "ISO-8859-8"},
      Label{"iso_8859-8:1988", "ISO-8859-8"}, Label{"iso_8859-9", "windows-1254"},
      Label{"iso_8859-9:1989", "windows-1254"}, Label{"koi", "KOI8-R"}, Label{"koi8", "KOI8-R"},
      Label{"koi8-r", "KOI8-R"}, Label{"koi8-ru", "KOI8-U"}, Label{"koi8-u", "KOI8-U"}, Label{"koi8_r", "KOI8-R"},
      Label{"korean", "EUC-KR"}, Label{"ks_c_5601-1987", "EUC-KR"}, Label{"ks_c_5601-1989", "EUC-KR"},
      Label{"ksc5601", "EUC-KR"}, Label{"ksc_5601", "EUC-KR"}, Label{"l1", "windows-1252"}, Label{"l2", "ISO-8859-2"},
      Label{"l3", "ISO-8859-3"}, Label{"l4", "ISO-8859-4"}, Label{"l5", "windows-1254"}, Label{"l6", "ISO-8859-10"},
      Label{"l9", "ISO-8859-15"}, Label{"latin1", "windows-1252"}, Label{"latin2", "ISO-8859-2"},
      Label{"latin3", "ISO-8859-3"}, Label{"latin4", "ISO-8859-4"}, Label{"latin5", "windows-1254"},
      Label{"latin6", "ISO-8859-10"}, Label{"logical", "ISO-8859-8-I"}, Label{"mac", "macintosh"},
      Label{"macintosh", "macintosh"}, Label{"ms932", "Shift_JIS"}, Label{"ms_kanji", "Shift_JIS"},
      Label{"replacement", "replacement"}, Label{"shift-jis", "Shift_JIS"}, Label{"shift_jis", "Shift_JIS"},
      Label{"sjis", "Shift_JIS"}, Label{"sun_eu_greek", "ISO-8859-7"}, Label{"tis-620", "windows-874"},
      Label{"ucs-2", "UTF-16LE"}, Label{"unicode", "UTF-16LE"}, Label{"unicode-1-1-utf-8", "UTF-8"},
      Label{"unicode11utf8", "UTF-8"}, Label{"unicode20utf8", "UTF-8"}, Label{"unicodefeff", "UTF-16LE"},
      Label{"unicodefffe", "UTF-16BE"}, Label{"us-ascii", "windows-1252"}, Label{"utf-16", "UTF-16LE"},
      Label{"utf-16be", "UTF-16BE"}, Label{"utf-16le", "UTF-16LE"}, Label{"utf-8", "UTF-8"}, Label{"utf8", "UTF-8"},
      Label{"visual", "ISO-8859-8"}, Label{"windows-1250", "windows-1250"}, Label{"windows-1251", "windows-1251"},
      Label{"windows-1252", "windows-1252"}, Label{"windows-1253", "windows-1253"},
      Label{"windows-1254", "windows-1254"}, Label{"windows-1255", "windows-1255"},
      Label{"windows-1256", "windows-1256"}, Label{"windows-1257", "windows-1257"},
      Label{"windows-1258", "windows-1258"}, Label{"windows-31j", "Shift_JIS"}, Label{"windows-874", "windows-874"},
      Label{"windows-949", "EUC-KR"}, Label{"x-cp1250", "windows-1250"}, Label{"x-cp1251", "windows-1251"},
      Label{"x-cp1252", "windows-1252"}, Label{"x-cp1253", "windows-1253"}, Label{"x-cp1254", "windows-1254"},
      Label{"x-cp1255", "windows-1255"}, Label{"x-cp1256", "windows-1256"}, Label{"x-cp1257", "windows-1257"},
      Label{"x-cp1258", "windows-1258"}, Label{"x-euc-jp", "EUC-JP"}, Label{"x-gbk", "GBK"},
      Label{"x-mac-cyrillic", "x-mac-cyrillic"}, Label{"x-mac-roman", "macintosh"},
      Label{"x-mac-ukrainian", "x-mac-cyrillic"}, Label{"x-sjis", "Shift_JIS"},
      Label{"x-unicode20utf8", "UTF-8"}, Label{"x-user-defined", "x-user-defined"}, Label{"x-x-big5", "Big5"},
  };
  std::ranges::sort(labels, {}, &Label::label);
  return labels;
}();

// The ICU converter of an encoding: its own name, but for the encodings ICU knows by another.
const char* converter_name(std::string_view encoding) {
  if (encoding == "Big5") return "Big5-HKSCS";
  if (encoding == "EUC-KR") return "windows-949";
  if (encoding == "ISO-8859-8-I") return "ISO-8859-8";
  // The Encoding Standard decodes GBK as gb18030.
  if (encoding == "GBK") return "gb18030";
  if (encoding == "Shift_JIS") return "windows-31j";
  return nullptr;
}

// Every malformed or unmapped sequence becomes one U+FFFD.
void replace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
             UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone: nothing to write
  static constexpr UChar kReplacement = 0xFFFD;
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, status);
}

void append_utf16(std::string& out, const std::vector<UChar>& units, int32_t length) {
  int32_t needed = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(nullptr, 0, &needed, units.data(), length, 0xFFFD, nullptr, &status);
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(needed));
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data() + at, needed, nullptr, units.data(), length, 0xFFFD, nullptr, &status);
}

std::string with_icu(std::string_view bytes, std::string_view encoding) {
  const char* special = converter_name(encoding);
  const std::string name = special != nullptr ? std::string(special) : std::string(encoding);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(name.c_str(), &status), ucnv_close);
  if (U_FAILURE(status) || converter == nullptr) return orvex_json::lossy_utf8(bytes);
  ucnv_setToUCallBack(converter.get(), replace, nullptr, nullptr, nullptr, &status);
  std::vector<UChar> units(bytes.size() * 2 + 16);
  const char* source = bytes.data();
  UChar* target = units.data();
  status = U_ZERO_ERROR;
  ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, bytes.data() + bytes.size(), nullptr,
                 true, &status);
  std::string out;
  out.reserve(bytes.size());
  append_utf16(out, units, static_cast<int32_t>(target - units.data()));
  return out;
}

void append_code_point(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A single-byte encoding that is Latin-1 but for the `table.size()` bytes from `first`.
template <std::size_t N>
std::string latin1_but(std::string_view bytes, unsigned first, const std::array<unsigned, N>& table) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    append_code_point(out, b >= first && b < first + N ? table[b - first] : b);
  }
  return out;
}

// windows-1252 as the standard's index has it: five bytes of 0x80 to 0x9F stay the C1 controls,
// which ICU's table leaves unmapped.
constexpr std::array<unsigned, 32> kWindows1252{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ISO-8859-16 from 0xA0, which the system's ICU data lacks.
constexpr std::array<unsigned, 96> kIso885916{
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

// x-user-defined: ASCII, and each byte from 0x80 as U+F780 onwards.
std::string user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    append_code_point(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
  }
  return out;
}

bool is_prescan_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The prescan of the HTML standard over `bytes`: attributes of tags read as a tokenizer reads
// them, names and values lower-cased. With `raw_text`, the contents of scripts, styles and the
// other elements a parser reads as text are passed over: the prescan of a browser's first bytes
// looks into them, its parser (which obeys a later declaration) does not.
class Prescan {
 public:
  Prescan(std::string_view bytes, bool raw_text) : bytes_(bytes), raw_text_(raw_text) {}

  std::optional<std::string_view> run() {
    while (at_ < bytes_.size()) {
      if (starts("<!--")) {
        // "<!-->" closes at once: the dashes of its end may be those of its start.
        const std::size_t close = bytes_.find("-->", at_ + 2);
        if (close == std::string_view::npos) return std::nullopt;
        at_ = close + 3;
        continue;
      }
      if (starts_tag("<meta")) {
        at_ += 6;
        if (std::optional<std::string_view> found = meta()) return found;
        continue;
      }
      if (bytes_[at_] == '<' && at_ + 1 < bytes_.size() &&
          (is_ascii_letter(bytes_[at_ + 1]) ||
           (bytes_[at_ + 1] == '/' && at_ + 2 < bytes_.size() && is_ascii_letter(bytes_[at_ + 2])))) {
        tag();
        continue;
      }
      if (starts("<!") || starts("</") || starts("<?")) {
        const std::size_t close = bytes_.find('>', at_ + 2);
        if (close == std::string_view::npos) return std::nullopt;
        at_ = close + 1;
        continue;
      }
      ++at_;
    }
    return std::nullopt;
  }

 private:
  struct Attribute {
    std::string name;
    std::string value;
  };

  bool starts(std::string_view text) const { return bytes_.substr(at_, text.size()) == text; }

  // `name` (with its "<") ASCII case-insensitively at the position, then white space or "/".
  bool starts_tag(std::string_view name) const {
    if (at_ + name.size() >= bytes_.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (ascii_lower(bytes_[at_ + i]) != name[i]) return false;
    }
    const char after = bytes_[at_ + name.size()];
    return is_prescan_space(after) || after == '/';
  }

  // A tag other than a meta: its name, then its attributes, so that no "<" in a value begins a
  // tag. A tag whose contents a parser reads as text is passed over to its end tag when asked.
  void tag() {
    const bool end_tag = bytes_[at_ + 1] == '/';
    const std::size_t name_at = at_ + (end_tag ? 2 : 1);
    while (at_ < bytes_.size() && !is_prescan_space(bytes_[at_]) && bytes_[at_] != '>') ++at_;
    const std::string name = ascii_lower(bytes_.substr(name_at, at_ - name_at));
    while (attribute()) {
    }
    if (!raw_text_ || end_tag) return;
    static constexpr std::string_view kRawText[] = {"script", "style", "textarea", "title", "xmp", "iframe",
                                                    "noembed", "noframes", "plaintext"};
    if (std::ranges::find(kRawText, name) == std::end(kRawText)) return;
    const std::string close = "</" + name;
    for (; at_ < bytes_.size(); ++at_) {
      at_ = bytes_.find("</", at_);
      if (at_ == std::string_view::npos) break;
      if (starts_tag(close) || ascii_iequal(bytes_.substr(at_), close)) return;
      if (at_ + close.size() < bytes_.size() && bytes_[at_ + close.size()] == '>' &&
          ascii_iequal(bytes_.substr(at_, close.size()), close)) {
        return;
      }
    }
    at_ = bytes_.size();
  }

  // A meta's attributes, and the encoding they declare.
  std::optional<std::string_view> meta() {
    std::vector<std::string> seen;
    bool got_pragma = false;
    std::optional<bool> need_pragma;
    bool charset_set = false;  // a charset attribute, or a content's charset, was read
    std::optional<std::string_view> charset;
    while (std::optional<Attribute> a = attribute()) {
      if (std::ranges::find(seen, a->name) != seen.end()) continue;
      seen.push_back(a->name);
      if (a->name == "http-equiv") {
        got_pragma = got_pragma || a->value == "content-type";
      } else if (a->name == "content") {
        if (std::optional<std::string_view> label = content_charset(a->value); label && !charset_set) {
          charset = encoding_for_label(*label);
          charset_set = true;
          need_pragma = true;
        }
      } else if (a->name == "charset") {
        charset = encoding_for_label(a->value);
        charset_set = true;
        need_pragma = false;
      }
    }
    if (!need_pragma || (*need_pragma && !got_pragma) || !charset) return std::nullopt;
    if (*charset == "UTF-16BE" || *charset == "UTF-16LE") return "UTF-8";
    if (*charset == "x-user-defined") return "windows-1252";
    return charset;
  }

  // The charset a meta's content names ("text/html; charset=koi8-r"), as the standard extracts it.
  static std::optional<std::string_view> content_charset(std::string_view s) {
    std::size_t at = 0;
    for (;;) {
      const std::size_t found = s.find("charset", at);
      if (found == std::string_view::npos) return std::nullopt;
      at = found + 7;
      while (at < s.size() && is_prescan_space(s[at])) ++at;
      if (at < s.size() && s[at] == '=') break;
    }
    ++at;
    while (at < s.size() && is_prescan_space(s[at])) ++at;
    if (at == s.size()) return std::nullopt;
    if (s[at] == '"' || s[at] == '\'') {
      const std::size_t close = s.find(s[at], at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return s.substr(at + 1, close - at - 1);
    }
    std::size_t end = at;
    while (end < s.size() && !is_prescan_space(s[end]) && s[end] != ';') ++end;
    return s.substr(at, end - at);
  }

  // The next attribute of the tag, or none at its end.
  std::optional<Attribute> attribute() {
    while (at_ < bytes_.size() && (is_prescan_space(bytes_[at_]) || bytes_[at_] == '/')) ++at_;
    if (at_ >= bytes_.size() || bytes_[at_] == '>') return std::nullopt;
    Attribute a;
    for (;; ++at_) {
      if (at_ >= bytes_.size()) return std::nullopt;
      const char c = bytes_[at_];
      if (c == '=' && !a.name.empty()) {
        ++at_;
        return value(std::move(a));
      }
      if (is_prescan_space(c)) break;
      if (c == '/' || c == '>') return a;
      a.name += ascii_lower(c);
    }
    while (at_ < bytes_.size() && is_prescan_space(bytes_[at_])) ++at_;
    if (at_ >= bytes_.size() || bytes_[at_] != '=') return a;
    ++at_;
    return value(std::move(a));
  }

  std::optional<Attribute> value(Attribute a) {
    while (at_ < bytes_.size() && is_prescan_space(bytes_[at_])) ++at_;
    if (at_ >= bytes_.size()) return std::nullopt;
    const char quote = bytes_[at_];
    if (quote == '"' || quote == '\'') {
      const std::size_t close = bytes_.find(quote, at_ + 1);
      if (close == std::string_view::npos) return std::nullopt;
      a.value = ascii_lower(bytes_.substr(at_ + 1, close - at_ - 1));
      at_ = close + 1;
      return a;
    }
    if (quote == '>') return a;
    while (at_ < bytes_.size() && !is_prescan_space(bytes_[at_]) && bytes_[at_] != '>') a.value += ascii_lower(bytes_[at_++]);
    if (at_ >= bytes_.size()) return std::nullopt;
    return a;
  }

  std::string_view bytes_;
  bool raw_text_;
  std::size_t at_ = 0;
};

// Whether the bytes are UTF-8 but for a few stray bytes: ASCII and UTF-8 alone, or more sequences
// of UTF-8 beyond ASCII than bytes that are none. Text in a legacy encoding forms such sequences
// only by chance.
bool mostly_utf8(std::string_view bytes) {
  std::size_t good = 0;
  std::size_t bad = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t valid = orvex_json::utf8_valid_up_to(bytes.substr(at, 4));
    if (valid > 0) {
      ++good;
      at += valid;
      // The sequence ended there: step over what stays of the four bytes looked at.
      continue;
    }
    ++bad;
    ++at;
  }
  return bad == 0 || good > bad;
}

bool is_dropped_control(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || (c >= 0x7F && c <= 0x9F);
}

std::string without_controls(std::string text) {
  const auto has_control = [&] {
    for (std::size_t at = 0; at < text.size();) {
      const auto [c, length] = orvex_json::decode_utf8_at(text, at);
      if (is_dropped_control(c)) return true;
      at += length;
    }
    return false;
  };
  if (!has_control()) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = orvex_json::decode_utf8_at(text, at);
    if (!is_dropped_control(c)) out.append(text, at, length);
    at += length;
  }
  return out;
}

}  // namespace

std::optional<std::string_view> prescan_encoding(std::string_view bytes, std::size_t window) {
  return Prescan(bytes.substr(0, window), false).run();
}

std::string_view detect_encoding(std::string_view bytes) {
  if (mostly_utf8(bytes)) return "UTF-8";
  // The detector reads a bounded share of a long page: text enough to tell its encoding.
  constexpr std::size_t kDetected = 1 << 20;
  bytes = bytes.substr(0, kDetected);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, void (*)(UCharsetDetector*)> detector(ucsdet_open(&status), ucsdet_close);
  if (U_FAILURE(status)) return "windows-1252";
  ucsdet_enableInputFilter(detector.get(), true);
  ucsdet_setText(detector.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
  if (U_FAILURE(status)) return "windows-1252";
  for (int32_t i = 0; i < count; ++i) {
    UErrorCode name_status = U_ZERO_ERROR;
    const char* name = ucsdet_getName(matches[i], &name_status);
    if (U_FAILURE(name_status) || name == nullptr) continue;
    const std::optional<std::string_view> encoding = encoding_for_label(name);
    // Not UTF-8, which the bytes are not; a page never goes undeclared in UTF-16 or a stateful
    // encoding that browsers decode as replacement.
    if (!encoding || *encoding == "UTF-8" || *encoding == "UTF-16LE" || *encoding == "UTF-16BE" ||
        *encoding == "replacement") {
      continue;
    }
    return *encoding;
  }
  return "windows-1252";
}

std::string decode_page(std::string_view bytes, std::string_view transport_label) {
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) {
    return without_controls(decode_labelled(bytes, ""));
  }
  std::optional<std::string_view> encoding = encoding_for_label(transport_label);
  if (!encoding) encoding = prescan_encoding(bytes);
  if (!encoding) encoding = Prescan(bytes, true).run();
  if (!encoding) encoding = detect_encoding(bytes);
  return without_controls(decode_labelled(bytes, *encoding));
}

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  constexpr std::string_view kSpace = "\t\n\f\r ";
  const std::size_t first = label.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  const std::string lower = ascii_lower(label.substr(first, label.find_last_not_of(kSpace) - first + 1));
  const auto found = std::ranges::lower_bound(kLabels, std::string_view(lower), {}, &Label::label);
  if (found == kLabels.end() || found->label != lower) return std::nullopt;
  return found->encoding;
}

std::string decode_labelled(std::string_view bytes, std::string_view label) {
  // A byte-order mark decides over the label.
  if (bytes.starts_with("\xEF\xBB\xBF")) return orvex_json::lossy_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return with_icu(bytes.substr(2), "UTF-16BE");
  if (bytes.starts_with("\xFF\xFE")) return with_icu(bytes.substr(2), "UTF-16LE");
  const std::string_view encoding = encoding_for_label(label).value_or("UTF-8");
  if (encoding == "UTF-8") return orvex_json::lossy_utf8(bytes);
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (encoding == "x-user-defined") return user_defined(bytes);
  if (encoding == "windows-1252") return latin1_but(bytes, 0x80, kWindows1252);
  if (encoding == "ISO-8859-16") return latin1_but(bytes, 0xA0, kIso885916);
  return with_icu(bytes, encoding);
}

}  // namespace orvex_text
