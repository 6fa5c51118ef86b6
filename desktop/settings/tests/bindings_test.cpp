// Key bindings: the JSON form of one binding, the built-in table with its Linux chords, and the
// merge of the person's bindings over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/settings/bindings.h"
#include "libs/platform/json/read.h"
#include "desktop/settings/tests/reading.h"

namespace orvex_settings::settings {
namespace {

namespace keymap = orvex_desktop_chrome::keymap;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

Binding script(std::string keys, std::string text, std::optional<std::string> title = std::nullopt) {
  return Binding{std::move(keys), std::move(title), Action{Action::Script{std::move(text)}}};
}
Binding unbound(std::string keys, std::optional<std::string> title = std::nullopt) {
  return Binding{std::move(keys), std::move(title), Action{}};
}
Binding untitled(std::string keys, std::string command, Value args = Value(Object())) {
  return Binding{std::move(keys), std::nullopt, Action{Action::Command{std::move(command), std::move(args)}}};
}

TEST(BindingJson, WrittenKeysFirstActionThenTitle) {
  struct Case {
    Binding binding;
    const char* text;
  } cases[] = {
      {Binding::command("Ctrl+K", "Find", "palette.open", Value(Object{{"query", Value("x")}})),
       R"({"keys":"Ctrl+K","command":"palette.open","args":{"query":"x"},"title":"Find"})"},
      // Empty or null arguments are left out.
      {untitled("Ctrl+K", "palette.open"), R"({"keys":"Ctrl+K","command":"palette.open"})"},
      {untitled("Ctrl+K", "palette.open", Value()), R"({"keys":"Ctrl+K","command":"palette.open"})"},
      {untitled("Ctrl+K", "a.b", Value(Array{})), R"({"keys":"Ctrl+K","command":"a.b","args":[]})"},
      {untitled("Ctrl+K", "a.b", Value(false)), R"({"keys":"Ctrl+K","command":"a.b","args":false})"},
      {script("Ctrl+X Ctrl+F", "wm.open", "Open"), R"({"keys":"Ctrl+X Ctrl+F","script":"wm.open","title":"Open"})"},
      {unbound("Ctrl+K"), R"({"keys":"Ctrl+K"})"},
      {unbound("Ctrl+K", "Off"), R"({"keys":"Ctrl+K","title":"Off"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(orvex_json::to_json(c.binding), c.text);
}

TEST(BindingJson, Reading) {
  struct Case {
    const char* text;
    std::optional<Binding> expected;  // none: refused
    const char* message = "";
  } cases[] = {
      {R"({"keys":"Cmd+K"})", unbound("Cmd+K")},
      {R"({"title":"T","keys":"Ctrl+K","command":"palette.open"})", Binding::command("Ctrl+K", "T", "palette.open")},
      {R"({"keys":"Ctrl+K","command":"a.b","args":{}})", untitled("Ctrl+K", "a.b")},
      {R"({"keys":"Ctrl+K","command":"a.b","args":null})", untitled("Ctrl+K", "a.b", Value())},
      {R"({"keys":"Ctrl+K","command":"a.b","args":[1]})", untitled("Ctrl+K", "a.b", Value(Array{Value(1)}))},
      // A command wins over a script; a command that is not text leaves the script or nothing.
      {R"({"keys":"Ctrl+K","script":"run","command":"a.b"})", untitled("Ctrl+K", "a.b")},
      {R"({"keys":"Ctrl+K","command":7})", unbound("Ctrl+K")},
      {R"({"keys":"Ctrl+K","command":7,"script":"run"})", script("Ctrl+K", "run")},
      {R"({"keys":"Ctrl+K","script":["run"]})", unbound("Ctrl+K")},
      {R"({"keys":"Ctrl+K","args":{"a":1}})", unbound("Ctrl+K")},
      {R"({"keys":"Ctrl+K","title":null,"other":{"x":[]}})", unbound("Ctrl+K")},
      {R"({"command":"a.b"})", std::nullopt, "missing field `keys`"},
      {R"({"keys":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"({"keys":null})", std::nullopt, "invalid type: null, expected a string"},
      {R"({"keys":"a","title":3})", std::nullopt, "invalid type: integer `3`, expected a string"},
      {R"({"keys":"a","keys":"b"})", std::nullopt, "duplicate field `keys`"},
      {R"({"keys":"a","title":"x","title":"y"})", std::nullopt, "duplicate field `title`"},
      {R"({"keys":"a","command":"x","command":"y"})", std::nullopt, "duplicate field `command`"},
      {R"(["Ctrl+K"])", std::nullopt, "invalid type: sequence, expected struct Binding"},
  };
  orvex_settings::testing::expect_reads<Binding>(cases);
}

TEST(BindingJson, RoundTripsAsThePersonsFormNotAsRead) {
  struct Case {
    const char* read;
    const char* written;
  } cases[] = {
      {R"({"keys":"Cmd+K"})", R"({"keys":"Cmd+K"})"},
      {R"({"keys":"Ctrl+K","command":"a.b","args":{}})", R"({"keys":"Ctrl+K","command":"a.b"})"},
      {R"({"keys":"Ctrl+K","command":"a.b","args":{"n":1.50}})", R"({"keys":"Ctrl+K","command":"a.b","args":{"n":1.50}})"},
      {R"({"keys":"Ctrl+K","script":"run","command":"a.b"})", R"({"keys":"Ctrl+K","command":"a.b"})"},
      {R"({"keys":"Ctrl+K","title":null})", R"({"keys":"Ctrl+K"})"},
  };
  for (const Case& c : cases) {
    auto r = orvex_json::from_text<Binding>(c.read);
    ASSERT_TRUE(r) << c.read;
    EXPECT_EQ(orvex_json::to_json(*r), c.written) << c.read;
    // Read again, the written form gives the same binding.
    EXPECT_EQ(orvex_json::from_text<Binding>(orvex_json::to_json(*r)).value(), *r) << c.read;
  }
}

TEST(DefaultBindings, TheBuiltInTableWithLinuxChords) {
  const std::vector<Binding> built_in = default_bindings();
  ASSERT_EQ(built_in.size(), 26u);
  // Spot checks of order, titles and the mapping of the primary modifier.
  EXPECT_EQ(built_in[0], Binding::command("Ctrl+§", "Open the console", "system.console"));
  EXPECT_EQ(built_in[8], Binding::command("Ctrl+D", "Show every window (Exposé)", "window.expose"));
  EXPECT_EQ(built_in[12], Binding::command("Ctrl+K", "Find a command", "palette.open"));
  EXPECT_EQ(built_in[14], Binding::command("Super+ArrowLeft", "Previous project", "workspace.prev"));
  EXPECT_EQ(built_in[21].sequence(), keymap::Sequence{"cmd+ctrl+m"});
  EXPECT_EQ(built_in[25], Binding::command("Ctrl+Alt+π", "Show or hide the performance overlay", "perf.setOverlay"));

  std::set<keymap::Sequence> seen;
  // Keys that text fields and terminals keep for their own editing.
  const std::set<keymap::Chord> editing = {"ctrl+a",          "ctrl+c",           "ctrl+v",       "ctrl+x",
                                           "ctrl+z",          "ctrl+y",           "ctrl+f",       "ctrl+shift+z",
                                           "ctrl+shift+v",    "ctrl+shift+c",     "ctrl+arrowleft", "ctrl+arrowright"};
  for (const Binding& b : built_in) {
    SCOPED_TRACE(b.keys);
    const keymap::Sequence sequence = b.sequence();
    ASSERT_EQ(sequence.size(), 1u);
    EXPECT_TRUE(seen.insert(sequence).second) << "two built-in bindings share a sequence";
    EXPECT_FALSE(editing.contains(sequence[0]));
    // Every chord has Ctrl or Super; none is left in the macOS spelling.
    EXPECT_TRUE(sequence[0].find("ctrl+") != std::string::npos || sequence[0].starts_with("cmd+"));
    EXPECT_EQ(b.keys.find("Cmd"), std::string::npos);
    ASSERT_TRUE(b.action.command());
    EXPECT_EQ(b.action.command()->args, Value(Object()));
    EXPECT_TRUE(b.title && !b.title->empty());
  }
  EXPECT_EQ(default_bindings(), built_in);  // freshly built, the same each time
}

TEST(EffectiveBindings, ThePersonsBindingsReplaceRemoveOrExtendTheBuiltIns) {
  const std::vector<Binding> built_in = default_bindings();
  EXPECT_EQ(effective_bindings({}), built_in);

  {  // Switching off "Find a command" moves the later entries up.
    const std::vector<Binding> mine{unbound("Ctrl+K")};
    const auto got = effective_bindings(mine);
    ASSERT_EQ(got.size(), 25u);
    EXPECT_EQ(got[12].keys, "Ctrl+Shift+L");
  }
  {  // Rebinding in place, with the person's title (none) and keys text; compared in canonical form.
    const std::vector<Binding> mine{untitled("control+d", "window.cycle")};
    const auto got = effective_bindings(mine);
    ASSERT_EQ(got.size(), 26u);
    EXPECT_EQ(got[8], mine[0]);
  }
  {  // A new sequence is appended; an unbound one that matches nothing, and blank keys, change nothing.
    const std::vector<Binding> mine{script("Ctrl+X Ctrl+F", "wm.open"), unbound("Ctrl+Alt+Q"),
                                    untitled("   ", "system.console"), untitled("", "system.console")};
    const auto got = effective_bindings(mine);
    ASSERT_EQ(got.size(), 27u);
    EXPECT_EQ(got[26], mine[0]);
    EXPECT_TRUE(std::equal(built_in.begin(), built_in.end(), got.begin()));
  }
  {  // Later bindings act on what the earlier ones left: an appended one is replaced, then removed.
    const std::vector<Binding> mine{untitled("Ctrl+Q", "a.one"), untitled("ctrl+q", "a.two")};
    auto got = effective_bindings(mine);
    ASSERT_EQ(got.size(), 27u);
    EXPECT_EQ(got[26], mine[1]);
    const std::vector<Binding> then_off{untitled("Ctrl+Q", "a.one"), unbound("CTRL+Q")};
    EXPECT_EQ(effective_bindings(then_off), built_in);
  }
  {  // A command that is not text reads as unbound and so switches its sequence off.
    auto read = orvex_json::from_text<Binding>(R"({"keys":"Ctrl+D","command":5})");
    ASSERT_TRUE(read);
    const auto got = effective_bindings(std::vector<Binding>{*read});
    ASSERT_EQ(got.size(), 25u);
    EXPECT_EQ(got[8].keys, "Ctrl+E");
  }
}

}  // namespace
}  // namespace orvex_settings::settings
