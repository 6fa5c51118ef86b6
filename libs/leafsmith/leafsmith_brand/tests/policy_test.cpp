#include "libs/leafsmith/leafsmith_brand/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace leafsmith_brand::policy {
namespace {

TEST(SvgPolicy, TablesDecideElementsAndAttributes) {
  EXPECT_EQ(kKeptElements.size(), 22u);
  EXPECT_EQ(kPresentationProperties.size(), 33u);
  EXPECT_EQ(kCssOnlyProperties.size(), 3u);
  EXPECT_EQ(kStructuralAttributes.size(), 44u);
  for (const std::string_view name : kKeptElements) EXPECT_EQ(element_action(name), ElementAction::Keep) << name;
  for (const std::string_view name : kPresentationProperties) EXPECT_TRUE(attribute_allowed(name)) << name;
  for (const std::string_view name : kStructuralAttributes) EXPECT_TRUE(attribute_allowed(name)) << name;
  // CSS-only properties are no attributes.
  for (const std::string_view name : kCssOnlyProperties) EXPECT_FALSE(attribute_allowed(name)) << name;
  EXPECT_TRUE(attribute_allowed("xlink:href"));
  EXPECT_EQ(element_action("a"), ElementAction::Unwrap);
  for (const char* dropped : {"A", "svg:path", "script", "foreignObject", "image", "iframe", "filter", "pattern",
                              "marker", "animate", "set", "Rect", "lineargradient", ""}) {
    EXPECT_EQ(element_action(dropped), ElementAction::Drop) << dropped;
  }
  for (const char* refused : {"onload", "onclick", "xlink:title", "src", "target", "filter", "marker-end",
                              "Fill", "VIEWBOX", "white-space", ""}) {
    EXPECT_FALSE(attribute_allowed(refused)) << refused;
  }
}

TEST(SvgPolicy, ValueSafety) {
  struct Case {
    std::string value;
    bool safe;
  };
  const std::vector<Case> cases{
      {"", true},
      {"red", true},
      {"java\tscript:alert(1)", false},
      {"JAVA\xE2\x80\x83SCRIPT:x", false},  // an em space and capitals
      {"java\x01script:x", false},
      {"vbscript:x", false},
      {"data:image/png", false},
      {"expression(x)", false},
      {"@IMPORT x", false},
      {"a<b", false},
      {"\\75rl(x)", false},
      {"URL(#a)", true},
      {"url( '#a'  )", true},
      {"url(\"\"#a\"\")", true},
      {"url(#a", false},
      {"url(#a) url(http://x)", false},
      {"url(#a) url(#b)", true},
      {"url()", false},
      {"url(#)", false},
      {"url(a)", false},
      {"url(#" + std::string(128, 'a') + ")", true},
      {"url(#" + std::string(129, 'a') + ")", false},
      {"\xE2\x84\xAA", true},  // the Kelvin sign lower-cases to k
  };
  for (const Case& c : cases) EXPECT_EQ(value_is_safe(c.value), c.safe) << c.value;
}

TEST(SvgPolicy, LocalReferences) {
  struct Case {
    std::string value;
    bool local;
  };
  const std::vector<Case> cases{
      {"#a", true},
      {"  #a-b.c:d_e \n", true},
      {"#", false},
      {"a", false},
      {"#a b", false},
      {"#" + std::string(128, 'x'), true},
      {"#" + std::string(129, 'x'), false},
      {"other.svg#a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(local_ref(c.value), c.local) << c.value;
}

TEST(SvgPolicy, Declarations) {
  struct Case {
    std::string text;
    Cleaned expected;
  };
  const std::vector<Case> cases{
      {"Fill : red; color: url(http://x); junk", {"fill:red", {"color", "junk"}}},
      {"font-family: \"Sans\"", {"", {"font-family"}}},
      {"font-family: 'Sans'", {"font-family:'Sans'", {}}},
      {";; ;white-space: pre;", {"white-space:pre", {}}},
      {"fill:;stroke:a/b;opacity:{1};x:1", {"", {"fill", "stroke", "opacity", "x"}}},
      {"fill:url(#a);stroke:blue", {"fill:url(#a);stroke:blue", {}}},
      {"  " + std::string(50, 'z') + "  ", {"", {std::string(40, 'z')}}},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_declarations(c.text), c.expected) << c.text;
}

TEST(SvgPolicy, StyleSheets) {
  struct Case {
    std::string text;
    Cleaned expected;
  };
  const std::vector<Case> cases{
      {".a,  .b { fill: red } /* note */ p:hover { fill: blue } @media print { rect { fill: green } }",
       {".a, .b{fill:red}", {"rule p:hover", "rule @media print"}}},
      {"rect{fill:red} circle{stroke:blue", {"rect{fill:red}circle{stroke:blue}", {}}},
      {"fill: red }", {"", {"malformed rule"}}},
      {"#a{fill:red} /* open", {"#a{fill:red}", {}}},
      {"\n g\t*\n{ onclick: x }", {"", {"onclick"}}},
      {"{fill:red}", {"", {"rule "}}},
      {"a[href]{fill:red}", {"", {"rule a[href]"}}},
      {"@font-face { src: url(x) }", {"", {"rule @font-face"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_stylesheet(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace leafsmith_brand::policy
