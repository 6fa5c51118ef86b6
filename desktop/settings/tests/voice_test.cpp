#include "desktop/settings/voice.h"

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"

namespace orvex_settings::voice {
namespace {

constexpr std::string_view kFreshWake =
    R"({"startAsleep":false,"wakePhrases":[],"sleepPhrases":["sleep {{name}}","bye {{name}}",)"
    R"("go to sleep {{name}}","go to sleep"],"idleSeconds":0,"requiredInStream":true,)"
    R"("streamIdleAfterSeconds":300,"wakeAnywhere":true,"logWords":false})";

TEST(VoiceJson, FreshRecordWrittenInOrder) {
  const std::string expected =
      R"({"voice":"alloy","processMicrophone":true,"language":"en","silenceMs":600,"waitSeconds":5.0,)"
      R"("localStt":false,"localTts":false,"localVoice":"af_heart","advanced":{"noiseSuppression":true,)"
      R"("autoGainControl":true,"voiceGate":true,"discardShort":true,"bargeIn":true,"adaptiveEcho":true,)"
      R"("trimSilence":true},"wake":)" +
      std::string(kFreshWake) + R"(,"pronunciations":[]})";
  EXPECT_EQ(orvex_json::to_json(VoiceSettings{}), expected);
  EXPECT_EQ(orvex_json::to_json(WakeSettings{}), kFreshWake);
  // Only the voice given: exactly the fresh record.
  EXPECT_EQ(orvex_json::from_text<VoiceSettings>(R"({"voice":"alloy"})").value(), VoiceSettings{});
  EXPECT_EQ(orvex_json::from_text<WakeSettings>("{}").value(), WakeSettings{});
  EXPECT_EQ(default_sleep_phrases(),
            (std::vector<std::string>{"sleep {{name}}", "bye {{name}}", "go to sleep {{name}}", "go to sleep"}));
}

TEST(VoiceJson, FullRecordRoundTrips) {
  VoiceSettings full;
  full.voice = "nova";
  full.process_microphone = false;
  full.language = "de";
  full.silence_ms = 900;
  full.wait_seconds = -2.0;  // kept as written
  full.local_stt = true;
  full.local_tts = true;
  full.local_voice = "bf_emma";
  full.advanced.barge_in = false;
  full.wake = WakeSettings{true, {"hey {{name}}"}, {}, 60, false, 0, false, true};
  full.pronunciations = {Pronunciation{"Deze", "day zay", std::nullopt},
                         Pronunciation{"GIF", "", std::string("dʒɪf")}};
  const std::string text =
      R"({"voice":"nova","processMicrophone":false,"language":"de","silenceMs":900,"waitSeconds":-2.0,)"
      R"("localStt":true,"localTts":true,"localVoice":"bf_emma","advanced":{"noiseSuppression":true,)"
      R"("autoGainControl":true,"voiceGate":true,"discardShort":true,"bargeIn":false,"adaptiveEcho":true,)"
      R"("trimSilence":true},"wake":{"startAsleep":true,"wakePhrases":["hey {{name}}"],"sleepPhrases":[],)"
      R"("idleSeconds":60,"requiredInStream":false,"streamIdleAfterSeconds":0,"wakeAnywhere":false,)"
      R"("logWords":true},"pronunciations":[{"written":"Deze","spoken":"day zay"},)"
      R"({"written":"GIF","spoken":"","phonemes":"dʒɪf"}]})";
  EXPECT_EQ(orvex_json::to_json(full), text);
  EXPECT_EQ(orvex_json::to_value(full), *orvex_json::read(text));
  auto back = orvex_json::from_text<VoiceSettings>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, full);
  EXPECT_EQ(back->carry_on_wait_seconds(), 0.0);
}

TEST(VoiceJson, Reading) {
  struct Case {
    std::string_view record;  // "voice", "wake" or "pronunciation"
    std::string text;
    std::string error;
  } cases[] = {
      {"voice", "{}", "missing field `voice` at line 1 column 2"},
      {"voice", R"({"voice":null})", "invalid type: null, expected a string at line 1 column 13"},
      {"voice", R"({"voice":"a","silenceMs":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 27"},
      {"voice", R"({"voice":"a","silenceMs":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
      {"voice", R"({"voice":"a","voice":"b"})", "duplicate field `voice` at line 1 column 20"},
      {"voice", R"({"voice":"a","waitSeconds":"5"})", "invalid type: string \"5\", expected f64 at line 1 column 30"},
      {"voice", R"({"voice":"a","advanced":{"bargeIn":null}})",
       "invalid type: null, expected a boolean at line 1 column 39"},
      {"voice", R"({"voice":"a","waitSeconds":2,"speaker":"left","wake":{"chime":true}})", ""},
      {"wake", R"({"wakePhrases":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 21"},
      {"wake", R"({"idleSeconds":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 18"},
      {"wake", R"({"logWords":true,"logWords":true})", "duplicate field `logWords` at line 1 column 27"},
      {"pronunciation", R"({"spoken":"x"})", "missing field `written` at line 1 column 14"},
      {"pronunciation", R"({"written":"x","phonemes":null})", ""},
      {"pronunciation", R"({"written":"x","phonemes":5})", "invalid type: integer `5`, expected a string at line 1 column 27"},
  };
  for (const Case& c : cases) {
    std::optional<orvex_json::Error> error;
    if (c.record == "voice") {
      if (auto r = orvex_json::from_text<VoiceSettings>(c.text); !r) error = r.error();
    } else if (c.record == "wake") {
      if (auto r = orvex_json::from_text<WakeSettings>(c.text); !r) error = r.error();
    } else {
      if (auto r = orvex_json::from_text<Pronunciation>(c.text); !r) error = r.error();
    }
    EXPECT_EQ(error ? error->to_string() : "", c.error) << c.text;
  }
}

TEST(VoiceJson, PronunciationOmissions) {
  // Without phonemes the member is left out, and the record reads back equal.
  const Pronunciation plain{"Deze", "day zay", std::nullopt};
  EXPECT_EQ(orvex_json::to_json(plain), R"({"written":"Deze","spoken":"day zay"})");
  EXPECT_EQ(orvex_json::from_text<Pronunciation>(orvex_json::to_json(plain)).value(), plain);
  EXPECT_EQ(orvex_json::from_text<Pronunciation>(R"({"written":"x"})").value(), (Pronunciation{"x", "", std::nullopt}));
}

TEST(VoiceTimes, CarryOnWaitAndIdleTimeout) {
  struct WaitCase {
    double stored, effective;
  } waits[] = {{5.0, 5.0}, {0.0, 0.0}, {-2.0, 0.0}, {0.25, 0.25}};
  for (const WaitCase& c : waits) {
    VoiceSettings v;
    v.wait_seconds = c.stored;
    EXPECT_EQ(v.carry_on_wait_seconds(), c.effective) << c.stored;
  }

  struct IdleCase {
    std::uint32_t idle, stream_idle;
    bool live;
    std::optional<std::uint32_t> timeout;
  } idles[] = {
      {0, 300, false, std::nullopt},  // 0: never falls asleep
      {0, 300, true, 300},            // a live stream's own timeout decides
      {45, 0, true, std::nullopt},
      {45, 0, false, 45},
  };
  for (const IdleCase& c : idles) {
    WakeSettings w;
    w.idle_seconds = c.idle;
    w.stream_idle_after_seconds = c.stream_idle;
    EXPECT_EQ(w.idle_timeout(c.live), c.timeout) << c.idle << " " << c.live;
  }
}

}  // namespace
}  // namespace orvex_settings::voice
