// The package bridge and the window chrome in real WebKitGTK pages with the IPC bridge, the real
// pointer and keyboard driving them through the X server and a recording invoke handler standing
// in for the shell: posts that come before the page subscribes, the bound backlog, public mode's
// normalised state and the Alt-click reveal that hides again on the page's clock, the workbench's
// chords, one chrome per page, the top band's click against its drag, and a drag from script-made
// events that moves the window itself.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/windows/page_scripts.h"
#include "libs/platform/json/write.h"
#include "libs/testing/programs.h"

namespace orvex_native_views::gtk::testing_support {
namespace {

namespace scripts = orvex_windows::page_scripts;

// What the pages sent through the IPC bridge, and what the handler answers per command.
struct Sent {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> calls;  // command, arguments as JSON text
  std::vector<std::pair<std::string, std::string>> answers;

  std::vector<std::pair<std::string, std::string>> of(std::string_view command) {
    std::lock_guard lock(mu);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& call : calls) {
      if (call.first == command) out.push_back(call);
    }
    return out;
  }
  std::vector<std::string> commands() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& call : calls) out.push_back(call.first);
    return out;
  }
};

class BridgePageTest : public StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    views_->set_invoke_handler([this](Invocation& invocation) {
      std::string answer = "null";
      {
        std::lock_guard lock(sent_.mu);
        sent_.calls.emplace_back(invocation.command, invocation.args_json);
        for (const auto& [command, text] : sent_.answers) {
          if (command == invocation.command) answer = text;
        }
      }
      invocation.answer(answer);
      return true;
    });
  }

  // A package page under `label` with the bridge (and its chrome) of window "w1"; `body` is the
  // page's own markup and scripts. Waits for the title "<label> ready".
  void open_package_page(const std::string& label, const std::string& body,
                         const std::string& public_mode = "null", Rect frame = Rect{0, 0, 800, 600}) {
    open_page(label, body, {scripts::app_ui_bridge_js("notes", "w1", public_mode)}, frame);
  }

  void open_page(const std::string& label, const std::string& body, std::vector<std::string> page_scripts,
                 Rect frame = Rect{0, 0, 800, 600}) {
    write_page(label + ".html", "<!doctype html><html><head><title>" + label +
                                    " ready</title></head><body style=\"margin:0;height:100vh\">" + body +
                                    "</body></html>");
    ViewSpec s = spec(label, "wm://ui/" + label + ".html", frame);
    s.scripts = std::move(page_scripts);
    ASSERT_TRUE(views_->add_child(s).has_value());
    ASSERT_TRUE(until([&] { return title(label) == label + " ready"; })) << label << ": " << title(label);
  }

  // The page's value of `script` as compact JSON text, "<no answer>" when it gave none.
  std::string page_value(const std::string& label, const std::string& script) {
    const EvalAnswer answer = run(views_->evaluate(label, script, std::nullopt, Gesture::With));
    if (!answer) return "<no answer>";
    if (!answer->has_value()) return "<error " + answer->error().message + ">";
    return orvex_json::to_string(**answer);
  }

  void focus(const std::string& label) {
    views_->focus(label);
    ASSERT_TRUE(until([&] { return gtk_widget_has_focus(GTK_WIDGET(views_->view_for(label))) != FALSE; })) << label;
  }

  // Runs xdotool with `actions` after moving the real pointer to (x, y) of the stage.
  void pointer(int x, int y, const std::string& actions) {
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(views_->main_window()), &ox, &oy);
    const std::string command =
        "xdotool mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y) + " " + actions;
    ASSERT_TRUE(orvex_testing::run_capture(command).has_value()) << command;
  }
  std::string screen(int x, int y) {
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(views_->main_window()), &ox, &oy);
    return std::to_string(ox + x) + " " + std::to_string(oy + y);
  }

  Sent sent_;
};

// The page's setup delivers posts before it subscribes and one while the hand-over is pending;
// the subscriber sees none of them during its setup, then the early ones in order before the later.
TEST_F(BridgePageTest, PostsBeforeTheFirstSubscriberReachItAfterItsSetUpAndBeforeLaterOnes) {
  open_package_page("wm-content-early", R"(<script>
    __wmDeliver('one'); __wmDeliver('two');
    const seen = [];
    wm.onMessage((p) => { seen.push(p); });
    __wmDeliver('three');
    window.duringSetUp = seen.length;
    window.seen = seen;
  </script>)");
  ASSERT_TRUE(until([&] { return page_value("wm-content-early", "return window.seen.length") == "3"; }));
  EXPECT_EQ(page_value("wm-content-early", "return window.duringSetUp"), "0");
  EXPECT_EQ(page_value("wm-content-early", "__wmDeliver('four'); return window.seen"),
            R"(["one","two","three","four"])");
  // A later subscriber does not see what came before it.
  EXPECT_EQ(page_value("wm-content-early", "const late = []; wm.onMessage((p) => late.push(p)); return late"), "[]");
}

TEST_F(BridgePageTest, TheBacklogKeepsTheNewestThousandPosts) {
  open_package_page("wm-content-many", R"(<script>
    for (let i = 0; i < 1001; i++) __wmDeliver(i);
    window.seen = [];
    wm.onMessage((p) => window.seen.push(p));
  </script>)");
  ASSERT_TRUE(until([&] { return page_value("wm-content-many", "return window.seen.length") == "1000"; }));
  EXPECT_EQ(page_value("wm-content-many", "return [window.seen[0], window.seen[999]]"), "[1,1000]");
}

TEST_F(BridgePageTest, PublicModeIsNormalisedAndAnUnfilledStateIsOff) {
  struct Case {
    std::string label;
    std::string text;
    std::string expected;
    std::string root;  // the root element's data-wm-public
  };
  const std::vector<Case> cases = {
      {"wm-content-p500", R"({"on":true,"revealSeconds":500})",
       R"({"on":true,"strictness":"standard","categories":[],"revealSeconds":120})", R"("standard")"},
      {"wm-content-p0", R"({"on":true,"strictness":"strict","categories":["email"],"revealSeconds":0})",
       R"({"on":true,"strictness":"strict","categories":["email"],"revealSeconds":10})", R"("strict")"},
      {"wm-content-unfilled", R"("__PUBLIC_MODE__")",
       R"({"on":false,"strictness":"standard","categories":[],"revealSeconds":10})", "null"},
  };
  for (const Case& c : cases) {
    open_package_page(c.label, "", c.text, Rect{0, 0, 200, 200});
    EXPECT_EQ(page_value(c.label, "return wm.publicMode()"), c.expected) << c.label;
    EXPECT_EQ(page_value(c.label, "return document.documentElement.getAttribute('data-wm-public')"), c.root)
        << c.label;
  }
}

// A real Alt-click on a masked element shows its raw text and tells the package, the page never
// sees the click, and after revealSeconds (1) the page's own clock hides it again.
TEST_F(BridgePageTest, AnAltClickRevealsAMaskedElementUntilRevealSecondsHavePassed) {
  open_package_page("wm-content-masked", R"(
    <div id="secret" data-wm-sensitive
         style="position:absolute;left:0;top:200px;width:400px;height:100px">&bull;&bull;&bull;</div>
    <script>
      wm.masked(document.getElementById('secret'), 'raw text');
      window.pageClicks = 0;
      document.addEventListener('click', () => { window.pageClicks++; });
    </script>)",
                    R"({"on":true,"revealSeconds":1})");
  EXPECT_EQ(page_value("wm-content-masked", "return document.getElementById('secret').title"),
            R"("Hidden in public mode — Alt-click to reveal")");
  pointer(100, 250, "keydown alt click 1 keyup alt");
  ASSERT_TRUE(until([&] {
    return !sent_.of("app_ui_message").empty() &&
           page_value("wm-content-masked", "return document.getElementById('secret').textContent") == R"("raw text")";
  }));
  EXPECT_EQ(page_value("wm-content-masked", "return document.querySelector('wm-reveal').textContent"),
            R"("Revealed on purpose · hidden again in 1s · Alt-click to hide now")");
  EXPECT_EQ(page_value("wm-content-masked", "return window.pageClicks"), "0");
  bool reveal_sent = false;
  for (const auto& [command, args] : sent_.of("app_ui_message")) {
    if (args == R"({"appId":"notes","kind":"reveal","windowId":"w1","payload":null})") reveal_sent = true;
  }
  EXPECT_TRUE(reveal_sent);
  EXPECT_TRUE(until([&] {
    return page_value("wm-content-masked", "const e = document.getElementById('secret'); "
                                "return [e.textContent, e.hasAttribute('data-wm-revealed'), "
                                "document.querySelector('wm-reveal') === null]") == R"(["•••",false,true])";
  }));
}

// Chords pressed on the real keyboard in a package page, and what reached the shell and the page.
struct Chord {
  std::string keys;     // as xdotool names them
  std::string command;  // what the shell is sent
  std::string args;     // its arguments
  std::string page;     // the keys the page's own handler saw, as a JSON list
};

class BridgeKeysTest : public BridgePageTest {
 protected:
  void press_each(const std::vector<Chord>& chords) {
    open_package_page("wm-content-keys", R"(<script>
      window.pageKeys = [];
      document.addEventListener('keydown', (e) => { if (e.key.length === 1) window.pageKeys.push(e.key); });
    </script>)");
    ASSERT_TRUE(until([&] { return !sent_.of("app_ui_message").empty(); })) << "the ready signal";
    EXPECT_EQ(sent_.of("app_ui_message")[0].second,
              R"({"appId":"notes","kind":"post","windowId":"w1","payload":{"type":"__ui_ready"}})");
    focus("wm-content-keys");
    for (const Chord& chord : chords) {
      const std::size_t before = sent_.commands().size();
      ASSERT_TRUE(page_value("wm-content-keys", "window.pageKeys = []; return true") == "true");
      key(chord.keys);
      ASSERT_TRUE(until([&] { return sent_.commands().size() > before; })) << chord.keys << ": nothing was sent";
      const std::vector<std::string> commands = sent_.commands();
      std::pair<std::string, std::string> last;
      {
        std::lock_guard lock(sent_.mu);
        last = sent_.calls.back();
      }
      EXPECT_EQ(commands.size(), before + 1) << chord.keys;
      EXPECT_EQ(last.first, chord.command) << chord.keys;
      EXPECT_EQ(last.second, chord.args) << chord.keys;
      EXPECT_EQ(page_value("wm-content-keys", "return window.pageKeys"), chord.page) << chord.keys;
    }
  }
};

// Ctrl+K is the workbench's palette and never reaches the page; a chord with Alt is the package's
// own, and the page still gets it.
TEST_F(BridgeKeysTest, CtrlChordsOpenTheWorkbenchsToolsOrGoToThePackage) {
  press_each({
      {"ctrl+k", "toggle_palette", "{}", "[]"},
      {"ctrl+j", "toggle_overview", "{}", "[]"},
      {"ctrl+Right", "workspace_step", R"({"delta":1})", "[]"},
      {"ctrl+alt+x", "app_shortcut", R"({"keys":"Ctrl+Alt+X"})", R"(["x"])"},
  });
}

// Super is the command key: Super+K opens the palette and Super+Alt+X goes to the package as
// "Cmd+Alt+X".
TEST_F(BridgeKeysTest, SuperChordsAreCmdChords) {
  press_each({
      {"super+k", "toggle_palette", "{}", "[]"},
      {"super+alt+x", "app_shortcut", R"({"keys":"Cmd+Alt+X"})", R"(["x"])"},
  });
}

TEST_F(BridgePageTest, TheChromeInstallsOncePerPage) {
  const std::string chrome = scripts::window_chrome_js("w1");
  open_page("wm-content-twice", "", {chrome, chrome});
  EXPECT_EQ(page_value("wm-content-twice", "return document.querySelectorAll('wm-window-chrome').length"), "1");
  EXPECT_EQ(page_value("wm-content-twice", "return Array.from(document.querySelector('wm-window-chrome').shadowRoot"
                                ".querySelectorAll('[data-control]')).map((b) => b.title)"),
            R"x(["Fold into a gadget (Ctrl+Shift+G)","Maximise","Close"])x");
}

// A press in the band that does not move is the page's click and starts nothing; moving 4 px with
// the button held starts a native drag of the window.
TEST_F(BridgePageTest, APressInTheBandStaysAClickUntilItMovesFourPixels) {
  {
    std::lock_guard lock(sent_.mu);
    sent_.answers.emplace_back("window_chrome", R"({"title":"Notes","x":10,"y":20,"tabs":[]})");
  }
  open_page("wm-content-band", R"(<script>
    window.pageClicks = 0;
    document.addEventListener('click', () => { window.pageClicks++; });
  </script>)",
            {scripts::window_chrome_js("w1")});
  ASSERT_TRUE(until([&] { return !sent_.of("window_chrome").empty(); })) << "the state asked on installation";
  pointer(300, 20, "click 1");
  ASSERT_TRUE(until([&] { return page_value("wm-content-band", "return window.pageClicks") == "1"; }));
  EXPECT_TRUE(sent_.of("window_drag").empty());
  EXPECT_TRUE(sent_.of("focus_window").empty());

  pointer(300, 20, "mousedown 1 mousemove " + screen(302, 22) + " mouseup 1");
  ASSERT_TRUE(until([&] { return !sent_.of("window_drag").empty(); }));
  EXPECT_EQ(sent_.of("window_drag")[0].second, R"({"windowId":"w1"})");
  EXPECT_EQ(sent_.of("focus_window").size(), 1u);
  EXPECT_TRUE(sent_.of("window_move").empty()) << "the native drag follows the mouse";
}

// A drag from script-made events moves the window itself: it asks the window's position and sends
// it moved by the pointer's screen distance, never above the top; the page sees none of the moves.
TEST_F(BridgePageTest, ASyntheticDragInTheBandMovesTheWindowItself) {
  {
    std::lock_guard lock(sent_.mu);
    sent_.answers.emplace_back("window_chrome", R"({"title":"Notes","x":100,"y":5,"tabs":[]})");
  }
  open_page("wm-content-drag", R"(<script>
    window.pageMoves = 0;
    document.addEventListener('pointermove', () => { window.pageMoves++; });
  </script>)",
            {scripts::window_chrome_js("w1")});
  const std::string drag = R"(
    const at = (type, x, y, buttons) => new PointerEvent(type, { bubbles: true, composed: true, button: 0, buttons,
                                                                 clientX: 300, clientY: 20, screenX: x, screenY: y });
    document.body.dispatchEvent(at('pointerdown', 300, 300, 1));
    document.body.dispatchEvent(at('pointermove', 310, 280, 1));
    return window.pageMoves;)";
  EXPECT_EQ(page_value("wm-content-drag", drag), "0");
  ASSERT_TRUE(until([&] { return !sent_.of("window_move").empty(); }));
  EXPECT_EQ(sent_.of("window_move")[0].second, R"({"windowId":"w1","x":110,"y":0})");
  EXPECT_TRUE(sent_.of("window_drag").empty()) << "no native drag for a synthetic event";
  EXPECT_EQ(sent_.of("focus_window").size(), 1u);
}

}  // namespace
}  // namespace orvex_native_views::gtk::testing_support
