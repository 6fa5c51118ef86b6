// The drag script and the scroll script in real WebKitGTK pages under the test's X server: an HTML5
// drag that reorders a list (dropped only where the page accepts it, and refused when the page
// cancels its start), a pointer path over a canvas, drags without steps, and scrolls that find the
// element that can scroll under the point, by pixels or by parts of its range.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/input/light_drag.h"
#include "desktop/computer-use/gtk/tests/page_stage.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::gtk {
namespace {

namespace light = input::light;
using light::Point;

// Logs pointer, mouse, drag and wheel events into `window.seen` as "<type> <id or tag>", mouse
// events with where they landed ("<x>,<y> s<screenX>,<screenY> b<buttons>") when `where` is set.
std::string logging(bool where) {
  return std::string("<script>\nwindow.seen = [];\nconst name = (t) => (t && (t.id || t.tagName)) || '?';\n") +
         "const where = " + (where ? "true" : "false") +
         ";\n"
         "for (const type of ['pointerdown', 'pointermove', 'pointerup', 'mousedown', 'mousemove', 'mouseup', "
         "'dragstart', 'dragenter', 'dragleave', 'dragover', 'drag', 'drop', 'dragend']) {\n"
         "  document.addEventListener(type, (e) => seen.push(type + ' ' + name(e.target) + (where && "
         "type.startsWith('mouse') ? ' ' + e.clientX + ',' + e.clientY + ' s' + e.screenX + ',' + e.screenY + ' b' + "
         "e.buttons + ' B' + e.button : '')), true);\n"
         "}\n"
         "document.addEventListener('wheel', (e) => seen.push('wheel ' + name(e.target) + ' ' + e.deltaX + ',' + "
         "e.deltaY), true);\n"
         "</script>";
}

std::string page_with(const std::string& body, bool where = false) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>ready</title>"
         "<style>body{margin:0;font:16px sans-serif}</style></head><body>" +
         body + logging(where) + "</body></html>";
}

// Three draggable rows of 40 px; a drop puts the dragged row after the row it lands on.
std::string list_page(bool accept, bool cancel_start) {
  return page_with(
      "<ul id=list style=\"list-style:none;margin:0;padding:0\">"
      "<li id=i1 draggable=true style=\"height:40px\">One</li>"
      "<li id=i2 draggable=true style=\"height:40px\">Two</li>"
      "<li id=i3 draggable=true style=\"height:40px\">Three</li></ul><script>\n"
      "list.addEventListener('dragstart', (e) => { " +
      std::string(cancel_start ? "e.preventDefault(); " : "") +
      "e.dataTransfer.setData('text/plain', e.target.id); });\n"
      "list.addEventListener('dragover', (e) => { " +
      std::string(accept ? "e.preventDefault(); " : "") +
      "});\n"
      "list.addEventListener('drop', (e) => { e.preventDefault(); "
      "e.target.closest('li').after(document.getElementById(e.dataTransfer.getData('text/plain'))); });\n"
      "window.order = () => Array.from(list.children).map((c) => c.id).join(',');\n"
      "</script>");
}

class PageDragTest : public testing_support::PageStageTest {
 protected:
  // The drag script over the points (the canvas points 1000 and 2000 further), as the page answers.
  std::string drag(const std::string& label, const std::vector<Point>& points, std::uint32_t steps,
                   std::string_view button = "left") {
    std::vector<Point> canvas;
    for (const Point& p : points) canvas.push_back(Point{p.x + 1000, p.y + 2000});
    return eval(label, "JSON.stringify(" + light::drag_js(points, canvas, button, steps) + ")");
  }
};

TEST_F(PageDragTest, AnHtml5DragReordersTheListWhereThePageAcceptsTheDrop) {
  const std::vector<Point> path{{50, 20}, {50, 100}};
  struct Case {
    std::string name;
    bool accept;
    bool cancel_start;
    std::uint32_t steps;
    std::string answer;
    std::string events;
    std::string order;
  };
  const std::vector<Case> cases = {
      {"accepted", true, false, 2, R"({"html5":true,"dropped":true,"points":2})",
       "pointerdown i1, mousedown i1, dragstart i1, dragenter i2, dragover i2, drag i1, dragleave i2, dragenter i3, "
       "dragover i3, drag i1, drop i3, dragend i1, pointerup i3, mouseup i3",
       "i2,i3,i1"},
      {"not accepted: no drop", false, false, 2, R"({"html5":true,"dropped":false,"points":2})",
       "pointerdown i1, mousedown i1, dragstart i1, dragenter i2, dragover i2, drag i1, dragleave i2, dragenter i3, "
       "dragover i3, drag i1, dragend i1, pointerup i3, mouseup i3",
       "i1,i2,i3"},
      {"a cancelled start", true, true, 2, R"({"html5":true,"cancelled":true})",
       "pointerdown i1, mousedown i1, dragstart i1, pointerup i1, mouseup i1", "i1,i2,i3"},
      {"no steps", true, false, 0, R"({"html5":true,"dropped":false,"points":2})",
       "pointerdown i1, mousedown i1, dragstart i1, dragend i1, pointerup i3, mouseup i3", "i1,i2,i3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string label = open(list_page(c.accept, c.cancel_start));
    EXPECT_EQ(drag(label, path, c.steps), c.answer);
    EXPECT_EQ(seen(label), c.events);
    EXPECT_EQ(eval(label, "order()"), c.order);
    views_->close(label);
  }
}

TEST_F(PageDragTest, APointerDragMovesStepByStepOverACanvas) {
  const std::string label =
      open(page_with("<canvas id=c width=400 height=300 style=\"display:block\"></canvas>", true));
  EXPECT_EQ(drag(label, {{10, 10}, {50, 10}, {50, 90}}, 2), R"({"html5":false,"dropped":false,"points":3})");
  EXPECT_EQ(seen(label),
            "pointerdown c, mousedown c 10,10 s1010,2010 b1 B0, "
            "pointermove c, mousemove c 30,10 s1030,2010 b1 B0, pointermove c, mousemove c 50,10 s1050,2010 b1 B0, "
            "pointermove c, mousemove c 50,50 s1050,2050 b1 B0, pointermove c, mousemove c 50,90 s1050,2090 b1 B0, "
            "pointerup c, mouseup c 50,90 s1050,2090 b0 B0");
  EXPECT_EQ(drag(label, {{10, 10}, {60, 70}}, 0, "right"), R"({"html5":false,"dropped":false,"points":2})");
  EXPECT_EQ(seen(label),
            "pointerdown c, mousedown c 10,10 s1010,2010 b2 B2, pointerup c, mouseup c 60,70 s1060,2070 b0 B2");
}

TEST_F(PageDragTest, AScrollMovesTheNearestElementThatCanScrollThatWay) {
  const std::string label = open(page_with(
      "<div id=outer style=\"height:200px;overflow:auto\"><div style=\"height:2200px\">"
      "<div id=inner style=\"height:100px;overflow:hidden\"><div style=\"height:500px\">x</div></div></div></div>"
      "<section style=\"height:200px;overflow:auto;margin-top:10px\"><div style=\"height:600px\"></div></section>"
      "<div style=\"height:3000px\"></div>"
      "<script>document.querySelector('section').addEventListener('wheel', (e) => e.preventDefault());</script>"));
  const auto scroll = [&](Point at, double dx, double dy, bool proportional) {
    return eval(label, "JSON.stringify(" + light::scroll_js(at, dx, dy, proportional) + ")");
  };
  // One unit is 5 % of the 2000 px the outer box can scroll.
  EXPECT_EQ(scroll({50, 50}, 0, 1, true), R"({"scrolled":"outer","moved":[0,100],"at":[100,2000]})");
  EXPECT_EQ(seen(label), "wheel DIV 0,100");
  EXPECT_EQ(scroll({50, 50}, 0, 1, false), R"({"scrolled":"outer","moved":[0,1],"at":[101,2000]})");
  // A box without an id answers its tag; it scrolls though the page cancelled the wheel.
  EXPECT_EQ(scroll({50, 300}, 0, 50, false), R"({"scrolled":"SECTION","moved":[0,50],"at":[50,400]})");
  // Nothing there scrolls sideways, and the page is not wider than its view.
  EXPECT_EQ(
      eval(label, "JSON.stringify((r => [r.scrolled, r.moved])(" + light::scroll_js({50, 50}, 10, 0, false) + "))"),
      R"(["page",[0,0]])");
  EXPECT_EQ(
      eval(label, "JSON.stringify((r => [r.scrolled, r.moved])(" + light::scroll_js({50, 420}, 0, 30, false) + "))"),
      R"(["page",[0,30]])");
  EXPECT_EQ(eval(label, "String(Math.round(scrollY))"), "30");
}

}  // namespace
}  // namespace orvex_computer_use::gtk
