#include "libs/platform/text/charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace orvex_text {
namespace {

using namespace std::string_literals;

TEST(Charset, LabelsNameTheStandardsEncodings) {
  struct Case {
    std::string label;
    std::optional<std::string_view> encoding;
  };
  const std::vector<Case> cases{
      {"utf-8", "UTF-8"},          {" UTF8\t", "UTF-8"},          {"latin1", "windows-1252"},
      {"ISO-8859-1", "windows-1252"}, {"us-ascii", "windows-1252"}, {"iso-8859-9", "windows-1254"},
      {"sjis", "Shift_JIS"},       {"gb2312", "GBK"},             {"utf-16", "UTF-16LE"},
      {"iso-2022-kr", "replacement"}, {"x-user-defined", "x-user-defined"}, {"koi8-ru", "KOI8-U"},
      {"utf-7", std::nullopt},     {"", std::nullopt},            {"latin-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
}

TEST(Charset, BytesDecodeAsTheirLabelSays) {
  struct Case {
    std::string bytes;
    std::string label;
    std::string text;
  };
  const std::vector<Case> cases{
      {"caf\xe9 \x80 \x81"s, "latin1", "caf\xc3\xa9 \xe2\x82\xac \xc2\x81"},
      {"caf\xc3\xa9"s, "", "caf\xc3\xa9"},
      {"caf\xff"s, "utf-8", "caf\xef\xbf\xbd"},
      {"caf\xc3\xa9"s, "no-such-label", "caf\xc3\xa9"},
      {"\xef\xbb\xbfhi"s, "latin1", "hi"},
      {"\xff\xfeh\0i\0"s, "latin1", "hi"},
      {"\xfe\xff\0h\0i"s, "", "hi"},
      {"h\0i\0"s, "utf-16le", "hi"},
      {"h\0i"s, "utf-16le", "h\xef\xbf\xbd"},
      {"\xc1\xe9"s, "koi8-r", "\xd0\xb0\xd0\x98"},
      {"\x82\xa0"s, "shift_jis", "\xe3\x81\x82"},
      {"\xb0\xa1"s, "euc-kr", "\xea\xb0\x80"},
      {"\xc4\xe3\xba\xc3"s, "gb2312", "\xe4\xbd\xa0\xe5\xa5\xbd"},
      {"\xa4\x40"s, "big5", "\xe4\xb8\x80"},
      {"\xc0\xa4"s, "iso-8859-16", "\xc3\x80\xe2\x82\xac"},
      {"\xa1"s, "iso-8859-7", "\xe2\x80\x98"},
      {"anything"s, "iso-2022-kr", "\xef\xbf\xbd"},
      {""s, "iso-2022-kr", ""},
      {"a\x80\xff"s, "x-user-defined", "a\xef\x9e\x80\xef\x9f\xbf"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_labelled(c.bytes, c.label), c.text) << c.label << ": " << c.bytes;
}

// The UTF-8 text in another encoding, by the C library's converter (a second implementation).
std::string encoded(std::string_view text, const char* encoding) {
  iconv_t cd = iconv_open(encoding, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
  std::string in(text);
  std::string out(text.size() * 4 + 16, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t from_left = in.size();
  std::size_t to_left = out.size();
  EXPECT_NE(iconv(cd, &from, &from_left, &to, &to_left), static_cast<std::size_t>(-1)) << encoding;
  iconv_close(cd);
  out.resize(out.size() - to_left);
  return out;
}

// A page's paragraphs as sites write them, in four languages.
constexpr std::string_view kGerman =
    "Die B\u00fcrger der Stadt m\u00fcssen sich \u00fcber die neuen Geb\u00fchren f\u00fcr die M\u00fcllabfuhr "
    "\u00e4rgern. Der Gemeinderat hat am Dienstag beschlossen, dass die Stra\u00dfenreinigung k\u00fcnftig "
    "h\u00e4ufiger stattfinden soll. Viele Anwohner \u00e4u\u00dferten ihre Unzufriedenheit \u00fcber die "
    "H\u00f6he der Kosten.";
constexpr std::string_view kPolish =
    "Prezydent miasta og\u0142osi\u0142 w \u015brod\u0119, \u017ce remont g\u0142\u00f3wnej ulicy zako\u0144czy "
    "si\u0119 jesieni\u0105. Mieszka\u0144cy skar\u017c\u0105 si\u0119 na ha\u0142as i utrudnienia w ruchu, "
    "kt\u00f3re trwaj\u0105 ju\u017c od kilku miesi\u0119cy. W\u0142adze zapewniaj\u0105, \u017ce wszystkie "
    "prace zostan\u0105 wykonane zgodnie z harmonogramem, a \u015bcie\u017cki rowerowe b\u0119d\u0105 gotowe.";
constexpr std::string_view kChinese =
    "\u5317\u4eac\u5e02\u653f\u5e9c\u5468\u4e09\u5ba3\u5e03\uff0c\u5c06\u5728\u660e\u5e74\u5168\u9762\u63a8"
    "\u8fdb\u57ce\u5e02\u7eff\u5316\u5de5\u7a0b\u3002\u636e\u4ecb\u7ecd\uff0c\u8fd9\u9879\u5de5\u7a0b\u5c06"
    "\u8986\u76d6\u5168\u5e02\u6240\u6709\u533a\u53bf\uff0c\u9884\u8ba1\u65b0\u589e\u516c\u56ed\u7eff\u5730"
    "\u9762\u79ef\u8d85\u8fc7\u4e00\u5343\u4e07\u5e73\u65b9\u7c73\u3002\u5e02\u6c11\u666e\u904d\u5bf9\u6b64"
    "\u8868\u793a\u6b22\u8fce\uff0c\u8ba4\u4e3a\u8fd9\u5c06\u663e\u8457\u6539\u5584\u5c45\u4f4f\u73af\u5883\u3002";

std::string page(std::string_view head, std::string_view text) {
  return "<!DOCTYPE html><html><head>" + std::string(head) + "<title>Nachrichten</title></head><body><p>" +
         std::string(text) + "</p><p>" + std::string(text) + "</p></body></html>";
}

TEST(Charset, PrescanFindsTheDeclarationAsBrowsersDo) {
  const struct {
    std::string body;
    std::optional<std::string_view> encoding;
  } cases[] = {
      {"<meta charset=koi8-r>", "KOI8-R"},
      {"<meta charset = ' Shift_JIS ' >", "Shift_JIS"},
      {"<meta http-equiv=content-type content=\"text/html;charset=gbk\">", "GBK"},
      {"<meta content=\"text/html; charset=big5\" http-equiv=\"Content-Type\">", "Big5"},
      {"<meta name=viewport content=\"width=device-width\"><meta charset=utf-8>", "UTF-8"},
      // Beside another http-equiv meta, closed as XHTML closes it.
      {"<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\" />\n"
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" />",
       "windows-1252"},
      {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET=ISO-8859-2\"/>", "ISO-8859-2"},
      {"<meta content='text/html; charset=\"windows-1250\"' http-equiv='content-type'>", "windows-1250"},
      // A content's charset counts only with the pragma; a charset attribute without one.
      {"<meta content=\"text/html; charset=koi8-r\">", std::nullopt},
      {"<meta http-equiv=refresh content=\"5; charset=koi8-r\">", std::nullopt},
      {"<meta charset=utf-16le>", "UTF-8"},
      {"<meta charset=x-user-defined>", "windows-1252"},
      {"<meta charset=no-such-thing><meta charset=koi8-r>", "KOI8-R"},
      // What is no meta: a longer name, a comment, another tag's value.
      {"<metadata charset=x>", std::nullopt},
      {"<!-- <meta charset=koi8-r> -->", std::nullopt},
      {"<div title=\"<meta charset=koi8-r>\">", std::nullopt},
      {"<!--><meta charset=koi8-r>", "KOI8-R"},
      {std::string(1024, ' ') + "<meta charset=koi8-r>", std::nullopt},
      {"<meta charset=", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(prescan_encoding(c.body), c.encoding) << c.body;
}

TEST(Charset, APageIsDecodedInItsOwnEncoding) {
  const std::string german = encoded(kGerman, "ISO-8859-1");
  const std::string polish = encoded(kPolish, "CP1250");
  const std::string chinese = encoded(kChinese, "GBK");
  const std::string scripts = "<script>" + std::string(2000, ' ') + "var x = \"<meta charset=koi8-r>\";</script>";
  const struct {
    std::string name;
    std::string bytes;
    std::string label;
    std::string text;
  } cases[] = {
      {"declared in the header", page("", german), "iso-8859-1", page("", kGerman)},
      {"two http-equiv metas",
       page("<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\" />"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" />",
            german),
       "", page("<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\" />"
                "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" />",
                kGerman)},
      // A declaration after a long head's styles: the parser obeys it.
      {"declared late", page("<style>" + std::string(3000, ' ') + "</style><meta charset=windows-1250>", polish), "",
       page("<style>" + std::string(3000, ' ') + "</style><meta charset=windows-1250>", kPolish)},
      // Past the prescan's bytes, a declaration a script writes is none; the bytes say what they are.
      {"declared only in a script", page(scripts, german), "", page(scripts, kGerman)},
      {"Latin-1 German, undeclared", page("", german), "", page("", kGerman)},
      {"GBK Chinese, undeclared", page("", chinese), "", page("", kChinese)},
      {"windows-1250 Polish, undeclared", page("", polish), "", page("", kPolish)},
      {"UTF-8, undeclared", page("", kPolish), "", page("", kPolish)},
      // A stray byte in a UTF-8 page is one replacement, not a page of Latin-1.
      {"UTF-8 with a stray byte", page("", std::string(kGerman) + "\xe9"), "",
       page("", std::string(kGerman) + "\ufffd")},
      {"a label the standard does not know", page("", chinese), "x-unknown", page("", kChinese)},
      {"UTF-8 byte-order mark", "\xef\xbb\xbf" + page("<meta charset=gbk>", kGerman), "iso-8859-1",
       page("<meta charset=gbk>", kGerman)},
      {"UTF-16 byte-order mark", encoded("\ufeff" + page("", kChinese), "UTF-16LE"), "gbk", page("", kChinese)},
      // Control characters are dropped; tabs and line breaks stay.
      {"control characters", "<p>a\x01" "b\x7f\tc\r\n\x0c" "d\xc2\x85</p>", "utf-8", "<p>ab\tc\r\n\x0c" "d</p>"},
      {"C1 bytes of windows-1252", "<p>\x81\x8d\x80</p>", "windows-1252", "<p>\u20ac</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_page(c.bytes, c.label), c.text) << c.name;
}

}  // namespace
}  // namespace orvex_text
