// The pronunciation commands through the real dispatcher of a real core in a temporary profile:
// what recording stores and refuses, replacing by the word in any case, the 500 limit,
// forgetting, the two listings, the diagnosis with its limit and its engine, and recordings made
// at the same time.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/apps/lookup.h"
#include "desktop/settings/credentials.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/voice_names.h"
#include "desktop/speech/models.h"
#include "desktop/speech/vocabulary.h"
#include "libs/platform/json/write.h"
#include "desktop/shared/model/event.h"
#include "desktop/speech/wake_word.h"
#include "desktop/shell/core/voice_commands.h"
#include "desktop/workspaces/creation.h"
#include "desktop/workspaces/records.h"
#include "desktop/shell/core/tests/core_commands.h"
#include "libs/platform/json/read.h"
#include "libs/testing/env.h"
#include "libs/testing/captured_log.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace orvex_desktop::api {
namespace {

using orvex_settings::voice::Pronunciation;

class VoiceCommandsTest : public testing::CoreCommandsTest {
 protected:
  explicit VoiceCommandsTest(const Env& env = {}) : CoreCommandsTest("orvex-voice-commands", env) {}

  std::vector<Pronunciation> recorded() const { return core_->settings_store().get()->voice.pronunciations; }
  std::string stored() const { return orvex_testing::read_file(profile_.settings_path()); }
  void fill(std::size_t n) {
    auto saved = core_->settings_store().update([n](orvex_settings::settings::Settings& s) {
      for (std::size_t i = 0; i < n; ++i) s.voice.pronunciations.push_back({"word" + std::to_string(i), "said", std::nullopt});
    });
    ASSERT_TRUE(saved.has_value());
  }
};

TEST_F(VoiceCommandsTest, RecordingStoresWhatItIsGivenAndRefusesWhatCannotBeSaid) {
  EXPECT_EQ(run("voice.pronounce", R"({"word": "kubectl"})"),
            "invalid_args: say how it sounds: sayAs (ordinary words), phonemes, or both");
  EXPECT_EQ(run("voice.pronounce", R"({"word": "read", "phonemes": "red"})"),
            "invalid_args: \"red\" looks like a respelling, not phonemes; put it in \"say as\"");
  EXPECT_EQ(run("voice.pronounce", R"({"word": "two words", "sayAs": "x"})"),
            "invalid_args: \"two words\" is more than one word; record each word on its own");
  EXPECT_EQ(run("voice.pronounce", R"({"sayAs": "x"})").substr(0, 14), "invalid_args: ");
  EXPECT_TRUE(recorded().empty());

  EXPECT_EQ(run("voice.pronounce", R"({"word": " read ", "phonemes": " /ɹˈɛd/ "})"),
            R"j({"entry":{"word":"read","sayAs":"","phonemes":"ɹˈɛd"},"cloud":"read","onDevice":"[read](/ɹˈɛd/)"})j");
  EXPECT_NE(stored().find("\"written\": \"read\",\n        \"spoken\": \"\",\n        \"phonemes\": \"ɹˈɛd\""), std::string::npos)
      << stored();
  EXPECT_EQ(run("voice.pronounce", R"({"word": "Kokoro", "sayAs": "koh koh roh"})"),
            R"({"entry":{"word":"Kokoro","sayAs":"koh koh roh","phonemes":null},"cloud":"koh koh roh","onDevice":"koh koh roh"})");
  EXPECT_EQ(run("voice.pronounce", R"({"word": "kokoro", "sayAs": "ko ko ro"})"),
            R"({"entry":{"word":"kokoro","sayAs":"ko ko ro","phonemes":null},"cloud":"ko ko ro","onDevice":"ko ko ro"})");
  const std::vector<Pronunciation> now = recorded();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[1], (Pronunciation{"kokoro", "ko ko ro", std::nullopt}));
}

TEST_F(VoiceCommandsTest, AFullListTakesOnlyARecordingOfAWordItHolds) {
  fill(500);
  EXPECT_EQ(run("voice.pronounce", R"({"word": "newword", "sayAs": "new word"})"),
            "invalid_args: there are already 500 pronunciations; forget one first");
  EXPECT_EQ(recorded().size(), 500u);
  EXPECT_EQ(run("voice.pronounce", R"({"word": "WORD7", "sayAs": "seven"})"),
            R"({"entry":{"word":"WORD7","sayAs":"seven","phonemes":null},"cloud":"seven","onDevice":"seven"})");
  EXPECT_EQ(recorded().size(), 500u);
  EXPECT_EQ(recorded().back().written, "WORD7");
}

// A list longer than the limit (written before the limit held, or by hand) loses nothing: a word
// it holds is recorded again, and a new word is refused with the file left as it was.
TEST_F(VoiceCommandsTest, AnOverfullListKeepsEveryWordItHolds) {
  fill(600);
  EXPECT_EQ(run("voice.pronounce", R"({"word": "word42", "sayAs": "forty two"})"),
            R"({"entry":{"word":"word42","sayAs":"forty two","phonemes":null},"cloud":"forty two","onDevice":"forty two"})");
  ASSERT_EQ(recorded().size(), 600u);
  EXPECT_EQ(recorded().back(), (Pronunciation{"word42", "forty two", std::nullopt}));
  const std::string before = stored();
  EXPECT_EQ(run("voice.pronounce", R"({"word": "newword", "sayAs": "new word"})"),
            "invalid_args: there are already 500 pronunciations; forget one first");
  EXPECT_EQ(recorded().size(), 600u);
  EXPECT_EQ(stored(), before) << "a refused recording saves nothing";
}

// The whole list given to voice.configure is the person's to replace, and each entry is taken as
// recording it would take it; a refusal stores nothing.
TEST_F(VoiceCommandsTest, ConfiguringTheListChecksEachEntryAndIsThePersons) {
  std::string six_hundred = R"({"pronunciations": [)";
  for (int i = 0; i < 600; ++i) {
    if (i > 0) six_hundred += ",";
    six_hundred += R"({"written": "w)" + std::to_string(i) + R"(", "spoken": "said"})";
  }
  six_hundred += "]}";
  struct Case {
    std::string args;
    orvex_wm_types::caller::Caller caller;
    std::string refusal;
  };
  const std::string task_refusal =
      "settings_are_the_persons: voice.configure's pronunciations change how every later spoken line sounds, so "
      "only the person records them, in Settings; task t1 cannot.";
  const Case refused[] = {
      {six_hundred, orvex_wm_types::caller::Caller::Console{}, "invalid_args: that is more than 500 pronunciations; keep up to 500"},
      {R"({"pronunciations": [{"written": "kubectl", "spoken": " "}]})", orvex_wm_types::caller::Caller::Console{},
       "invalid_args: say how it sounds: sayAs (ordinary words), phonemes, or both"},
      {R"({"pronunciations": [{"written": "read", "spoken": "", "phonemes": "red"}]})",
       orvex_wm_types::caller::Caller::Console{},
       "invalid_args: \"red\" looks like a respelling, not phonemes; put it in \"say as\""},
      {R"({"pronunciations": [{"written": "Ruza", "spoken": "Boris"}]})", orvex_wm_types::caller::Caller::Task{"t1"},
       task_refusal},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.args.substr(0, 80));
    const std::string before = stored();
    EXPECT_EQ(run("voice.configure", c.args, c.caller), c.refusal);
    EXPECT_EQ(stored(), before) << "nothing is stored on a refusal";
  }
  // A script may still change the other voice settings.
  EXPECT_EQ(run("voice.configure", R"({"silenceMs": 900})", orvex_wm_types::caller::Caller::Task{"t1"}).find("invalid"),
            std::string::npos);
  // The person's list is stored as recording would store it: trimmed, slashes off the phonemes, a
  // later entry of a word replacing the earlier one.
  EXPECT_EQ(run("voice.configure",
                R"({"pronunciations": [{"written": " Kokoro ", "spoken": "koh koh roh"}, {"written": "read", "spoken": "", "phonemes": "/ɹˈɛd/"}, {"written": "kokoro", "spoken": "ko ko ro"}]})")
                .find("invalid"),
            std::string::npos);
  EXPECT_EQ(recorded(), (std::vector<Pronunciation>{{"read", "", "ɹˈɛd"}, {"kokoro", "ko ko ro", std::nullopt}}));
}

TEST_F(VoiceCommandsTest, ForgettingAndTheListings) {
  EXPECT_EQ(run("voice.forgetPronunciation", R"({"word": "never"})"), R"({"removed":false,"word":"never"})");
  run("voice.pronounce", R"({"word": "Deze", "sayAs": "deh zeh"})");
  // An entry edited by hand into something invalid is still listed.
  auto edited = core_->settings_store().update([](orvex_settings::settings::Settings& s) {
    s.voice.pronunciations.push_back({"two words", "x", std::nullopt});
  });
  ASSERT_TRUE(edited.has_value());
  const orvex_json::Value listed = orvex_testing::json(run("voice.lexicon"));
  EXPECT_EQ(orvex_json::to_string(*listed.find("own")),
            R"([{"word":"Deze","sayAs":"deh zeh","phonemes":null},{"word":"two words","sayAs":"x","phonemes":null}])");
  const orvex_json::Array& built_in = listed.find("builtIn")->as_array();
  ASSERT_EQ(built_in.size(), 113u);
  EXPECT_EQ(orvex_json::to_string(built_in[0]), R"({"written":"Orvex","sayAs":"or vex"})");
  EXPECT_EQ(orvex_json::to_string(built_in[19]),
            R"({"written":"live","sayAs":"live","phonemes":"lˈIv","when":"broadcast"})");
  EXPECT_EQ(run("voice.forgetPronunciation", R"({"word": " deze "})"), R"({"removed":true,"word":"deze"})");
  EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(VoiceCommandsTest, TheDiagnosisShowsTheRulesWithinOneReply) {
  EXPECT_EQ(run("voice.pronunciation", R"({"text": "```\nx\n```\nsee README"})"),
            R"({"engine":"cloud","text":"```\nx\n```\nsee README","spoken":"see read me","rules":[)"
            R"({"rule":"codeBlock","written":"```","spoken":""},{"rule":"lexicon","written":"README","spoken":"read me"}]})");
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "é";
  EXPECT_EQ(run("voice.pronunciation", R"({"text": ")" + text + R"("})").substr(0, 18), R"({"engine":"cloud",)");
  EXPECT_EQ(run("voice.pronunciation", R"({"text": ")" + text + R"(é"})"),
            "invalid_args: that is longer than one reply; send up to 4000 characters");
  EXPECT_EQ(run("voice.pronunciation", R"({"text": "x", "engine": "loud"})").substr(0, 14), "invalid_args: ");
  EXPECT_EQ(run("voice.pronunciation", R"({"text": "we're live", "engine": "onDevice"})"),
            R"j({"engine":"onDevice","text":"we're live","spoken":"we're [live](/lˈIv/)","rules":[)j"
            R"j({"rule":"context","written":"live","spoken":"[live](/lˈIv/)"}]})j");
}

// The speech program and the speaking model named by the environment, in the profile folder and
// not there at first.
class VoiceProgramCommandsTest : public VoiceCommandsTest {
 protected:
  VoiceProgramCommandsTest()
      : VoiceCommandsTest([](const testing::TempProfile& profile) {
          return orvex_testing::SetEnv::Values{{"ORVEX_STT_SIDECAR", (profile.dir.path() / "sidecar").string()},
                                               {"ORVEX_TTS_MODEL", (profile.dir.path() / "tts").string()}};
        }) {}
};

// The diagnosis names the voice that would speak: the on-device one only with the local voice on,
// its program and its speaking model; the cloud voice stands in otherwise.
TEST_F(VoiceProgramCommandsTest, TheDefaultEngineIsTheVoiceThatWouldSpeak) {
  const std::filesystem::path program = profile_.dir.path() / "sidecar";
  auto engine = [&] { return orvex_testing::json(run("voice.pronunciation", R"({"text": "x"})")).find("engine")->as_string(); };
  EXPECT_EQ(engine(), "cloud");
  auto local = core_->settings_store().update([](orvex_settings::settings::Settings& s) { s.voice.local_tts = true; });
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(engine(), "cloud") << "the program is not there yet";
  orvex_testing::write_file(program, "");
  EXPECT_EQ(engine(), "cloud") << "the speaking model is not there yet";
  const std::optional<orvex_speech::models::Asset> model = orvex_speech::models::asset("tts");
  ASSERT_TRUE(model.has_value());
  for (const auto& file : model->files) orvex_testing::write_file(model->folder / file.relative, "x");
  EXPECT_EQ(engine(), "onDevice");
}

TEST_F(VoiceCommandsTest, RecordingsAtTheSameTimeKeepEveryOne) {
  std::vector<orvex_engine::JoinHandle<orvex_host::host::DispatchResult>> running;
  for (int i = 0; i < 20; ++i) {
    running.push_back(orvex_engine::spawn(
        engine_, Core::dispatch_as(core_, orvex_wm_types::caller::Caller::Console{}, "voice.pronounce",
                                   orvex_testing::json(R"({"word": "w)" + std::to_string(i) + R"(", "sayAs": "said"})"))));
  }
  for (auto& handle : running) EXPECT_TRUE(handle.get().has_value());
  EXPECT_EQ(recorded().size(), 20u);
  const std::string file = stored();
  for (int i = 0; i < 20; ++i) EXPECT_NE(file.find("\"w" + std::to_string(i) + "\""), std::string::npos) << i;
}

TEST_F(VoiceCommandsTest, SpeechTurnArgumentsAreCheckedBeforeAnythingIsSent) {
  auto events = core_->bus().subscribe();
  const std::pair<const char*, const char*> cases[] = {
      {R"({"text": "   "})", "invalid_args: nothing was heard"},
      {R"({})", "invalid_args: missing field `text`"},
  };
  for (const auto& [args, answer] : cases) EXPECT_EQ(run("voice.heard", args), answer) << args;
  EXPECT_EQ(run("voice.transcript", R"({"text": 42})"), "invalid_args: voice.transcript needs text");
  EXPECT_EQ(run("voice.transcript", R"({"text": "  \n "})"), "invalid_args: voice.transcript needs text");
  EXPECT_FALSE(events.try_recv());
  EXPECT_EQ(core_->conversation().transcript(), "");
}

TEST_F(VoiceCommandsTest, TranscriptLineJoinsTheConversation) {
  auto events = core_->bus().subscribe();
  EXPECT_EQ(run("voice.transcript", R"({"text": "  open the notes  ", "role": "user"})"), "null");
  EXPECT_NE(core_->conversation().transcript().find("open the notes"), std::string::npos);
  auto event = events.try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name(), "chat.changed");
}

TEST_F(VoiceCommandsTest, AudioOutputsChangeOnlyWhatIsGiven) {
  EXPECT_EQ(run("audio.configure", R"({"voiceOutput": " Headset ", "mediaOutput": "Speakers"})"),
            R"({"voiceOutput":"Headset","mediaOutput":"Speakers"})");
  auto events = core_->bus().subscribe();
  EXPECT_EQ(run("audio.configure", R"({"mediaOutput": "  "})"), R"({"voiceOutput":"Headset","mediaOutput":""})");
  auto event = events.try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->to_json(), R"({"event":"audio.outputsChanged","voiceOutput":"Headset","mediaOutput":""})");
  EXPECT_EQ(run("audio.status"), R"({"voiceOutput":"Headset","mediaOutput":""})");
  EXPECT_NE(stored().find("\"voiceOutput\": \"Headset\""), std::string::npos);
  EXPECT_EQ(run("audio.configure", R"({"mediaOutput": 3})").substr(0, 14), "invalid_args: ");
}

TEST_F(VoiceCommandsTest, SpokenTypeScriptRunsAsTheChatsCallOnlyForTheConsole) {
  EXPECT_EQ(run("voice.run", R"({"source": "  "})"), "invalid_args: voice.run needs source");
  auto events = core_->bus().subscribe();
  EXPECT_EQ(run("voice.run", R"({"source": "const a = 40; a + 2"})"), R"({"ok":true,"result":42})");
  std::vector<std::string> names;
  for (auto event = events.try_recv(); event; event = events.try_recv()) names.emplace_back(event->name());
  EXPECT_EQ(std::count(names.begin(), names.end(), "chat.changed"), 2);
  auto spoken = [&] {
    std::vector<std::string> out;
    for (const auto& call : core_->conversation().calls().open) out.push_back(call.input);
    return out;
  };
  EXPECT_EQ(spoken(), std::vector<std::string>{"const a = 40; a + 2"});

  // A command-port client's source runs as its own code run: no call in the chat.
  EXPECT_EQ(run("voice.run", R"j({"source": "throw new Error('not now')"})j", orvex_wm_types::caller::Caller::External{})
                .substr(0, 13),
            R"({"ok":false,")");
  EXPECT_EQ(spoken(), std::vector<std::string>{"const a = 40; a + 2"});

  // The console's spoken run has the chat lane's policy: the program's own folder is closed to it.
  const std::filesystem::path own = std::filesystem::canonical(profile_.dir.path()) / ".orvex-desktop" / "command-api.json";
  orvex_testing::write_file(own, R"({"token":"t"})");
  const std::string read = "(await wm.fs.read(" + orvex_json::to_string(orvex_json::Value(own.string())) + ")).content";
  const std::string refused = run("voice.run", R"({"source": )" + orvex_json::to_string(orvex_json::Value(read)) + "}");
  EXPECT_TRUE(refused.starts_with(R"({"ok":false,"error":")")) << refused;
  EXPECT_NE(refused.find("Orvex's own folder"), std::string::npos) << refused;
}

// The command waits for the script, not for the settings' inline wait: with none at all, the
// answer is still the script's value and the chat's spoken call is closed with it.
TEST_F(VoiceCommandsTest, ASpokenRunIsAnsweredWithItsValueWhateverTheInlineWait) {
  auto saved = core_->settings_store().update([](orvex_settings::settings::Settings& s) { s.code.inline_wait_ms = 0; });
  ASSERT_TRUE(saved.has_value());
  using orvex_wm_types::caller::Caller;
  for (const Caller& caller : {Caller(Caller::Console{}), Caller(Caller::External{})}) {
    EXPECT_EQ(run("voice.run", R"({"source": "1 + 1"})", caller), R"({"ok":true,"result":2})");
  }
  const auto calls = core_->conversation().calls().open;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input, "1 + 1");
  EXPECT_TRUE(calls[0].finished_ms.has_value());
  EXPECT_EQ(calls[0].outcome, orvex_chat::chat::record::Outcome::value(orvex_json::Value(2)));
}

TEST_F(VoiceCommandsTest, TheNamesAPersonMaySay) {
  ASSERT_TRUE(orvex_testing::packages::clock(orvex_apps::apps_dir()));
  ASSERT_TRUE(orvex_testing::packages::notes(orvex_apps::apps_dir(), orvex_testing::packages::members_of(R"({"name": "Note Pad"})")));
  orvex_testing::TempDir folder("orvex-voice-names");
  auto made = orvex_workspaces::workspaces::create(*core_, "Garden", folder.path().string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = made->id;
  for (const char* agent : {"Milo", "Rex"}) {
    add_window(std::string("w-") + agent, orvex_desktop_model::WindowKind::App, ws);
    auto state = core_->window_registry()->lock();
    state->windows.back().app_id = "clock";
    state->windows.back().agent = agent;
  }
  // The clock's name is its id: both are listed, nothing is de-duplicated.
  std::vector<std::string> expected{"Milo", "Rex", "clock", "clock", "Note Pad", "notes"};
  for (const auto& w : orvex_workspaces::workspaces::list(*core_)) expected.push_back(w.name);
  EXPECT_EQ(expected.back(), "Garden");
  EXPECT_EQ(wiring::voice::name_sources(*core_), expected);
  // The vocabulary finds them through the core's typed state.
  const std::vector<std::string> words = orvex_speech::vocabulary::vocabulary(*core_);
  EXPECT_NE(std::find(words.begin(), words.end(), "Note Pad"), words.end());
  EXPECT_NE(std::find(words.begin(), words.end(), "Garden"), words.end());

  orvex_testing::captured_log().take();
  auto other = orvex_testing::FakeHost::make();
  EXPECT_TRUE(wiring::voice::name_sources(*other).empty());
  EXPECT_EQ(orvex_testing::take_warnings().size(), 1U);
}

// The voice settings commands: the checks in their order with nothing stored on a refusal, the
// key saved trimmed and cleared, and the sample's text limit.
class VoiceSettingsCommandsTest : public VoiceCommandsTest {
 protected:
  VoiceSettingsCommandsTest()
      : VoiceCommandsTest([](const testing::TempProfile& profile) {
          return orvex_testing::SetEnv::Values{{"ORVEX_TTS_MODEL", (profile.dir.path() / "no-tts").string()},
                                               {"ORVEX_STT_SIDECAR", (profile.dir.path() / "no-sidecar").string()},
                                               {"OPENAI_API_KEY", std::nullopt},
                                               {"OPENAI_REALTIME_API_KEY", std::nullopt}};
        }) {}
  std::string member(const std::string& answer, std::string_view key) {
    const orvex_json::Value v = orvex_testing::json(answer);
    const orvex_json::Value* found = v.is_object() ? v.as_object().find(key) : nullptr;
    return found ? orvex_json::to_string(*found) : answer;
  }
};

TEST_F(VoiceSettingsCommandsTest, ConfigureChecksInOrderAndStoresNothingOnARefusal) {
  struct Case {
    const char* args;
    const char* refusal;  // empty: stored
    const char* key;
    const char* stored;
  } cases[] = {
      {R"({"silenceMs": 299})", "invalid_args: the pause that ends a turn must be between 300ms and 4s", "", ""},
      {R"({"silenceMs": 300})", "", "silenceMs", "300"},
      {R"({"silenceMs": 4000})", "", "silenceMs", "4000"},
      {R"({"silenceMs": 4001})", "invalid_args: the pause that ends a turn must be between 300ms and 4s", "", ""},
      {R"({"waitSeconds": 0.5})", "invalid_args: the wait after an unfinished sentence must be between 1s and 15s", "", ""},
      {R"({"waitSeconds": 15.0})", "", "waitSeconds", "15.0"},
      {R"({"language": " de "})", "", "language", R"("de")"},
      {R"({"language": ""})", "", "language", R"("")"},
      {R"({"voice": "Alloy"})", "invalid_args: no such voice: Alloy", "", ""},
      {R"({"voice": "sage"})", "", "voice", R"("sage")"},
      {R"({"language": "xx", "silenceMs": 1})", "invalid_args: no such language: xx", "", ""},
      {R"({"localVoice": "zz_nobody"})", "", "localVoice", R"("zz_nobody")"},  // no voice installed: unchecked
      {R"({"wake": {"wakePhrases": ["a","b","c","d","e","f","g","h","i","j","k","l","m"]}})",
       "invalid_args: at most 12 wake phrases", "", ""},
      {R"({"wake": {"wakePhrases": ["  Hey   Ruza ", "hey ruza", ""]}})", "", "wake", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string before = stored();
    const std::string answer = run("voice.configure", c.args);
    if (*c.refusal) {
      EXPECT_EQ(answer, c.refusal);
      EXPECT_EQ(stored(), before) << "nothing is stored on a refusal";
    } else if (*c.stored) {
      EXPECT_EQ(member(answer, c.key), c.stored);
    }
  }
  EXPECT_EQ(core_->settings_store().get()->voice.wake.wake_phrases, std::vector<std::string>{"Hey Ruza"});
  const std::string status = run("voice.status");
  EXPECT_EQ(member(status, "keySource"), R"({"kind":"none"})");
  EXPECT_EQ(member(status, "voice"), R"("sage")");
}

TEST_F(VoiceSettingsCommandsTest, TheKeyIsSavedTrimmedAndCleared) {
  const auto saved_key = [] {
    const auto c = orvex_settings::provider::load_credentials();
    const auto it = c.api_keys.find("openai-realtime");
    return it == c.api_keys.end() ? std::string("(none)") : it->second;
  };
  EXPECT_EQ(run("voice.saveKey", R"({"key": "  "})"), "invalid_args: the key is empty");
  EXPECT_EQ(saved_key(), "(none)");
  const std::string answer = run("voice.saveKey", R"({"key": "  sk-voice-key-0123456789  "})");
  EXPECT_EQ(member(answer, "keySource"), R"({"kind":"saved"})");
  EXPECT_EQ(answer.find("sk-voice-key"), std::string::npos) << "the key is in no answer";
  EXPECT_EQ(saved_key(), "sk-voice-key-0123456789");
  EXPECT_EQ(member(run("voice.clearKey"), "ready"), "false");
  EXPECT_EQ(saved_key(), "(none)");
}

TEST_F(VoiceSettingsCommandsTest, ASampleIsOneShortLine) {
  EXPECT_EQ(run("voice.sample", R"({"text": ")" + std::string(301, 'a') + R"("})"),
            "invalid_args: a sample is one short line; send up to 300 characters");
  // 300 characters pass the check and reach the cloud voice, which has no key here.
  EXPECT_EQ(run("voice.sample", R"({"text": ")" + std::string(300, 'a') + R"("})"),
            "invalid_args: voice needs its own OpenAI API key; add one in Settings under Voice");
  EXPECT_EQ(run("voice.sample", R"({"speed": "fast"})"),
            "invalid_args: voice needs its own OpenAI API key; add one in Settings under Voice")
      << "arguments that do not decode sample with the settings";
}


// The pill's moon button needs a call's gate; the page's realtime events are one line each; its
// trace goes beside the log, private, with its header once, and stops at its size limit.
TEST_F(VoiceCommandsTest, ThePillsSleepEventsAndTrace) {
  orvex_speech::wake_word::end();
  EXPECT_EQ(run("voice.sleep"), "invalid_args: there is no call to put to sleep or wake");
  EXPECT_EQ(run("voice.wake"), "invalid_args: there is no call to put to sleep or wake");
  orvex_speech::wake_word::start(orvex_settings::voice::WakeSettings{}, false);
  auto events = core_->bus().subscribe();
  EXPECT_EQ(run("voice.sleep"), R"({"wake":"asleep"})");
  EXPECT_EQ(run("voice.wake"), R"({"wake":""})");
  std::size_t changes = 0;
  for (auto got = events.try_recv(); got; got = events.try_recv()) {
    changes += std::holds_alternative<orvex_desktop_model::events::ChatChanged>(got->event);
  }
  EXPECT_EQ(changes, 2u);
  orvex_speech::wake_word::end();

  // Standard error, read back from a file for the two events.
  const std::filesystem::path err = profile_.dir.path() / "stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int file = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, 2);
  ::close(file);
  EXPECT_EQ(run("voice.event", R"({"note": ""})"), "null");
  EXPECT_EQ(run("voice.event", R"({"type": "drop", "note": "a\n[orvex-desktop] forged"})"), "null");
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  EXPECT_EQ(orvex_testing::read_file(err),
            "[orvex-desktop] realtime event: ?\n"
            "[orvex-desktop] realtime event: drop \u2014 a [orvex-desktop] forged\n");

  const std::filesystem::path trace = profile_.dir.path() / ".orvex-desktop" / "call-trace.csv";
  const std::string answer = run("voice.trace", R"({"rows": "1,0.1,0,false,none\n"})");
  EXPECT_EQ(answer, R"({"path":)" + orvex_json::quoted(trace.string()) + "}");
  EXPECT_EQ(run("voice.trace", R"({"rows": "2,0.2,0,true,hear\n"})"), answer);
  EXPECT_EQ(orvex_testing::read_file(trace), "at_ms,mic,reference,playing,decision\n1,0.1,0,false,none\n2,0.2,0,true,hear\n");
  EXPECT_EQ(std::filesystem::status(trace).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(run("voice.trace", "{}"), "invalid_args: missing field `rows`");
  voice_commands::set_trace_limit_for_tests(80);
  EXPECT_EQ(run("voice.trace", R"({"rows": "3,0.3,0,true,hear\n"})"),
            "invalid_args: the call trace is full (64 MiB); delete " + trace.string() + " to start a new one");
  voice_commands::set_trace_limit_for_tests(std::uint64_t{64} << 20);
  EXPECT_EQ(orvex_testing::read_file(trace), "at_ms,mic,reference,playing,decision\n1,0.1,0,false,none\n2,0.2,0,true,hear\n")
      << "nothing written past the limit";
}

}  // namespace
}  // namespace orvex_desktop::api
