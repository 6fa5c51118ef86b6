#include "libs/leafsmith/leafsmith_brand/font.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace leafsmith_brand::font {
namespace {

namespace fs = std::filesystem;

const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";
const fs::path kC059Italic = "/usr/share/fonts/opentype/urw-base35/C059-Italic.otf";

std::string outcome(std::string_view bytes) {
  auto info = inspect_font(bytes);
  return info ? orvex_json::to_string(to_json(*info)) : info.error().display();
}

// What fontTools reads of a font: the family (name 16, else name 1, Unicode entries), OS/2's
// weight class and fsSelection, post's italic angle, as one line.
const char* kOracle = R"(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
def family():
    for wanted in (16, 1):
        for n in f['name'].names:
            if n.nameID == wanted and n.isUnicode():
                try:
                    return n.toUnicode()
                except Exception:
                    pass
    return None
os2 = f['OS/2'] if 'OS/2' in f else None
weight = os2.usWeightClass if os2 else 400
selection = os2.fsSelection if os2 else 0
angle = f['post'].italicAngle if 'post' in f else 0
italic = bool(selection & 1) or bool(selection & 0x200) or angle != 0
print(family(), weight, 'italic' if italic else 'normal', sep='|')
)";

TEST(FontInspection, DebianFontsAgreeWithFontTools) {
  struct Case {
    fs::path file;
    std::string format;
    std::string expected;  // family|weight|style as fontTools reads it
  };
  const std::vector<Case> cases{
      {kDejaVu / "DejaVuSans.ttf", "ttf", "DejaVu Sans|400|normal"},
      {kDejaVu / "DejaVuSans-ExtraLight.ttf", "ttf", "DejaVu Sans|200|normal"},
      {kDejaVu / "DejaVuSans-Bold.ttf", "ttf", "DejaVu Sans|700|normal"},
      {kDejaVu / "DejaVuSans-Oblique.ttf", "ttf", "DejaVu Sans|400|italic"},
      {kC059Italic, "otf", "C059|400|italic"},
  };
  for (const Case& c : cases) {
    const std::string bytes = orvex_testing::read_file(c.file);
    const auto oracle = orvex_testing::run_capture(std::string(orvex_testing::kSystemPython) + " -c " +
                                                   orvex_testing::shell_quoted(kOracle) + " " +
                                                   orvex_testing::shell_quoted(c.file.string()));
    ASSERT_TRUE(oracle) << c.file;
    const auto info = inspect_font(bytes);
    ASSERT_TRUE(info.has_value()) << c.file << ": " << info.error().display();
    EXPECT_EQ(info->format, c.format == "otf" ? FontFormat::Otf : FontFormat::Ttf);
    EXPECT_EQ(info->size, bytes.size());
    const std::string read = info->family.value_or("None") + "|" + std::to_string(info->weight.value()) + "|" +
                             std::string(style_name(info->style.value()));
    EXPECT_EQ(read + "\n", *oracle) << c.file;
    EXPECT_EQ(read, c.expected) << c.file;
  }
  EXPECT_EQ(outcome(orvex_testing::read_file(kDejaVu / "DejaVuSans.ttf")),
            R"({"format":"ttf","size":759720,"family":"DejaVu Sans","weight":400,"style":"normal"})");
}

// Fonts fontTools builds: a small TrueType face in its variants, and WOFF and WOFF2 wrappings.
const char* kMaker = R"(
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables.DefaultTable import DefaultTable
out = sys.argv[1]
def build(names, os2=True, mac=False, windows=True):
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(['.notdef', 'A'])
    fb.setupCharacterMap({65: 'A'})
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0)); pen.lineTo((500, 0)); pen.lineTo((250, 700)); pen.closePath()
    fb.setupGlyf({'.notdef': TTGlyphPen(None).glyph(), 'A': pen.glyph()})
    fb.setupHorizontalMetrics({'.notdef': (500, 0), 'A': (500, 0)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable(names, windows=windows, mac=mac)
    if os2:
        fb.setupOS2(usWeightClass=300)
    fb.setupPost()
    return fb.font
build({'familyName': 'Fixture', 'styleName': 'Regular'}).save(out + '/plain.ttf')
build({'familyName': 'Fixture', 'styleName': 'Regular'}, os2=False).save(out + '/no-os2.ttf')
short = build({'familyName': 'Fixture', 'styleName': 'Regular'})
table = DefaultTable('OS/2')
table.data = b'\x00\x04\x01\x90'
short['OS/2'] = table
short.save(out + '/short-os2.ttf')
build({'familyName': 'Legacy', 'styleName': 'Regular', 'typographicFamily': 'Typographic'}).save(out + '/typographic.ttf')
build({'familyName': 'Mac', 'styleName': 'Regular'}, mac=True, windows=False).save(out + '/mac-names.ttf')
for flavor in ('woff', 'woff2'):
    f = TTFont(out + '/plain.ttf')
    f.flavor = flavor
    f.save(out + '/plain.' + flavor)
)";

class FontFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new orvex_testing::TempDir("font-fixtures");
    made_ = orvex_testing::run_capture(std::string(orvex_testing::kSystemPython) + " -c " +
                                       orvex_testing::shell_quoted(kMaker) + " " +
                                       orvex_testing::shell_quoted(dir_->path().string()))
                .has_value();
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override { ASSERT_TRUE(made_) << "fontTools could not make the fixtures"; }
  static std::string fixture(std::string_view name) { return orvex_testing::read_file(dir_->path() / name); }

  static inline orvex_testing::TempDir* dir_ = nullptr;
  static inline bool made_ = false;
};

std::string with_u32(std::string bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
  return bytes;
}

TEST_F(FontFixtures, FactsOfMadeFonts) {
  struct Case {
    std::string file;
    std::string expected;
  };
  const std::string plain = fixture("plain.ttf");
  const std::vector<Case> cases{
      {"plain.ttf", R"({"format":"ttf","size":)" + std::to_string(plain.size()) +
                        R"(,"family":"Fixture","weight":300,"style":"normal"})"},
      {"no-os2.ttf", R"("weight":400,"style":"normal"})"},
      {"short-os2.ttf", R"("family":"Fixture","weight":0,"style":"normal"})"},
      {"typographic.ttf", R"("family":"Typographic","weight":300,"style":"normal"})"},
      {"mac-names.ttf", R"("family":null,"weight":300,"style":"normal"})"},
      {"plain.woff", R"({"format":"woff","size":)" + std::to_string(fixture("plain.woff").size()) +
                         R"(,"family":null,"weight":null,"style":null})"},
      {"plain.woff2", R"({"format":"woff2","size":)" + std::to_string(fixture("plain.woff2").size()) +
                          R"(,"family":null,"weight":null,"style":null})"},
  };
  for (const Case& c : cases) {
    const std::string got = outcome(fixture(c.file));
    EXPECT_TRUE(got.ends_with(c.expected)) << c.file << ": " << got;
  }
}

TEST_F(FontFixtures, ByteEditsAreRefused) {
  const std::string woff = fixture("plain.woff");
  const std::string woff2 = fixture("plain.woff2");
  const std::string plain = fixture("plain.ttf");
  std::string no_tables = woff;
  no_tables[12] = no_tables[13] = 0;
  std::string collection = woff;
  collection.replace(4, 4, "ttcf");
  std::string padded = plain;
  padded.resize(kMaxFontBytes, '\0');
  const std::string len = std::to_string(woff.size());
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"length field", with_u32(woff, 8, 99), "font rejected: header says 99 bytes but the file has " + len},
      {"woff2 length field", with_u32(woff2, 8, 0), "font rejected: header says 0 bytes but the file has " +
                                                        std::to_string(woff2.size())},
      {"table count of 0", no_tables, "font rejected: font has no tables"},
      {"flavour ttcf", collection, "font rejected: wrapped font is neither TrueType nor OpenType"},
      {"only the signature", "wOF2", "font rejected: file is shorter than its header"},
      {"48-byte woff2 without tables", with_u32("wOF2" + std::string("\0\1\0\0", 4) + std::string(40, '\0'), 8, 48),
       "font rejected: font has no tables"},
      {"3 bytes", "OTT", "font rejected: not a woff2, woff, ttf or otf file"},
      {"unknown signature", "GIF89a", "font rejected: not a woff2, woff, ttf or otf file"},
      {"2,097,152 bytes", padded, R"({"format":"ttf","size":2097152,"family":"Fixture","weight":300,"style":"normal"})"},
      {"2,097,153 bytes", padded + "x", "font rejected: file is 2097153 bytes; the limit is 2097152"},
      {"truncated TrueType", plain.substr(0, 40), "font rejected: malformed font: "},
      {"TrueType signature alone", std::string("\0\1\0\0", 4), "font rejected: malformed font: "},
  };
  for (const Case& c : cases) {
    const std::string got = outcome(c.bytes);
    EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
  }
  // FreeType's own words follow the prefix.
  EXPECT_GT(outcome(plain.substr(0, 40)).size(), std::string_view("font rejected: malformed font: ").size());
}

}  // namespace
}  // namespace leafsmith_brand::font
