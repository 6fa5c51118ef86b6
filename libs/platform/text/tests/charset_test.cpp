#include "libs/platform/text/charset.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvex_text
