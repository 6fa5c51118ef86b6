// Shortcuts as the key monitor and pages hand them over: a real core in a temporary profile with
// key bindings of its own beside the built-in ones, the input provenance on a manual clock for
// whose gestures stand behind the keys, and the conversation's person turn as the recording seam
// of who a binding's command ran as.
#include "desktop/shell/core/shortcut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/apps/lookup.h"
#include "desktop/chat/chat.h"
#include "desktop/chat/stamp.h"
#include "desktop/native-views/input_provenance.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/page_call.h"
#include "desktop/shell/core/tests/page_invoke.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "desktop/shell/core/tests/person_turns.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace orvex_desktop {
namespace {

using orvex_chat::chat::stamp::Entry;
using orvex_json::Value;
using orvex_native_views::gestures::GestureOrigin;
using orvex_testing::json;

// The built-in binding of a person-only command.
constexpr std::string_view kMute = "Ctrl+Shift+M";

constexpr std::string_view kSettings = R"({"bindings": [
  {"keys": "Ctrl+Alt+J", "command": "chat.send", "args": {"message": "from the keys"}, "title": "Say it"},
  {"keys": "Ctrl+Alt+S", "script": "await wm.chat.send('from the script'); return 7;"},
  {"keys": "Ctrl+Alt+B", "script": "throw new Error('the script broke');"},
  {"keys": "Ctrl+Shift+G"}
]})";


class ShortcutTest : public ::testing::Test {
 protected:
  ShortcutTest() {
    orvex_testing::captured_log().take();
    orvex_testing::write_file(profile_.settings_path(), kSettings);
    orvex_engine::Engine::install(engine_);
    core_ = api::Core::new_arc();
    core_->set_input_provenance(provenance_);
    turns_ = api::testing::record_person_turns(*core_);
  }
  ~ShortcutTest() override {
    core_.reset();
    engine_.shutdown();
  }

  // The runner for `keys` to its end, with what it wrote to standard error.
  std::string run(std::string_view keys, GestureOrigin origin) {
    ::testing::internal::CaptureStderr();
    orvex_engine::block_on(engine_, page_call::run_shortcut(std::string(keys), core_, "test", origin));
    return ::testing::internal::GetCapturedStderr();
  }

  // The trace entries, oldest first, as {"boundary", "event", "detail"}.
  std::vector<Value> traced() {
    std::vector<Value> out;
    for (Value& entry : core_->trace_log().recent(orvex_diagnostics::trace::TraceLog::kCapacity)) {
      out.insert(out.begin(), Value(orvex_json::Object{{"boundary", *entry.find("boundary")},
                                                       {"event", *entry.find("event")},
                                                       {"detail", *entry.find("detail")}}));
    }
    return out;
  }
  bool traced_event(std::string_view event) {
    for (const Value& entry : traced()) {
      if (entry.find("event")->as_string() == event) return true;
    }
    return false;
  }

  // Leaves no gesture recent.
  void forget_gestures() { clock_->advance(std::chrono::seconds(4)); }

  api::testing::TempProfile profile_{"orvex-shortcut"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  std::shared_ptr<orvex_native_views::InputProvenance> provenance_ =
      std::make_shared<orvex_native_views::InputProvenance>(clock_);
  std::shared_ptr<api::testing::PersonTurns> turns_;
  std::shared_ptr<api::Core> core_;
};

TEST_F(ShortcutTest, APostedPersonOnlyBindingIsRefusedAfterTheShortcutIsTraced) {
  provenance_->gestures().note(true);
  dispatch_shortcut(core_, std::string(kMute), "webview");
  ASSERT_TRUE(orvex_testing::eventually([&] { return traced_event("refused_posted"); }));

  EXPECT_EQ(traced(), (std::vector<Value>{
                          json(R"({"boundary": "webview", "event": "shortcut", "detail": {"keys": "Ctrl+Shift+M"}})"),
                          json(R"({"boundary": "webview", "event": "binding",
                                   "detail": {"keys": "Ctrl+Shift+M", "title": "Mute or unmute a call", "posted": true}})"),
                          json(R"({"boundary": "webview", "event": "refused_posted",
                                   "detail": {"keys": "Ctrl+Shift+M", "command": "voice.mute"}})"),
                      }));
  EXPECT_EQ(api::testing::warnings_of(page_call::kLogTarget),
            std::vector<std::string>{"shortcut Ctrl+Shift+M -> voice.mute refused: posted by Orvex, not the person"});
}

TEST_F(ShortcutTest, ThePersonsKeyRunsAPersonOnlyBindingAsTheConsole) {
  // The keys as typed, in another spelling of the same chord: the built-in binding matches.
  const std::string printed = run("shift+control+m", GestureOrigin::person);
  // The command ran, not refused: the call's pill state is muted.
  EXPECT_TRUE(core_->voice_calls()->muted()) << printed;
  EXPECT_FALSE(traced_event("refused_posted"));
  EXPECT_EQ(traced().back(), json(R"({"boundary": "test", "event": "binding",
                                      "detail": {"keys": "shift+control+m", "title": "Mute or unmute a call", "posted": false}})"));
  EXPECT_TRUE(api::testing::warnings_of(page_call::kLogTarget).empty());
}

TEST_F(ShortcutTest, ACommandBindingRunsAsThePersonUnlessOnlyTheProgramTyped) {
  struct Case {
    std::string_view name;
    std::vector<bool> gestures;  // noted in order: posted or the person's
    Entry entry;
  };
  const Case cases[] = {
      {"no recent gesture", {}, Entry::Person},
      {"the person's key", {false}, Entry::Person},
      {"the person's key among posted ones", {true, false, true}, Entry::Person},
      {"posted keys only", {true, true}, Entry::CommandPort},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_gestures();
    for (bool posted : c.gestures) provenance_->gestures().note(posted);
    dispatch_shortcut(core_, "Ctrl+Alt+J", "keymonitor");
    ++sent;
    ASSERT_TRUE(orvex_testing::eventually([&] { return turns_->taken().size() == sent; }));
    EXPECT_EQ(turns_->taken().back(), (std::pair<std::string, Entry>{"from the keys", c.entry}));
  }
}

TEST_F(ShortcutTest, AScriptBindingRunsInCodeModeAsABindingJob) {
  const std::string printed = run("Ctrl+Alt+S", GestureOrigin::person);
  EXPECT_EQ(printed.find("[orvex-desktop] "), std::string::npos) << printed;
  // The script's own command ran as the person at the console.
  EXPECT_EQ(turns_->taken(), (std::vector<std::pair<std::string, Entry>>{{"from the script", Entry::Person}}));

  const Value listed = core_->code_mode()->jobs_list();
  const auto& jobs = listed.find("jobs")->as_array();
  ASSERT_EQ(jobs.size(), 1u) << orvex_json::to_string(listed);
  const std::string id(jobs[0].find("id")->as_string());
  EXPECT_TRUE(std::regex_match(id, std::regex("binding-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(traced(), std::vector<Value>{json(R"({"boundary": "test", "event": "binding",
                                                  "detail": {"keys": "Ctrl+Alt+S", "title": null, "posted": false}})")});

  // A script that fails says so on standard error, under its keys.
  const std::string failed = run("Ctrl+Alt+B", GestureOrigin::person);
  EXPECT_NE(failed.find("[orvex-desktop] binding Ctrl+Alt+B: "), std::string::npos) << failed;
  EXPECT_NE(failed.find("the script broke"), std::string::npos) << failed;
}

TEST_F(ShortcutTest, KeysWithoutABindingReachThePackageShortcuts) {
  ASSERT_TRUE(orvex_testing::packages::notes(orvex_apps::apps_dir()));
  // Unknown keys, and a built-in sequence the person switched off: no package binds them either,
  // which is no error.
  for (std::string_view keys : {"Ctrl+Alt+Q", "Ctrl+Shift+G"}) {
    SCOPED_TRACE(keys);
    const std::string printed = run(keys, GestureOrigin::person);
    EXPECT_EQ(printed.find("[orvex-desktop] "), std::string::npos) << printed;
  }
  EXPECT_TRUE(core_->running_app_ids().empty());
  // The chord the package declares (written "Cmd+K") runs its command, starting the package.
  const std::string printed = run("k + meta", GestureOrigin::person);
  EXPECT_EQ(printed.find("[orvex-desktop] shortcut"), std::string::npos) << printed;
  ASSERT_EQ(core_->running_app_ids().size(), 1u);
  EXPECT_TRUE(core_->running_app_ids()[0].starts_with("notes@"));
  EXPECT_TRUE(traced().empty());
  EXPECT_TRUE(turns_->taken().empty());
  core_->app_registry().stop_all();
}

}  // namespace
}  // namespace orvex_desktop
