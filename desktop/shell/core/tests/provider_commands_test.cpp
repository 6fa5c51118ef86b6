// The provider commands through a real core in a temporary profile that is also HOME, with an
// OpenAI-compatible endpoint scripted on 127.0.0.1 where a model is needed.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <algorithm>

#include <gtest/gtest.h>

#include "desktop/settings/credentials.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/provider_commands.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/scripted_server.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::settings::Settings;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

class ProviderCommandsTest : public ::testing::Test {
 protected:
  ProviderCommandsTest() {
    unsetenv("VAVOVEZ_ER_CREDENTIALS");
    unsetenv("ORVEX_CUSTOM_API_KEY");
    unsetenv("ORVEX_CUSTOM_BASE_URL");
    unsetenv("FAL_KEY");
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
    rx_.emplace(core_->bus().subscribe());
    core_->set_link_opener([this](const std::string& url) {
      std::lock_guard lock(mu_);
      opened_.push_back(url);
    });
  }
  ~ProviderCommandsTest() override {
    core_.reset();
    engine_.shutdown();
  }

  DispatchResult run(Caller caller, std::string name, Value args = Object{}) {
    return orvex_engine::block_on(engine_, Core::dispatch_as(core_, std::move(caller), std::move(name), std::move(args)));
  }
  DispatchResult console(std::string name, std::string_view args = "{}") {
    return run(Caller::Console{}, std::move(name), json(args));
  }
  void update(const std::function<void(Settings&)>& edit) {
    ASSERT_TRUE(core_->settings_store().update([&](Settings& s) { edit(s); }).has_value());
  }
  std::size_t changes() {
    std::size_t seen = 0;
    for (auto got = rx_->try_recv(); got; got = rx_->try_recv()) {
      if (std::holds_alternative<orvex_desktop_model::events::ProvidersChanged>(got->event)) ++seen;
    }
    return seen;
  }

  testing::TempProfile profile_{"orvex-provider-commands"};
  orvex_testing::SavedEnv env_{"VAVOVEZ_ER_CREDENTIALS", "ORVEX_CUSTOM_API_KEY", "ORVEX_CUSTOM_BASE_URL", "FAL_KEY"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
  std::optional<orvex_host::events::EventBus::Receiver> rx_;
  std::mutex mu_;
  std::vector<std::string> opened_;
};

// The commands that answer without a model, against the settings they start from: what each
// answers, whether it announced a change, and what the settings hold afterwards.
TEST_F(ProviderCommandsTest, CommandsAnswerFromTheSettings) {
  struct Case {
    const char* what;
    const char* provider;           // the assistant's provider before the call
    const char* name;
    const char* args;
    const char* code;               // nullptr: answered
    const char* expected;           // the error message, or a JSON object the answer contains
    std::size_t changed;            // "providers.changed" events
    const char* base_url_after;     // nullptr: none stored
    const char* provider_after;
  };
  const Case cases[] = {
      {"an unknown provider changes nothing", "anthropic", "providers.select", R"({"providerId": "nobody"})",
       "invalid_args", "no such provider: nobody", 0, "http://kept", "anthropic"},
      {"arguments the decoder refuses", "anthropic", "providers.select", R"({"providerId": 5})", "invalid_args",
       "invalid type: integer `5`, expected a string", 0, "http://kept", "anthropic"},
      {"a blank endpoint clears it", "anthropic", "providers.select",
       R"({"providerId": "custom", "baseUrl": "  ", "modelId": "m1", "demo": false})", nullptr,
       R"({"providerId": "custom", "modelId": "m1", "demo": false})", 1, nullptr, "custom"},
      {"an endpoint is stored trimmed", "anthropic", "providers.select",
       R"({"providerId": "custom", "baseUrl": "  http://127.0.0.1:9/v1 "})", nullptr, R"({"providerId": "custom"})", 1,
       "http://127.0.0.1:9/v1", "custom"},
      {"signing out of an API-key provider", "anthropic", "providers.signOut", "{}", nullptr, R"({"signedOut": false})", 1,
       "http://kept", "anthropic"},
      {"the sign-in status of an API-key provider", "anthropic", "providers.signInStatus", "{}", nullptr,
       R"({"poll": {"state": "idle"}, "account": {"signedIn": false}, "provider": null})", 0, "http://kept", "anthropic"},
      {"an API-key provider has no sign-in button", "anthropic", "providers.signIn", "{}", "invalid_args",
       "anthropic does not sign in with a subscription button", 0, "http://kept", "anthropic"},
      {"no test to cancel", "anthropic", "providers.cancelTest", "{}", nullptr, R"({"cancelled": false})", 0,
       "http://kept", "anthropic"},
      {"the assistant's key is the assistant's change", "anthropic", "providers.saveKey", R"({"key": "sk-row-1"})",
       nullptr, R"({"providerId": "anthropic", "keySource": {"kind": "saved"}})", 1, "http://kept", "anthropic"},
      {"a fixed model list has no endpoint to ask", "anthropic", "providers.discoverModels", "{}", "invalid_args",
       "Anthropic API has a fixed model list", 0, "http://kept", "anthropic"},
      {"a settings row is tested by the row test, not the assistant's connection", "anthropic", "providers.test",
       R"({"providerId": "fal"})", nullptr,
       R"({"ok": false, "message": "No fal.ai key yet. Paste it here, or set FAL_KEY in the environment of the desktop session (for example in ~/.profile): FAL_KEY set only in a terminal's shell profile such as ~/.bashrc is not seen when Orvex is started from the desktop."})",
       0, "http://kept", "anthropic"},
      {"a settings row's key is the row's change", "anthropic", "providers.saveKey",
       R"({"providerId": "fal", "key": "fal-row-1"})", nullptr, R"({"providerId": "fal", "keySource": {"kind": "saved"}})",
       1, "http://kept", "anthropic"},
      {"the AI settings go to their page's dispatcher", "anthropic", "ai.capabilities", "{}", nullptr, "{}", 0,
       "http://kept", "anthropic"},
      {"the lanes go to the lane command", "anthropic", "providers.lanes", "{}", nullptr, "{}", 0, "http://kept",
       "anthropic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    update([&](Settings& s) {
      s.provider.provider_id = c.provider;
      s.provider.demo = false;
      s.provider.base_url = "http://kept";
    });
    (void)changes();
    const auto answer = console(c.name, c.args);
    if (c.code != nullptr) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().code, c.code);
      EXPECT_EQ(answer.error().message, c.expected);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error().code << ": " << answer.error().message;
      const Value expected = json(c.expected);
      for (const auto& [key, value] : expected.as_object()) {
        ASSERT_NE(answer->find(key), nullptr) << key << " in " << orvex_json::to_string(*answer);
        EXPECT_EQ(orvex_json::to_string(*answer->find(key)), orvex_json::to_string(value)) << key;
      }
    }
    EXPECT_EQ(changes(), c.changed);
    const auto now = core_->settings_store().get();
    EXPECT_EQ(now->provider.provider_id, c.provider_after);
    EXPECT_EQ(now->provider.base_url,
              c.base_url_after ? std::optional<std::string>(c.base_url_after) : std::optional<std::string>());
  }
}

TEST(ProviderRouting, EveryProviderCommandIsServedNoneIsMissing) {
  for (std::string_view name :
       {"providers.cancelTest", "providers.clearKey", "providers.discoverModels", "providers.lanes", "providers.list",
        "providers.saveKey", "providers.select", "providers.setLane", "providers.signIn", "providers.signInStatus",
        "providers.signOut", "providers.status", "providers.test"}) {
    EXPECT_TRUE(std::ranges::count(provider_commands::names(), std::string_view(name)) == 1) << name;
  }
  EXPECT_EQ(std::ranges::count(provider_commands::names(), std::string_view("providers.nothing")), 0);
}

TEST_F(ProviderCommandsTest, ListAnswersThePublicProfiles) {
  const auto answer = console("providers.list");
  ASSERT_TRUE(answer.has_value());
  const auto& providers = answer->find("providers")->as_array();
  ASSERT_EQ(providers.size(), 9u);
  EXPECT_EQ(providers.front().find("id")->as_string(), "demo");
  for (const Value& p : providers) EXPECT_EQ(p.find("keyEntry"), nullptr);
}

// The person's provider settings are refused to a command-port client (off the test route) and
// to a script, with the gate's sentence; the reading and testing commands are open to the port.
TEST_F(ProviderCommandsTest, OnlyThePersonChangesTheProvider) {
  const Settings before = *core_->settings_store().get();
  const std::string gate =
      "{} changes where the person's conversation goes or how the assistant behaves, so only the person changes it, "
      "in Settings or by asking the assistant; {} cannot.";
  const struct {
    const char* name;
    const char* args;
  } person[] = {
      {"providers.select", R"({"providerId": "openai"})"},
      {"providers.saveKey", R"({"providerId": "fal", "key": "fal-gate-1"})"},
      {"providers.clearKey", R"({"providerId": "fal"})"},
      {"providers.setLane", R"({"lane": "fast"})"},
      {"providers.signIn", "{}"},
      {"providers.signOut", "{}"},
  };
  for (const auto& c : person) {
    SCOPED_TRACE(c.name);
    const auto answer = run(Caller::External{}, c.name, json(c.args));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, "settings_are_the_persons");
    EXPECT_EQ(answer.error().message, fmt::format(fmt::runtime(gate), c.name, "a command-port client"));

    const auto ran = run(Caller::External{}, "code.run",
                         Value(Object{{"source", fmt::format(R"(try {{ await wm.call("{}", {}); return "ran"; }}
                                                                  catch (e) {{ return e.message; }})",
                                                             c.name, c.args)}}));
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    EXPECT_NE(ran->find("result")->as_string().find(fmt::format(fmt::runtime(gate), c.name, "a command-port client")),
              std::string::npos)
        << ran->find("result")->as_string();
  }
  EXPECT_EQ(*core_->settings_store().get(), before);
  EXPECT_TRUE(orvex_settings::provider::load_credentials().api_keys.empty());

  for (const char* name : {"providers.list", "providers.status", "providers.test", "providers.cancelTest",
                           "providers.discoverModels", "providers.signInStatus"}) {
    SCOPED_TRACE(name);
    const auto answer = run(Caller::External{}, name);
    if (!answer) EXPECT_NE(answer.error().code, "settings_are_the_persons") << answer.error().message;
  }
}

// The whole path of a self-hosted endpoint: choose it, save its key, test it, ask for its models,
// and read the status; the sign-in page of a ChatGPT sign-in is never needed for it.
TEST_F(ProviderCommandsTest, ASelfHostedEndpointFromSelectionToReady) {
  orvex_testing::ScriptedServer server;
  server.always("GET", "/v1/models", orvex_testing::models_reply({"served-b", "served-a"}));
  server.reply("POST", "/v1/chat/completions",
               orvex_testing::sse_reply(
                   {orvex_testing::sse_event(R"({"choices":[{"index":0,"delta":{"content":"OK"},"finish_reason":"stop"}]})"),
                    orvex_testing::sse_done()}));

  const std::string base = server.url("/v1");
  auto selected = run(Caller::Console{}, "providers.select",
                      Value(Object{{"providerId", "custom"}, {"baseUrl", base}, {"modelId", "served-a"}, {"demo", false}}));
  ASSERT_TRUE(selected.has_value()) << selected.error().message;
  EXPECT_EQ(selected->find("providerId")->as_string(), "custom");

  auto saved = console("providers.saveKey", R"({"key": "  local-e2e-key  "})");
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(*saved->find("keySource"), json(R"({"kind": "saved"})"));
  EXPECT_EQ(orvex_settings::provider::load_credentials().api_keys.at("custom"), "local-e2e-key");

  auto tested = console("providers.test");
  ASSERT_TRUE(tested.has_value()) << tested.error().message;
  EXPECT_EQ(tested->find("ok")->as_bool(), true) << orvex_json::to_string(*tested);
  bool keyed = false;
  for (const auto& request : server.requests()) {
    if (request.method == "POST") keyed = keyed || request.header("authorization") == "Bearer local-e2e-key";
  }
  EXPECT_TRUE(keyed);

  auto discovered = console("providers.discoverModels");
  ASSERT_TRUE(discovered.has_value()) << discovered.error().message;
  EXPECT_EQ(discovered->find("ok")->as_bool(), true);
  EXPECT_EQ(*discovered->find("models"), json(R"(["served-a", "served-b"])"));

  auto status = console("providers.status");
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(status->find("ready")->as_bool(), true) << orvex_json::to_string(*status);
  EXPECT_EQ(status->find("modelId")->as_string(), "served-a");
  const std::string said = orvex_json::to_string(*status) + orvex_json::to_string(*tested);
  EXPECT_EQ(said.find("local-e2e-key"), std::string::npos) << said;
  std::lock_guard lock(mu_);
  EXPECT_TRUE(opened_.empty());
}

// The system's opener gets the address as one argument, however many characters of the shell's
// it holds; without a display nothing is started.
TEST(SystemOpener, RunsXdgOpenWithTheUrlAsOneArgumentOnlyWithADisplay) {
  orvex_testing::SavedEnv env{"PATH", "DISPLAY", "WAYLAND_DISPLAY"};
  orvex_testing::TempDir dir("orvex-opener");
  const std::filesystem::path said = dir.path() / "said";
  const std::filesystem::path opener = dir.path() / "xdg-open";
  // One line per run, appended whole.
  orvex_testing::write_file(opener, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"" + said.string() + "\"\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  setenv("PATH", (dir.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
  const std::string url = "https://auth.example/authorize?a=1&b=two words;$(touch x)";

  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  provider_commands::open_with_system("https://not-opened.example/");
  setenv("DISPLAY", ":99", 1);
  provider_commands::open_with_system(url);
  ASSERT_TRUE(orvex_testing::eventually(
      [&] { return std::filesystem::exists(said) && orvex_testing::read_file(said).ends_with("\n"); }));
  EXPECT_EQ(orvex_testing::read_file(said), "1|" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
}

}  // namespace
}  // namespace orvex_desktop::api
