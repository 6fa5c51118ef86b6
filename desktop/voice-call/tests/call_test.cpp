// The call registry on a test host with a real settings file: ids, starts and ends, a crash of the
// listening loop, the transcriber choice and the call's queries.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/host/secrets.h"
#include "desktop/settings/store.h"
#include "desktop/voice-call/call.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/process_engine.h"

namespace {

std::string text_of(const orvex_json::Value& value) {
  std::string out;
  orvex_json::write_value(out, value);
  return out;
}


using orvex_testing::eventually;
using orvex_voice_call::Calls;
using orvex_voice_call::call::Call;
using orvex_voice_call::call::choose_transcriber;
using orvex_voice_call::call::TranscriberChoice;

class SilentChat final : public orvex_voice_call::CallChat {
 public:
  void say(std::string text) override { said.push_back(std::move(text)); }
  std::uint64_t epoch() override { return 0; }
  bool is_stopped(std::uint64_t) override { return false; }
  void stop() override { stops += 1; }
  bool turn_running() override { return false; }
  orvex_engine::Task<std::expected<void, orvex_wm_types::error::ApiError>> send_spoken(
      std::string, std::shared_ptr<orvex_telemetry::latency::Timeline>) override {
    co_return std::expected<void, orvex_wm_types::error::ApiError>{};
  }
  std::vector<std::string> said;
  int stops = 0;
};

class CallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvex_testing::process_engine();  // where a call that gives up is ended
    open("{}");
  }
  void open(const std::string& settings) {
    const auto file = dir.path() / fmt::format("settings-{}.json", stores.size());
    orvex_testing::write_file(file, settings);
    auto loaded = orvex_settings::settings::SettingsStore::load(file, secrets);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    stores.push_back(std::move(*loaded));
    host->set_settings(stores.back().get());
    host->put_state(calls);
    orvex_testing::captured_log().take();
  }
  void TearDown() override {
    orvex_voice_call::call::round_hook = nullptr;
    calls->take().reset();
  }
  std::vector<std::string> logged() {
    std::vector<std::string> out;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target == "orvex_voice_call::call") out.push_back(line.text);
    }
    return out;
  }
  std::uint64_t current_id() {
    std::lock_guard lock(calls->current_mu());
    return calls->current() != nullptr ? calls->current()->id() : 0;
  }

  orvex_testing::SavedEnv saved = orvex_testing::SavedEnv({"ORVEX_STT_SIDECAR"});
  orvex_testing::TempDir dir{"orvex-calls"};
  orvex_host::secrets::Secrets secrets{dir.path() / "secrets.json", std::nullopt, nullptr};
  std::vector<std::shared_ptr<orvex_settings::settings::SettingsStore>> stores;  // each kept while the host may ask
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  std::shared_ptr<SilentChat> chat = std::make_shared<SilentChat>();
  std::shared_ptr<Calls> calls = std::make_shared<Calls>(chat);
};

TEST(ChooseTranscriber, OnTheDeviceOnlyWithProgramAndModel) {
  struct Case {
    bool setting, env, program, model;
    TranscriberChoice want;
    bool asks;
  };
  const std::string missing = "voice: local STT is on but the sidecar is not installed; using OpenAI";
  const std::string no_model = "voice: local STT is on but the on-device listening model is not installed; using OpenAI";
  const std::string local = "voice: transcribing locally (Parakeet sidecar)";
  const Case cases[] = {
      {false, false, true, true, {}, false},
      {true, false, true, true, {true, local, std::nullopt}, true},
      {false, true, true, true, {true, local, std::nullopt}, true},
      {true, false, false, true, {false, std::nullopt, missing}, true},
      {true, false, true, false, {false, std::nullopt, no_model}, true},
      {false, true, false, false, {false, std::nullopt, missing}, true},
  };
  for (const Case& c : cases) {
    bool asked = false;
    const TranscriberChoice got = choose_transcriber(c.setting, c.env, [&] {
      asked = true;
      return c.program;
    }, [&] { return c.model; });
    EXPECT_EQ(got, c.want) << c.setting << c.env << c.program << c.model;
    EXPECT_EQ(asked, c.asks) << c.setting << c.env << c.program << c.model;
  }
}

TEST_F(CallsTest, StartsWithoutTheRegistryFail) {
  auto bare = orvex_testing::FakeHost::make();
  bare->set_settings(stores.back().get());
  auto started = Call::start(*bare);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "no call state on the host");
}

TEST_F(CallsTest, ASecondStartEndsTheFirstBeforeItsSinksAttachAndKeepsThem) {
  ::setenv("ORVEX_STT_SIDECAR", "", 1);  // empty still asks: the warning shows it asked
  ASSERT_TRUE(calls->start(*host).has_value());
  const std::uint64_t first = current_id();
  ASSERT_GT(first, 0U);
  ASSERT_TRUE(calls->start(*host).has_value());
  const std::uint64_t second = current_id();
  EXPECT_EQ(second, first + 1);

  const std::vector<std::string> lines = logged();
  auto at = [&](const std::string& start) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].starts_with(start)) return static_cast<std::ptrdiff_t>(i);
    }
    return static_cast<std::ptrdiff_t>(-1);
  };
  const std::ptrdiff_t ended = at(fmt::format("voice: call {} ended after ", first));
  const std::ptrdiff_t up = at(fmt::format("voice: call {} up (webview transport)", second));
  ASSERT_GE(ended, 0);
  ASSERT_GE(up, 0);
  EXPECT_LT(ended, up);
  EXPECT_GE(at("voice: local STT is on but the sidecar is not installed; using OpenAI"), 0);
  EXPECT_GE(at("voice: build check — MAX_PAUSE=2880 PRIME_SAMPLES=9600 "), 0);

  // The second call hears what the page sends: its listening thread reads it into the session log.
  const std::vector<float> tone(960, 0.5F);
  std::vector<std::uint8_t> bytes(tone.size() * sizeof(float));
  std::memcpy(bytes.data(), tone.data(), bytes.size());
  EXPECT_TRUE(eventually([&] {
    calls->bridge()->feed_mic(bytes);
    std::lock_guard lock(calls->current_mu());
    return calls->current()->parts().log->last_mic_ms() > 0 && calls->current()->level() > 0.1F;
  }));
  auto old_log = calls->health()->snapshot(orvex_speech::health::now_ms());
  EXPECT_NE(text_of(old_log).find("\"endedAt\""), std::string::npos);
}

TEST_F(CallsTest, ACrashInTheListeningLoopGivesTheCallUp) {
  auto events = host->bus().subscribe();
  orvex_voice_call::call::round_hook = [] { throw std::runtime_error("round broke"); };
  ASSERT_TRUE(calls->start(*host).has_value());
  std::shared_ptr<orvex_speech::health::SessionLog> log;
  {
    std::lock_guard lock(calls->current_mu());
    log = calls->current()->parts().log;
  }
  bool ended = false;
  EXPECT_TRUE(eventually([&] {
    while (auto event = events.try_recv()) {
      if (event->name() == "voice.command" && event->to_json().find("\"end\"") != std::string::npos) ended = true;
    }
    return ended && !calls->up();
  }));
  const std::string snapshot = text_of(log->snapshot(orvex_speech::health::now_ms()));
  EXPECT_NE(snapshot.find(orvex_speech::health::EndReason::listener_crashed().sentence()), std::string::npos)
      << snapshot;
  bool crash_logged = false;
  for (const std::string& line : logged()) crash_logged |= line.find("round broke") != std::string::npos;
  EXPECT_TRUE(crash_logged);
}

TEST_F(CallsTest, QuietBankedAndCappedSilence) {
  for (const bool trim : {true, false}) {
    open(trim ? R"({"voice": {"voice": "alloy", "advanced": {"trimSilence": true}}})"
               : R"({"voice": {"voice": "alloy", "advanced": {"trimSilence": false}}})");
    ASSERT_TRUE(calls->start(*host).has_value());
    std::lock_guard lock(calls->current_mu());
    Call& call = *calls->current();
    call.mark_heard();
    EXPECT_FALSE(call.quiet_for(std::chrono::seconds(3600)));
    EXPECT_TRUE(call.quiet_for(std::chrono::nanoseconds(999'999)));  // under a millisecond: 0 ms
    EXPECT_EQ(call.carry_fired(), 0U);
    EXPECT_EQ(call.carry_fired(), 1U);

    const std::vector<float> quiet(48'000, 0.0F);
    const std::vector<float> capped = call.cap_silence(quiet);
    if (trim) {
      EXPECT_LT(capped.size(), quiet.size());
    } else {
      EXPECT_EQ(capped, quiet);
    }
    call.transport().hold_route(true);  // nothing leaves for the page while the banked audio is counted
    call.say(std::vector<float>(4'800, 0.2F));
    EXPECT_FALSE(call.quiet_for(std::chrono::nanoseconds(0)));  // speaking
    EXPECT_NEAR(call.banked_ms(), 100.0F, 0.01F);
    EXPECT_GT(call.out_level(), 0.1F);
    call.hush();
    EXPECT_EQ(call.banked_ms(), 0.0F);
    EXPECT_EQ(call.out_level(), 0.0F);
    EXPECT_TRUE(call.quiet_for(std::chrono::nanoseconds(0)));
    call.lines_in_flight()->fetch_add(1);
    EXPECT_FALSE(call.quiet_for(std::chrono::nanoseconds(0)));
    call.lines_in_flight()->fetch_sub(1);
  }
}

}  // namespace
