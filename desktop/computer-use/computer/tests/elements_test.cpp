// The element list on the C++ side: reading a page script's answer (missing and mistyped keys,
// the keep limit, base index and offsets), an element's line and JSON, the short list shown with a
// screenshot and the search by role and title. The scripts themselves run in real pages in
// desktop/computer-use/gtk/tests/elements_page_test.cpp.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/computer/elements.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::computer::elements {
namespace {

using orvex_json::Value;

Value json(std::string_view text) {
  auto read = orvex_json::read(text);
  if (!read) throw std::runtime_error("bad JSON in the test: " + std::string(text));
  return *read;
}

Element element(std::string role, std::string title, double x = 0, double y = 0) {
  Element e;
  e.role = std::move(role);
  e.title = std::move(title);
  e.x = x;
  e.y = y;
  return e;
}

TEST(ElementsParse, ReadsEveryKeyOfAnItemWithTheBaseIndexOffsetsAndLayer) {
  const Value answer = json(R"({"els":[
      {"r":"AXTextField","x":100.5,"y":20,"w":200,"h":30,"t":"Search","v":"cats","e":1,"p":0,"m":0,"f":1,"s":0},
      {"r":"AXPopUpButton","x":10,"y":60,"w":80,"h":24,"t":"Size","v":"Large","e":0,"p":0,"m":1,"f":0,"s":1},
      {"r":"AXSecureTextField","x":1,"y":2,"w":3,"h":4,"t":"","v":null,"e":1,"p":1,"m":0,"f":0,"s":7}],
    "total":9,"vw":800,"vh":600.5,"title":"Shop"})");
  const Capture c = parse(answer, true, 40, 5, -10);
  ASSERT_EQ(c.elements.size(), 3u);
  Element want;
  want.index = 40;
  want.role = "AXTextField";
  want.title = "Search";
  want.value = "cats";
  want.x = 105.5;
  want.y = 10;
  want.width = 200;
  want.height = 30;
  want.slot = 0;
  want.editable = true;
  want.focused = true;
  want.layer = true;
  EXPECT_EQ(c.elements[0], want);
  EXPECT_EQ(c.elements[1].index, 41u);
  EXPECT_TRUE(c.elements[1].menu);
  EXPECT_EQ(c.elements[1].value, "Large");
  EXPECT_EQ(c.elements[2].index, 42u);
  EXPECT_EQ(c.elements[2].slot, 7u);
  EXPECT_TRUE(c.elements[2].password);
  EXPECT_EQ(c.elements[2].value, std::nullopt);
  EXPECT_EQ(c.total, 9u);
  EXPECT_EQ(c.viewport_width, 800);
  EXPECT_EQ(c.viewport_height, 600.5);
  EXPECT_EQ(c.page_title, "Shop");
}

TEST(ElementsParse, MissingOrMistypedKeysFallBack) {
  // Flags count only as the integer 1; a role that is not text is a button; a slot that is not an
  // unsigned integer is the item's position.
  const Value answer = json(R"({"els":[
      {"e":true,"p":"1","m":2,"f":1.5,"s":-1,"t":5,"v":7,"x":"3","y":null},
      {"r":null,"e":1.0,"s":2.5},
      "not an object",
      {"r":"AXLink","s":3}]})");
  const Capture c = parse(answer, false, 0, 1, 2);
  ASSERT_EQ(c.elements.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Element& e = c.elements[i];
    EXPECT_EQ(e.role, "AXButton");
    EXPECT_EQ(e.title, "");
    EXPECT_EQ(e.value, std::nullopt);
    EXPECT_FALSE(e.editable || e.password || e.menu || e.focused || e.layer);
    EXPECT_EQ(e.slot, i);
    EXPECT_EQ(e.x, 1);
    EXPECT_EQ(e.y, 2);
    EXPECT_EQ(e.width, 0);
    EXPECT_EQ(e.height, 0);
  }
  EXPECT_EQ(c.elements[3].role, "AXLink");
  EXPECT_EQ(c.elements[3].slot, 3u);
  EXPECT_EQ(c.total, 0u);
  EXPECT_EQ(c.viewport_width, 0);
  EXPECT_EQ(c.page_title, "");
}

TEST(ElementsParse, AnswerWithoutAnElementArrayStillGivesItsTotalViewportAndTitle) {
  for (const char* text : {R"({"els":{"0":{"r":"AXLink"}},"total":12,"vw":640,"vh":480,"title":"T"})",
                           R"({"total":12,"vw":640,"vh":480,"title":"T"})"}) {
    SCOPED_TRACE(text);
    const Capture c = parse(json(text), false, 0, 0, 0);
    EXPECT_TRUE(c.elements.empty());
    EXPECT_EQ(c.total, 12u);
    EXPECT_EQ(c.viewport_width, 640);
    EXPECT_EQ(c.viewport_height, 480);
    EXPECT_EQ(c.page_title, "T");
  }
  for (const char* text : {"null", "[]", R"("els")", R"({"total":-3,"vw":"640","title":1})", R"({"total":2.5})"}) {
    SCOPED_TRACE(text);
    const Capture c = parse(json(text), false, 0, 0, 0);
    EXPECT_TRUE(c.elements.empty());
    EXPECT_EQ(c.total, 0u);
    EXPECT_EQ(c.viewport_width, 0);
    EXPECT_EQ(c.page_title, "");
  }
}

TEST(ElementsParse, KeepsAtMostTheFirstTwoHundredItems) {
  orvex_json::Array items;
  for (int i = 0; i < 250; ++i) items.push_back(Value(orvex_json::Object{{"t", "b" + std::to_string(i)}}));
  const Capture c = parse(Value(orvex_json::Object{{"els", std::move(items)}, {"total", 250}}), false, 10, 0, 0);
  ASSERT_EQ(c.elements.size(), kKeepLimit);
  EXPECT_EQ(c.elements.back().title, "b199");
  EXPECT_EQ(c.elements.back().index, 209u);
  EXPECT_EQ(c.total, 250u);
}

TEST(ElementLine, RoundsTheCentreAndQuotesTitleAndValue) {
  struct Case {
    Element e;
    std::string want;
  };
  const auto with = [](Element e, auto change) {
    change(e);
    return e;
  };
  const Element search = with(element("AXTextField", "Search", 411.6, 88.4), [](Element& e) {
    e.index = 3;
    e.value = "cats";
    e.focused = true;
  });
  const Case cases[] = {
      {search, R"([3] AXTextField, (412, 88), "Search" value "cats" (focused))"},
      {with(search, [](Element& e) { e.value = ""; }), R"([3] AXTextField, (412, 88), "Search" (focused))"},
      {with(search, [](Element& e) { e.value.reset(); e.focused = false; }), R"([3] AXTextField, (412, 88), "Search")"},
      {element("AXButton", "Say \"hi\"\\\n\t", -0.3, 0.3), R"([0] AXButton, (-0, 0), "Say \"hi\"\\\n\t")"},
      {element("AXButton", "", 2.5, -2.5), R"([0] AXButton, (3, -3), "")"},
      {element("AXButton", "", 1e20, -1e-9), R"([0] AXButton, (100000000000000000000, -0), "")"},
      {with(element("AXLink", "x"), [](Element& e) { e.value = "a\"b"; }), R"([0] AXLink, (0, 0), "x" value "a\"b")"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.e.line(), c.want);
}

TEST(ElementJson, KeysInOrderWithRoundedNumbers) {
  Element e = element("AXTextField", "Name \"first\"", 10.5, -0.2);
  e.index = 7;
  e.width = 120.49;
  e.height = 30.5;
  e.value = "Ann";
  e.focused = true;
  e.slot = 3;
  e.editable = true;
  EXPECT_EQ(orvex_json::to_string(e.to_json()),
            R"({"index":7,"role":"AXTextField","x":11,"y":-0,"width":120,"height":31,"title":"Name \"first\"",)"
            R"("value":"Ann","focused":true})");
  e.value.reset();
  e.focused = false;
  EXPECT_EQ(orvex_json::to_string(*e.to_json().find("value")), "null");
  EXPECT_EQ(orvex_json::to_string(*e.to_json().find("focused")), "false");
}

TEST(ElementsInline, ShowsTheFirstThirtyAndCountsTheRest) {
  std::vector<Element> many;
  for (int i = 0; i < 200; ++i) {
    Element e = element("AXButton", "b" + std::to_string(i));
    e.index = static_cast<std::uint64_t>(i);
    many.push_back(e);
  }
  struct Case {
    std::size_t elements;
    std::uint64_t total;
    std::size_t lines;
    std::uint64_t more;
  };
  const Case cases[] = {{200, 250, 30, 220}, {30, 30, 30, 0}, {5, 3, 5, 0}, {0, 4, 0, 4}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    const Inline shown = inline_list(std::span(many).first(c.elements), c.total);
    ASSERT_EQ(shown.lines.size(), c.lines);
    EXPECT_EQ(shown.more, c.more);
    if (c.lines > 0) {
      EXPECT_EQ(shown.lines.front(), many[0].line());
      EXPECT_EQ(shown.lines.back(), many[c.lines - 1].line());
    }
  }
}

TEST(ElementsFind, RoleIgnoresAsciiCaseAndTitleIsSearchedLowerCased) {
  const std::vector<Element> list = {
      element("AXButton", "Save draft"),  element("AXLink", "Saved items"),     element("AXButton", "Cancel"),
      element("AXTextField", "ÉCOLE"),    element("AXButton", "\u212A\u00E9y"),  // Kelvin sign
      element("AXButtonX", "Save"),
  };
  struct Case {
    std::optional<std::string_view> role;
    std::optional<std::string_view> title;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"axbutton", std::nullopt, {"Save draft", "Cancel", "\u212A\u00E9y"}},
      {std::nullopt, "SAVE", {"Save draft", "Saved items", "Save"}},
      {"AXBUTTON", "save", {"Save draft"}},
      {std::nullopt, "école", {"ÉCOLE"}},
      {std::nullopt, "KÉ", {"\u212A\u00E9y"}},
      {"AXButto", std::nullopt, {}},
      {"", std::nullopt, {}},
      {std::nullopt, "", {"Save draft", "Saved items", "Cancel", "ÉCOLE", "\u212A\u00E9y", "Save"}},
      {std::nullopt, std::nullopt, {"Save draft", "Saved items", "Cancel", "ÉCOLE", "\u212A\u00E9y", "Save"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.role.value_or("-")) + " / " + std::string(c.title.value_or("-")));
    std::vector<std::string> got;
    for (const Element& e : find(list, c.role, c.title)) got.push_back(e.title);
    EXPECT_EQ(got, c.want);
  }
}

TEST(ElementsScripts, AreTheFunctionsAppliedToTheirLimits) {
  const std::string capture = capture_js();
  EXPECT_TRUE(capture.starts_with("(")) << capture.substr(0, 40);
  EXPECT_TRUE(capture.ends_with("})(1500, 200)")) << capture.substr(capture.size() - 40);
  const std::string terminal = terminal_js();
  EXPECT_TRUE(terminal.starts_with("("));
  EXPECT_TRUE(terminal.ends_with("})(60)")) << terminal.substr(terminal.size() - 40);
}

}  // namespace
}  // namespace orvex_computer_use::computer::elements
