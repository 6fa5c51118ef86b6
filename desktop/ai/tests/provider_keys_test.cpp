// The key commands over a real credentials file in a temporary HOME, a real settings store and a
// host's real event bus.
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/ai/provider_keys.h"
#include "desktop/settings/credentials.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_ai::settings_api {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_settings::settings::Settings;
using orvex_testing::json;

using Entries = std::map<std::string, std::string>;

class ProviderKeysTest : public ::testing::Test {
 protected:
  ProviderKeysTest() {
    setenv("HOME", dir_.path().c_str(), 1);
    unsetenv("VAVOVEZ_ER_CREDENTIALS");
    unsetenv("FAL_KEY");
    store_ = orvex_settings::settings::SettingsStore::empty(dir_.path() / "profile" / "settings.json");
    host_->set_settings(store_.get());
  }

  void assistant_uses(std::string provider_id) {
    ASSERT_TRUE(store_->update([&](Settings& s) {
                        s.provider.provider_id = provider_id;
                        s.provider.demo = false;
                      })
                    .has_value());
  }
  fs::path credentials_file() const { return orvex_settings::provider::credentials_path(); }
  Entries entries() const { return orvex_settings::provider::load_credentials().api_keys; }
  std::size_t changes() {
    std::size_t seen = 0;
    for (auto got = rx_.try_recv(); got; got = rx_.try_recv()) {
      if (std::holds_alternative<orvex_desktop_model::events::ProvidersChanged>(got->event)) ++seen;
    }
    return seen;
  }

  orvex_testing::SavedEnv env_{"HOME", "VAVOVEZ_ER_CREDENTIALS", "FAL_KEY"};
  orvex_testing::TempDir dir_{"orvex-provider-keys"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_;
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  orvex_host::events::EventBus::Receiver rx_ = host_->bus().subscribe();
};

TEST_F(ProviderKeysTest, KeyCommandsSaveAndClearRowsAndTheAssistantsKey) {
  struct Case {
    const char* what;
    const char* assistant;
    const char* command;
    const char* args;
    const char* fal_env;  // FAL_KEY, or nullptr for unset
    Entries before;
    // An error: its code and message. Else `key_source` names the row status's key source, or
    // nullptr for "not handled".
    const char* code;
    const char* message;
    const char* key_source;
    Entries after;
  };
  const Case cases[] = {
      {"a blank key", "openai", "providers.saveKey", R"({"providerId": "fal", "key": "  "})", nullptr, {},
       "invalid_args", "the key is empty", nullptr, {}},
      {"a number as key", "openai", "providers.saveKey", R"({"providerId": "fal", "key": 42})", nullptr, {},
       "invalid_args", "the key is empty", nullptr, {}},
      {"an object as key", "openai", "providers.saveKey", R"({"providerId": "fal", "key": {"k": "v"}})", nullptr,
       {}, "invalid_args", "the key is empty", nullptr, {}},
      {"a row without a key", "openai", "providers.saveKey", R"({"providerId": "demo", "key": "k-1"})", nullptr, {},
       "invalid_args", "demo does not use an API key", nullptr, {}},
      // The key given bare, not in an object: the refusal must not quote it back.
      {"arguments that are not an object", "openai", "providers.saveKey", R"("sk-live-bare-1")", nullptr, {},
       "invalid_args", "providers.saveKey takes an object of arguments", nullptr, {}},
      {"the fal row", "openai", "providers.saveKey", R"({"providerId": " fal ", "key": "  fal-k-1  "})", nullptr,
       {{"openai", "sk-kept"}}, nullptr, nullptr, "saved", {{"fal", "fal-k-1"}, {"openai", "sk-kept"}}},
      {"clearing fal leaves the environment's key", "openai", "providers.clearKey", R"({"providerId": "fal"})",
       "fal-env-1", {}, nullptr, nullptr, "environment", {}},
      {"clearing a saved fal key", "openai", "providers.clearKey", R"({"providerId": "fal"})", nullptr,
       {{"fal", "fal-k-2"}, {"xai", "xai-kept"}}, nullptr, nullptr, "none", {{"xai", "xai-kept"}}},
      {"another chat provider's row", "openai", "providers.saveKey", R"({"providerId": "xai", "key": "xai-k-3"})",
       nullptr, {}, nullptr, nullptr, "saved", {{"xai", "xai-k-3"}}},
      {"the assistant's key, no providerId", "openai", "providers.saveKey", R"({"key": "sk-k-4"})", nullptr, {},
       nullptr, nullptr, nullptr, {{"openai", "sk-k-4"}}},
      {"the assistant's key by its id", "openai", "providers.saveKey", R"({"providerId": "openai", "key": "sk-k-5"})",
       nullptr, {}, nullptr, nullptr, nullptr, {{"openai", "sk-k-5"}}},
      {"clearing the assistant's key", "openai", "providers.clearKey", "null", nullptr, {{"openai", "sk-k-6"}},
       nullptr, nullptr, nullptr, {}},
      {"the assistant's provider takes no key", "anthropic-cli", "providers.clearKey", "{}", nullptr, {}, nullptr,
       nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(credentials_file());
    if (!c.before.empty()) {
      ASSERT_TRUE(orvex_settings::provider::save_credentials({c.before}).has_value());
    }
    const bool file_before = fs::exists(credentials_file());
    if (c.fal_env != nullptr) {
      setenv("FAL_KEY", c.fal_env, 1);
    } else {
      unsetenv("FAL_KEY");
    }
    assistant_uses(c.assistant);
    (void)changes();

    auto answer = key_command(*host_, c.command, json(c.args));
    if (c.code != nullptr) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().code, c.code);
      EXPECT_EQ(answer.error().message, c.message);
      // A refusal writes nothing.
      EXPECT_EQ(fs::exists(credentials_file()), file_before);
      EXPECT_EQ(changes(), 0u);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error().message;
      if (c.key_source == nullptr) {
        EXPECT_FALSE(answer->has_value()) << orvex_json::to_string(**answer);
        EXPECT_EQ(changes(), 0u);  // the dispatcher announces the assistant's change
      } else {
        ASSERT_TRUE(answer->has_value());
        const Value& status = **answer;
        EXPECT_EQ(status.find("keySource")->find("kind")->as_string(), c.key_source);
        if (status.find("providerId")->as_string() == "fal") {
          EXPECT_EQ(status.find("ready")->as_bool(), std::string_view(c.key_source) != "none");
        }
        EXPECT_EQ(changes(), 1u);
      }
    }
    EXPECT_EQ(entries(), c.after);
  }
}

TEST_F(ProviderKeysTest, TheFalRowAnswersItsStatusShape) {
  assistant_uses("openai");
  auto answer = key_command(*host_, "providers.saveKey", json(R"({"providerId": "fal", "key": "fal-secret-7"})"));
  ASSERT_TRUE(answer.has_value() && answer->has_value());
  EXPECT_EQ(**answer, json(R"({"providerId": "fal", "displayName": "fal.ai", "endpoint": "https://queue.fal.run",
                               "api": "API key", "models": [], "configurableEndpoint": false, "customModels": false,
                               "presets": [], "demo": false, "ready": true, "message": "fal.ai key saved.",
                               "keySource": {"kind": "saved"}})"));
}

// Keys saved at the same moment for different rows all reach the file, the entries of another
// writer stay, and no key shows anywhere but in the credentials file: not in another file under
// HOME, an answer or a log line.
TEST_F(ProviderKeysTest, ConcurrentSavesKeepEveryKeyAndNoKeyLeaksOutOfTheFile) {
  auto& log = orvex_testing::captured_log();
  (void)log.take();
  assistant_uses("anthropic-cli");
  ASSERT_TRUE(orvex_settings::provider::save_credentials({{{"another-caller", "kept"}}}).has_value());
  const std::vector<std::string> rows = {"anthropic", "openai", "xai", "quillmark", "custom", "fal"};
  constexpr int kCalls = 20;
  std::vector<std::string> answers(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      const std::string row = rows[i % rows.size()];
      auto answer = key_command(*host_, "providers.saveKey",
                                Value(orvex_json::Object{{"providerId", row}, {"key", "secret-" + std::to_string(i)}}));
      answers[i] = answer ? (answer->has_value() ? orvex_json::to_string(**answer) : "not handled")
                          : answer.error().message;
    });
  }
  for (auto& t : threads) t.join();

  const Entries saved = entries();
  ASSERT_EQ(saved.size(), rows.size() + 1);
  EXPECT_EQ(saved.at("another-caller"), "kept");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(rows[r]);
    ASSERT_TRUE(saved.contains(rows[r]));
    // The last writer of the row wins: one of the keys sent for it.
    const std::string& key = saved.at(rows[r]);
    bool sent = false;
    for (std::size_t i = r; i < kCalls; i += rows.size()) sent = sent || key == "secret-" + std::to_string(i);
    EXPECT_TRUE(sent) << key;
  }

  std::vector<std::string> texts = answers;
  for (const auto& line : log.take()) texts.push_back(line.text);
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (entry.is_regular_file() && entry.path() != credentials_file()) {
      texts.push_back(orvex_testing::read_file(entry.path()));
    }
  }
  for (int i = 0; i < kCalls; ++i) {
    const std::string key = "secret-" + std::to_string(i);
    for (const std::string& text : texts) {
      // "secret-1" is a prefix of "secret-10": look for the key as a whole word.
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const std::size_t end = at + key.size();
        EXPECT_TRUE(end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) << text;
      }
    }
  }
}

}  // namespace
}  // namespace orvex_ai::settings_api
