// Pages from outside the program never reach its commands, on real WebKitGTK pages served by a real
// nginx on 127.0.0.1: browser content has neither the bridge nor WebKit's message port; a package
// view sent to a page elsewhere refuses that page's messages, even with the token its own page had;
// and a frame from elsewhere inside the program's own page reaches nothing.
//
// "Never reached" is shown against a positive control in the same test: the program's own page's
// call arrives, and the outside page's attempt has not arrived once the page answered a later
// evaluation (its message would have come first on the same connection).
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/native-views/gtk/transport.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/nginx.h"

namespace orvex_native_views::gtk {
namespace {

// An evaluation's answer in one comparable line: "none", "value <json>" or "error <code>: <message>".
std::string describe(const EvalAnswer& answer) {
  if (!answer) return "none";
  if (*answer) return "value " + orvex_json::to_string(**answer);
  return "error " + answer->error().code + ": " + answer->error().message;
}

// `text` as a JavaScript string literal.
std::string js_string(std::string_view text) {
  std::string out;
  orvex_json::write_string(out, text);
  return out;
}

// The handler's name as page script reads it: `window.webkit.messageHandlers[<name>]`.
const std::string kPort = "window.webkit?.messageHandlers?.[" + js_string(transport::kHandler) + "]";

// What reached the invoke handler.
struct Seen {
  std::string label;
  std::string command;
  std::string args_json;
};

class OutsidePagesTest : public testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    views_->set_invoke_handler([this](Invocation& invocation) {
      seen_.push_back(Seen{invocation.label, invocation.command, invocation.args_json});
      invocation.answer(std::string("null"));
      return true;
    });
    std::ofstream(nginx_.root() / "outside.html") << "<!doctype html><title>outside ready</title><body></body>";
  }

  // Adds a view and waits until its page at `url` has loaded.
  void add(const std::string& label, const std::string& url, bool ipc) {
    ViewSpec s = spec(label, url, Rect{0, 0, 400, 300});
    s.ipc = ipc;
    ASSERT_TRUE(views_->add_child(s).has_value()) << label;
    ASSERT_TRUE(until([&] { return loaded(label, url); })) << label << " did not load " << url;
  }

  bool loaded(const std::string& label, const std::string& url) const {
    WebKitWebView* view = views_->view_for(label);
    if (view == nullptr || webkit_web_view_is_loading(view) != FALSE) return false;
    const char* at = webkit_web_view_get_uri(view);
    return at != nullptr && at == url;
  }

  // Evaluates in the page's own world through the layer's own evaluation.
  std::string evaluate(const std::string& label, const std::string& script) {
    std::optional<EvalAnswer> answer = finish(views_->evaluate(label, script, std::nullopt, Gesture::Without));
    return answer ? describe(*answer) : "never answered";
  }

  // The token the bridge of the program's own page in `label` sends, read by catching the text the
  // bridge makes of its message: the bridge builds it with the page's JSON.stringify. The call it
  // makes to get there goes to the handler with {"from":"own page"}.
  std::string steal_token(const std::string& label) {
    const std::string answer = evaluate(label, R"(
      const stringify = JSON.stringify;
      let token = null;
      JSON.stringify = (value, ...rest) => { token = value.token; return stringify(value, ...rest); };
      try { window.__orvexIpc.invoke('wm_call', { from: 'own page' }).then(() => {}, () => {}); }
      finally { JSON.stringify = stringify; }
      return token;)");
    const std::string prefix = "value \"";
    if (!answer.starts_with(prefix) || answer.size() != prefix.size() + 32 + 1) {
      ADD_FAILURE() << "no token read from " << label << ": " << answer;
      return {};
    }
    return answer.substr(prefix.size(), 32);
  }

  // Waits until the handler saw `count` invocations.
  ::testing::AssertionResult reached(std::size_t count) {
    if (until([&] { return seen_.size() >= count; }) && seen_.size() == count) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << seen_.size() << " invocation(s) reached the handler, not " << count;
  }

  // The refusals the guard logged since the last call.
  std::vector<std::string> refusals() {
    std::vector<std::string> out;
    for (const orvex_testing::CapturedLine& line : log_.take()) {
      if (line.target == "orvex_desktop::ipc_guard") out.push_back(line.text);
    }
    return out;
  }

  orvex_testing::CapturedLog& log_ = orvex_testing::captured_log();
  orvex_testing::Nginx nginx_;
  std::vector<Seen> seen_;
};

// A package's page as the package scheme answers it in this layer: a blank page at a package
// address, which gets the bridge as every package page does.
constexpr std::string_view kPackagePage = "wmapp://pkg.example/index.html";

// Browser content shows a page elsewhere with nothing of the program's in it: no bridge, no message
// port, and a page posting to one reaches nothing.
TEST_F(OutsidePagesTest, BrowserContentHasNeitherTheBridgeNorTheMessagePort) {
  // The control: a package view beside it reaches the handler from its own page.
  add("wm-content-1", std::string(kPackagePage), true);
  const std::string token = steal_token("wm-content-1");
  ASSERT_TRUE(reached(1));
  EXPECT_EQ(seen_[0].label, "wm-content-1");
  EXPECT_EQ(seen_[0].command, "wm_call");

  add("wm-content-2", nginx_.url("/outside.html"), false);
  EXPECT_EQ(evaluate("wm-content-2", "[typeof " + kPort + ", typeof window.__orvexIpc]"),
            R"(value ["undefined","undefined"])");
  // Posting as the bridge would, with the package page's token: there is nothing to post to.
  const std::string message = js_string(R"({"cmd":"wm_call","args":{"from":"browser"},"token":")" + token + "\"}");
  const std::string post = "try { window.webkit.messageHandlers[" + js_string(transport::kHandler) +
                           "].postMessage(" + message + "); return 'posted'; } catch (e) { return e.name; }";
  EXPECT_EQ(evaluate("wm-content-2", post), R"(value "TypeError")");
  EXPECT_EQ(evaluate("wm-content-2", "document.title"), R"(value "outside ready")");
  EXPECT_TRUE(reached(1));
}

// A package view that leaves its own page for one elsewhere, by the program's load or by the page's
// own navigation: that page has WebKit's port (the view registered it) but no bridge, and what it
// posts is refused for its address, with no token and with the token the package page had alike.
TEST_F(OutsidePagesTest, APackageViewSentElsewhereRefusesThatPageEvenWithTheStolenToken) {
  const std::string outside = nginx_.url("/outside.html");
  struct Case {
    std::string label;
    std::string how;  // "load" (the program's load_url) or "page" (location.href from the page)
  };
  const Case cases[] = {{"wm-content-3", "load"}, {"wm-content-4", "page"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    seen_.clear();
    add(c.label, std::string(kPackagePage), true);
    EXPECT_EQ(evaluate(c.label, "typeof window.__orvexIpc"), R"(value "object")");
    const std::string token = steal_token(c.label);
    ASSERT_TRUE(reached(1));
    EXPECT_EQ(seen_[0].label, c.label);
    EXPECT_EQ(seen_[0].args_json, R"({"from":"own page"})");

    if (c.how == "load") {
      views_->load_url(c.label, outside);
    } else {
      EXPECT_EQ(evaluate(c.label, "location.href = " + js_string(outside) + "; return 1;"), "value 1");
    }
    ASSERT_TRUE(until([&] { return loaded(c.label, outside) && title(c.label) == "outside ready"; }))
        << title(c.label);
    EXPECT_EQ(evaluate(c.label, "[typeof " + kPort + ", typeof window.__orvexIpc]"),
              R"(value ["object","undefined"])");

    refusals();
    // Well-formed messages as the bridge sends them, with every token the page could hold.
    const std::string script = "window.outcomes = []; for (const token of ['', " + js_string(token) + "]) { " +
                               kPort +
                               ".postMessage(JSON.stringify({ cmd: 'wm_call', args: { from: 'outside' }, token }))"
                               ".then((v) => outcomes.push('answer ' + v), (e) => outcomes.push('error ' + "
                               "e.message)); } return 1;";
    ASSERT_EQ(evaluate(c.label, script), "value 1");
    std::string outcomes;
    ASSERT_TRUE(until([&] {
      outcomes = evaluate(c.label, "return window.outcomes.length === 2 ? window.outcomes : null;");
      return outcomes != "value null";
    })) << outcomes;
    const std::string reason =
        "webview \\\"" + c.label + "\\\" may invoke only from pages under wm://ui/, wmapp:// or wmpdf://";
    EXPECT_EQ(outcomes, "value [\"error forbidden: " + reason + "\",\"error forbidden: " + reason + "\"]");
    const std::string logged =
        "invoke refused: webview \"" + c.label + "\" may invoke only from pages under wm://ui/, wmapp:// or wmpdf://";
    EXPECT_EQ(refusals(), (std::vector<std::string>{logged, logged}));
    EXPECT_TRUE(reached(1));
    views_->close(c.label);
    ASSERT_TRUE(until([&] { return !views_->has(c.label); }));
  }
}

// A frame from elsewhere inside a package's page: the bridge is the top page's alone, the frame
// cannot reach into the page for it, and what the frame posts to WebKit's port is refused. Inside
// the program's own page (the workbench's) a page elsewhere is never loaded at all: its address is
// handed on as a link to it would be, and the page stays its own.
TEST_F(OutsidePagesTest, AFrameFromElsewhereInsideTheProgramsPageReachesNothing) {
  std::ofstream(nginx_.root() / "framed.html") << R"(<!doctype html><title>framed</title><body><script>
const tell = (text) => parent.postMessage('frame: ' + text, '*');
let parentBridge;
try { parentBridge = typeof parent.__orvexIpc; } catch (e) { parentBridge = e.name; }
const port = )" + kPort + R"(;
const state = 'bridge ' + typeof window.__orvexIpc + ', parent ' + parentBridge;
if (!port) {
  tell(state + ', no port');
} else {
  port.postMessage(JSON.stringify({ cmd: 'wm_call', args: { from: 'frame' }, token: '' }))
    .then((v) => tell(state + ', answer ' + v), (e) => tell(state + ', error ' + e.message));
}
</script></body>)";
  write_page("own.html", "<!doctype html><title>own</title><body></body>");
  // The own page takes the frame's report into its title and frames the page elsewhere.
  const std::string framing = R"(
    window.addEventListener('message', (e) => {
      if (typeof e.data === 'string' && e.data.startsWith('frame: ')) document.title = e.data;
    });
    const frame = document.createElement('iframe');
    frame.src = )" + js_string(nginx_.url("/framed.html")) + R"(;
    document.body.appendChild(frame);
    return 1;)";

  struct Case {
    std::string label;
    std::string url;
    bool own;  // one of the program's own views
  };
  const Case cases[] = {
      {"host-ui", "wm://ui/own.html", true},
      {"wm-content-5", std::string(kPackagePage), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    seen_.clear();
    add(c.label, c.url, true);
    ASSERT_EQ(evaluate(c.label, "window.__orvexIpc.invoke('wm_call', { from: 'own page' }); return 1;"), "value 1");
    ASSERT_TRUE(reached(1));
    EXPECT_EQ(seen_[0].label, c.label);
    EXPECT_EQ(seen_[0].args_json, R"({"from":"own page"})");

    refusals();
    ASSERT_EQ(evaluate(c.label, framing), "value 1");
    if (c.own) {
      // The frame's address goes on as a browser tab, and nothing from elsewhere runs in the page.
      ASSERT_TRUE(until([&] { return seen_.size() >= 2; })) << seen_.size();
      EXPECT_EQ(seen_[1].command, "wm_call");
      EXPECT_NE(seen_[1].args_json.find("framed.html"), std::string::npos) << seen_[1].args_json;
      EXPECT_EQ(title(c.label), "own");
      EXPECT_EQ(evaluate(c.label, "return typeof window.__orvexIpc;"), R"(value "object")");
      views_->close(c.label);
      ASSERT_TRUE(until([&] { return !views_->has(c.label); }));
      continue;
    }
    ASSERT_TRUE(until([&] { return title(c.label).starts_with("frame: "); })) << title(c.label);
    EXPECT_EQ(title(c.label), "frame: bridge undefined, parent SecurityError, error forbidden: the message from "
                              "webview \"" + c.label + "\" does not carry its page's token");
    EXPECT_EQ(refusals(), std::vector<std::string>{"invoke refused: the message from webview \"" + c.label +
                                                   "\" does not carry its page's token"});
    // The page itself still speaks for the view; the frame's message never reached the handler.
    EXPECT_EQ(evaluate(c.label, "return typeof window.__orvexIpc;"), R"(value "object")");
    EXPECT_TRUE(reached(1));
    views_->close(c.label);
    ASSERT_TRUE(until([&] { return !views_->has(c.label); }));
  }
}

}  // namespace
}  // namespace orvex_native_views::gtk
