// The field typing and focus scripts in real WebKitGTK pages under the test's X server: what they
// answer and what the page sees (a framework's value tracker included), the caret and selection,
// fields without a caret, the refusals and that they change nothing, editable content, and how the
// target is found (a capture's slot, a point, the focus, a label, a shadow root).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/computer/fields.h"
#include "desktop/computer-use/gtk/tests/page_stage.h"
#include "libs/platform/json/read.h"

namespace orvex_computer_use::gtk {
namespace {

namespace fields = computer::fields;
using fields::Pick;
using computer::ApiError;

// A page whose absolutely placed elements note their events in `seen` as "<type> <id or tag>"
// (inputs with their input type and data), with a framework-style field #r: like React, it keeps
// the value last written through the element's own `value` property and reports a change on
// `input` only when the field's value differs from it.
std::string page_with(const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>ready</title><style>"
         "html,body{margin:0;overflow:hidden;height:100%;font:16px sans-serif}"
         "body *{box-sizing:border-box;position:absolute;margin:0;padding:0;border:0}</style></head><body>" +
         body +
         "<script>\n"
         "window.seen = [];\n"
         "const name = (t) => (t && (t.id || t.tagName)) || '?';\n"
         "for (const type of ['change', 'focus']) {\n"
         "  document.addEventListener(type, (e) => seen.push(type + ' ' + name(e.target)), true);\n"
         "}\n"
         "for (const type of ['beforeinput', 'input']) {\n"
         "  document.addEventListener(type, (e) => seen.push(type + ' ' + (e.inputType || '-') + ' ' + e.data + ' ' +"
         " name(e.target)), true);\n"
         "}\n"
         "const r = document.getElementById('r');\n"
         "if (r) {\n"
         "  const own = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');\n"
         "  let tracked = own.get.call(r);\n"
         "  Object.defineProperty(r, 'value', { configurable: true, get() { return own.get.call(this); },\n"
         "    set(v) { tracked = String(v); own.set.call(this, v); } });\n"
         "  r.addEventListener('input', () => {\n"
         "    if (r.value !== tracked) { tracked = r.value; seen.push('framework saw ' + r.value); }\n"
         "    else seen.push('framework missed it');\n"
         "  });\n"
         "}\n"
         "</script></body></html>";
}

// Absolute placement.
std::string at(int left, int top, int width, int height) {
  return "style=\"left:" + std::to_string(left) + "px;top:" + std::to_string(top) + "px;width:" +
         std::to_string(width) + "px;height:" + std::to_string(height) + "px\"";
}

const Pick kFocused{std::nullopt, std::nullopt, true};
Pick point(double x, double y) { return Pick{std::nullopt, input::CanvasPoint{x, y}, false}; }

const std::string kActive = "document.activeElement.id || document.activeElement.tagName";

class FieldsPageTest : public testing_support::PageStageTest {
 protected:
  std::string open(const std::string& body) { return PageStageTest::open(page_with(body)); }
};

struct TypeCase {
  std::string name;
  std::string body;
  std::string setup;  // run before the script; its events are not kept
  Pick pick;
  std::string text;
  bool replace = false;
  bool overwrite = false;
  std::string answer;
  std::string probe;  // read after the script
  std::string after;
  std::string events;  // what the page saw
};

TEST_F(FieldsPageTest, TypingChangesTheFieldAsAFrameworkSeesIt) {
  const std::string field = "<input id=f value=hello " + at(10, 10, 200, 30) + ">";
  const std::string value = "JSON.stringify([f.value, f.selectionStart, f.selectionEnd])";
  const std::vector<TypeCase> cases = {
      {"the framework's tracker sees a value written through the native setter",
       "<input id=r " + at(10, 10, 200, 30) + ">",
       "r.focus()",
       kFocused,
       "hi",
       false,
       false,
       R"({"into":"input","replaced":false,"previous":null,"changed":true,"length":2,"value":"hi","x":110,"y":25})",
       "r.value",
       "hi",
       "input insertText hi r, framework saw hi, change r"},
      {"text goes in at the caret",
       field,
       "f.focus(); f.setSelectionRange(2, 2)",
       kFocused,
       "abc",
       false,
       false,
       R"({"into":"input","replaced":false,"previous":null,"changed":true,"length":8,"value":"heabcllo","x":110,"y":25})",
       value,
       R"(["heabcllo",5,5])",
       "input insertText abc f, change f"},
      {"a selection is replaced",
       field,
       "f.focus(); f.setSelectionRange(2, 5)",
       kFocused,
       "abc",
       false,
       false,
       R"({"into":"input","replaced":true,"previous":"hello","changed":true,"length":5,"value":"heabc","x":110,"y":25})",
       value,
       R"(["heabc",5,5])",
       "input insertText abc f, change f"},
      {"replace writes the whole value and puts the caret at its end, focusing the field",
       field,
       "",
       point(100, 20),
       "new",
       true,
       false,
       R"({"into":"input","replaced":true,"previous":"hello","changed":true,"length":3,"value":"new","x":110,"y":25})",
       value + " + ' ' + (" + kActive + ")",
       R"(["new",3,3] f)",
       "focus f, input insertText new f, change f"},
      {"the same text again changes nothing",
       field,
       "f.focus(); f.select()",
       kFocused,
       "hello",
       false,
       false,
       R"({"into":"input","replaced":true,"previous":"hello","changed":false,"length":5,"value":"hello","x":110,"y":25})",
       "f.value",
       "hello",
       "input insertText hello f, change f"},
      {"a text area takes text at its caret, lengths in UTF-16 units",
       "<textarea id=t " + at(10, 10, 200, 60) + ">ab</textarea>",
       "t.focus(); t.setSelectionRange(1, 1)",
       kFocused,
       "\U0001F600\n",
       false,
       false,
       R"({"into":"textarea","replaced":false,"previous":null,"changed":true,"length":5,"value":"a)"
       "\U0001F600"
       R"(\nb","x":110,"y":40})",
       "JSON.stringify([t.value, t.selectionStart])",
       "[\"a\U0001F600\\nb\",4]",
       "input insertText \U0001F600\n t, change t"},
      {"an empty field without a caret takes the text",
       "<input id=e type=email " + at(10, 10, 200, 30) + ">",
       "",
       point(20, 20),
       "a@b.c",
       false,
       false,
       R"({"into":"input","replaced":false,"previous":null,"changed":true,"length":5,"value":"a@b.c","x":110,"y":25})",
       "e.value",
       "a@b.c",
       "focus e, input insertText a@b.c e, change e"},
      {"a field without a caret that holds text is not wiped",
       "<input id=e type=email value=old@x.org " + at(10, 10, 200, 30) + ">",
       "e.focus()",
       kFocused,
       "a@b.c",
       false,
       false,
       R"({"refused":"would_replace","length":9})",
       "e.value",
       "old@x.org",
       ""},
      {"unless it is replaced",
       "<input id=e type=email value=old@x.org " + at(10, 10, 200, 30) + ">",
       "e.focus()",
       kFocused,
       "a@b.c",
       true,
       false,
       R"({"into":"input","replaced":true,"previous":"old@x.org","changed":true,"length":5,"value":"a@b.c","x":110,"y":25})",
       "e.value",
       "a@b.c",
       "input insertText a@b.c e, change e"},
      {"or overwriting is allowed",
       "<input id=e type=email value=old@x.org " + at(10, 10, 200, 30) + ">",
       "e.focus()",
       kFocused,
       "a@b.c",
       false,
       true,
       R"({"into":"input","replaced":true,"previous":"old@x.org","changed":true,"length":5,"value":"a@b.c","x":110,"y":25})",
       "e.value",
       "a@b.c",
       "input insertText a@b.c e, change e"},
      {"editable content takes text at the caret",
       "<div id=ed contenteditable " + at(10, 10, 200, 30) + ">one</div>",
       "ed.focus(); getSelection().collapse(ed.firstChild, 3)",
       kFocused,
       " two",
       false,
       false,
       R"({"into":"contenteditable","replaced":false,"previous":null,"changed":true,"length":7,"value":"one two","x":110,"y":25})",
       "ed.innerText",
       "one two",
       // The edit command fires its own beforeinput and input events.
       "beforeinput insertText  two ed, beforeinput insertText  two ed, input insertText  two ed, "
       "input insertText  two ed"},
      {"editable content replaced whole",
       "<div id=ed contenteditable " + at(10, 10, 200, 30) + ">one</div>",
       "",
       point(50, 20),
       "abc",
       true,
       false,
       R"({"into":"contenteditable","replaced":true,"previous":"one","changed":true,"length":3,"value":"abc","x":110,"y":25})",
       "ed.innerText",
       "abc",
       "focus ed, beforeinput insertText abc ed, beforeinput insertText abc ed, input insertText abc ed, "
       "input insertText abc ed"},
      {"an editor that makes the edit itself gets it once",
       "<div id=ed contenteditable " + at(10, 10, 200, 30) + ">one</div>",
       "ed.addEventListener('beforeinput', (e) => { e.preventDefault(); ed.textContent += e.data; }); ed.focus()",
       kFocused,
       " two",
       false,
       false,
       R"({"into":"contenteditable","replaced":false,"previous":null,"changed":true,"length":7,"value":"one two","x":110,"y":25})",
       "ed.innerText",
       "one two",
       "beforeinput insertText  two ed, input insertText  two ed"},
      {"the answer's texts are cut in UTF-16 units, never inside a pair",
       "<input id=f value=\"" + std::string(499, 'o') + "\U0001F600\" " + at(10, 10, 200, 30) + ">",
       "",
       point(20, 20),
       std::string(79, 'n') + "\U0001F600",
       true,
       false,
       R"({"into":"input","replaced":true,"previous":")" + std::string(499, 'o') +
           R"(","changed":true,"length":81,"value":")" + std::string(79, 'n') + R"(","x":110,"y":25})",
       "f.value.length",
       "81",
       "focus f, input insertText " + std::string(79, 'n') + "\U0001F600 f, change f"},
      {"a label stands for its control",
       "<label id=l for=f " + at(10, 60, 100, 20) + ">Name</label>" + field,
       "",
       point(20, 70),
       "X",
       true,
       false,
       R"({"into":"input","replaced":true,"previous":"hello","changed":true,"length":1,"value":"X","x":110,"y":25})",
       "f.value",
       "X",
       "focus f, input insertText X f, change f"},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string label = open(c.body);
    if (!c.setup.empty()) (void)eval(label, c.setup);
    (void)seen(label);
    EXPECT_EQ(eval(label, fields::type_js(c.pick, c.text, c.replace, c.overwrite)), c.answer);
    EXPECT_EQ(eval(label, c.probe), c.after);
    EXPECT_EQ(seen(label), c.events);
  }
}

TEST_F(FieldsPageTest, RefusedTypingChangesNothingAndMovesNoFocus) {
  struct Case {
    std::string name;
    std::string body;
    Pick pick;
    std::string answer;
    std::string error;  // the code and the start of the message `refusal` makes of it
  };
  const std::vector<Case> cases = {
      {"a password field", "<input id=p type=PassWord value=secret " + at(10, 10, 200, 30) + ">", point(20, 20),
       R"({"refused":"password"})", "password_field: that is a password field"},
      {"a read-only field", "<input id=ro readonly value=fixed " + at(10, 10, 200, 30) + ">", point(20, 20),
       R"({"refused":"readonly","tag":"INPUT"})", "not_text_field: that field is read-only"},
      {"a disabled text area", "<textarea id=ta disabled " + at(10, 10, 200, 30) + ">x</textarea>", point(20, 20),
       R"({"refused":"readonly","tag":"TEXTAREA"})", "not_text_field: that field is read-only"},
      {"a check box", "<input id=cb type=checkbox " + at(10, 10, 30, 30) + ">", point(20, 20),
       R"({"refused":"not_text","tag":"INPUT"})", "not_text_field: typing is for text fields, and the target is a input."},
      {"a div that is not editable", "<div id=d " + at(10, 10, 200, 30) + ">text</div>", point(20, 20),
       R"({"refused":"not_text","tag":"DIV"})", "not_text_field: typing is for text fields, and the target is a div."},
      {"the focused element while nothing has the focus", "<input id=f value=x " + at(10, 10, 200, 30) + ">", kFocused,
       R"({"refused":"not_text","tag":"BODY"})", "not_text_field: typing is for text fields, and the target is a body."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string label = open(c.body + "<input id=other " + at(300, 10, 100, 30) + ">");
    const std::string state = "JSON.stringify([...document.querySelectorAll('input, textarea, div')]"
                              ".map((e) => e.value ?? e.innerText)) + ' ' + (" + kActive + ")";
    const std::string before = eval(label, state);
    (void)seen(label);
    const std::string answer = eval(label, fields::type_js(c.pick, "typed", true, true));
    EXPECT_EQ(answer, c.answer);
    const auto value = orvex_json::read(answer);
    ASSERT_TRUE(value.has_value()) << answer;
    const std::optional<ApiError> error = fields::refusal(*value);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE((error->code + ": " + error->message).starts_with(c.error)) << error->code << ": " << error->message;
    EXPECT_EQ(eval(label, state), before);
    EXPECT_EQ(seen(label), "");
  }
}

TEST_F(FieldsPageTest, TheTargetIsTheSlotWhileItIsInThePageElseThePointElseTheFocus) {
  // Four fields kept as a capture keeps them, one per slot, each at its own place; #c is focused.
  std::string body;
  for (int i = 0; i < 4; ++i) {
    body += "<input id=" + std::string(1, static_cast<char>('a' + i)) + " " + at(10, 10 + 40 * i, 200, 30) + ">";
  }
  body += "<div id=host " + at(300, 10, 200, 60) + "></div>";
  const std::string setup =
      "window.__wmCU = [a, b, c, d]; c.focus();"
      "host.attachShadow({ mode: 'open' }).innerHTML ="
      " '<input id=inner style=\"position:absolute;left:0;top:0;width:200px;height:60px;border:0\">';"
      "window.fields = [a, b, c, d, host.shadowRoot.getElementById('inner')]; true";
  const std::string values = "fields.map((e) => e.value || '-').join(' ')";
  struct Case {
    std::string name;
    std::string change;  // run after the setup
    Pick pick;
    std::string values;
  };
  const std::vector<Case> cases = {
      {"the slot's element, wherever the point is", "", Pick{1, input::CanvasPoint{20, 140}, false}, "- x - - -"},
      {"a removed slot's element gives way to the point", "d.remove()", Pick{3, input::CanvasPoint{20, 20}, false},
       "x - - - -"},
      {"and without a point to the focus", "d.remove()", Pick{3, std::nullopt, false}, "- - x - -"},
      {"a slot past the capture", "", Pick{9, input::CanvasPoint{20, 60}, false}, "- x - - -"},
      {"no capture at all", "delete window.__wmCU", Pick{0, input::CanvasPoint{20, 60}, false}, "- x - - -"},
      {"the focus, whatever the pick says", "", Pick{0, input::CanvasPoint{20, 60}, true}, "- - x - -"},
      {"a point inside a shadow root", "", point(350, 30), "- - - - x"},
      {"a point off the page: the focus", "", point(700, 500), "- - x - -"},
      {"the focus inside a shadow root", "host.shadowRoot.getElementById('inner').focus()", kFocused, "- - - - x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string label = open(body);
    (void)eval(label, setup);
    if (!c.change.empty()) (void)eval(label, c.change);
    const std::string answer = eval(label, fields::type_js(c.pick, "x", false, false));
    EXPECT_TRUE(answer.starts_with(R"({"into":"input","replaced":false)")) << answer;
    EXPECT_EQ(eval(label, values), c.values);
  }
}

TEST_F(FieldsPageTest, FocusingAnswersWhetherTheFocusMoved) {
  const std::string body = "<input id=f " + at(10, 10, 200, 30) + "><div id=d " + at(10, 60, 200, 30) +
                           ">plain</div><input id=p type=password " + at(10, 110, 200, 30) +
                           "><button id=b " + at(300, 10, 100, 40) + ">Go</button>";
  struct Case {
    std::string name;
    Pick pick;
    bool refuse_password;
    std::string answer;
    std::string active;
  };
  const std::vector<Case> cases = {
      {"a field", point(20, 20), true, R"({"moved":true,"tag":"INPUT","x":110,"y":25})", "f"},
      {"a button", point(350, 30), false, R"({"moved":true,"tag":"BUTTON","x":350,"y":30})", "b"},
      {"a plain block takes no focus", point(20, 70), true, R"({"moved":false,"tag":"DIV","x":110,"y":75})", "BODY"},
      {"a password field refused", point(20, 120), true, R"({"refused":"password"})", "BODY"},
      {"a password field on the click path", point(20, 120), false, R"({"moved":true,"tag":"INPUT","x":110,"y":125})",
       "p"},
      {"the focused element", kFocused, true, R"({"moved":true,"tag":"BODY","x":300,"y":200})", "BODY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string label = open(body);
    EXPECT_EQ(eval(label, fields::focus_js(c.pick, c.refuse_password)), c.answer);
    EXPECT_EQ(eval(label, kActive), c.active);
  }

  const std::string label = open(body);
  (void)eval(label, "document.documentElement.remove(); true");
  const std::string answer = eval(label, fields::focus_js(kFocused, true));
  EXPECT_EQ(answer, R"({"refused":"nothing"})");
  const auto value = orvex_json::read(answer);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(fields::refusal(*value).value_or(ApiError()).code, "no_such_element");
}

}  // namespace
}  // namespace orvex_computer_use::gtk
