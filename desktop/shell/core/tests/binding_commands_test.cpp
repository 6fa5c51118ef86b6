// The key binding commands through the real dispatcher of a real core in a temporary profile: what
// a bind stores and refuses, what an unbind takes away for good, the two listings, the change
// event, and who may bind.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

class BindingCommandsTest : public ::testing::Test {
 protected:
  BindingCommandsTest() {
    orvex_engine::Engine::install(engine_);
    open_core();
  }
  ~BindingCommandsTest() override {
    rx_.reset();
    core_.reset();
    engine_.shutdown();
  }

  // A core that reads the profile afresh, with a receiver of its events.
  void open_core() {
    rx_.reset();
    core_.reset();
    core_ = Core::new_arc();
    rx_.emplace(core_->bus().subscribe());
  }

  std::string settings_file() const {
    std::ifstream in(profile_.settings_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  DispatchResult run(Caller caller, std::string name, std::string_view args) {
    return orvex_engine::block_on(engine_, Core::dispatch_as(core_, std::move(caller), std::move(name), json(args)));
  }
  Value ok(std::string name, std::string_view args = "{}", Caller caller = Caller::Console{}) {
    DispatchResult answer = run(std::move(caller), name, args);
    EXPECT_TRUE(answer.has_value()) << name << " " << args << ": " << answer.error().code << ": "
                                    << answer.error().message;
    return answer ? std::move(*answer) : Value();
  }
  // The refusal as "code: message".
  std::string refused(std::string name, std::string_view args, Caller caller = Caller::Console{}) {
    DispatchResult answer = run(std::move(caller), name, args);
    EXPECT_FALSE(answer.has_value()) << name << " answered " << orvex_json::to_string(*answer);
    return answer ? std::string() : answer.error().code + ": " + answer.error().message;
  }

  // How many "shortcuts.changed" were published since the last call.
  std::size_t changes() {
    std::size_t seen = 0;
    for (auto got = rx_->try_recv(); got; got = rx_->try_recv()) {
      if (std::holds_alternative<orvex_desktop_model::events::ShortcutsChanged>(got->event)) ++seen;
    }
    return seen;
  }

  std::vector<Value> bindings() {
    const Value listed = ok("system.bindings");
    const Value* list = listed.find("bindings");
    if (list == nullptr || !list->is_array()) {
      ADD_FAILURE() << "no bindings list: " << orvex_json::to_string(listed);
      return {};
    }
    return list->as_array();
  }
  // The listed binding of exactly these keys; none when it is not listed, and a failure when it
  // is listed more than once.
  std::optional<Value> listed(std::string_view keys) {
    std::optional<Value> found;
    for (const Value& b : bindings()) {
      const Value* k = b.find("keys");
      if (k == nullptr || !k->is_string() || k->as_string() != keys) continue;
      EXPECT_FALSE(found) << keys << " is listed twice";
      found = b;
    }
    return found;
  }

  testing::TempProfile profile_{"orvex-binding-commands"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
  std::optional<orvex_host::events::EventBus::Receiver> rx_;
};

// Each refusal answers its own text, writes nothing and publishes nothing, checked against a
// keymap that holds a person's two-chord sequence and the built-ins.
TEST_F(BindingCommandsTest, RefusedBindsAndUnbindsChangeNothing) {
  ASSERT_EQ(ok("system.bind", R"~({"keys": "Ctrl+X Ctrl+F", "command": "window.list"})~"),
            json(R"~({"bound": "ctrl+x ctrl+f"})~"));
  ASSERT_EQ(changes(), 1u);
  const std::string before = settings_file();
  ASSERT_FALSE(before.empty());

  constexpr std::string_view kCollides = ": one is a prefix of the other, so only one of them could ever fire";
  struct Case {
    std::string_view name;
    std::string_view args;
    std::string refusal;  // exact, or the beginning when `prefix`
    bool prefix = false;
  };
  const Case cases[] = {
      {"system.bind", R"~({"keys": "   ", "command": "window.list"})~",
       R"~(invalid_args: a binding needs keys: "Cmd+K", or "Ctrl+X Ctrl+F" for a sequence)~"},
      {"system.bind", R"~({"keys": "", "script": "wm.window.list()"})~",
       R"~(invalid_args: a binding needs keys: "Cmd+K", or "Ctrl+X Ctrl+F" for a sequence)~"},
      {"system.bind", R"~({"keys": "Ctrl+Shift+9", "command": "  \t"})~",
       "invalid_args: a binding needs a command or a script. To switch one off, unbind it"},
      {"system.bind", R"~({"keys": "Ctrl+Shift+9", "command": " ", "script": "\n", "args": {"a": 1}})~",
       "invalid_args: a binding needs a command or a script. To switch one off, unbind it"},
      {"system.bind", R"~({"keys": "Ctrl+Shift+9", "command": "window.list", "script": "wm.window.list()"})~",
       "invalid_args: a binding runs a command or a script, not both"},
      // A prefix of the person's sequence, a longer sequence that begins with it, and a sequence
      // that begins with a built-in's chord.
      {"system.bind", R"~({"keys": "Ctrl+X", "command": "tabs.list"})~",
       "invalid_args: ctrl+x collides with ctrl+x ctrl+f" + std::string(kCollides)},
      {"system.bind", R"~({"keys": " control+X  ctrl+F   Ctrl+G ", "script": "wm.tabs.list()"})~",
       "invalid_args: ctrl+x ctrl+f ctrl+g collides with ctrl+x ctrl+f" + std::string(kCollides)},
      {"system.bind", R"~({"keys": "Ctrl+K Ctrl+J", "command": "tabs.list"})~",
       "invalid_args: ctrl+k ctrl+j collides with ctrl+k" + std::string(kCollides)},
      {"system.bind", R"~({"command": "window.list"})~", "invalid_args: missing field `keys`", true},
      {"system.bind", R"~({"keys": 3, "command": "window.list"})~", "invalid_args: invalid type: ", true},
      {"system.unbind", R"~({"keys": " \t "})~", "invalid_args: unbind needs keys"},
      {"system.unbind", R"~({})~", "invalid_args: missing field `keys`", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.args));
    const std::string refusal = refused(std::string(c.name), c.args);
    if (c.prefix) {
      EXPECT_TRUE(refusal.starts_with(c.refusal)) << refusal;
    } else {
      EXPECT_EQ(refusal, c.refusal);
    }
    EXPECT_EQ(settings_file(), before);
    EXPECT_EQ(changes(), 0u);
  }
  EXPECT_EQ(listed("ctrl+x ctrl+f"), json(R"~({"keys": "ctrl+x ctrl+f", "command": "window.list"})~"));
}

// Every bind answers the sequence in normal form, stores it once however it was written, and
// publishes one change; the same keys again replace what they ran.
TEST_F(BindingCommandsTest, BindStoresOneBindingPerSequence) {
  const std::size_t built_in = bindings().size();
  struct Case {
    std::string_view args;
    std::string_view bound;
    std::string_view listed;  // the keymap's entry for those keys afterwards
  };
  const Case cases[] = {
      {R"~({"keys": "Ctrl+X  Ctrl+F", "command": " window.list ", "args": {"all": true}, "title": "List", "x": 1})~",
       "ctrl+x ctrl+f",
       R"~({"keys": "ctrl+x ctrl+f", "command": "window.list", "args": {"all": true}, "title": "List"})~"},
      // The same sequence, written otherwise, now runs another command.
      {R"~({"keys": "control+x CTRL+f", "command": "tabs.list"})~", "ctrl+x ctrl+f",
       R"~({"keys": "ctrl+x ctrl+f", "command": "tabs.list"})~"},
      // A script binding keeps its text trimmed and leaves the arguments behind; a blank command
      // beside it counts as none.
      {R"~({"keys": "Ctrl+Shift+9", "script": "  wm.window.list()\n", "command": " ", "args": {"a": 1}})~",
       "ctrl+shift+9", R"~({"keys": "ctrl+shift+9", "script": "wm.window.list()"})~"},
      // A built-in's keys take the person's command in place of the built-in one.
      {R"~({"keys": "Ctrl+K", "command": "tabs.list"})~", "ctrl+k", R"~({"keys": "ctrl+k", "command": "tabs.list"})~"},
      {R"~({"keys": "ctrl+k", "command": "palette.open", "title": "Mine"})~", "ctrl+k",
       R"~({"keys": "ctrl+k", "command": "palette.open", "title": "Mine"})~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(ok("system.bind", c.args), json(R"~({"bound": ")~" + std::string(c.bound) + R"~("})~"));
    EXPECT_EQ(changes(), 1u);
    EXPECT_EQ(listed(c.bound), json(c.listed));
  }
  // Two sequences of the person's were added; the built-in Ctrl+K was replaced, and its old text
  // is gone from the list.
  EXPECT_EQ(bindings().size(), built_in + 2);
  EXPECT_EQ(listed("Ctrl+K"), std::nullopt);
  EXPECT_EQ(core_->settings_store().get()->bindings.size(), 3u);
}

// An unbind answers whether the keymap held the keys; a built-in stays off after a restart, and
// a person's binding goes without a trace.
TEST_F(BindingCommandsTest, UnbindTakesBindingsAwayForGood) {
  ASSERT_TRUE(listed("Ctrl+K"));
  ASSERT_TRUE(listed("Ctrl+J"));
  const std::size_t built_in = bindings().size();
  ASSERT_EQ(ok("system.bind", R"~({"keys": "Ctrl+Shift+9", "script": "wm.window.list()"})~"),
            json(R"~({"bound": "ctrl+shift+9"})~"));
  ASSERT_EQ(ok("system.bind", R"~({"keys": "ctrl+j", "command": "tabs.list"})~"), json(R"~({"bound": "ctrl+j"})~"));
  ASSERT_EQ(changes(), 2u);

  struct Case {
    std::string_view keys;
    int removed;
  };
  const Case cases[] = {
      {"control+k", 1},     // a built-in
      {"Ctrl+K", 0},        // already off
      {"Ctrl+Shift+9", 1},  // the person's own
      {"ctrl+shift+9", 0},
      {"Ctrl+J", 1},        // a built-in the person had rebound
      {"Ctrl+Alt+Z", 0},    // bound nowhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(ok("system.unbind", R"~({"keys": ")~" + std::string(c.keys) + R"~("})~"),
              json(R"~({"removed": )~" + std::to_string(c.removed) + "}"));
    EXPECT_EQ(changes(), 1u);
  }
  const auto gone = [&] {
    for (std::string_view keys : {"Ctrl+K", "ctrl+k", "Ctrl+J", "ctrl+j", "ctrl+shift+9"}) {
      EXPECT_EQ(listed(keys), std::nullopt) << keys;
    }
    EXPECT_EQ(bindings().size(), built_in - 2);
  };
  gone();
  // What the person keeps is one switch-off entry per built-in, nothing of their own sequence.
  EXPECT_EQ(orvex_json::to_value(core_->settings_store().get()->bindings),
            json(R"~([{"keys": "ctrl+k"}, {"keys": "ctrl+j"}])~"));

  open_core();
  gone();
  EXPECT_EQ(ok("system.unbind", R"~({"keys": "Ctrl+K"})~"), json(R"~({"removed": 0})~"));
  // Binding the keys again brings them back.
  EXPECT_EQ(ok("system.bind", R"~({"keys": "Ctrl+K", "command": "palette.open"})~"), json(R"~({"bound": "ctrl+k"})~"));
  EXPECT_EQ(listed("ctrl+k"), json(R"~({"keys": "ctrl+k", "command": "palette.open"})~"));
}

// A change the store cannot save answers the store's error and publishes nothing. Here a folder
// stands where the settings file should be, so the fresh read under the lock fails.
TEST_F(BindingCommandsTest, AFailedSaveAnswersItsErrorAndPublishesNothing) {
  const std::size_t built_in = bindings().size();
  std::filesystem::remove(profile_.settings_path());
  std::filesystem::create_directories(profile_.settings_path());
  const std::string cannot_read = "internal: cannot read " + profile_.settings_path().string() + ": ";
  for (const auto& [name, args] : {std::pair{"system.bind", R"~({"keys": "Ctrl+Shift+9", "command": "tabs.list"})~"},
                                   std::pair{"system.unbind", R"~({"keys": "Ctrl+K"})~"}}) {
    SCOPED_TRACE(name);
    const std::string refusal = refused(name, args);
    EXPECT_TRUE(refusal.starts_with(cannot_read)) << refusal;
    EXPECT_EQ(changes(), 0u);
  }
  EXPECT_EQ(bindings().size(), built_in);
  EXPECT_TRUE(listed("Ctrl+K"));
}

TEST_F(BindingCommandsTest, BindingsAndShortcutsListTheSameKeymap) {
  ASSERT_EQ(ok("system.bind", R"~({"keys": "Ctrl+Shift+9", "command": "window.list", "args": {"a": [1]}})~"),
            json(R"~({"bound": "ctrl+shift+9"})~"));
  ASSERT_EQ(ok("system.unbind", R"~({"keys": "Ctrl+S"})~"), json(R"~({"removed": 1})~"));
  const Value listed = ok("system.bindings");
  const Value shortcuts = ok("system.shortcuts");
  ASSERT_NE(listed.find("bindings"), nullptr);
  ASSERT_NE(shortcuts.find("shortcuts"), nullptr);
  EXPECT_EQ(*listed.find("bindings"), *shortcuts.find("shortcuts"));
  const std::vector<Value> all = listed.find("bindings")->as_array();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), json(R"~({"keys": "Ctrl+§", "command": "system.console", "title": "Open the console"})~"));
  EXPECT_EQ(all.back(), json(R"~({"keys": "ctrl+shift+9", "command": "window.list", "args": {"a": [1]}})~"));
  EXPECT_EQ(changes(), 2u);
}

// Only the person binds keys; anyone may unbind them. The gate refuses before the command runs,
// so a refused bind leaves the file as it was and publishes nothing.
TEST_F(BindingCommandsTest, OnlyThePersonBinds) {
  ASSERT_EQ(ok("system.bind", R"~({"keys": "Ctrl+Shift+8", "command": "window.list"})~"),
            json(R"~({"bound": "ctrl+shift+8"})~"));
  ASSERT_EQ(changes(), 1u);
  struct Case {
    Caller caller;
    std::string_view who;
  };
  const Case cases[] = {
      {Caller::External{}, "a command-port client"},
      {Caller::Task{"t1"}, "task t1"},
      {Caller::Package{"notes"}, "the package notes"},
      {Caller::Agent{"mcp", "helper"}, "the agent helper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const std::string before = settings_file();
    EXPECT_EQ(refused("system.bind", R"~({"keys": "Ctrl+Shift+9", "command": "window.list"})~", c.caller),
              "consent_is_the_persons: system.bind changes what the person has consented to, so only the person "
              "answers it, on the card or in Settings; " +
                  std::string(c.who) + " cannot. A caller that could would be granting itself what it asked for.");
    EXPECT_EQ(settings_file(), before);
    EXPECT_EQ(changes(), 0u);
    EXPECT_EQ(listed("ctrl+shift+9"), std::nullopt);
    EXPECT_EQ(ok("system.unbind", R"~({"keys": "Ctrl+Shift+8"})~", c.caller), json(R"~({"removed": 1})~"));
    EXPECT_EQ(changes(), 1u);
    EXPECT_EQ(listed("ctrl+shift+8"), std::nullopt);
    EXPECT_EQ(ok("system.bind", R"~({"keys": "Ctrl+Shift+8", "command": "window.list"})~"),
              json(R"~({"bound": "ctrl+shift+8"})~"));
    EXPECT_EQ(changes(), 1u);
  }
}

}  // namespace
}  // namespace orvex_desktop::api
