#include "libs/leafsmith/leafsmith_brand/svg.h"

#include <gtest/gtest.h>
#include <libxml/xmlreader.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace leafsmith_brand::svg {
namespace {

using K = RemovalKind;
constexpr std::string_view kOpen = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)";

// The document around a body, with the view box 0 0 10 10.
std::string doc(std::string_view body) { return std::string(kOpen) + std::string(body) + "</svg>"; }

// What a call gives, as one comparable text: the error's display text, or the output, the view
// box and the removals.
std::string outcome(std::string_view bytes) {
  auto result = sanitize_svg_bytes(bytes);
  if (!result) return result.error().display();
  std::string text = result->svg + " | " + result->view_box + " |";
  for (const Removal& r : result->removed) {
    text += " " + std::to_string(static_cast<int>(r.kind)) + ":" + r.name + "*" + std::to_string(r.count);
  }
  return text;
}

std::string nested(std::size_t groups, std::string_view inner) {
  std::string body;
  for (std::size_t i = 0; i < groups; ++i) body += "<g>";
  body += inner;
  for (std::size_t i = 0; i < groups; ++i) body += "</g>";
  return doc(body);
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A kept document of exactly `size` bytes, padded with a comment.
std::string sized(std::size_t size) {
  const std::string head = std::string(kOpen) + "<rect/><!--";
  const std::string tail = "--></svg>";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

const std::string kRectOut = std::string(kOpen) + "<rect/></svg> | 0 0 10 10 |";

TEST(SvgSanitiser, EdgeCases) {
  struct Case {
    std::string name;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"byte-order mark", "\xEF\xBB\xBF" + doc("<rect/>"), kRectOut},
      {"limit after the mark", "\xEF\xBB\xBF" + sized(kMaxSvgBytes), kRectOut},
      {"one byte over after the mark", "\xEF\xBB\xBF" + sized(kMaxSvgBytes + 1), "svg rejected: larger than 524288 bytes"},
      {"empty", "", "svg rejected: no <svg> element"},
      {"only comments", "<!-- a -->\n<!-- b -->", "svg rejected: no <svg> element"},
      {"only text", "hello", "svg rejected: no <svg> element"},
      {"html root", "<html><svg/></html>", "svg rejected: root element is <html>, not <svg>"},
      {"written out in full", doc(R"(<rect width="5" height="5"/>)"),
       std::string(kOpen) + R"(<rect width="5" height="5"/></svg> | 0 0 10 10 |)"},
      {"size into the view box", R"(<svg width="100px" height="50"><path d="M0 0"/></svg>)",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50"><path d="M0 0"/></svg> | 0 0 100 50 | 6:height*1 6:width*1)"},
      {"fractional size", R"(<svg width=" 12.5 " height="1e2"><rect/></svg>)",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 12.5 100"><rect/></svg> | 0 0 12.5 100 | 6:height*1 6:width*1)"},
      {"zero view-box width", R"(<svg viewBox="0 0 0 10"><rect/></svg>)",
       "svg rejected: no viewBox, and no numeric width and height to derive one"},
      {"own view box beside a size", R"(<svg viewBox="1,2 3 4" width="9"><rect/></svg>)",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="1,2 3 4"><rect/></svg> | 1,2 3 4 | 6:width*1)"},
      {"empty group", doc("<g/>"), "svg rejected: nothing visible is left after sanitising"},
      {"rect inside defs", doc("<defs><rect/></defs>"), std::string(kOpen) + "<defs><rect/></defs></svg> | 0 0 10 10 |"},
      {"script and onclick", doc(R"~(<script>alert(1)<rect/><![CDATA[x]]></script><rect onclick="x()"/>)~"),
       kRectOut + " 0:script*1 1:onclick*1"},
      {"a around a rect", doc(R"(<a href="#r"><rect/></a>)"), kRectOut + " 0:a*1 1:href*1"},
      {"use with a local xlink:href",
       R"(<svg xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10"><use xlink:href=" #r "/></svg>)",
       std::string(kOpen) + R"(<use href="#r"/></svg> | 0 0 10 10 |)"},
      {"use with an outside xlink:href",
       R"(<svg xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10"><use xlink:href="other.svg#r"/><rect/></svg>)",
       kRectOut + " 0:use*1 1:xlink:href*1"},
      {"character reference for 169", doc("<text>&#169;&#xA9;</text>"),
       std::string(kOpen) + "<text>\xC2\xA9\xC2\xA9</text></svg> | 0 0 10 10 |"},
      {"declared entity in text and in an attribute",
       R"(<!DOCTYPE svg [<!ENTITY a "x">]><svg viewBox="0 0 10 10"><text fill="1&a;2">&a;</text></svg>)",
       std::string(kOpen) + "<text></text></svg> | 0 0 10 10 | 3:DOCTYPE*1 4:a*1 4:fill*1"},
      {"undeclared entity", doc("<text>&nbsp;</text>"), "svg rejected: not well-formed XML: Entity 'nbsp' not defined"},
      {"text after the root", doc("<rect/>") + "\n  \n", kRectOut},
      {"element after the root", doc("<rect/>") + "<g/>",
       "svg rejected: not well-formed XML: Extra content at the end of the document"},
      {"64 nested elements", nested(62, "<text>x</text>"),
       std::string(kOpen) + repeated("<g>", 62) + "<text>x</text>" + repeated("</g>", 62) + "</svg> | 0 0 10 10 |"},
      {"65 nested elements", nested(63, "<text>x</text>"), "svg rejected: too many or too deeply nested elements"},
      {"20,000 elements", doc(repeated("<rect/>", 19'999)),
       std::string(kOpen) + repeated("<rect/>", 19'999) + "</svg> | 0 0 10 10 |"},
      {"element 20,001", doc(repeated("<rect/>", 20'000)), "svg rejected: too many or too deeply nested elements"},
      {"elements inside a dropped subtree count for nothing",
       doc("<script>" + repeated("<g/>", 30'000) + repeated("<g>", 100) + repeated("</g>", 100) + "</script><rect/>"),
       kRectOut + " 0:script*1"},
      {"self-closed style", doc("<style/><rect/>"), std::string(kOpen) + "<style></style><rect/></svg> | 0 0 10 10 |"},
      {"style sheet", doc("<style media=\"x\">.a,  .b { fill: red } p:hover{fill:blue}<g/></style><rect/>"),
       std::string(kOpen) + "<style>.a, .b{fill:red}</style><rect/></svg> | 0 0 10 10 | 0:g*1 2:rule p:hover*1"},
      {"inline style", doc(R"(<rect style="Fill : red; stroke: a/b; junk"/>)"),
       std::string(kOpen) + R"(<rect style="fill:red"/></svg> | 0 0 10 10 | 2:junk*1 2:stroke*1)"},
      {"inline style with an outside url(", doc(R"~(<rect style="fill: red; color: url(http://x)"/>)~"),
       kRectOut + " 1:style*1"},
      {"version, a comment and xmlns:xlink",
       R"(<svg version="1.1" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10"><!-- c --><rect/></svg>)",
       kRectOut + " 1:version*1"},
      {"counted removals in key order", doc(R"(<rect a="1" onclick="x" b="2"/><circle onclick="y"/><image/><image/>)"),
       std::string(kOpen) + "<rect/><circle/></svg> | 0 0 10 10 | 0:image*2 1:a*1 1:b*1 1:onclick*2"},
      {"ids", doc(R"(<rect id="a.b:c-d_e"/><rect id="a b"/><rect id=""/>)"),
       std::string(kOpen) + R"(<rect id="a.b:c-d_e"/><rect/><rect/></svg> | 0 0 10 10 | 1:id*2)"},
      {"capital A and a prefixed name", R"(<svg xmlns:s="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><A/><s:path/><rect/></svg>)",
       kRectOut + " 0:A*1 0:s:path*1"},
      {"mismatched end tag", doc("<g></rect>"),
       "svg rejected: not well-formed XML: Opening and ending tag mismatch: g line 1 and rect"},
      {"duplicate attribute", doc(R"(<rect x="1" x="2"/>)"),
       "svg rejected: bad attribute: Attribute x redefined"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.name;
}

// The verdict the asset check gives: kept, or why not.
bool accepted(std::string_view bytes) {
  auto result = sanitize_svg_bytes(bytes);
  if (!result) return false;
  for (const Removal& r : result->removed) {
    if (r.kind != K::RootSize) return false;
  }
  return true;
}

TEST(SvgSanitiser, HostileInputIsRefusedOrReported) {
  struct Case {
    std::string name;
    std::string input;
    std::string expected;  // the outcome's end: the error, or the removals
  };
  const std::vector<Case> cases{
      {"foreignObject", doc("<foreignObject><div xmlns=\"http://www.w3.org/1999/xhtml\">x</div></foreignObject><rect/>"),
       " 0:foreignObject*1"},
      {"image with data:", doc(R"(<image href="data:image/png;base64,AAAA"/><rect/>)"), " 0:image*1 1:href*1"},
      {"animate aimed at href", doc(R"~(<rect><animate attributeName="href" to="javascript:alert(1)"/></rect>)~"),
       " 0:animate*1 1:attributeName*1 1:to*1"},
      {"set aimed at href", doc(R"(<rect><set attributeName="href" to="x"/></rect>)"),
       " 0:set*1 1:attributeName*1 1:to*1"},
      {"onbegin", doc(R"~(<rect onbegin="alert(1)"/>)~"), " 1:onbegin*1"},
      {"escaped url(", doc(R"~(<rect style="fill:\75rl(http://x)" fill="\75rl(#a)"/>)~"), " 1:fill*1 1:style*1"},
      {"expression(", doc(R"~(<rect fill="expression(alert(1))"/>)~"), " 1:fill*1"},
      {"@import", doc("<style>@import url(http://x/a.css);</style><rect/>"), " 2:malformed rule*1"},
      {"@font-face", doc("<style>@font-face { src: url(http://x/f.woff) }</style><rect/>"), " 2:rule @font-face*1"},
      {"xml-stylesheet", "<?xml-stylesheet href=\"http://x/a.css\"?>" + doc("<rect/>"), " 5:?*1"},
      {"DOCTYPE", "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">" +
                      doc("<rect/>"),
       " 3:DOCTYPE*1"},
      {"ISO-8859-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + doc("<text>\xC3\xA9</text>"),
       "svg rejected: SVG must be UTF-8"},
      {"utf-8 declared", "<?xml version='1.0' encoding = 'utf-8'?>" + doc("<rect/>"), "0 0 10 10 |"},
      {"invalid UTF-8", doc("<text>\xC3</text>"), "svg rejected: SVG must be UTF-8"},
      {"524,289 bytes", sized(kMaxSvgBytes + 1), "svg rejected: larger than 524288 bytes"},
      {"javascript in a local href", doc(R"~(<use href="java&#9;script:alert(1)"/><rect/>)~"), " 0:use*1 1:href*1"},
  };
  for (const Case& c : cases) {
    const std::string got = outcome(c.input);
    EXPECT_TRUE(got.ends_with(c.expected)) << c.name << ": " << got;
    if (c.expected != "0 0 10 10 |") EXPECT_FALSE(accepted(c.input)) << c.name;
  }
}

// Billion laughs: ten entities of ten references each.
std::string laughs() {
  std::string text = "<!DOCTYPE svg [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    text += "<!ENTITY l" + std::to_string(i) + " \"" + repeated("&l" + std::to_string(i - 1) + ";", 10) + "\">";
  }
  return text + "]>" + doc("<text>&l9;</text><rect fill=\"&l9;\"/>");
}

// A 512 KiB document of 20,000 elements.
std::string big() {
  std::string body = repeated(R"(<rect x="1" y="2"/>)", 19'998);
  std::string text = doc("<g>" + body + "</g>");
  const std::string tail = "</svg>";
  text.insert(text.size() - tail.size(), "<!--" + std::string(kMaxSvgBytes - text.size() - 7, 'x') + "-->");
  return text;
}

// The CPU time and the growth of peak memory of one call, measured in a child process of its own.
struct Cost {
  double cpu_seconds;
  long peak_growth_kib;
};
Cost cost_of(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto result = sanitize_svg_bytes(input);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                       ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
    const Cost cost{cpu, after.ru_maxrss - before.ru_maxrss};
    (void)!write(fds[1], &cost, sizeof cost);
    _exit(result ? 0 : 1);
  }
  close(fds[1]);
  Cost cost{};
  EXPECT_EQ(read(fds[0], &cost, sizeof cost), static_cast<ssize_t>(sizeof cost));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return cost;
}

TEST(SvgSanitiser, BoundedWork) {
  EXPECT_EQ(outcome(laughs()), "svg rejected: not well-formed XML: Detected an entity reference loop");
  const std::string document = big();
  ASSERT_EQ(document.size(), kMaxSvgBytes);
  ASSERT_TRUE(sanitize_svg_bytes(document).has_value()) << outcome(document).substr(0, 200);
  for (const std::string& input : {laughs(), document}) {
    const Cost cost = cost_of(input);
    EXPECT_LT(cost.cpu_seconds, 1.0);
    EXPECT_LT(cost.peak_growth_kib, 64 * 1024);
  }
}

TEST(SvgSanitiser, AnExternalEntityIsNeverOpened) {
  // Opening the FIFO for reading would block until a writer came; none ever does.
  orvex_testing::TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string input = "<!DOCTYPE svg [<!ENTITY e SYSTEM \"file://" + fifo.string() + "\">]>" +
                            doc("<text>&e;</text><rect/>");
  EXPECT_EQ(outcome(input), std::string(kOpen) + "<text></text><rect/></svg> | 0 0 10 10 | 3:DOCTYPE*1 4:e*1");
}

TEST(SvgSanitiser, NothingReachesStandardError) {
  orvex_testing::TempDir dir;
  const auto path = dir.path() / "stderr";
  fflush(stderr);
  const int saved = dup(2);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  close(file);
  (void)sanitize_svg_bytes(doc("<g></rect>"));
  (void)sanitize_svg_bytes(doc("<p:rect/><text>&nbsp;</text>"));
  (void)sanitize_svg_bytes(R"(<svg xmlns:x="not a uri" viewBox="0 0 1 1"><rect/></svg>)");
  // NUL bytes are valid UTF-8 but fail libxml2's encoding layer, which speaks outside the reader.
  EXPECT_TRUE(outcome(doc(std::string("<text>\0\0\0\0</text>", 15))).starts_with("svg rejected: not well-formed XML: "));
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(orvex_testing::read_file(path), "");
}

// Outputs of documents that keep something, for the real readers below.
const std::vector<std::string>& kept_fixtures() {
  static const std::vector<std::string> fixtures{
      doc(R"(<rect x="0" y="0" width="10" height="10" fill="#ff0000"/>)"),
      R"(<svg width="20" height="20"><g style="fill: #00ff00"><rect width="20" height="20"/></g><script>x</script></svg>)",
      doc(R"~(<defs><linearGradient id="g"><stop offset="0" stop-color="#0000ff"/><stop offset="1" stop-color="#0000ff"/></linearGradient></defs><rect width="10" height="10" fill="url(#g)"/>)~"),
      doc(R"(<style>.c{fill:#ff00ff}</style><a href="#x"><rect class="c" width="10" height="10" onclick="x"/></a>)"),
      doc(R"(<defs><rect id="r" width="10" height="10" fill="#ffff00"/></defs><use href="#r"/>)"),
  };
  return fixtures;
}

TEST(SvgSanitiser, XmllintReadsEveryOutput) {
  orvex_testing::TempDir dir;
  for (const std::string& input : kept_fixtures()) {
    const auto result = sanitize_svg_bytes(input);
    ASSERT_TRUE(result.has_value()) << input;
    const auto file = dir.path() / "out.svg";
    orvex_testing::write_file(file, result->svg);
    EXPECT_TRUE(orvex_testing::run_capture("xmllint --noout " + orvex_testing::shell_quoted(file.string()) + " 2>&1"))
        << result->svg;
  }
}

TEST(SvgSanitiser, RsvgDrawsTheCleanedOutput) {
  orvex_testing::TempDir dir;
  const std::vector<std::string> colours{"255,0,0", "0,255,0", "0,0,255", "255,0,255", "255,255,0"};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const auto result = sanitize_svg_bytes(kept_fixtures()[i]);
    ASSERT_TRUE(result.has_value());
    const auto file = dir.path() / "out.svg";
    orvex_testing::write_file(file, result->svg);
    const auto png = dir.path() / "out.png";
    ASSERT_TRUE(orvex_testing::run_capture("rsvg-convert -w 40 -h 40 -o " + orvex_testing::shell_quoted(png.string()) +
                                           " " + orvex_testing::shell_quoted(file.string())))
        << result->svg;
    EXPECT_GT(std::filesystem::file_size(png), 0u);
    const auto centre = orvex_testing::run_capture("convert " + orvex_testing::shell_quoted(png.string()) +
                                                   " -format '%[fx:int(255*p{20,20}.r)],%[fx:int(255*p{20,20}.g)],"
                                                   "%[fx:int(255*p{20,20}.b)]' info:");
    ASSERT_TRUE(centre);
    EXPECT_EQ(*centre, colours[i]) << result->svg;
  }
}

// The text and the aria-label of the first `text` element, as libxml2 reads them back.
std::pair<std::string, std::string> read_back(const std::string& svg) {
  std::pair<std::string, std::string> found;
  xmlTextReaderPtr reader = xmlReaderForMemory(svg.data(), static_cast<int>(svg.size()), nullptr, "UTF-8", XML_PARSE_NONET);
  bool inside = false;
  while (xmlTextReaderRead(reader) == 1) {
    const std::string name = reinterpret_cast<const char*>(xmlTextReaderConstName(reader));
    if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT && name == "text") {
      inside = true;
      if (xmlChar* label = xmlTextReaderGetAttribute(reader, BAD_CAST "aria-label")) {
        found.second = reinterpret_cast<const char*>(label);
        xmlFree(label);
      }
    } else if (inside && xmlTextReaderNodeType(reader) == XML_READER_TYPE_TEXT) {
      found.first += reinterpret_cast<const char*>(xmlTextReaderConstValue(reader));
    } else if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_END_ELEMENT) {
      inside = false;
    }
  }
  xmlFreeTextReader(reader);
  return found;
}

TEST(SvgSanitiser, EscapesReadBackAsWritten) {
  const std::string text = "a & b < c > d ' e \" f";
  const std::string label = "a & b > d ' e \" f";  // "<" makes a value unsafe
  const auto result = sanitize_svg_bytes(
      doc(R"(<text aria-label="a &amp; b &gt; d &apos; e &quot; f">a &amp; b &lt; c &gt; d ' e " f</text>)"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->svg, std::string(kOpen) +
                             R"(<text aria-label="a &amp; b &gt; d &apos; e &quot; f">a &amp; b &lt; c &gt; d &apos; e &quot; f</text></svg>)");
  EXPECT_EQ(read_back(result->svg), std::make_pair(text, label));
}

TEST(SvgSanitiser, ViewBoxReading) {
  EXPECT_EQ(parse_view_box(" 0,0 , 10\t20 "), (std::array<double, 4>{0, 0, 10, 20}));
  EXPECT_EQ(parse_view_box("-1.5 +2 1e1 .5"), (std::array<double, 4>{-1.5, 2, 10, 0.5}));
  for (const char* refused : {"", "0 0 10", "0 0 10 10 10", "0 0 -1 10", "0 0 10 0", "0 0 inf 10", "nan 0 1 1",
                              "0 0 10 10px", "0x0 0 1 1"}) {
    EXPECT_FALSE(parse_view_box(refused).has_value()) << refused;
  }
}

}  // namespace
}  // namespace leafsmith_brand::svg
