// The wake turn gate on a host with real settings in a temporary folder: a turn that only wakes
// the gate (and still switches the persona it names), a near miss, the words the wake log keeps
// (five, hashed but for the names), the active persona named again, an empty turn, a passed turn,
// the capture of turns, and the mending of misheard names.
#include "desktop/speech/wake_turn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "desktop/speech/wake_log.h"
#include "desktop/speech/wake_word.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace orvex_speech::wake_turn {
namespace {

using orvex_json::Value;
using orvex_telemetry::latency::Timeline;

std::string at(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v == nullptr ? "(missing)" : orvex_json::to_string(*v);
}

class WakeTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("ORVEX_VOICE_CAPTURE");
    ::unsetenv("ORVEX_WAKE_LOG_WORDS");
    host_->set_settings(settings_.get());
    host_->put_state(latency_);
    wake_word::end();
    orvex_testing::captured_log().take();
  }
  void TearDown() override { wake_word::end(); }

  // The gate of a call that starts asleep.
  void asleep() {
    orvex_settings::voice::WakeSettings wake;
    wake.start_asleep = true;
    wake_word::start(wake, false);
    ASSERT_TRUE(wake_word::is_asleep());
  }
  std::optional<std::string> hear(std::string_view text) {
    timeline_ = Timeline::started_ms_ago(true, 0);
    return gate(*host_, false, text, turn_, timeline_, *log_);
  }
  Value facts() const { return *timeline_->to_json().find("facts"); }
  Value last_record() const { return wake_log::recent(1).back(); }
  std::string active() const { return settings_->get()->prompt.behavior.active_persona; }
  std::size_t chat_changes() {
    std::size_t n = 0;
    for (auto got = events_.try_recv(); got; got = events_.try_recv()) {
      n += std::holds_alternative<orvex_desktop_model::events::ChatChanged>(got->event);
    }
    return n;
  }
  std::vector<std::string> infos() {
    std::vector<std::string> out;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target == "orvex_speech::wake_turn") out.push_back(line.text);
    }
    return out;
  }

  orvex_testing::SavedEnv env_{"ORVEX_VOICE_CAPTURE", "ORVEX_WAKE_LOG_WORDS"};
  orvex_testing::TempDir dir_{"orvex-wake-turn"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  orvex_host::events::EventBus::Receiver events_ = host_->bus().subscribe();
  orvex_telemetry::latency::Log latency_;
  health::VoiceHealth health_;
  std::shared_ptr<health::SessionLog> log_ = health_.begin(1, 1000);
  HeardTurn turn_{.stt = "openai", .audio = std::string(640, '\0'), .start = {.before_ms = 300, .lost_ms = 20, .barge_in = false},
                  .rate = 16000};
  std::shared_ptr<Timeline> timeline_;
};

TEST_F(WakeTurnTest, ANameAloneWakesTheGateWithoutPassingTheTurnAndSwitchesThePersona) {
  asleep();
  EXPECT_EQ(hear("Deze"), std::nullopt);
  EXPECT_EQ(infos(), (std::vector<std::string>{"persona: now Deze (zudo)",
                                               "voice: turn not passed on \u2014 woke (woke; wake gate)"}));
  EXPECT_EQ(active(), "zudo");
  EXPECT_EQ(at(facts(), "wakeGate"), R"("woke")");
  EXPECT_EQ(at(facts(), "wake"), R"({"verdict":"woke","gate":"asleep","strict":false,"bargeIn":false,"clippedMs":20})");
  EXPECT_EQ(chat_changes(), 2u) << "the switch and the turn kept back";
  const Value record = last_record();
  EXPECT_EQ(at(record, "turn"), '"' + timeline_->id() + '"');
  EXPECT_EQ(at(record, "start"), R"({"bargeIn":false,"leadMs":300,"clippedMs":20})");
  EXPECT_EQ(at(record, "verdict"), R"("woke")");
  EXPECT_EQ(at(record, "pass"), "false");
  EXPECT_EQ(at(record, "words"), R"(["Deze"])");
  EXPECT_EQ(latency_.recent(1).size(), 1u) << "a turn kept back is filed: no reply will close it";

  // Awake now: a turn passes as it was said.
  EXPECT_EQ(hear("open the browser"), "open the browser");
  EXPECT_EQ(at(last_record(), "pass"), "true");
  EXPECT_EQ(chat_changes(), 0u);
}

TEST_F(WakeTurnTest, ANearMissIsRecordedWithTheNameItMissed) {
  asleep();
  EXPECT_EQ(hear("Rasi open it"), std::nullopt);
  EXPECT_EQ(at(last_record(), "verdict"), R"j("near_miss(Ruza)")j");
  EXPECT_EQ(at(facts(), "wake").find(R"("verdict":"near_miss")"), 1u);
  EXPECT_EQ(infos(), (std::vector<std::string>{"voice: turn not passed on \u2014 ignored (near_miss; wake gate)"}));
}

TEST_F(WakeTurnTest, TheLogKeepsFiveWordsHashedButForTheNames) {
  const std::string text = "Ruza, \u2014 Open the big browser window now and show me the news";
  EXPECT_EQ(hear(text), text) << "no gate: every turn passes";
  const Value record = last_record();
  const std::vector<std::string> hashed = {wake_log::hashed("open"), wake_log::hashed("the"), wake_log::hashed("big"),
                                           wake_log::hashed("browser")};
  EXPECT_EQ(at(record, "words"),
            R"(["Ruza,",")" + hashed[0] + R"(",")" + hashed[1] + R"(",")" + hashed[2] + R"(",")" + hashed[3] + R"("])");
  EXPECT_EQ(at(record, "wordsHashed"), "true");
  EXPECT_EQ(at(record, "chars"), std::to_string(orvex_json::utf8_length(text)));
  EXPECT_EQ(at(record, "gate"), R"("awake")");
  EXPECT_EQ(orvex_json::to_string(words("Open the", true, {})), R"(["Open","the"])") << "kept words stand as said";
  EXPECT_EQ(infos(), std::vector<std::string>{}) << "the active persona named again: nothing switched or logged";
  EXPECT_EQ(active(), "ruza");
}

TEST_F(WakeTurnTest, AnEmptyTurnIsRecordedAndACaptureFailureOnlyWarns) {
  timeline_ = Timeline::started_ms_ago(true, 0);
  empty(*host_, turn_, *timeline_);
  const Value record = last_record();
  EXPECT_EQ(orvex_json::to_string(record).substr(orvex_json::to_string(record).find(R"("turn")")),
            R"("turn":")" + timeline_->id() + R"(","gate":"","start":{"bargeIn":false,"leadMs":300,"clippedMs":20},)"
            R"("stt":"openai","chars":0,"words":[],"verdict":"empty","pass":false,"streaming":false})");

  // A capture folder that cannot be made: a warning, and the record pushed all the same.
  orvex_testing::write_file(dir_.path() / "file", "x");
  ::setenv("ORVEX_VOICE_CAPTURE", (dir_.path() / "file" / "captures").c_str(), 1);
  empty(*host_, turn_, *timeline_);
  EXPECT_EQ(at(last_record(), "capture"), "(missing)");
  const auto warnings = orvex_testing::take_warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("orvex_speech::wake_turn: voice: turn capture failed \u2014 ")) << warnings[0];

  // A folder that can be made takes the turn, and the record names its sound file.
  ::setenv("ORVEX_VOICE_CAPTURE", (dir_.path() / "captures").c_str(), 1);
  timeline_ = Timeline::started_ms_ago(true, 0);
  EXPECT_TRUE(hear("hello there").has_value());
  const std::string capture = at(last_record(), "capture");
  EXPECT_NE(capture.find(wake_log::stem(timeline_->id()) + ".wav"), std::string::npos) << capture;
}

TEST_F(WakeTurnTest, MisheardNamesAreMended) {
  const auto behavior = settings_->get()->prompt.behavior;
  EXPECT_EQ(repair_names("Roxie, open it", behavior), "Ruza, open it");
  EXPECT_EQ(repair_names("Jennie, open it", behavior), "Vidir, open it");
  EXPECT_EQ(repair(*host_, "Roxie open the window"), "Ruza open the window");
}

}  // namespace
}  // namespace orvex_speech::wake_turn
