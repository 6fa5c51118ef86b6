// The link script run in a real JavaScript engine over a small stand-in for the page: a document
// that keeps the click listener, anchors with attributes, and the IPC bridge recording its calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/native-views/page_health.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/programs.h"

namespace {

// Each case: the page (base URL, browser-tab mark, bridge present), the click (modifiers, button,
// already handled), the anchor's attributes (none: no anchor on the path) and what should happen:
// whether the default action is cancelled, and the bridge call made, as JSON text, or none.
constexpr const char* kRunner = R"(
const vm = require('vm');
const input = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));
for (const c of input.cases) {
  const calls = [];
  let listener = null;
  const window = {};
  if (c.browserTab) window.__wmBrowserTab = true;
  if (c.bridge !== false) window.__orvexIpc = { invoke(command, args) { calls.push([command, args]); return Promise.resolve(null); } };
  const document = { baseURI: c.base || 'https://site.test/dir/page.html',
                     addEventListener(type, fn) { if (type === 'click') listener = fn; } };
  vm.runInNewContext(input.script, { window, document, URL });
  const attrs = c.anchor || null;
  const anchor = attrs && { tagName: 'A', getAttribute: (n) => (n in attrs ? attrs[n] : null), hasAttribute: (n) => n in attrs };
  const path = [{ tagName: 'SPAN', getAttribute: () => null, hasAttribute: () => false }];
  if (anchor) path.push(anchor);
  path.push({ tagName: 'BODY' });
  let prevented = false;
  const event = { button: c.button || 0, ctrlKey: !!c.ctrl, metaKey: !!c.meta, altKey: !!c.alt, shiftKey: !!c.shift,
                  defaultPrevented: !!c.handled, composedPath: () => path, preventDefault() { prevented = true; } };
  listener(event);
  console.log(JSON.stringify({ prevented, calls }));
}
)";

TEST(LinkScript, NewWindowLinksOpenAsTabsOrInTheDefaultApplication) {
  ASSERT_TRUE(orvex_testing::find_program("node")) << "node was not found on PATH (scripts/install-deps installs it)";
  const auto plugin = orvex_native_views::link_opener::links();
  EXPECT_EQ(plugin.name, "orvex-links");

  const std::string tab = R"(["wm_call",{"cmd":"tabs.open","args":{"kind":"browser","params":{"url":"URL"}}}])";
  const std::string open = R"(["plugin:opener|open_url",{"url":"URL"}])";
  auto with_url = [](std::string call, const std::string& url) { return call.replace(call.find("URL"), 3, url); };
  struct Case {
    const char* name;
    const char* input;  // the case object's JSON
    std::string call;   // empty: no call
    bool prevented;
  };
  const std::vector<Case> cases = {
      {"a web link for a new window", R"({"anchor":{"href":"https://example.com/a","target":"_blank"}})",
       with_url(tab, "https://example.com/a"), true},
      {"a relative link", R"({"anchor":{"href":"/b?q=1","target":"_blank"}})", with_url(tab, "https://site.test/b?q=1"),
       true},
      {"Shift held", R"({"shift":true,"anchor":{"href":"http://example.com/"}})", with_url(tab, "http://example.com/"),
       true},
      {"a plain link", R"({"anchor":{"href":"https://example.com/"}})", "", false},
      {"another target", R"({"anchor":{"href":"https://example.com/","target":"side"}})", "", false},
      {"Ctrl held", R"({"ctrl":true,"anchor":{"href":"https://example.com/","target":"_blank"}})", "", false},
      {"Super held", R"({"meta":true,"anchor":{"href":"https://example.com/","target":"_blank"}})", "", false},
      {"Alt held", R"({"alt":true,"anchor":{"href":"https://example.com/","target":"_blank"}})", "", false},
      {"the middle button", R"({"button":1,"anchor":{"href":"https://example.com/","target":"_blank"}})", "", false},
      {"already handled", R"({"handled":true,"anchor":{"href":"https://example.com/","target":"_blank"}})", "", false},
      {"a browser tab's page", R"({"browserTab":true,"anchor":{"href":"https://example.com/","target":"_blank"}})", "",
       false},
      {"a mail link", R"({"anchor":{"href":"mailto:a@b.test","target":"_blank"}})", with_url(open, "mailto:a@b.test"),
       true},
      {"a telephone link", R"({"shift":true,"anchor":{"href":"tel:+4912345"}})", with_url(open, "tel:+4912345"), true},
      {"a web link marked external",
       R"({"anchor":{"href":"https://example.com/x","target":"_blank","data-wm-external":""}})",
       with_url(open, "https://example.com/x"), true},
      {"a script link", R"x({"anchor":{"href":"javascript:alert(1)","target":"_blank"}})x", "", false},
      {"a file link", R"({"anchor":{"href":"file:///etc/passwd","target":"_blank"}})", "", false},
      {"an anchor without href", R"({"anchor":{"target":"_blank"}})", "", false},
      {"no anchor on the path", R"({})", "", false},
      {"a page without the bridge", R"({"bridge":false,"anchor":{"href":"https://example.com/","target":"_blank"}})",
       "", false},
  };
  std::string input = "{\"script\":";
  orvex_json::write_string(input, plugin.script);
  input += ",\"cases\":[";
  for (std::size_t i = 0; i < cases.size(); ++i) input += (i ? "," : "") + std::string(cases[i].input);
  input += "]}";

  auto lines = orvex_testing::script_lines("node -e", kRunner, input);
  ASSERT_TRUE(lines) << "the harness failed";
  ASSERT_EQ(lines->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string want = std::string("{\"prevented\":") + (cases[i].prevented ? "true" : "false") + ",\"calls\":[" +
                             cases[i].call + "]}";
    EXPECT_EQ((*lines)[i], want) << cases[i].name;
  }
}

}  // namespace
