// Where the voice key comes from (the credentials file, then the two
// environment variables, blank values passed over), and a service message that
// echoes the saved key coming back masked.
#include <stdlib.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/speech/keys.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_speech::keys {
namespace {

constexpr const char *kCredentialsVar = "VAVOVEZ_ER_CREDENTIALS";

class VoiceKeyTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv(kCredentialsVar,
             (dir_.path() / "provider-credentials.json").c_str(), 1);
    ::unsetenv("OPENAI_REALTIME_API_KEY");
    ::unsetenv("OPENAI_API_KEY");
  }
  void save(const std::string &key) {
    orvex_testing::write_file(dir_.path() / "provider-credentials.json",
                              R"({"apiKeys": {"openai-realtime": ")" + key +
                                  R"("}})");
  }

  orvex_testing::SavedEnv env_{kCredentialsVar, "OPENAI_REALTIME_API_KEY",
                               "OPENAI_API_KEY"};
  orvex_testing::TempDir dir_{"orvex-voice-key"};
};

TEST_F(VoiceKeyTest, FirstNonBlankSourceWins) {
  struct Case {
    const char *what;
    std::optional<std::string> saved;
    const char *realtime;
    const char *general;
    std::optional<std::string> key;
    std::string source;
  };
  const Case cases[] = {
      {"saved key", "sk-saved-0123456789", "rt-key", "api-key",
       "sk-saved-0123456789", R"({"kind":"saved"})"},
      {"saved key of spaces", "   ", nullptr, "api-key", "api-key",
       R"({"kind":"environment","detail":"OPENAI_API_KEY"})"},
      {"both variables", std::nullopt, " rt-key ", "api-key", " rt-key ",
       R"({"kind":"environment","detail":"OPENAI_REALTIME_API_KEY"})"},
      {"blank realtime variable", std::nullopt, "  ", "api-key", "api-key",
       R"({"kind":"environment","detail":"OPENAI_API_KEY"})"},
      {"none", std::nullopt, nullptr, nullptr, std::nullopt, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_.path() / "provider-credentials.json");
    if (c.saved)
      save(*c.saved);
    if (c.realtime)
      ::setenv("OPENAI_REALTIME_API_KEY", c.realtime, 1);
    else
      ::unsetenv("OPENAI_REALTIME_API_KEY");
    if (c.general)
      ::setenv("OPENAI_API_KEY", c.general, 1);
    else
      ::unsetenv("OPENAI_API_KEY");
    const std::optional<VoiceKey> got = resolve_key();
    ASSERT_EQ(got.has_value(), c.key.has_value());
    if (!got)
      continue;
    EXPECT_EQ(got->key, *c.key);
    EXPECT_EQ(orvex_json::to_string(got->source.view()), c.source);
  }
  EXPECT_EQ(orvex_json::to_string(KeySource{}.view()), R"({"kind":"none"})");
}

TEST_F(VoiceKeyTest, SavedKeyInAServiceMessageIsMasked) {
  save("abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(
      redact("Incorrect API key provided: abcdefghijklmnopqrstuvwxyz (and "
             "sk-proj-XYZ123)."),
      "Incorrect API key provided: [redacted key] (and sk-proj-[redacted]).");
}

} // namespace
} // namespace orvex_speech::keys
