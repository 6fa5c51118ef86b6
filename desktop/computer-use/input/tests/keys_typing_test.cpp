// Light keys and typing: the key names and modifiers the key script is given, the scripts' heads
// (values written as JSON, never pasted), the clipboard refusal, the bytes a terminal reads for a
// key (checked against a real pseudo-terminal), the window the keys go to, and where
// `key_into_focused` sends a key for each kind of window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/input/light_keys.h"
#include "desktop/computer-use/input/page_scripts.h"
#include "desktop/computer-use/input/points.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/eventually.h"

namespace orvex_computer_use::input::light {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;

std::string text_of(const Answer& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

Value json(std::string_view text) {
  auto v = orvex_json::read(text);
  if (!v) throw std::runtime_error("bad JSON in the test: " + std::string(text));
  return *v;
}

TEST(LightKeyNames, DomKeysAndScriptModifiers) {
  const struct {
    std::string_view name;
    std::string_view dom;
  } keys[] = {
      {"left", "ArrowLeft"},
      {" ArrowRight\t", "ArrowRight"},
      {"UP", "ArrowUp"},
      {"down", "ArrowDown"},
      {"Home", "Home"},
      {"end", "End"},
      {"pageup", "PageUp"},
      {"PageDown", "PageDown"},
      {"return", "Enter"},
      {"ENTER", "Enter"},
      {"esc", "Escape"},
      {"Escape", "Escape"},
      {"tab", "Tab"},
      {"backspace", "Backspace"},
      {"forwardDelete", "Delete"},
      {"delete", "Delete"},
      {"space", " "},
      // Any other name exactly as given: not trimmed, case kept.
      {" a ", " a "},
      {"K", "K"},
      {"é", "é"},
      {"F5", "F5"},
  };
  for (const auto& k : keys) EXPECT_EQ(edit::dom_key(k.name), k.dom) << k.name;

  const std::vector<std::string> mods{"Cmd",   "COMMAND", "meta",    "Opt",   "option",
                                      "Shift", "CTRL",    "control", "super", " alt"};
  EXPECT_EQ(edit::script_modifiers(mods), (std::vector<std::string>{"meta", "meta", "meta", "alt", "alt", "shift",
                                                                    "ctrl", "control", "super", " alt"}));
}

TEST(KeyScripts, ValuesGoInAsJsonAfterTheFixedHeads) {
  const std::vector<std::string> mods{"cmd", "Shift"};
  const std::string key = edit::key_js("left", mods);
  EXPECT_TRUE(key.starts_with("(" + std::string(page_scripts::script("key.js")) + ")("));
  EXPECT_TRUE(key.ends_with(R"()("ArrowLeft", ["meta","shift"]))")) << key.substr(key.size() - 40);
  // A key that would end the string or the line if pasted.
  const std::string odd = edit::key_js("\"\u2028", {});
  EXPECT_TRUE(odd.ends_with(R"()("\"\u2028", []))")) << odd.substr(odd.size() - 20);

  const std::string typed = type_js("a\"b\nc\u2029");
  EXPECT_TRUE(typed.starts_with(R"((() => { const text="a\"b\nc\u2029"; )")) << typed.substr(0, 40);
  EXPECT_TRUE(typed.ends_with(std::string(page_scripts::script("type.js"))));
}

TEST(KeyScripts, TheClipboardRefusalNamesTheLetterAndTheVerb) {
  const std::string tail =
      ": it would touch the system clipboard without the person's say-so. Use mode:\"hard\", which asks first.";
  const struct {
    std::string_view answer;
    std::optional<std::string> message;
  } cases[] = {
      {R"({"on":"INPUT","live":true,"clipboard":"c"})", "a light \u2318C cannot copy" + tail},
      {R"({"on":"INPUT","live":true,"clipboard":"x"})", "a light \u2318X cannot cut" + tail},
      {R"({"on":"BODY","live":true,"clipboard":"v"})", "a light \u2318V cannot paste" + tail},
      {R"({"on":"INPUT","value":"","live":true,"did":null})", std::nullopt},
      {R"({"clipboard":null})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<ApiError> refused = edit::clipboard_refusal(json(c.answer));
    ASSERT_EQ(refused.has_value(), c.message.has_value()) << c.answer;
    if (!refused) continue;
    EXPECT_EQ(refused->code, "light_unsupported_key");
    EXPECT_EQ(refused->message, *c.message);
  }
}

struct TerminalKey {
  std::string key;
  std::vector<std::string> mods;
  std::optional<std::string> bytes;
};

const std::vector<TerminalKey>& terminal_keys() {
  static const std::vector<TerminalKey> keys = {
      {"ArrowUp", {}, "\x1b[A"},
      {"arrowdown", {}, "\x1b[B"},
      {"ArrowRight", {}, "\x1b[C"},
      {"ARROWLEFT", {}, "\x1b[D"},
      {"Delete", {}, "\x1b[3~"},
      {"tab", {}, "\t"},
      {"Enter", {}, "\r"},
      {"return", {}, "\r"},
      {"esc", {}, "\x1b"},
      {"Escape", {}, "\x1b"},
      {"space", {}, " "},
      {"backspace", {}, "\x7f"},
      {"c", {"CTRL"}, "\x03"},
      {"A", {"shift", "Ctrl"}, "\x01"},
      {"z", {"ctrl"}, "\x1a"},
      {"é", {}, "\xc3\xa9"},
      {"Q", {}, "Q"},
      {"1", {"ctrl"}, "1"},
      // "control" is not "ctrl"; the names are not trimmed; keys without bytes.
      {"c", {"control"}, "c"},
      {"c", {" ctrl"}, "c"},
      {"PageDown", {}, std::nullopt},
      {"left", {}, std::nullopt},
      {" a", {}, std::nullopt},
      {"", {}, std::nullopt},
      {"\xff", {}, std::nullopt},
  };
  return keys;
}

TEST(TerminalKeys, EachKeyGivesTheBytesATerminalReads) {
  for (const TerminalKey& k : terminal_keys()) {
    EXPECT_EQ(terminal_key_bytes(k.key, k.mods), k.bytes) << k.key;
  }
}

// The bytes reach a program that reads a real pseudo-terminal in raw mode as they were meant: od
// prints each byte it read.
TEST(TerminalKeys, AProgramOnARealPseudoTerminalReadsTheBytes) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const char* name = ptsname(master);
  ASSERT_NE(name, nullptr);
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  orvex_process::Spawn spawn;
  spawn.program = "/bin/sh";
  spawn.args = {"-c", "stty raw -echo && printf R && exec od -An -c"};
  spawn.stdin_fd = slave;
  spawn.stdout_fd = slave;
  spawn.own_process_group = true;
  const auto child = orvex_process::spawn(spawn);
  ::close(slave);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  ASSERT_EQ(::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK), 0);
  std::string seen;
  const auto read_some = [&] {
    char buffer[256];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
  };

  ASSERT_TRUE(orvex_testing::eventually([&] {
    read_some();
    return seen == "R";
  })) << "the terminal was not made raw: "
      << seen;
  seen.clear();
  const std::vector<std::pair<std::string, std::vector<std::string>>> pressed = {
      {"arrowup", {}}, {"arrowdown", {}}, {"arrowright", {}}, {"arrowleft", {}}, {"delete", {}},
      {"é", {}},       {"c", {"ctrl"}},   {"tab", {}},        {"enter", {}},     {"backspace", {}},
  };
  std::string bytes;
  for (const auto& [key, mods] : pressed) bytes += terminal_key_bytes(key, mods).value_or("?");
  // od prints a line for every 16 bytes it has read.
  bytes.resize(32, 'x');
  ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(orvex_testing::eventually([&] {
    read_some();
    return std::count(seen.begin(), seen.end(), '\n') >= 2;
  })) << seen;
  std::vector<std::string> words;
  std::string word;
  for (const char c : seen) {
    if (c == ' ' || c == '\n' || c == '\r') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  std::vector<std::string> expected = {"033", "[",   "A", "033", "[", "B",   "033", "[",   "C",   "033", "[",
                                       "D",   "033", "[", "3",   "~", "303", "251", "003", "\\t", "\\r", "177"};
  expected.resize(32, "x");
  EXPECT_EQ(words, expected) << seen;
  ::kill(-*child, SIGKILL);
  (void)orvex_process::wait_for(*child);
  ::close(master);
}

class FocusedKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.add("p1", WindowKind::Browser, WindowRect{100, 100, 800, 600}, 1);
    h.add("term", WindowKind::Terminal, WindowRect{900, 100, 400, 300}, 2);
    h.add("view", WindowKind::Viewer, WindowRect{900, 500, 400, 300}, 3);
    h.add("set", WindowKind::Settings, WindowRect{0, 0, 400, 300}, 4);
    h.add_pages({"p1"});
    // "host" shows its tab "tab" rather than itself.
    h.add("host", WindowKind::Browser, WindowRect{0, 0, 600, 400}, 5);
    h.add("tab", WindowKind::Browser, WindowRect{}, 0, "host");
    {
      auto state = h.registry->lock();
      orvex_desktop_model::WindowInfo* host = state->find("host");
      host->tabs = {"host", "tab"};
      host->active_tab = "tab";
    }
    h.play([this](const std::string&, const std::string&) -> orvex_wm_types::error::Result<Value> { return page; });
  }

  Answer press(std::string key, std::vector<std::string> mods = {}, std::string label = "the label") {
    return orvex_engine::block_on(engine, key_into_focused(*h.host, std::move(key), std::move(mods), std::move(label)));
  }

  testing::InputHost h;
  orvex_engine::Engine engine{2};
  orvex_wm_types::error::Result<Value> page = Value(nullptr);
};

TEST_F(FocusedKeysTest, TheFocusedWindowOrTheTabItShows) {
  const auto target = [&](std::optional<std::string> focused) {
    h.focus(std::move(focused));
    const auto got = focused_target(*h.host);
    return got ? got->id + " " + std::string(orvex_desktop_model::debug_name(got->kind))
               : got.error().code + ": " + got.error().message;
  };
  EXPECT_EQ(target(std::nullopt), "no_focused_window: no window has focus to deliver into");
  EXPECT_EQ(target("p1"), "p1 Browser");
  EXPECT_EQ(target("term"), "term Terminal");
  EXPECT_EQ(target("host"), "tab Browser");
  EXPECT_EQ(target("gone"), "not_found: no window gone");
  EXPECT_TRUE(target("set").starts_with("window_protected: window set is Orvex's Settings window")) << target("set");
}

TEST_F(FocusedKeysTest, APageKeyGoesToTheRememberedLayerAndAnswersWhatTheScriptDid) {
  h.focus("p1");
  auto rx = h.host->bus().subscribe();
  page = json(R"({"on":"INPUT","value":"ab","live":true,"did":"select"})");
  EXPECT_EQ(text_of(press("Left", {"Shift"}, "Shift+Left")),
            R"({"ok":true,"light":true,"did":{"on":"INPUT","value":"ab","live":true,"did":"select"}})");
  remember_layer("p1", true);
  page = Value(nullptr);
  EXPECT_EQ(text_of(press("tab")), R"({"ok":true,"light":true,"did":null})");
  remember_layer("p1", false);

  const auto evaluated = h.views->evaluations();
  ASSERT_EQ(evaluated.size(), 2u);
  EXPECT_EQ(evaluated[0].label, "wm-content-p1");
  EXPECT_EQ(evaluated[0].script, edit::key_js("Left", std::vector<std::string>{"Shift"}));
  EXPECT_EQ(evaluated[1].label, "wm-frame-p1");
  EXPECT_EQ(testing::cursor_events(rx),
            (std::vector<std::string>{R"({"event":"input.cursor","action":"key","label":"Shift+Left"})",
                                      R"({"event":"input.cursor","action":"key","label":"the label"})"}));

  // A clipboard key was seen by the page, but its effect is refused and no cursor shows it.
  page = json(R"({"on":"TEXTAREA","live":true,"clipboard":"v"})");
  const Answer refused = press("V", {"cmd"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "light_unsupported_key");
  EXPECT_TRUE(refused.error().message.starts_with("a light \u2318V cannot paste: ")) << refused.error().message;
  page = std::unexpected(ApiError("no_gesture_eval_unavailable", "no quiet evaluation"));
  EXPECT_EQ(text_of(press("a")), "no_gesture_eval_unavailable: no quiet evaluation");
  EXPECT_TRUE(testing::cursor_events(rx).empty());
}

TEST_F(FocusedKeysTest, ATerminalKeyIsWrittenToItsPseudoTerminalAndOtherKindsTakeNone) {
  h.focus("term");
  auto rx = h.host->bus().subscribe();
  EXPECT_EQ(text_of(press("ArrowDown")), R"({"ok":true,"light":true})");
  EXPECT_EQ(text_of(press("c", {"CTRL"})), R"({"ok":true,"light":true})");
  EXPECT_EQ(text_of(press("PageDown")), "light_unsupported_key: no terminal byte for \"PageDown\"");
  h.leaves->fail_pty_writes("the shell has gone");
  EXPECT_EQ(text_of(press("a")), "pty_error: the shell has gone");
  EXPECT_EQ(h.leaves->pty_writes(),
            (std::vector<std::pair<std::string, std::string>>{{"term", "\x1b[B"}, {"term", "\x03"}}));
  EXPECT_EQ(testing::cursor_events(rx).size(), 2u);

  h.focus("view");
  EXPECT_EQ(text_of(press("a")), "light_unsupported_surface: the focused Viewer window takes no light key");
  EXPECT_TRUE(h.views->evaluations().empty());
}

}  // namespace
}  // namespace orvex_computer_use::input::light
