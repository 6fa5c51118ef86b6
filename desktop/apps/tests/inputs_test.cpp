// Text inputs and keyboard shortcuts against scripted isolates: which instance an input goes to
// and when the package is started for it, the refusals, the trace entry and the notification the
// package gets; the shortcut table, the normal form of a chord, and which package a chord runs.
#include "desktop/apps/inputs.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/apps/tests/scripted_isolates.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace orvex_apps {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using InputTarget = env::AppsEnv::InputTarget;

// The fake environment, keeping each trace entry's detail as well.
class TracingEnv : public orvex_testing::FakeAppsEnv {
 public:
  void trace(std::string_view kind, std::string_view event, const Value& detail) override {
    {
      std::lock_guard lock(mu_);
      traced_.push_back(std::string(kind) + " " + std::string(event) + " " + orvex_json::to_string(detail));
    }
    orvex_testing::FakeAppsEnv::trace(kind, event, detail);
  }
  std::vector<std::string> traced() const {
    std::lock_guard lock(mu_);
    return traced_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> traced_;
};

class InputsTest : public scripted::ScriptedRoadTest {
 protected:
  InputsTest() : ScriptedRoadTest(scripted::echo_back, std::make_shared<TracingEnv>()) {
    EXPECT_TRUE(orvex_testing::packages::notes(apps()));
    // Every input is addressed as `where` says.
    env_->on_input_target = [this](std::string_view, std::optional<std::string_view>) { return where_; };
  }

  Answer send(std::string input, std::string text, std::optional<std::string> window = std::nullopt) {
    return run(send_input(*env_, "notes", std::move(input), std::move(text), std::move(window)));
  }
  // The notifications received once there are `count` of them (they are not awaited by the sender).
  std::vector<std::string> received(std::size_t count) const {
    EXPECT_TRUE(orvex_testing::eventually([&] { return notifications().size() >= count; }));
    return notifications();
  }
  std::vector<std::string> notifications() const {
    std::vector<std::string> out;
    for (const scripted::AppRequest& request : seen("input")) out.push_back(orvex_json::to_string(request.payload));
    return out;
  }
  TracingEnv& tracing() { return static_cast<TracingEnv&>(*env_); }

  std::expected<InputTarget, ApiError> where_ = InputTarget{std::nullopt, std::nullopt, Value()};
};

TEST_F(InputsTest, AnInputWithNoWindowStartsThePackageInTheActiveWorkspace) {
  Answer sent = send("say", "hi");
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(orvex_json::to_string(*sent), R"({"sent":true})");
  EXPECT_EQ(spawns(), (std::vector<std::string>{"spawn notes notes@ws-a"}));
  EXPECT_EQ(received(1), (std::vector<std::string>{R"({"name":"say","text":"hi","windowId":null,"hostId":null})"}));
  // An empty text is sent too.
  ASSERT_TRUE(send("say", "").has_value());
  EXPECT_EQ(received(2).back(), R"({"name":"say","text":"","windowId":null,"hostId":null})");
  EXPECT_EQ(spawns().size(), 1u);
}

TEST_F(InputsTest, AnInputForAWindowGoesToTheInstanceServingItAndNamesTheTabAndItsHost) {
  isolates_.run("notes@ws-a", *load_installed("notes"));
  struct Case {
    std::optional<std::string> window;  // given by the caller
    InputTarget where;
    const char* payload;
  };
  const Case cases[] = {
      // No window given: the package's most recently focused tab.
      {std::nullopt, {"t-2", "t-2", Value("w-1")}, R"({"name":"say","text":"hi","windowId":"t-2","hostId":"w-1"})"},
      // A window that holds tabs: its active tab.
      {"w-1", {"w-1", "t-2", Value("w-1")}, R"({"name":"say","text":"hi","windowId":"t-2","hostId":"w-1"})"},
      // A window that resolves to nothing of the package: the window itself, no host.
      {"w-9", {"w-9", std::nullopt, Value()}, R"({"name":"say","text":"hi","windowId":"w-9","hostId":null})"},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    where_ = c.where;
    ASSERT_TRUE(send("say", "hi", c.window).has_value());
    EXPECT_EQ(received(++sent).back(), c.payload);
  }
  EXPECT_TRUE(spawns().empty());
}

TEST_F(InputsTest, AnInputForAWindowWhoseInstanceDoesNotRunStartsNothing) {
  const InputTarget targets[] = {
      {"w-1", "w-1", Value("w-1")},  // a window given
      {"t-2", "t-2", Value("w-1")},  // no window given, but the package still has one
  };
  for (const InputTarget& target : targets) {
    where_ = target;
    Answer sent = send("say", "hi", target.target);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), ApiError("not_found", "app notes is not running"));
  }
  EXPECT_TRUE(spawns().empty());
  EXPECT_TRUE(notifications().empty());

  // The environment's refusal comes back as it is.
  where_ = std::unexpected(ApiError("not_found", "no window w-5"));
  EXPECT_EQ(send("say", "hi", "w-5").error(), ApiError("not_found", "no window w-5"));
}

TEST_F(InputsTest, AnUndeclaredInputIsRefusedWithTheDeclaredOnesAndNothingIsTracedOrSent) {
  ASSERT_TRUE(orvex_testing::packages::notes(
      apps(), orvex_testing::packages::members_of(R"({"inputs": {"say": {}, "ask": {}}})")));
  Answer sent = send("sh\"out", "hi");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), ApiError("not_found", R"(app notes declares no input "sh\"out" (has: ask, say))"));
  for (const std::string& call : env_->calls_seen()) EXPECT_FALSE(call.starts_with("trace ")) << call;
  EXPECT_TRUE(notifications().empty());
}

TEST_F(InputsTest, TheTraceNamesTheWindowAndCountsTheTextInBytes) {
  isolates_.run("notes@ws-a", *load_installed("notes"));
  where_ = InputTarget{"t-2", "t-2", Value("w-1")};
  ASSERT_TRUE(send("say", "h\u00e9llo", "t-2").has_value());
  where_ = InputTarget{std::nullopt, std::nullopt, Value()};
  ASSERT_TRUE(send("say", "").has_value());
  EXPECT_EQ(tracing().traced(), (std::vector<std::string>{
                                    R"(core input.received {"app":"notes","input":"say","windowId":"t-2","bytes":6})",
                                    R"(core input.received {"app":"notes","input":"say","windowId":null,"bytes":0})"}));
}

TEST(Chords, TheNormalFormTrimsLowerCasesAliasesAndSortsThePieces) {
  struct Case {
    const char* keys;
    const char* normal;
  };
  const Case cases[] = {
      {"Cmd+K", "cmd+k"},
      {"k + meta", "cmd+k"},
      {"\u2318+K", "cmd+k"},
      {"Command+Shift+P", "cmd+p+shift"},
      {"Option+Control+X", "alt+ctrl+x"},
      {"ctrl++x", "ctrl+x"},
      {" + ", ""},
      {"Ctrl+X Ctrl+F", "ctrl+f+x ctrl"},
      {"ctrl+x ctrl+f", "ctrl+f+x ctrl"},
      {"Ctrl+F Ctrl+X", "ctrl+f ctrl+x"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalise_chord(c.keys), c.normal) << c.keys;
}

class ShortcutsTest : public scripted::ScriptedRoadTest {
 protected:
  ShortcutsTest() {
    for (const char* id : {"beta", "alpha"}) {
      EXPECT_TRUE(orvex_testing::packages::write(
          apps(), id, "app.define({});",
          orvex_testing::packages::members_of(R"({"commands": {"go": {}, "open": {}}, "shortcuts": [
            {"keys": "Cmd+K", "command": "go", "args": {"from": "first"}, "help": "Goes"},
            {"keys": "meta + k", "command": "go", "args": {"from": "second"}},
            {"keys": "Ctrl+O", "command": "open", "args": null},
            {"keys": "Ctrl+T", "command": "open", "args": {"tabId": "gone"}}]})")));
    }
  }
};

TEST_F(ShortcutsTest, TheTableListsEveryShortcutByPackageThenDeclarationAsDeclared) {
  std::vector<std::string> table;
  for (const Value& entry : shortcut_table()) table.push_back(orvex_json::to_string(entry));
  std::vector<std::string> expected;
  for (const char* id : {"alpha", "beta"}) {
    const std::string app = std::string(R"("appId":")") + id + "\"";
    expected.push_back(R"({"keys":"Cmd+K",)" + app + R"(,"command":"go","args":{"from":"first"},"help":"Goes"})");
    expected.push_back(R"({"keys":"meta + k",)" + app + R"(,"command":"go","args":{"from":"second"},"help":null})");
    expected.push_back(R"({"keys":"Ctrl+O",)" + app + R"(,"command":"open","args":{},"help":null})");
    expected.push_back(R"({"keys":"Ctrl+T",)" + app + R"(,"command":"open","args":{"tabId":"gone"},"help":null})");
  }
  EXPECT_EQ(table, expected);
}

TEST_F(ShortcutsTest, AChordRunsTheFirstBindingOfTheFirstPackageById) {
  struct Case {
    const char* keys;
    const char* answer;
  };
  const Case cases[] = {
      {"K+Meta", R"({"fired":{"appId":"alpha","command":"go"},"result":{"args":{"from":"first"},)"
                 R"("ctx":{"windowId":null,"hostId":null,"caller":"core"}}})"},
      {"ctrl+o", R"({"fired":{"appId":"alpha","command":"open"},"result":{"args":{},)"
                 R"("ctx":{"windowId":null,"hostId":null,"caller":"core"}}})"},
      {"Cmd+J", R"({"fired":null,"keys":"Cmd+J"})"},
  };
  for (const Case& c : cases) {
    Answer fired = run(fire_shortcut(*env_, c.keys));
    ASSERT_TRUE(fired.has_value()) << fired.error();
    EXPECT_EQ(orvex_json::to_string(*fired), c.answer) << c.keys;
  }
  EXPECT_EQ(spawns(), (std::vector<std::string>{"spawn alpha alpha@ws-a"}));

  // Fixed arguments that name a missing tab are refused before the command road.
  Answer refused = run(fire_shortcut(*env_, "Ctrl+T"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ApiError("invalid_args", "tabId must name an existing tab or window"));
  EXPECT_EQ(seen("command").size(), 2u);
}

}  // namespace
}  // namespace orvex_apps
