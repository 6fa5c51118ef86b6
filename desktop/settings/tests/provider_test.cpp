// The chat provider record: its JSON form, switching providers and the media provider families.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/settings/provider.h"
#include "desktop/settings/tests/reading.h"

namespace orvex_settings::provider {
namespace {

// Every member is written, an unset one as null, except the Quillmark address: that one only when set.
TEST(ProviderSettingsJson, WrittenInFixedOrderWithNullsNeverLeftOut) {
  const std::string fresh = R"({"providerId":"demo","modelId":null,"demo":true,"baseUrl":null})";
  EXPECT_EQ(orvex_json::to_json(ProviderSettings{}), fresh);
  auto back = orvex_json::from_text<ProviderSettings>(fresh);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, ProviderSettings{});

  const ProviderSettings full{"custom", "llama-3", false, "http://127.0.0.1:8080/v1"};
  EXPECT_EQ(orvex_json::to_json(full),
            R"({"providerId":"custom","modelId":"llama-3","demo":false,"baseUrl":"http://127.0.0.1:8080/v1"})");
  EXPECT_EQ(orvex_json::from_text<ProviderSettings>(orvex_json::to_json(full)).value(), full);

  const ProviderSettings quillmark{"quillmark", "orvex/gpt", false, std::nullopt, "http://127.0.0.1:9/q"};
  EXPECT_EQ(orvex_json::to_json(quillmark), R"({"providerId":"quillmark","modelId":"orvex/gpt","demo":false,)"
                                            R"("baseUrl":null,"quillmarkBaseUrl":"http://127.0.0.1:9/q"})");
  EXPECT_EQ(orvex_json::from_text<ProviderSettings>(orvex_json::to_json(quillmark)).value(), quillmark);
}

TEST(ProviderSettingsJson, Reading) {
  struct Case {
    const char* text;
    std::optional<ProviderSettings> expected;  // none: refused
    const char* message = "";
  } cases[] = {
      {R"({"demo":false,"providerId":"openai"})", ProviderSettings{"openai", std::nullopt, false, std::nullopt}},
      {R"({"providerId":"openai","modelId":null,"demo":false,"baseUrl":null,"later":[1]})",
       ProviderSettings{"openai", std::nullopt, false, std::nullopt}},
      {R"({"providerId":"openai","demo":true})", ProviderSettings{"openai", std::nullopt, true, std::nullopt}},
      {R"({"providerId":"quillmark","demo":false,"quillmarkBaseUrl":null})",
       ProviderSettings{"quillmark", std::nullopt, false, std::nullopt, std::nullopt}},
      {R"({"providerId":"quillmark","demo":false,"baseUrl":"http://a","quillmarkBaseUrl":" http://q/ "})",
       ProviderSettings{"quillmark", std::nullopt, false, "http://a", " http://q/ "}},
      {R"({"providerId":"openai"})", std::nullopt, "missing field `demo`"},
      {R"({"demo":true})", std::nullopt, "missing field `providerId`"},
      {"{}", std::nullopt, "missing field"},
      {R"({"providerId":null,"demo":true})", std::nullopt, "invalid type: null, expected a string"},
      {R"({"providerId":"a","demo":"yes"})", std::nullopt, "invalid type: string \"yes\", expected a boolean"},
      {R"({"providerId":"a","demo":true,"demo":false})", std::nullopt, "duplicate field `demo`"},
      {R"({"providerId":"a","demo":true,"modelId":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"({"providerId":"a","demo":true,"quillmarkBaseUrl":false})", std::nullopt,
       "invalid type: boolean `false`, expected a string"},
  };
  orvex_settings::testing::expect_reads<ProviderSettings>(cases);
}

// Profiles and a catalogue given as tables.
class TableProfiles final : public Profiles {
 public:
  std::optional<Profile> profile(std::string_view id) const override {
    auto at = profiles.find(std::string(id));
    if (at == profiles.end()) return std::nullopt;
    return at->second;
  }
  bool catalogue_knows(std::string_view model) const override {
    for (const auto& [id, p] : profiles) {
      if (!p.custom_models && std::ranges::find(p.models, model) != p.models.end()) return true;
    }
    return false;
  }

  std::map<std::string, Profile> profiles{
      {"anthropic", {{"claude-opus", "claude-haiku"}, false}},
      {"openai", {{"gpt-5", "gpt-5-mini"}, false}},
      {"custom", {{}, true}},
      {"quiet", {{}, false}},
  };
};

TEST(SelectProvider, KeepsTheModelOnlyWhereTheNewProviderServesIt) {
  struct Case {
    const char* name;
    std::string from_model;  // empty: none chosen
    std::string to;
    std::optional<std::string> model;
  } cases[] = {
      {"same provider, listed model", "claude-haiku", "anthropic", "claude-haiku"},
      {"listed by the new provider", "gpt-5-mini", "openai", "gpt-5-mini"},
      {"not listed: the first model", "claude-haiku", "openai", "gpt-5"},
      {"listed models are compared byte for byte", "GPT-5", "openai", "gpt-5"},
      {"no model chosen: the first model", "", "openai", "gpt-5"},
      {"custom keeps a typed name", "my-local-llama", "custom", "my-local-llama"},
      {"custom drops a catalogue model", "gpt-5", "custom", std::nullopt},
      {"no profile: none", "gpt-5", "mystery", std::nullopt},
      {"a profile that lists nothing: none", "gpt-5", "quiet", std::nullopt},
  };
  const TableProfiles profiles;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderSettings p{"anthropic", std::nullopt, true, "http://127.0.0.1:1/v1", "http://127.0.0.1:2/q"};
    if (!c.from_model.empty()) p.model_id = c.from_model;
    p.select_provider(c.to, profiles);
    EXPECT_EQ(p.provider_id, c.to);
    EXPECT_EQ(p.model_id, c.model);
    // Demo mode and the addresses are the selection command's to change, not the switch's.
    EXPECT_TRUE(p.demo);
    EXPECT_EQ(p.base_url, "http://127.0.0.1:1/v1");
    EXPECT_EQ(p.quillmark_base_url, "http://127.0.0.1:2/q");
  }
}

TEST(NonChatFamily, OnlyTheExactIdMatches) {
  const auto fal = non_chat_family("fal");
  ASSERT_TRUE(fal);
  EXPECT_EQ(fal->provider_id, "fal");
  EXPECT_EQ(fal->credentials_key, "fal");
  EXPECT_EQ(fal->key_variable, "FAL_KEY");
  EXPECT_TRUE(fal->base_url.starts_with("https://"));
  EXPECT_FALSE(fal->label.empty());
  for (const char* other : {"FAL", "fal ", " fal", "openai", "", "demo"}) {
    EXPECT_FALSE(non_chat_family(other)) << '"' << other << '"';
  }
}

}  // namespace
}  // namespace orvex_settings::provider
