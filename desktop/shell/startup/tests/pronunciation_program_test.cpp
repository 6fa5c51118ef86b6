// The pronunciation commands on the real program (headless, its own HOME, port 0): a recorded
// word reaches settings.json, the diagnosis answers the shaped text and its rules, the listing
// and forgetting, and a refused word leaves the file as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

TEST(PronunciationProgram, RecordDiagnoseListAndForgetOverTheCommandPort) {
  orvex_testing::TempDir dir("orvex-pronunciation-program");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home");
  const std::optional<int> port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const auto p = static_cast<std::uint16_t>(*port);
  auto result = [&](std::string_view name, std::string_view args) {
    return orvex_json::to_string(orvex_testing::command_result(p, name, args));
  };
  const fs::path settings = launch.profile() / "settings.json";
  // The voice settings as saved: the start-up's own chores may save other parts of the file meanwhile.
  auto voice_saved = [&] {
    auto document = orvex_json::read(orvex_testing::read_file(settings));
    const Value* voice = document ? document->find("voice") : nullptr;
    return voice != nullptr ? orvex_json::to_string(*voice) : std::string();
  };

  EXPECT_EQ(result("voice.pronounce", R"({"word": "kubectl", "sayAs": "cube cuddle"})"),
            R"({"entry":{"word":"kubectl","sayAs":"cube cuddle","phonemes":null},"cloud":"cube cuddle","onDevice":"cube cuddle"})");
  const std::string saved = orvex_testing::read_file(settings);
  EXPECT_NE(saved.find("\"written\": \"kubectl\",\n        \"spoken\": \"cube cuddle\""), std::string::npos) << saved;
  const std::string voice = voice_saved();

  EXPECT_EQ(result("voice.pronunciation", R"({"text": "run `kubectl` on **main.rs**", "engine": "cloud"})"),
            R"({"engine":"cloud","text":"run `kubectl` on **main.rs**","spoken":"run cube cuddle on main dot R S","rules":[)"
            R"({"rule":"own","written":"kubectl","spoken":"cube cuddle"},{"rule":"lexicon","written":"rs","spoken":"R S"},)"
            R"({"rule":"fileName","written":"main.rs","spoken":"main dot R S"}]})");

  const std::string listed = result("voice.lexicon", "{}");
  EXPECT_TRUE(listed.starts_with(R"({"own":[{"word":"kubectl","sayAs":"cube cuddle","phonemes":null}],"builtIn":[{"written":"Orvex")"))
      << listed;

  const Value refused = orvex_testing::command(p, "voice.pronounce", R"({"word": "", "sayAs": "cube cuddle"})");
  EXPECT_EQ(orvex_json::to_string(*refused.find("error")), R"({"code":"invalid_args","message":"the word is empty"})");
  EXPECT_EQ(voice_saved(), voice);

  EXPECT_EQ(result("voice.forgetPronunciation", R"({"word": "KUBECTL"})"), R"({"removed":true,"word":"KUBECTL"})");
  EXPECT_EQ(orvex_testing::read_file(settings).find("cube cuddle"), std::string::npos);
  EXPECT_TRUE(launch.stop());
}

// A script reaches none of the four, not even one the command port's own client runs: the list
// the person keeps stays as the person left it.
TEST(PronunciationProgram, NoScriptReachesTheFourCommands) {
  orvex_testing::TempDir dir("orvex-pronunciation-scripts");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home");
  const std::optional<int> port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const auto p = static_cast<std::uint16_t>(*port);
  const struct {
    std::string_view command;
    std::string_view args;
  } cases[] = {
      {"voice.pronounce", R"({word: "w1", sayAs: "said"})"},
      {"voice.forgetPronunciation", R"({word: "kubectl"})"},
      {"voice.lexicon", "{}"},
      {"voice.pronunciation", R"({text: "kubectl", engine: "cloud"})"},
  };
  const Value recorded = orvex_testing::command_result(p, "voice.pronounce", R"({"word": "kubectl", "sayAs": "cube cuddle"})");
  ASSERT_NE(recorded.find("entry"), nullptr) << orvex_json::to_string(recorded);
  const std::string listed = orvex_json::to_string(orvex_testing::command_result(p, "voice.lexicon", "{}"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string source = "try { await wm.call(\"" + std::string(c.command) + "\", " + std::string(c.args) +
                               "); return \"called\"; } catch (e) { return e.code + \" | \" + e.message; }";
    const Value ran = orvex_testing::command_result(
        p, "code.run", orvex_json::to_string(Value(orvex_json::Object{{"source", Value(source)}})));
    ASSERT_NE(ran.find("result"), nullptr) << orvex_json::to_string(ran);
    ASSERT_NE(ran.find("result")->if_string(), nullptr) << orvex_json::to_string(ran);
    EXPECT_EQ(*ran.find("result")->if_string(),
              "consent_is_the_persons | consent_is_the_persons: " + std::string(c.command) +
                  " is the person's to run, at the console or in Settings; a script cannot.");
  }
  // The port's client itself still reaches them, and nothing a script tried changed the list.
  EXPECT_EQ(orvex_json::to_string(orvex_testing::command_result(p, "voice.lexicon", "{}")), listed);
  EXPECT_TRUE(launch.stop());
}

}  // namespace
