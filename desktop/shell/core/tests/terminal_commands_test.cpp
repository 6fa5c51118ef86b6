// The terminal commands and the terminal views' IPC through a real core: a terminal window opened
// with `window.open` gets a real shell whose output reaches the event bus, `terminal.write`,
// `terminal.paste` and `terminal.resize` reach it, and closing the window ends it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/consent/broker.h"
#include "desktop/consent/consent.h"
#include "desktop/host/events.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/core_commands.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"
#include "desktop/native-views/testing/fake_clipboard.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

using orvex_wm_types::caller::Caller;

class TerminalCommandsTest : public testing::CoreCommandsTest {
 protected:
  TerminalCommandsTest() : CoreCommandsTest("orvex-terminal-commands"), rx_(core_->bus().subscribe()) {}

  // Opens a terminal window; answers its id.
  std::string open_terminal() {
    const std::string opened = run("window.open", R"({"kind":"terminal"})");
    const auto answer = orvex_testing::json(opened);
    const std::string* id = answer.string_at("windowId");
    EXPECT_NE(id, nullptr) << opened;
    return id != nullptr ? *id : std::string();
  }

  // Whether the window's terminal output so far holds `text`.
  bool output_has(const std::string& window, std::string_view text) {
    for (auto got = rx_.try_recv(); got; got = rx_.try_recv()) {
      const std::string event = got->to_json();
      const auto parsed = orvex_testing::json(event);
      if (got->name() != "terminal.output") continue;
      const orvex_json::Value* payload = parsed.find("payload");
      const orvex_json::Value& fields = payload != nullptr ? *payload : parsed;
      if (const std::string* id = fields.string_at("windowId"); id != nullptr && *id == window) {
        if (const std::string* data = fields.string_at("data")) output_[window] += *data;
      }
    }
    return output_[window].find(text) != std::string::npos;
  }

  orvex_host::events::EventBus::Receiver rx_;
  std::map<std::string, std::string> output_;
};

TEST_F(TerminalCommandsTest, ATerminalWindowsShellIsWrittenPastedResizedAndEndsWithTheWindow) {
  const std::string id = open_terminal();
  ASSERT_TRUE(core_->terminals().has(id));
  EXPECT_EQ(run("terminal.write", R"({"windowId":")" + id + R"(","data":"echo ready-$((40+2))\n"})"), R"({"ok":true})");
  EXPECT_TRUE(orvex_testing::eventually([&] { return output_has(id, "ready-42"); })) << output_[id];

  EXPECT_EQ(run("terminal.resize", R"({"windowId":")" + id + R"(","cols":100,"rows":30})"), R"({"ok":true})");
  // Without columns the terminal keeps its own.
  EXPECT_EQ(run("terminal.resize", R"({"windowId":")" + id + R"(","rows":31})"), R"({"ok":true})");
  ASSERT_EQ(run("terminal.write", R"({"windowId":")" + id + R"(","data":"stty size\n"})"), R"({"ok":true})");
  EXPECT_TRUE(orvex_testing::eventually([&] { return output_has(id, "31 100"); })) << output_[id];

  // A five-letter word with one accented letter is five characters. Bash has bracketed paste on
  // at its prompt, so the paste is framed and its line waits for an Enter.
  EXPECT_TRUE(orvex_testing::eventually([&] {
    return run("terminal.paste", R"({"windowId":")" + id + R"(","text":"echo caf\u00e9s"})")
               .starts_with(R"({"pasted":10,"bracketed":true,"waiting":)");
  }));
  ASSERT_EQ(run("terminal.write", R"({"windowId":")" + id + R"(","data":"\r"})"), R"({"ok":true})");
  EXPECT_TRUE(orvex_testing::eventually([&] { return output_has(id, "caf\xc3\xa9s\r\n"); })) << output_[id];

  // A build command with room for it but under the warning level runs, and the person gets the
  // notice about the disk.
  ASSERT_TRUE(core_->settings_store()
                  .update([](orvex_settings::settings::Settings& s) {
                    s.storage.build_free_bytes = 0;
                    s.storage.warn_free_bytes = UINT64_MAX;
                  })
                  .has_value());
  EXPECT_EQ(run("terminal.exec", R"({"windowId":")" + id + R"(","command":"make --version > /dev/null"})"),
            R"({"ran":true,"exit":0,"output":""})");
  EXPECT_NE(run("inbox.list").find("storage"), std::string::npos) << run("inbox.list");

  // A command line run and awaited in the window's shell.
  EXPECT_EQ(run("terminal.exec", R"({"windowId":")" + id + R"js(","command":"sh -c 'printf hi; exit 3'"})js"),
            R"({"ran":true,"exit":3,"output":"hi"})");

  EXPECT_EQ(run("window.close", R"({"windowId":")" + id + R"("})"), R"({"closed":true})");
  EXPECT_FALSE(core_->terminals().has(id));
  EXPECT_EQ(run("terminal.write", R"({"windowId":")" + id + R"(","data":"x"})"),
            "not_found: no terminal window " + id);
}

// What the commands answer for bad arguments, a window without a session and an empty paste, and
// where the text of a paste without `text` comes from.
TEST_F(TerminalCommandsTest, ArgumentsMissingWindowsAndTheClipboardsPaste) {
  struct Case {
    std::string command;
    std::string args;
    std::string answer;  // its start
  };
  const std::vector<Case> cases = {
      {"terminal.write", R"({"windowId":"p9","data":"ls\n"})", "not_found: no terminal window p9"},
      {"terminal.resize", R"({"windowId":"p9","cols":80,"rows":24})", "not_found: no terminal window p9"},
      {"terminal.paste", R"({"windowId":"p9","text":"ls"})", "not_found: no terminal window p9"},
      {"terminal.resize", R"({"windowId":"p9","cols":65536,"rows":24})", "invalid_args: "},
      {"terminal.resize", R"({"windowId":"p9","cols":80,"rows":-1})", "invalid_args: "},
      {"terminal.resize", R"({"windowId":"p9","cols":80})", "invalid_args: "},
      {"terminal.write", R"({"windowId":"p9"})", "invalid_args: "},
      // Nothing to paste: nothing is written and the clipboard is not read, even headless.
      {"terminal.paste", R"({"windowId":"p9","text":""})", R"({"pasted":0,"bracketed":false})"},
      // Headless there is no clipboard to paste from.
      {"terminal.paste", R"({"windowId":"p9"})", "internal: could not reach the clipboard: there is no display"},
      {"terminal.exec", R"({"windowId":"p9","command":"ls"})", "not_found: "},
      {"terminal.exec", R"({"windowId":"p9","command":"ls\nrm -rf x"})",
       "invalid_args: terminal.exec runs one command line"},
      {"terminal.exec", R"({"windowId":"p9"})", "invalid_args: "},
      {"storage.report", "{}", R"({"volume":)"},
      {"storage.plan", R"({"ids":["no-such-cache"]})", R"({"items":[],"reclaimBytes":0,)"},
      {"storage.plan", R"({"ids":"all"})", "invalid_args: "},
      {"storage.clean", "{}", "invalid_args: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const std::string answer = run(c.command, c.args);
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
  }

  auto board = std::make_shared<orvex_testing::FakeClipboard>();
  core_->set_clipboard(board);
  EXPECT_EQ(run("terminal.paste", R"({"windowId":"p9"})"), R"({"pasted":0,"bracketed":false})");
  const std::string id = open_terminal();
  board->set_contents("echo from-the-board");
  EXPECT_TRUE(orvex_testing::eventually([&] {
    return run("terminal.paste", R"({"windowId":")" + id + R"("})").starts_with(R"({"pasted":19,"bracketed":true,)");
  }));
  ASSERT_EQ(run("terminal.write", R"({"windowId":")" + id + R"(","data":"\r"})"), R"({"ok":true})");
  EXPECT_TRUE(orvex_testing::eventually([&] { return output_has(id, "from-the-board\r\n"); })) << output_[id];

  // Anyone but the person pastes the clipboard only once the person allowed reading it.
  auto waiting = orvex_engine::spawn(engine_, Core::dispatch_as(core_, Caller::Task{"t1"}, "terminal.paste",
                                                                 orvex_testing::json(R"({"windowId":")" + id +
                                                                                     R"(","reason":"paste the path"})")));
  orvex_consent::security::PermissionBroker& broker = *core_->consent_state().security;
  ASSERT_TRUE(orvex_testing::eventually([&] { return broker.snapshot().size() == 1; }));
  const auto card = broker.snapshot().front();
  EXPECT_EQ(card.title, "Read the clipboard");
  EXPECT_EQ(card.reason, "paste the path");
  ASSERT_TRUE(broker.resolve(card.id, false, std::nullopt));
  EXPECT_TRUE(text_of(waiting.get()).starts_with("permission_denied: the clipboard was not read")) ;
  run("window.close", R"({"windowId":")" + id + R"("})");
}

}  // namespace
}  // namespace orvex_desktop::api
