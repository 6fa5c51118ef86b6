// The element capture and terminal scripts in real WebKitGTK pages under the test's X server, read
// back as the computer commands read them: roles, titles and values, what counts as hidden
// (inert, opacity 0, display none, visibility, tiny or off-screen boxes, disabled), shadow roots
// and focus inside them, clipped centres, texts cut in UTF-16 code units next to emoji, the scan
// budget and keep limit on large pages, the page-side node array, and terminal lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/computer-use/computer/elements.h"
#include "desktop/computer-use/gtk/tests/page_stage.h"
#include "libs/platform/json/read.h"

namespace orvex_computer_use::gtk {
namespace {

namespace elements = computer::elements;

// A page of the body, absolutely placed boxes, no scrolling; `script` runs at the end and the
// title says "ready" once loaded.
std::string page_with(const std::string& body, const std::string& script = "") {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>ready</title><style>"
         "html,body{margin:0;overflow:hidden;height:100%;font:12px sans-serif}"
         "body *{box-sizing:border-box}.at{position:absolute;margin:0;padding:0;border:0}"
         "</style></head><body>" +
         body + "<script>\n" + script + "\n</script></body></html>";
}

std::string at(int left, int top, int width, int height) {
  return "class=\"at\" style=\"left:" + std::to_string(left) + "px;top:" + std::to_string(top) +
         "px;width:" + std::to_string(width) + "px;height:" + std::to_string(height) + "px\"";
}

class ElementsPageTest : public testing_support::PageStageTest {
 protected:
  // The script's answer read as the window screenshot reads it (content layer, base 0, no offset).
  elements::Capture run_script(const std::string& label, const std::string& script) {
    const std::string text = eval(label, script);
    auto value = orvex_json::read(text);
    EXPECT_TRUE(value.has_value()) << text.substr(0, 300);
    return value ? elements::parse(*value, false, 0, 0, 0) : elements::Capture{};
  }
  elements::Capture capture(const std::string& label) { return run_script(label, elements::capture_js()); }

  static std::vector<std::string> lines(const elements::Capture& c) {
    std::vector<std::string> out;
    for (const elements::Element& e : c.elements) out.push_back(e.line());
    return out;
  }
};

TEST_F(ElementsPageTest, ListsTheVisibleInteractiveElementsWithRolesTitlesValuesAndBoxes) {
  const std::string long_text =
      "  A long   paragraph\n of words that goes on and on, well past the eighty units a title keeps, "
      "and then some more.";
  const std::string body =
      "<button id=save " + at(10, 10, 100, 20) + ">Save \n draft</button>" +
      "<input id=q placeholder=Search value=cats " + at(10, 40, 200, 20) + ">" +
      "<label for=pw " + at(400, 300, 80, 20) + ">Password</label>" +
      "<input id=pw type=password value=secret " + at(10, 70, 200, 20) + ">" +
      "<select id=size name=size " + at(250, 10, 100, 20) + "><option>Small</option><option selected>Large</option></select>" +
      "<input id=remember type=checkbox aria-label=\"Remember me\" " + at(250, 40, 20, 20) + ">" +
      "<a id=more href=\"#more\" " + at(10, 100, 300, 60) + "><p>" + long_text + "</p></a>" +
      "<div id=star role=button tabindex=0 aria-label=Star " + at(320, 100, 30, 30) + "></div>" +
      "<textarea id=notes title=Notes " + at(360, 100, 100, 40) + ">first\nsecond</textarea>" +
      "<input id=go type=submit value=Go " + at(470, 100, 40, 20) + ">" +
      // Left out: inert, opacity 0 and display none containers with all inside them, a disabled
      // button, a hidden input, a plain tabindex -1 block, a hidden and a tiny button, a button off
      // to the right.
      "<div inert><button id=inert1 " + at(10, 200, 50, 20) + ">Inert</button></div>" +
      "<div style=\"opacity:0\"><button id=ghost " + at(70, 200, 50, 20) + ">Ghost</button><div><a id=ghostlink href=\"#g\" " +
      at(130, 200, 50, 20) + ">Ghost link</a></div></div>" +
      "<div style=\"display:none\"><button id=none1>None</button></div>" +
      "<button id=off disabled " + at(190, 200, 50, 20) + ">Off</button>" +
      "<input id=secret type=hidden value=x>" +
      "<div id=skip tabindex=-1 " + at(250, 200, 50, 20) + ">Skip</div>" +
      "<button id=unseen style=\"position:absolute;left:310px;top:200px;width:50px;height:20px;visibility:hidden\">Unseen</button>" +
      "<button id=tiny " + at(370, 200, 1, 20) + ">Tiny</button>" +
      "<button id=away " + at(700, 200, 50, 20) + ">Away</button>" +
      // A shadow root with a button and the focused field; half-outside buttons.
      "<div id=host " + at(10, 240, 300, 40) + "></div>" +
      "<button id=edge " + at(550, 300, 100, 20) + ">Edge</button>" +
      "<button id=top " + at(100, -10, 40, 20) + ">Top</button>";
  const std::string script =
      "const root = document.getElementById('host').attachShadow({mode: 'open'});\n"
      "root.innerHTML = '<style>*{position:absolute;top:0;margin:0;padding:0;border:0;box-sizing:border-box;"
      "width:100px;height:40px}</style><button id=inner style=\"left:0\">Shadow</button>"
      "<input id=deep aria-label=Deep value=here style=\"left:120px\">';\n"
      "root.getElementById('deep').focus();\n";
  const std::string label = open(page_with(body, script));

  const elements::Capture c = capture(label);
  const std::string link_title = "A long paragraph of words that goes on and on, well past the eighty units a titl";
  ASSERT_EQ(link_title.size(), 80u);
  const std::vector<std::string> want = {
      R"([0] AXButton, (60, 20), "Save draft")",
      R"([1] AXTextField, (110, 50), "Search" value "cats")",
      R"([2] AXSecureTextField, (110, 80), "Password")",
      R"([3] AXPopUpButton, (300, 20), "size" value "Large")",
      R"([4] AXCheckBox, (260, 50), "Remember me")",
      "[5] AXLink, (160, 130), \"" + link_title + "\"",
      R"([6] AXButton, (335, 115), "Star")",
      R"([7] AXTextArea, (410, 120), "Notes" value "first\nsecond")",
      R"([8] AXButton, (490, 110), "Go")",
      R"([9] AXButton, (60, 260), "Shadow")",
      R"([10] AXTextField, (180, 260), "Deep" value "here" (focused))",
      R"([11] AXButton, (575, 310), "Edge")",
      R"([12] AXButton, (120, 5), "Top")",
  };
  EXPECT_EQ(lines(c), want);
  EXPECT_EQ(c.total, want.size());
  EXPECT_EQ(c.viewport_width, 600);
  EXPECT_EQ(c.viewport_height, 400);
  EXPECT_EQ(c.page_title, "ready");
  ASSERT_EQ(c.elements.size(), want.size());

  // The password field is a field without a value; the select is a menu; boxes are the whole box.
  EXPECT_TRUE(c.elements[2].password);
  EXPECT_TRUE(c.elements[2].editable);
  EXPECT_EQ(c.elements[2].value, std::nullopt);
  EXPECT_TRUE(c.elements[3].menu);
  EXPECT_FALSE(c.elements[3].editable);
  EXPECT_EQ(c.elements[11].width, 100);
  EXPECT_EQ(c.elements[11].height, 20);
  EXPECT_EQ(c.elements[12].height, 20);
  for (std::size_t i = 0; i < c.elements.size(); ++i) EXPECT_EQ(c.elements[i].slot, i);

  // The element with slot s is node s of the page-side array.
  EXPECT_EQ(eval(label, "window.__wmCU.map((n) => n.id).join(' ')"),
            "save q pw size remember more star notes go inner deep edge top");
}

TEST_F(ElementsPageTest, TitlesAreCutInUtf16UnitsWithoutSplittingAnEmoji) {
  // 79 letters then an emoji: the eightieth unit would be the emoji's first half, and is left
  // off; 78 letters then the emoji fit exactly.
  const std::string a79(79, 'a');
  const std::string a78(78, 'a');
  const std::string body = "<button id=split aria-label=\"" + a79 + "\U0001F600tail\" " + at(10, 10, 100, 20) +
                           "></button><button id=whole aria-label=\"" + a78 + "\U0001F600tail\" " +
                           at(10, 40, 100, 20) + "></button><input id=v value=\"" + std::string(39, 'v') +
                           "\U0001F600\" " + at(10, 70, 100, 20) + ">";
  const std::string label = open(page_with(body));
  const elements::Capture c = capture(label);
  ASSERT_EQ(c.elements.size(), 3u);
  EXPECT_EQ(c.elements[0].title, a79);
  EXPECT_EQ(c.elements[1].title, a78 + "\U0001F600");
  EXPECT_EQ(c.elements[2].value, std::string(39, 'v'));
  EXPECT_EQ(c.total, 3u);
}

TEST_F(ElementsPageTest, LargePagesKeepTwoHundredAndCountWithinTheScanBudget) {
  // Buttons of 4 x 4 pixels in a wrapping grid, all on screen. Every walked element counts: the
  // body, the style element, the grid, then the buttons, so of 1,600 buttons the budget of 1,500
  // reaches 1,497, and those are the total.
  struct Case {
    int buttons;
    std::uint64_t total;
    std::uint64_t more;
  };
  for (const Case& k : {Case{250, 250, 220}, Case{1600, 1497, 1467}}) {
    SCOPED_TRACE(k.buttons);
    const std::string script = "const grid = document.getElementById('grid');\nfor (let i = 0; i < " +
                               std::to_string(k.buttons) +
                               "; i++) { const b = document.createElement('button'); b.id = 'b' + i;"
                               " b.textContent = 'B' + i; grid.appendChild(b); }\n";
    const std::string label = open(page_with(
        "<style>#grid{display:flex;flex-wrap:wrap;width:600px}#grid button{width:4px;height:4px;padding:0;"
        "border:0;margin:0;font-size:1px;overflow:hidden}</style><div id=grid></div>",
        script));
    const elements::Capture c = capture(label);
    ASSERT_EQ(c.elements.size(), elements::kKeepLimit);
    EXPECT_EQ(c.total, k.total);
    EXPECT_EQ(c.elements[199].title, "B199");
    EXPECT_EQ(c.elements[199].slot, 199u);
    EXPECT_EQ(eval(label, "window.__wmCU.length + ' ' + window.__wmCU[199].id"), "200 b199");
    const elements::Inline shown = elements::inline_list(c.elements, c.total);
    EXPECT_EQ(shown.lines.size(), elements::kInlineLines);
    EXPECT_EQ(shown.more, k.more);
  }
}

TEST_F(ElementsPageTest, TerminalListsItsBoxAndTheLastSixtyNonBlankLines) {
  // 100 lines with text (trailing spaces dropped) and blank lines between some of them.
  const std::string script =
      "const box = document.getElementById('term');\n"
      "for (let i = 0; i < 100; i++) {\n"
      "  const line = document.createElement('div'); line.className = 'whitespace-pre';\n"
      "  line.textContent = (i === 99 ? 'x'.repeat(119) + '\\u{1F600}' : 'line ' + i) + '   ';\n"
      "  box.appendChild(line);\n"
      "  if (i % 10 === 0) { const blank = document.createElement('div'); blank.className = 'whitespace-pre';"
      " blank.textContent = '    '; box.appendChild(blank); }\n"
      "}\n"
      "box.focus();\n";
  const std::string label = open(page_with(
      "<style>.whitespace-pre{white-space:pre;height:3px;font-size:2px;overflow:hidden}</style>"
      "<div id=term class=\"cursor-text at\" tabindex=0 style=\"left:20px;top:10px;width:800px;height:380px\"></div>",
      script));
  const elements::Capture c = run_script(label, elements::terminal_js());
  ASSERT_EQ(c.elements.size(), 61u);
  EXPECT_EQ(c.total, 61u);
  EXPECT_EQ(c.elements[0].line(), R"([0] AXTextArea, (420, 200), "terminal" (focused))");
  EXPECT_TRUE(c.elements[0].editable);
  EXPECT_EQ(c.elements[0].width, 800);
  // The first line kept is line 40 (the blank ones are not counted); x is the middle of the part
  // of the box the viewport can hold, y the line's own middle.
  const elements::Element& first = c.elements[1];
  EXPECT_EQ(first.role, "AXStaticText");
  EXPECT_EQ(first.title, "line 40");
  EXPECT_FALSE(first.editable);
  EXPECT_EQ(first.x, 20 + 600 / 2.0);
  const std::string middle =
      eval(label, "(() => { const r = document.getElementById('term').children[44].getBoundingClientRect();"
                  " return String(r.top + r.height / 2); })()");
  EXPECT_DOUBLE_EQ(first.y, std::stod(middle)) << middle;
  EXPECT_EQ(c.elements[59].title, "line 98");
  EXPECT_EQ(c.elements[60].title, std::string(119, 'x'));
  for (std::size_t i = 0; i < c.elements.size(); ++i) EXPECT_EQ(c.elements[i].slot, i);
  EXPECT_EQ(eval(label, "window.__wmCU.length + ' ' + window.__wmCU[0].id + ' ' + window.__wmCU[1].textContent"),
            "61 term line 40   ");

  // Without a terminal box: nothing, and the array is emptied.
  const std::string plain = open(page_with("<button " + at(0, 0, 50, 20) + ">B</button>", "window.__wmCU = [1];"));
  const elements::Capture none = run_script(plain, elements::terminal_js());
  EXPECT_TRUE(none.elements.empty());
  EXPECT_EQ(none.total, 0u);
  EXPECT_EQ(none.viewport_width, 600);
  EXPECT_EQ(eval(plain, "String(window.__wmCU.length)"), "0");
}

}  // namespace
}  // namespace orvex_computer_use::gtk
