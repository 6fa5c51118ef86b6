// The composed browser actions on the real program over its port: the windowed `orvex-desktop` on
// the test's X display, on the isolated test route, with a browser window on a page nginx serves.
// `browser.click` resolves its target on the page and clicks it; `browser.type` chooses a list's
// option, replaces a field's text, or clears it; real input asked for by the port's client is
// refused before anything on the page is touched.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_json::Value;
using orvex_startup_testing::text_at;

// A button, a list and a text field; every click the page gets is noted in `window.seen` by the
// id of its target.
constexpr std::string_view kFormPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>form ready</title>"
    "<style>html,body{margin:0}#go,#colour,#name{position:absolute;left:20px;width:200px;height:40px}"
    "#go{top:20px}#colour{top:100px}#name{top:180px}</style></head><body>"
    "<button id=\"go\">Go</button>"
    "<select id=\"colour\"><option value=\"r\">Red</option><option value=\"g\">Green</option></select>"
    "<input id=\"name\" value=\"old text\">"
    "<script>window.seen = [];"
    "document.addEventListener('click', (e) => window.seen.push(e.target.id));</script></body></html>";

class BrowserActionsProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  BrowserActionsProgramTest() : PortProgramTest("orvex-browser-actions") { mark_test_profile(); }

  // The program on the form page; the window's id, empty (with a failure said) when it did not load.
  std::string start() {
    orvex_testing::write_file(nginx_.root() / "form.html", std::string(kFormPage));
    if (!launch(true)) return {};
    const std::string id = open_page(nginx_.url("/form.html"), "form ready");
    EXPECT_FALSE(id.empty()) << "the page did not load";
    return id;
  }
  // The arguments of an action on the element the selector finds in the window, with `more`
  // (further members, each with its leading comma).
  static std::string on(const std::string& id, std::string_view selector, std::string_view more = "") {
    return R"({"windowId": )" + orvex_json::quoted(id) + R"(, "target": {"selector": )" + orvex_json::quoted(selector) +
           "}" + std::string(more) + "}";
  }
  std::string seen(const std::string& id) const {
    const Value clicks = in_page(id, "return window.seen.join(',')");
    return clicks.is_string() ? clicks.as_string() : orvex_json::to_string(clicks);
  }

  orvex_testing::Nginx nginx_;
};

// Real input is the assistant's: the port's client asking for it is refused before the button is
// looked for. A light click finds the button and clicks it, answering the element and the click.
TEST_F(BrowserActionsProgramTest, ClickAnswersTheElementAndTheClick) {
  const std::string id = start();
  ASSERT_FALSE(id.empty());

  const std::string refused = refusal("browser.click", on(id, "#go", R"(, "mode": "hard")"));
  EXPECT_TRUE(refused.starts_with("real_input_is_zarav: ")) << refused;
  EXPECT_EQ(seen(id), "");

  const Value clicked = ok("browser.click", on(id, "#go"));
  const Value* element = clicked.find("clicked");
  ASSERT_TRUE(element != nullptr && element->is_object()) << orvex_json::to_string(clicked);
  EXPECT_FALSE(text_at(*element, "ref").empty()) << orvex_json::to_string(clicked);
  const Value* result = clicked.find("result");
  EXPECT_TRUE(result != nullptr && result->is_object()) << orvex_json::to_string(clicked);
  EXPECT_EQ(seen(id), "go");
}

// Typing sets a field: a list takes the option its text names (nothing typed), a text field's
// content is replaced by the text, and an empty text clears it.
TEST_F(BrowserActionsProgramTest, TypeChoosesReplacesAndClears) {
  const std::string id = start();
  ASSERT_FALSE(id.empty());

  const Value chosen = ok("browser.type", on(id, "#colour", R"(, "text": "green")"));
  EXPECT_EQ(text_at(chosen, "chosen"), "Green") << orvex_json::to_string(chosen);
  EXPECT_NE(chosen.find("into"), nullptr) << orvex_json::to_string(chosen);
  EXPECT_EQ(chosen.find("typed"), nullptr) << orvex_json::to_string(chosen);
  EXPECT_EQ(in_page(id, "return document.getElementById('colour').value"), Value("g"));

  const Value typed = ok("browser.type", on(id, "#name", R"(, "text": "new")"));
  EXPECT_NE(typed.find("typed"), nullptr) << orvex_json::to_string(typed);
  EXPECT_EQ(in_page(id, "return document.getElementById('name').value"), Value("new"));

  const Value cleared = ok("browser.type", on(id, "#name", R"(, "text": "")"));
  const Value* flag = cleared.find("cleared");
  EXPECT_TRUE(flag != nullptr && *flag == Value(true)) << orvex_json::to_string(cleared);
  EXPECT_NE(cleared.find("into"), nullptr) << orvex_json::to_string(cleared);
  EXPECT_EQ(in_page(id, "return document.getElementById('name').value"), Value(""));
}

}  // namespace
