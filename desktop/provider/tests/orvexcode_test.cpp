#include "desktop/provider/orvexcode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/provider/model_runtime.h"
#include "desktop/provider/orvexcode_provider.h"
#include "desktop/provider/tests/sources.h"
#include "desktop/settings/store.h"
#include "libs/agent/provider/orvexcode-provider/claude_cli.h"
#include "libs/agent/provider/orvexcode-provider/claude_cli_locate.h"
#include "libs/agent/provider/orvexcode-provider/codex.h"
#include "libs/agent/provider/orvexcode-provider/openai_compatible.h"
#include "libs/agent/provider/orvexcode-provider/quillmark.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace orvex_provider::orvexcode {
namespace {

namespace fs = std::filesystem;
namespace op = orvexcode_provider;
using testing_sources::Env;

constexpr std::string_view kModel = "some-model";
constexpr std::string_view kGrokMissing =
    "could not start Grok CLI: Invalid response: the Grok CLI was not found on PATH (install it, then run `grok "
    "login`)";

// A home folder, a folder holding a program "grok" that answers `--version`, an empty folder,
// the test's own Codex home and ChatGPT sign-in state.
class OrvexcodeTest : public ::testing::Test {
 protected:
  OrvexcodeTest() {
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "with-grok");
    fs::create_directories(dir_.path() / "empty");
    fs::create_directories(dir_.path() / "codex");
    const fs::path grok = dir_.path() / "with-grok" / "grok";
    orvex_testing::write_file(grok, "#!/bin/sh\nexit 0\n");
    fs::permissions(grok, fs::perms::owner_all);
    env_["HOME"] = (dir_.path() / "home").string();
    env_["PATH"] = (dir_.path() / "empty").string();
  }

  void grok_installed(bool installed) { env_["PATH"] = (dir_.path() / (installed ? "with-grok" : "empty")).string(); }

  BuildSources from() {
    Sources sources = testing_sources::sources(env_, &sign_ins_);
    sources.saved_keys = [this] { return saved_; };
    return BuildSources{.sources = std::move(sources), .codex_auth = auth_};
  }

  orvex_testing::TempDir dir_{"orvex-orvexcode"};
  Env env_;
  std::map<std::string, std::string> saved_;
  testing_sources::FlagSignIns sign_ins_;
  std::shared_ptr<codex_auth::CodexAuth> auth_ =
      codex_auth::CodexAuth::create({.codex_home = dir_.path() / "codex"});
};

TEST_F(OrvexcodeTest, BuildPicksTheAdapterByProviderIdKeyAndSignIns) {
  struct Row {
    std::string provider;
    std::optional<std::string> key;
    std::optional<std::string> base_url = std::nullopt;
    bool grok = false;            // the program is on the PATH
    bool grok_signed_in = false;
    bool chatgpt_signed_in = false;
    bool chatgpt_expired = false;
    // The adapter's provider id, whether it is the watched ChatGPT one, or the error text.
    std::string adapter = "";
    bool watched = false;
    std::string error = "";
  };
  const std::string needs = std::string(kNeedsKeySuffix);
  const std::vector<Row> rows = {
      {.provider = "anthropic", .key = std::nullopt, .error = "Anthropic" + needs},
      {.provider = "anthropic", .key = "sk-ant-key", .adapter = "anthropic"},
      {.provider = "anthropic",
       .key = "bad\nkey",
       .error = "could not start Anthropic: Invalid API key for provider: anthropic"},
      {.provider = "openai", .key = std::nullopt, .error = "OpenAI" + needs},
      {.provider = "openai", .key = "sk-key", .adapter = "openai"},
      {.provider = "openai", .key = "bad\nkey", .error = "could not start OpenAI: Invalid API key for provider: openai"},
      {.provider = "quillmark", .key = std::nullopt, .error = "Quillmark" + needs},
      {.provider = "quillmark", .key = "qm-key", .adapter = "quillmark"},
      {.provider = "quillmark",
       .key = "",
       .error = "could not start Quillmark: Invalid API key for provider: quillmark"},
      // xai: the command-line program without a key or with a Grok sign-in, else the API.
      {.provider = "xai", .key = std::nullopt, .grok = true, .adapter = "grok-cli"},
      {.provider = "xai", .key = std::nullopt, .error = std::string(kGrokMissing)},
      {.provider = "xai", .key = "xai-key", .grok = true, .adapter = "xai"},
      {.provider = "xai", .key = "xai-key", .grok = true, .grok_signed_in = true, .adapter = "grok-cli"},
      {.provider = "xai", .key = "xai-key", .grok_signed_in = true, .error = std::string(kGrokMissing)},
      {.provider = "xai", .key = "bad\nkey", .error = "could not start xAI: Invalid API key for provider: openai"},
      {.provider = "grok-cli", .key = std::nullopt, .grok = true, .adapter = "grok-cli"},
      {.provider = "grok-cli", .key = "ignored", .grok = true, .adapter = "grok-cli"},
      {.provider = "grok-cli", .key = std::nullopt, .error = std::string(kGrokMissing)},
      // openai-codex: the local sign-in, watched, unless only a key can be used.
      {.provider = "openai-codex", .key = std::nullopt, .adapter = "openai-codex", .watched = true},
      {.provider = "openai-codex",
       .key = "sk-long-enough-key",
       .chatgpt_signed_in = true,
       .adapter = "openai-codex",
       .watched = true},
      {.provider = "openai-codex", .key = "sk-long-enough-key", .adapter = "openai-codex"},
      {.provider = "openai-codex",
       .key = "sk-short",
       .error = "could not start Codex: Invalid API key for provider: openai-codex (Invalid API key)"},
      {.provider = "openai-codex",
       .key = std::nullopt,
       .chatgpt_signed_in = true,
       .chatgpt_expired = true,
       .error = std::string(codex_signin::kExpiredMessage)},
      {.provider = "openai-codex",
       .key = "sk-long-enough-key",
       .chatgpt_expired = true,
       .error = std::string(codex_signin::kExpiredMessage)},
      // custom: the endpoint, with or without a key.
      {.provider = "custom", .key = std::nullopt, .adapter = "openai-compatible"},
      {.provider = "custom", .key = "k", .base_url = "http://127.0.0.1:9/v1", .adapter = "openai-compatible"},
      {.provider = "custom",
       .key = std::nullopt,
       .base_url = "ftp://example.test",
       .error = "could not reach that endpoint: Provider error: the endpoint must start with http:// or https:// - "
                "got ftp://example.test"},
      // Ids without a row, also those of adapters the table does not offer.
      {.provider = "openrouter", .key = "k", .error = "this workbench does not know the provider openrouter"},
      {.provider = "google", .key = "k", .error = "this workbench does not know the provider google"},
      {.provider = "demo", .key = std::nullopt, .error = "this workbench does not know the provider demo"},
      {.provider = "OpenAI", .key = "k", .error = "this workbench does not know the provider OpenAI"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.provider + " key=" + (row.key ? *row.key : "none") + " grok=" + std::to_string(row.grok) +
                 " grokSignedIn=" + std::to_string(row.grok_signed_in) +
                 " chatgptSignedIn=" + std::to_string(row.chatgpt_signed_in));
    grok_installed(row.grok);
    sign_ins_.grok = row.grok_signed_in;
    sign_ins_.chatgpt = row.chatgpt_signed_in;
    auth_->set_expired(row.chatgpt_expired ? std::optional<std::string>("expired") : std::nullopt);
    const op::ModelInfo model = op::registry::get_model_info(kModel, row.provider);
    auto built = build(row.provider, model, row.key, row.base_url, from());
    if (!row.error.empty()) {
      ASSERT_FALSE(built.has_value()) << (*built)->provider_id();
      EXPECT_EQ(built.error(), row.error);
      continue;
    }
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ((*built)->provider_id(), row.adapter);
    EXPECT_EQ((*built)->model_info().id, kModel);
    const auto* watched = dynamic_cast<const codex_signin::Watched*>(built->get());
    EXPECT_EQ(watched != nullptr, row.watched);
    if (watched != nullptr) {
      EXPECT_EQ(watched->inner()->provider_id(), "openai-codex");
    }
  }
}

TEST_F(OrvexcodeTest, CustomEndpointComesFromTheGivenEnvironment) {
  env_["ORVEX_CUSTOM_BASE_URL"] = "http://127.0.0.1:7/from-env/";
  auto built = build("custom", op::registry::get_model_info(kModel, "custom"), std::nullopt, std::nullopt, from());
  ASSERT_TRUE(built.has_value()) << built.error();
  const auto* adapter = dynamic_cast<const op::openai_compatible::OpenAICompatibleProvider*>(built->get());
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->base_url(), "http://127.0.0.1:7/from-env");
  EXPECT_FALSE(adapter->is_native());

  // The base URL given wins over the variable.
  built = build("custom", op::registry::get_model_info(kModel, "custom"), std::nullopt, "http://127.0.0.1:8/given",
                from());
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(dynamic_cast<const op::openai_compatible::OpenAICompatibleProvider&>(**built).base_url(),
            "http://127.0.0.1:8/given");
}

TEST_F(OrvexcodeTest, TheCustomProvidersKeyNeverGoesOverPlainHttpToAnotherMachine) {
  const std::string refused = "the custom provider sends its key only over https (or to this machine)";
  struct Row {
    std::string_view endpoint;
    std::optional<std::string> key;
    bool builds;
  };
  const Row rows[] = {
      {"http://far.example/v1", "custom-key-0123456789", false},
      {"HTTP://far.example/v1", "custom-key-0123456789", true},  // another scheme than http: the adapter's to refuse
      {"http://127.0.0.1.far.example/v1", "custom-key-0123456789", false},
      {"http://10.0.0.7:8080/v1", "custom-key-0123456789", false},
      {"http://far.example/v1", std::nullopt, true},
      {"http://far.example/v1", "   ", true},
      {"https://far.example/v1", "custom-key-0123456789", true},
      {"http://127.0.0.1:9/v1", "custom-key-0123456789", true},
      {"http://localhost:9/v1", "custom-key-0123456789", true},
      {"http://[::1]:9/v1", "custom-key-0123456789", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.endpoint) + (row.key ? " with a key" : ""));
    auto built = build("custom", op::registry::get_model_info(kModel, "custom"), row.key, std::string(row.endpoint), from());
    if (row.builds) {
      EXPECT_TRUE(built.has_value() || built.error() != refused) << built.error();
    } else {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error(), refused);
    }
  }
}

// The Quillmark service's root comes from the provider settings' Quillmark address, read as
// settings.json holds it, and never from the shared base URL another provider left there: the
// model the settings build sends there and the profile's probe address is its model list.
TEST_F(OrvexcodeTest, QuillmarkFollowsTheSettingsBaseUrl) {
  struct Row {
    std::string name;
    std::string address;  // the members of settings.json's "provider" after providerId, modelId and demo
    std::string root;     // the adapter's base URL
  };
  const std::vector<Row> rows = {
      {"a file without the field", "", "https://api.orvex.dev"},
      {"none", R"(,"quillmarkBaseUrl":null)", "https://api.orvex.dev"},
      {"blank", R"(,"quillmarkBaseUrl":" \t")", "https://api.orvex.dev"},
      {"an address, trimmed, trailing slashes dropped", R"(,"quillmarkBaseUrl":" http://127.0.0.1:9/q// ")",
       "http://127.0.0.1:9/q"},
      {"the shared base URL left by another provider is not Quillmark's",
       R"(,"baseUrl":"http://10.0.0.5:11434/v1")", "https://api.orvex.dev"},
      {"with both set, Quillmark's own",
       R"(,"baseUrl":"http://10.0.0.5:11434/v1","quillmarkBaseUrl":"http://127.0.0.1:9/q")", "http://127.0.0.1:9/q"},
  };
  saved_["quillmark"] = "qm-key";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto settings = orvex_json::from_text<ProviderSettings>(
        R"({"providerId":"quillmark","modelId":"orvex/gpt","demo":false)" + row.address + "}");
    ASSERT_TRUE(settings.has_value()) << settings.error().to_string();
    auto built = model_runtime::build(*settings, std::nullopt, {}, nullptr, std::nullopt, {}, from());
    ASSERT_TRUE(built.has_value()) << built.error();
    const auto* provider = dynamic_cast<const OrvexcodeProvider*>(built->get());
    ASSERT_NE(provider, nullptr);
    const auto* adapter = dynamic_cast<const op::quillmark::QuillmarkProvider*>(provider->model().get());
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->base_url(), row.root);
    const std::optional<ProviderProfile> resolved = resolved_profile(*settings, from().sources);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->endpoint, row.root + "/v1/models");
  }
}

// The program is searched once per process; the answer follows what that search found.
TEST_F(OrvexcodeTest, ClaudeCliFollowsWhetherTheProgramWasFound) {
  for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>("k")}) {
    auto built = build("anthropic-cli", op::registry::get_model_info(kModel, "anthropic-cli"), key, std::nullopt,
                       from());
    if (op::claude_cli::claude_cli_path()) {
      ASSERT_TRUE(built.has_value()) << built.error();
      EXPECT_EQ((*built)->provider_id(), "anthropic-cli");
    } else {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error(), "could not start Claude CLI: Provider error: " + std::string(op::claude_cli::kNotFound));
    }
  }
}

TEST_F(OrvexcodeTest, LanguageModelForResolvesTheKeyAndMasksBuildErrors) {
  constexpr std::string_view kSaved = "plainsavedsecret42";
  const std::optional<ProviderProfile> anthropic = profile("anthropic");
  ASSERT_TRUE(anthropic.has_value());

  // Unknown to the profiles: the demo, registry ids not offered, anything else.
  for (std::string_view id : {"demo", "openrouter", "nope"}) {
    auto made = language_model_for(id, kModel, std::nullopt, from());
    ASSERT_FALSE(made.has_value()) << id;
    EXPECT_EQ(made.error(), "this workbench does not know the provider " + std::string(id));
  }

  auto made = language_model_for("anthropic", kModel, std::nullopt, from());
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "Anthropic" + std::string(kNeedsKeySuffix));

  saved_[anthropic->key_entry] = std::string(kSaved);
  made = language_model_for("anthropic", kModel, std::nullopt, from());
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ((*made)->provider_id(), "anthropic");
  EXPECT_EQ((*made)->model_info().id, kModel);

  // The key from the profile's variable when none is saved.
  saved_.clear();
  env_[anthropic->key_env] = "sk-ant-from-env";
  made = language_model_for("anthropic", kModel, std::nullopt, from());
  ASSERT_TRUE(made.has_value()) << made.error();

  // A build error carrying a saved key is masked; `build` itself answers it as it is.
  saved_[anthropic->key_entry] = std::string(kSaved);
  const std::string endpoint = "ftp://example.test/" + std::string(kSaved);
  made = language_model_for("custom", kModel, endpoint, from());
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(),
            "could not reach that endpoint: Provider error: the endpoint must start with http:// or https:// - got "
            "ftp://example.test/[redacted key]");
  auto raw = build("custom", op::registry::get_model_info(kModel, "custom"), std::nullopt, endpoint, from());
  ASSERT_FALSE(raw.has_value());
  EXPECT_NE(raw.error().find(kSaved), std::string::npos);
}

TEST_F(OrvexcodeTest, ContextLimitReadsTheMainModelFromTheSettings) {
  const std::shared_ptr<orvex_settings::settings::SettingsStore> store =
      orvex_settings::settings::SettingsStore::empty(dir_.path() / "profile" / "settings.json");
  const std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  host->set_settings(store.get());
  const op::registry::ModelEntry& builtin = op::registry::models().front();
  const std::uint32_t builtin_context = builtin.build().limit.context;
  ASSERT_NE(builtin_context, 0u);

  struct Row {
    std::string provider;
    std::optional<std::string> model;
    std::uint32_t expected;
  };
  const std::vector<Row> rows = {
      {"anthropic", std::nullopt, 1234},
      {std::string(builtin.provider_id), std::string(builtin.id), builtin_context},
      {"anthropic", "not-built-in", 200000},
      {"openai-codex", "not-built-in", 256000},
      {"custom", "local-model", 32000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.provider + "/" + row.model.value_or("none"));
    ASSERT_TRUE(store->update([&](orvex_settings::settings::Settings& s) {
      s.provider.provider_id = row.provider;
      s.provider.model_id = row.model;
    }));
    EXPECT_EQ(context_limit(*host, 1234), row.expected);
  }
}

TEST(WmDeclarations, TheFirstInstalledFunctionStays) {
  WmDeclarationsSlot slot;
  EXPECT_EQ(slot.text(), "");
  EXPECT_TRUE(slot.install([] { return std::string("declare const wm: {};"); }));
  EXPECT_FALSE(slot.install([] { return std::string("second"); }));
  EXPECT_EQ(slot.text(), "declare const wm: {};");
}

TEST(WmDeclarations, ConcurrentInstallsHaveOneWinner) {
  WmDeclarationsSlot slot;
  constexpr int kThreads = 8;
  std::vector<int> won(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&slot, &won, i] { won[i] = slot.install([i] { return std::to_string(i); }) ? 1 : 0; });
    }
  }
  int winners = 0;
  for (int i = 0; i < kThreads; ++i) {
    if (won[i] == 1) {
      ++winners;
      EXPECT_EQ(slot.text(), std::to_string(i));
    }
  }
  EXPECT_EQ(winners, 1);
}

TEST(WmDeclarations, TheProcessSlotIsTheOneInstalledInto) {
  // The process's slot is set once: whatever ran before, a second install answers false and the
  // slot keeps the first function.
  const bool first = install_wm_declarations([] { return std::string("from the test"); });
  const std::string text = WM_DECLARATIONS.text();
  if (first) {
    EXPECT_EQ(text, "from the test");
  }
  EXPECT_FALSE(install_wm_declarations([] { return std::string("later"); }));
  EXPECT_EQ(WM_DECLARATIONS.text(), text);
}

}  // namespace
}  // namespace orvex_provider::orvexcode
