// The key script and the typing script in real WebKitGTK pages under the test's X server: what the
// page sees and what the script did for each key (focus order, activation and submission, caret,
// deletion, selection, list options, the clipboard keys), the same keys pressed for real for Tab and
// Enter, and typing into fields, text areas, editable content and plain elements.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/input/light_keys.h"
#include "desktop/computer-use/gtk/tests/page_stage.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::gtk {
namespace {

namespace edit = input::edit;
namespace light = input::light;

// A page whose events land in `window.seen` as "<type> <id or tag>" (keys with their key and, when
// held, "ctrl"; inputs with their input type), whose forms never leave the page, and whose title
// says "ready" once loaded.
std::string page_with(const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>ready</title>"
         "<style>body{margin:0;font:16px sans-serif}</style></head><body>" +
         body +
         "<script>\n"
         "window.seen = [];\n"
         "const name = (t) => (t && (t.id || t.tagName)) || '?';\n"
         "for (const type of ['keydown', 'keyup', 'keypress']) {\n"
         "  document.addEventListener(type, (e) => seen.push(type + ' ' + e.key + (e.ctrlKey ? ' ctrl' : '') +"
         " ' ' + name(e.target)), true);\n"
         "}\n"
         "for (const type of ['click', 'change', 'beforeinput']) {\n"
         "  document.addEventListener(type, (e) => seen.push(type + ' ' + name(e.target)), true);\n"
         "}\n"
         "document.addEventListener('input', (e) => seen.push('input ' + (e.inputType || '-') + ' ' + name(e.target)),"
         " true);\n"
         "document.addEventListener('submit', (e) => { e.preventDefault(); seen.push('submit ' + name(e.target)); },"
         " true);\n"
         "</script></body></html>";
}

class PageKeysTest : public testing_support::PageStageTest {
 protected:
  // A fresh page around the body, under a label of its own.
  std::string open(const std::string& body) { return PageStageTest::open(page_with(body)); }

  // The key script's answer, as the page wrote it.
  std::string press(const std::string& label, const std::string& key, const std::vector<std::string>& mods = {}) {
    return eval(label, "JSON.stringify(" + edit::key_js(key, mods) + ")");
  }

  void focus_view(const std::string& label) {
    views_->focus(label);
    ASSERT_TRUE(until([&] { return gtk_widget_has_focus(GTK_WIDGET(views_->view_for(label))) != FALSE; })) << label;
  }
};

// Sets the caret or selection of #f: "<start>,<end>".
std::string select_f(int start, int end) {
  return "f.focus(); f.setSelectionRange(" + std::to_string(start) + "," + std::to_string(end) + "); true";
}
const std::string kField = "JSON.stringify([f.value, f.selectionStart, f.selectionEnd])";
const std::string kActive = "document.activeElement.id || document.activeElement.tagName";

TEST_F(PageKeysTest, EachKeyDoesWhatABrowserDoesForItsElement) {
  const std::string tabbing =
      "<input id=a><input id=hidden type=hidden><button id=b>B</button><input id=off disabled>"
      "<span id=skip tabindex=-1>s</span><textarea id=c></textarea><a id=d href=\"#x\">d</a>"
      "<button id=zero style=\"width:0;height:0;padding:0;border:0\"></button>";
  struct Case {
    std::string name;
    std::string body;
    std::string setup;
    std::string key;
    std::vector<std::string> mods;
    std::string answer;
    std::string probe;
    std::string after;
    std::string events = "";  // what the page saw, when it matters
  };
  const std::vector<Case> cases = {
      {"tab moves to the next focusable element",
       tabbing,
       "a.focus()",
       "tab",
       {},
       R"({"on":"INPUT","value":"","live":true,"did":"focus","form":false,"submitted":false,"error":null})",
       kActive,
       "b"},
      {"tab skips hidden, disabled, negative and zero-sized ones and wraps",
       tabbing,
       "d.focus()",
       "Tab",
       {},
       R"({"on":"A","value":null,"live":true,"did":"focus","form":false,"submitted":false,"error":null})",
       kActive,
       "a"},
      {"shift+tab from the first goes to the last",
       tabbing,
       "a.focus()",
       "tab",
       {"shift"},
       R"({"on":"INPUT","value":"","live":true,"did":"focus","form":false,"submitted":false,"error":null})",
       kActive,
       "d"},
      {"enter activates a button, which submits its form",
       "<form id=form><button id=b>Go</button></form>",
       "b.focus()",
       "Enter",
       {},
       R"({"on":"BUTTON","value":"","live":true,"did":"activate","form":true,"submitted":false,"error":null})",
       "seen.join(', ')",
       "keydown Enter b, click b, submit form, keyup Enter b"},
      {"enter in a field of a form submits it",
       "<form id=form><input id=f value=hi></form>",
       "f.focus()",
       "return",
       {},
       R"({"on":"INPUT","value":"hi","live":true,"did":null,"form":true,"submitted":true,"error":null})",
       "seen.join(', ')",
       "keydown Enter f, submit form, keyup Enter f"},
      {"enter in a text area breaks the line instead",
       "<form id=form><textarea id=f>ab</textarea></form>",
       select_f(1, 2),
       "enter",
       {},
       R"({"on":"TEXTAREA","value":"a\n","live":true,"did":"newline","form":false,"submitted":false,"error":null})",
       kField,
       R"(["a\n",2,2])",
       "keydown Enter f, input insertLineBreak f, keyup Enter f"},
      {"backspace removes the character before the caret",
       "<input id=f value=hello>",
       select_f(3, 3),
       "Backspace",
       {},
       R"({"on":"INPUT","value":"helo","live":true,"did":"delete","form":false,"submitted":false,"error":null})",
       kField,
       R"(["helo",2,2])",
       "keydown Backspace f, input deleteContentBackward f, keyup Backspace f"},
      {"backspace deletes a selection",
       "<input id=f value=hello>",
       select_f(1, 4),
       "backspace",
       {},
       R"({"on":"INPUT","value":"ho","live":true,"did":"delete","form":false,"submitted":false,"error":null})",
       kField,
       R"(["ho",1,1])"},
      {"delete removes the character after the caret",
       "<input id=f value=hello>",
       select_f(0, 0),
       "delete",
       {},
       R"({"on":"INPUT","value":"ello","live":true,"did":"delete","form":false,"submitted":false,"error":null})",
       kField,
       R"(["ello",0,0])",
       "keydown Delete f, input deleteContentForward f, keyup Delete f"},
      {"delete deletes a selection",
       "<input id=f value=hello>",
       select_f(0, 2),
       "ForwardDelete",
       {},
       R"({"on":"INPUT","value":"llo","live":true,"did":"delete","form":false,"submitted":false,"error":null})",
       kField,
       R"(["llo",0,0])"},
      {"cmd+backspace deletes back to the line start",
       "<textarea id=f>ab\ncdef</textarea>",
       select_f(5, 5),
       "backspace",
       {"cmd"},
       R"({"on":"TEXTAREA","value":"ab\nef","live":true,"did":"delete","form":false,"submitted":false,"error":null})",
       kField,
       R"(["ab\nef",3,3])"},
      {"shift+left extends the selection back",
       "<input id=f value=hello>",
       select_f(3, 3),
       "Left",
       {"Shift"},
       R"({"on":"INPUT","value":"hello","live":true,"did":"select","form":false,"submitted":false,"error":null})",
       kField,
       R"(["hello",2,3])"},
      {"shift+right twice extends it forward",
       "<input id=f value=hello>",
       select_f(1, 1) + ";" + edit::key_js("right", std::vector<std::string>{"shift"}),
       "right",
       {"shift"},
       R"({"on":"INPUT","value":"hello","live":true,"did":"select","form":false,"submitted":false,"error":null})",
       kField,
       R"(["hello",1,3])"},
      {"left collapses a selection to its start",
       "<input id=f value=hello>",
       select_f(1, 4),
       "arrowleft",
       {},
       R"({"on":"INPUT","value":"hello","live":true,"did":"caret","form":false,"submitted":false,"error":null})",
       kField,
       R"(["hello",1,1])"},
      {"cmd+left goes to the start of the line",
       "<textarea id=f>ab\ncdef</textarea>",
       select_f(5, 5),
       "left",
       {"cmd"},
       R"({"on":"TEXTAREA","value":"ab\ncdef","live":true,"did":"caret","form":false,"submitted":false,"error":null})",
       kField,
       R"(["ab\ncdef",3,3])"},
      {"end goes to the end of a field",
       "<input id=f value=hello>",
       select_f(1, 1),
       "End",
       {},
       R"({"on":"INPUT","value":"hello","live":true,"did":"caret","form":false,"submitted":false,"error":null})",
       kField,
       R"(["hello",5,5])"},
      {"meta+a selects the whole field",
       "<input id=f value=hello>",
       select_f(2, 2),
       "a",
       {"meta"},
       R"({"on":"INPUT","value":"hello","live":true,"did":"selectAll","form":false,"submitted":false,"error":null})",
       kField,
       R"(["hello",0,5])"},
      {"ctrl+a selects the whole field, as Linux's command modifier",
       "<input id=f value=hello>",
       select_f(2, 2),
       "a",
       {"ctrl"},
       R"({"on":"INPUT","value":"hello","live":true,"did":"selectAll","form":false,"submitted":false,"error":null})",
       kField,
       R"(["hello",0,5])"},
      {"meta+a elsewhere selects the page",
       "<p id=p>some text</p>",
       "document.activeElement.blur()",
       "a",
       {"cmd"},
       R"({"on":"BODY","value":null,"live":true,"did":"selectAll","form":false,"submitted":false,"error":null})",
       "getSelection().toString().trim()",
       "some text"},
      {"down in a list picks the next option",
       "<select id=f><option>one</option><option>two</option></select>",
       "f.focus()",
       "down",
       {},
       R"({"on":"SELECT","value":"two","live":true,"did":"option","form":false,"submitted":false,"error":null})",
       "seen.join(', ')",
       "keydown ArrowDown f, input - f, change f, keyup ArrowDown f"},
      {"up at the first option changes nothing",
       "<select id=f><option>one</option><option>two</option></select>",
       "f.focus()",
       "up",
       {},
       R"({"on":"SELECT","value":"one","live":true,"did":"option","form":false,"submitted":false,"error":null})",
       "seen.join(', ')",
       "keydown ArrowUp f, keyup ArrowUp f"},
      {"enter on a summary opens its details",
       "<details id=d><summary id=s>More</summary>text</details>",
       "s.focus()",
       "Enter",
       {},
       R"({"on":"SUMMARY","value":null,"live":true,"did":"activate","form":false,"submitted":false,"error":null})",
       "String(d.open)",
       "true"},
      {"space on a summary opens it after the keyup",
       "<details id=d><summary id=s>More</summary>text</details>",
       "s.focus()",
       "space",
       {},
       R"({"on":"SUMMARY","value":null,"live":true,"did":"activate","form":false,"submitted":false,"error":null})",
       "String(d.open)",
       "true"},
      {"a field inside a shadow root",
       "<div id=host></div><script>host.attachShadow({mode: 'open'}).innerHTML = "
       "'<input id=f value=abc>';</script>",
       "const g = host.shadowRoot.getElementById('f'); g.focus(); g.setSelectionRange(3, 3); true",
       "backspace",
       {},
       R"({"on":"INPUT","value":"ab","live":true,"did":"delete","form":false,"submitted":false,"error":null})",
       "host.shadowRoot.getElementById('f').value",
       "ab"},
      {"the value is cut at 40 units without splitting a pair",
       "<input id=f>",
       "f.value = 'a'.repeat(39) + '\\u{1F600}'; f.focus(); true",
       "End",
       {},
       R"({"on":"INPUT","value":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","live":true,"did":"caret",)"
       R"("form":false,"submitted":false,"error":null})",
       "String(f.selectionStart)",
       "41"},
      {"a cancelled keydown does nothing more",
       "<input id=f value=hello>",
       select_f(3, 3) + "; f.addEventListener('keydown', (e) => e.preventDefault())",
       "backspace",
       {},
       R"({"on":"INPUT","value":"hello","live":false,"did":null,"form":false,"submitted":false,"error":null})",
       kField,
       R"(["hello",3,3])"},
      {"control is not ctrl in light mode",
       "<input id=f>",
       "f.focus()",
       "x",
       {"control"},
       R"({"on":"INPUT","value":"","live":true,"did":null,"form":false,"submitted":false,"error":null})",
       "seen.join(', ')",
       "keydown x f, keyup x f"},
      {"ctrl is the command modifier on Linux: ctrl+x cuts",
       "<input id=f>",
       "f.focus()",
       "x",
       {"ctrl"},
       R"({"on":"INPUT","live":true,"clipboard":"x"})",
       "seen.join(', ')",
       "keydown x ctrl f, keyup x ctrl f"},
      {"editable content: backspace deletes",
       "<div id=f contenteditable=true>abc</div>",
       "f.focus(); getSelection().collapse(f.firstChild, 3); true",
       "backspace",
       {},
       R"({"on":"DIV","value":null,"live":true,"did":"delete","form":false,"submitted":false,"error":null})",
       "f.textContent",
       "ab"},
      {"editable content: shift+left extends",
       "<div id=f contenteditable=true>abc</div>",
       "f.focus(); getSelection().collapse(f.firstChild, 3); true",
       "left",
       {"shift"},
       R"({"on":"DIV","value":null,"live":true,"did":"extend","form":false,"submitted":false,"error":null})",
       "getSelection().toString()",
       "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string label = open(c.body);
    (void)eval(label, c.setup);
    (void)seen(label);
    EXPECT_EQ(press(label, c.key, c.mods), c.answer);
    if (c.probe == "seen.join(', ')") {
      EXPECT_EQ(seen(label), c.after);
    } else {
      EXPECT_EQ(eval(label, c.probe), c.after);
      if (!c.events.empty()) EXPECT_EQ(seen(label), c.events);
    }
    views_->close(label);
  }
}

TEST_F(PageKeysTest, ClipboardKeysReachThePageButAreRefused) {
  const std::string label = open("<input id=f value=hello>");
  (void)eval(label, select_f(0, 5));
  (void)seen(label);
  const std::string answer = press(label, "V", {"cmd"});
  EXPECT_EQ(answer, R"({"on":"INPUT","live":true,"clipboard":"v"})");
  EXPECT_EQ(seen(label), "keydown V f, keyup V f");
  const auto parsed = orvex_json::read(answer);
  ASSERT_TRUE(parsed.has_value());
  const std::optional<input::ApiError> refused = edit::clipboard_refusal(*parsed);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->code, "light_unsupported_key");
  EXPECT_EQ(refused->message,
            "a light \u2318V cannot paste: it would touch the system clipboard without the person's say-so. Use "
            "mode:\"hard\", which asks first.");
  EXPECT_EQ(press(label, "c", {"meta"}), R"({"on":"INPUT","live":true,"clipboard":"c"})");
  EXPECT_EQ(eval(label, kField), R"(["hello",0,5])");
}

// Tab and Enter by script end where the same keys pressed for real end.
TEST_F(PageKeysTest, TabAndEnterMatchTheRealKeys) {
  const std::string body = "<form id=form><input id=a><input id=b><button id=c>Go</button></form>";
  struct Case {
    std::string setup;
    std::string key;  // the script's key; xdotool's name below
    std::vector<std::string> mods;
    std::string xdotool;
    std::string probe;
  };
  const std::vector<Case> cases = {
      {"a.focus()", "tab", {}, "Tab", kActive},
      {"b.focus()", "tab", {"shift"}, "shift+Tab", kActive},
      {"a.focus()", "enter", {}, "Return", "seen.filter((s) => s.startsWith('submit')).join(', ')"},
      {"c.focus()", "enter", {}, "Return", "seen.filter((s) => s.startsWith('submit')).join(', ')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdotool + " after " + c.setup);
    const std::string scripted = open(body);
    (void)eval(scripted, c.setup);
    (void)press(scripted, c.key, c.mods);
    const std::string by_script = eval(scripted, c.probe);
    views_->close(scripted);

    const std::string real = open(body);
    focus_view(real);
    (void)eval(real, c.setup);
    key(c.xdotool);
    std::string by_keys;
    EXPECT_TRUE(until([&] { return (by_keys = eval(real, c.probe)) == by_script; }))
        << "script: " << by_script << ", keys: " << by_keys;
    EXPECT_FALSE(by_script.empty());
    views_->close(real);
  }
}

TEST_F(PageKeysTest, TypingFillsFieldsEditableContentOrSendsKeys) {
  // A framework's field: its own value setter on the element keeps what it last set, and it sees a
  // change only when the value differs from that.
  {
    const std::string label = open(
        "<input id=f value=ab><script>\n"
        "const proto = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');\n"
        "window.tracked = 'ab';\n"
        "Object.defineProperty(f, 'value', { configurable: true, get() { return proto.get.call(this); },"
        " set(v) { window.tracked = v; proto.set.call(this, v); } });\n"
        "f.addEventListener('input', () => seen.push('changed ' + (f.value !== window.tracked)));\n"
        "</script>");
    (void)eval(label, select_f(1, 1));
    (void)seen(label);
    EXPECT_EQ(eval(label, "JSON.stringify(" + light::type_js("XY") + ")"), R"({"into":"field"})");
    EXPECT_EQ(eval(label, kField), R"(["aXYb",3,3])");
    EXPECT_EQ(eval(label, "window.tracked"), "ab") << "the framework's setter was used";
    EXPECT_EQ(seen(label), "input - f, changed true, change f");
    views_->close(label);
  }
  // "a\nb" into a text area as light typing does it: a, Enter, b.
  {
    const std::string label = open("<textarea id=f></textarea>");
    (void)eval(label, "f.focus()");
    for (const std::string& script : {light::type_js("a"), edit::key_js("Enter", {}), light::type_js("b")}) {
      (void)eval(label, script);
    }
    EXPECT_EQ(eval(label, kField), R"(["a\nb",3,3])");
    views_->close(label);
  }
  {
    const std::string label = open("<div id=f contenteditable=true></div>");
    (void)eval(label, "f.focus()");
    (void)seen(label);
    EXPECT_EQ(eval(label, "JSON.stringify(" + light::type_js("hé \"x\"") + ")"), R"({"into":"contenteditable"})");
    EXPECT_EQ(eval(label, "f.textContent"), "hé \"x\"");
    const std::string events = seen(label);
    EXPECT_TRUE(events.starts_with("beforeinput f")) << events;
    EXPECT_NE(events.find("input insertText f"), std::string::npos) << events;
    views_->close(label);
  }
  {
    const std::string label = open("<div id=plain>text</div>");
    (void)eval(label, "document.activeElement.blur()");
    EXPECT_EQ(eval(label, "JSON.stringify(" + light::type_js("a😀") + ")"), R"({"into":"keys"})");
    EXPECT_EQ(seen(label),
              "keydown a BODY, keypress a BODY, keyup a BODY, keydown 😀 BODY, keypress 😀 BODY, "
              "keyup 😀 BODY");
    EXPECT_EQ(eval(label, "plain.textContent"), "text");
    views_->close(label);
  }
}

}  // namespace
}  // namespace orvex_computer_use::gtk
