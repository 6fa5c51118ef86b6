// The filling of the package bridge and the window chrome: the placeholders replaced by JSON values
// (hostile ids stay inert text, which Node reads back from the running script), the public-mode
// text inserted as given, the chrome appended after a line feed, the icons embedded at build time,
// the rows of the content page-script table that carry them, and the comment layer embedded and
// installed in its own world only.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/window.h"
#include "desktop/windows/building.h"
#include "desktop/windows/page_scripts.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/json/write.h"
#include "libs/testing/programs.h"

namespace orvex_windows::testing {
namespace {

namespace scripts = orvex_windows::page_scripts;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Runs each script in a fresh Node context with a bare page (no IPC function, a parsed document)
// and prints, per script, [wm.appId, wm.windowId, wm.publicMode(), window.__wmChromeInstalled].
constexpr std::string_view kRunScripts = R"js(
const vm = require('vm');
const fs = require('fs');
const texts = JSON.parse(fs.readFileSync(process.argv[1], 'utf8'));
for (const text of texts) {
  const element = () => ({ setAttribute() {}, removeAttribute() {}, appendChild() {}, insertBefore() {},
                           querySelectorAll() { return []; }, attachShadow() { return { append() {} }; } });
  const page = {
    console, setTimeout() {}, setInterval() {}, clearInterval() {}, requestAnimationFrame() {},
    addEventListener() {}, getSelection() { return null; },
    MutationObserver: class { observe() {} },
    Element: class {},
    document: { readyState: 'complete', head: null, body: null, documentElement: element(),
                addEventListener() {}, querySelector() { return null; }, querySelectorAll() { return []; },
                createElement: element },
  };
  page.window = page;
  vm.runInNewContext(text, page);
  const wm = page.wm || {};
  console.log(JSON.stringify([wm.appId, wm.windowId, wm.publicMode ? wm.publicMode() : null,
                              page.__wmChromeInstalled === true]));
}
process.exit(0);
)js";

std::string json_text(std::string_view s) {
  std::string out;
  orvex_json::write_string(out, s);
  return out;
}

TEST(PageScripts, HostileIdsAreFilledInAsJsonStringsThatTheScriptReadsBack) {
  struct Case {
    std::string package;
    std::string window;
    std::string expected_package;  // as Node prints it
    std::string expected_window;
  };
  const std::vector<Case> cases = {
      {"notes", "w-1", R"("notes")", R"("w-1")"},
      // A quote would end the literal and run the rest as code; a line feed would break it.
      {"a\"; window.hacked = 1; \"", "w\\\n\u2028x", json_text("a\"; window.hacked = 1; \""),
       json_text("w\\\n\u2028x")},
      // A value that itself reads as a placeholder is not filled again.
      {"\"__WINDOW_ID__\"", "\"__APP_ID__\"", R"("\"__WINDOW_ID__\"")", R"("\"__APP_ID__\"")"},
      // Not valid UTF-8: the empty JSON string.
      {std::string("bad\xff"), std::string("\xc3"), R"("")", R"("")"},
      {"", "w2", R"("")", R"("w2")"},
  };
  std::string input = "[";
  for (const Case& c : cases) {
    const std::string script = scripts::app_ui_bridge_js(c.package, c.window, "null");
    if (c.package.find("__") == std::string::npos && c.window.find("__") == std::string::npos) {
      EXPECT_EQ(occurrences(script, "__APP_ID__") + occurrences(script, "__WINDOW_ID__") +
                    occurrences(script, "__PUBLIC_MODE__"),
                0u)
          << "no placeholder is left in the bridge or the chrome";
    }
    if (input.size() > 1) input += ",";
    orvex_json::write_string(input, script);
  }
  input += "]";
  const auto lines = orvex_testing::script_lines("node -e", kRunScripts, input);
  ASSERT_TRUE(lines.has_value()) << "node did not run the filled scripts";
  ASSERT_EQ(lines->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ((*lines)[i], "[" + c.expected_package + "," + c.expected_window +
                               R"(,{"on":false,"strictness":"standard","categories":[],"revealSeconds":10},true])")
        << "case " << i;
  }
}

TEST(PageScripts, PublicModeTextGoesInUnchangedAndAnUnfilledOneMeansOff) {
  struct Case {
    std::string text;
    std::string expected;  // wm.publicMode() as Node prints it
  };
  const std::vector<Case> cases = {
      {R"({"on":true,"strictness":"strict","categories":["email"],"revealSeconds":500})",
       R"({"on":true,"strictness":"strict","categories":["email"],"revealSeconds":120})"},
      {R"({"on":true,"revealSeconds":0})", R"({"on":true,"strictness":"standard","categories":[],"revealSeconds":10})"},
      {"null", R"({"on":false,"strictness":"standard","categories":[],"revealSeconds":10})"},
      // Left unfilled, the placeholder is a string, which is not a state: off.
      {"\"__PUBLIC_MODE__\"", R"({"on":false,"strictness":"standard","categories":[],"revealSeconds":10})"},
  };
  std::string input = "[";
  for (const Case& c : cases) {
    const std::string script = scripts::app_ui_bridge_js("notes", "w1", c.text);
    EXPECT_EQ(occurrences(script, "const initialPublicMode = " + c.text + ";"), 1u) << c.text;
    if (input.size() > 1) input += ",";
    orvex_json::write_string(input, script);
  }
  input += "]";
  const auto lines = orvex_testing::script_lines("node -e", kRunScripts, input);
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ((*lines)[i], R"(["notes","w1",)" + cases[i].expected + ",true]") << cases[i].text;
  }
}

TEST(PageScripts, TheBridgeIsFollowedByALineFeedAndTheChromeOfTheSameWindow) {
  const std::string chrome = scripts::window_chrome_js("w\"7");
  EXPECT_EQ(occurrences(chrome, R"(const windowId = "w\"7";)"), 1u);
  EXPECT_EQ(occurrences(chrome, "__WINDOW_ID__"), 0u);
  const std::string bridge = scripts::app_ui_bridge_js("notes", "w\"7", "null");
  ASSERT_TRUE(bridge.ends_with("\n" + chrome));
  const std::string own = bridge.substr(0, bridge.size() - chrome.size() - 1);
  EXPECT_EQ(occurrences(own, R"(const appId = "notes";)"), 1u);
  EXPECT_EQ(occurrences(own, R"(const windowId = "w\"7";)"), 1u);
  EXPECT_EQ(occurrences(own, "wm-window-chrome"), 0u) << "the chrome comes once, after the bridge";
}

TEST(PageScripts, TheBridgeCarriesTheEightLucideIconsAndTheirLicence) {
  const std::string bridge = scripts::app_ui_bridge_js("notes", "w1", "null");
  EXPECT_EQ(occurrences(bridge, "/*@LUCIDE_ICONS@*/"), 0u);
  EXPECT_EQ(occurrences(bridge, "ISC License"), 1u);
  for (std::string_view name : {"panel-left", "copy", "refresh-cw", "history", "x", "folder", "table", "save"}) {
    EXPECT_EQ(occurrences(bridge, "\"" + std::string(name) + "\": \"<"), 1u) << name;
  }
  // The drawing of "x" as the package ships it, its quotes escaped inside the table.
  EXPECT_EQ(occurrences(bridge, R"("x": "<path d=\"M18 6 6 18\" /> <path d=\"m6 6 12 12\" />")"), 1u);
}

// Reports a set public-mode text from the leaves.
class PrivacyLeaves final : public seams::WindowLeaves {
 public:
  std::string privacy_initial_json(orvex_host::host::Host&) override {
    return R"({"on":true,"strictness":"standard","categories":[],"revealSeconds":30})";
  }
};

TEST(PageScripts, PackageAndPdfContentPagesGetTheirScriptsFromTheTable) {
  Fixture f;
  auto privacy = std::make_shared<PrivacyLeaves>();
  seams::Leaves leaves{privacy};
  f.host->put_state(leaves);
  struct Case {
    WindowKind kind;
    std::optional<std::string> app_id;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {WindowKind::App, "notes",
       scripts::app_ui_bridge_js("notes", "a1", privacy->privacy_initial_json(*f.host))},
      {WindowKind::Pdf, std::nullopt, scripts::window_chrome_js("a1")},
  };
  for (const Case& c : cases) {
    WindowInfo record;
    record.id = "a1";
    record.kind = c.kind;
    record.app_id = c.app_id;
    const auto parts = windows::content_parts(*f.host, record);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(std::count(parts->spec.scripts.begin(), parts->spec.scripts.end(), c.expected), 1)
        << orvex_desktop_model::debug_name(c.kind);
  }
  // Browser pages get neither.
  WindowInfo browser;
  browser.id = "a1";
  browser.kind = WindowKind::Browser;
  browser.url = "https://example.com/";
  const auto parts = windows::content_parts(*f.host, browser);
  ASSERT_TRUE(parts.has_value());
  for (const std::string& script : parts->spec.scripts) {
    EXPECT_EQ(occurrences(script, "__wmChromeInstalled"), 0u);
    EXPECT_EQ(occurrences(script, "__wmDeliver"), 0u);
  }
}

TEST(PageScripts, TheCommentLayerGoesToBrowserAndAnnotatablePackagePagesInItsOwnWorldOnly) {
  Fixture f;
  struct Case {
    WindowKind kind;
    bool annotatable;
    bool layer;  // the comment layer is installed, in its world
  };
  const std::vector<Case> cases = {
      {WindowKind::Browser, false, true},
      {WindowKind::App, true, true},
      {WindowKind::App, false, false},
      // The PDF viewer's page carries its own layer.
      {WindowKind::Pdf, true, false},
  };
  const std::vector<orvex_native_views::WorldScript> installed = {
      {std::string(scripts::kCommentWorld), std::string(scripts::comment_js())}};
  for (const Case& c : cases) {
    WindowInfo record;
    record.id = "a1";
    record.kind = c.kind;
    record.comments.annotatable = c.annotatable;
    const auto parts = windows::content_parts(*f.host, record);
    ASSERT_TRUE(parts.has_value());
    const std::string name =
        std::string(orvex_desktop_model::debug_name(c.kind)) + (c.annotatable ? " annotatable" : "");
    EXPECT_EQ(parts->spec.world_scripts,
              c.layer ? installed : std::vector<orvex_native_views::WorldScript>{})
        << name;
    // Never in the page's own world, where the page's scripts could replace it.
    for (const std::string& script : parts->spec.scripts) EXPECT_EQ(occurrences(script, "__wmComment"), 0u) << name;
  }
  EXPECT_EQ(scripts::kCommentWorld, "orvex-comments");
}

TEST(PageScripts, TheCommentLayerIsItsScriptFileAsWritten) {
  std::ifstream file(std::string(ORVEX_SOURCE_DIR) + "/desktop/canvas/page_scripts/comment.js", std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(scripts::comment_js(), written);
}

}  // namespace
}  // namespace orvex_windows::testing
