#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/codex_models.h"
#include "libs/agent/provider/orvexcode-provider/quillmark_models.h"
#include "libs/agent/provider/orvexcode-provider/text_model.h"
#include "libs/agent/provider/orvexcode-provider/xai_models.h"

namespace orvexcode_provider {
namespace {

using orvexcode_message::model::ModelInfo;
using orvexcode_message::model::ModelStatus;

// The record with another id and name, to compare what remains.
ModelInfo renamed(ModelInfo m, std::string id, std::string name) {
  m.id = std::move(id);
  m.name = std::move(name);
  return m;
}

TEST(XaiModelsTest, Grok46AndItsVariants) {
  ModelInfo base;
  base.id = "grok-4.6";
  base.provider_id = "xai";
  base.name = "Grok 4.6";
  base.family = "grok";
  base.capabilities = {.temperature = true,
                       .reasoning = true,
                       .attachment = true,
                       .tool_call = true,
                       .input = {.text = true, .image = true},
                       .output = {.text = true},
                       .interleaved = false};
  base.cost = {.input = 3.0, .output = 15.0, .cache_read = 0, .cache_write = 0};
  base.limit = {.context = 131072, .output = 131072};
  base.status = ModelStatus::Active;
  base.tokenizer = {.id = std::nullopt, .chars_per_token = 4.0F};
  EXPECT_EQ(xai::models::grok_4_6(), base);

  EXPECT_EQ(xai::models::grok_4_5(), renamed(base, "grok-4.5", "Grok 4.5"));

  ModelInfo grok_3 = renamed(base, "grok-3", "Grok 3");
  grok_3.capabilities.reasoning = false;
  EXPECT_EQ(xai::models::grok_3(), grok_3);

  ModelInfo mini = renamed(base, "grok-3-mini", "Grok 3 Mini");
  mini.cost.input = 0.3;
  mini.cost.output = 0.5;
  EXPECT_EQ(xai::models::grok_3_mini(), mini);
}

TEST(TextModelTest, TextOnlyRecordWithToolCalls) {
  ModelInfo text;
  text.id = "m-1";
  text.provider_id = "p";
  text.name = "Model One";
  text.capabilities = {.temperature = true,
                       .reasoning = false,
                       .attachment = false,
                       .tool_call = true,
                       .input = {.text = true},
                       .output = {.text = true},
                       .interleaved = false};
  text.limit = {.context = 1000, .output = 10};
  text.status = ModelStatus::Active;
  text.tokenizer = {.id = std::nullopt, .chars_per_token = 4.0F};
  EXPECT_EQ(text_model("p", "m-1", "Model One", {.context = 1000, .output = 10}), text);

  // The Quillmark models are text models of family "orvex", 128000 / 16384 tokens.
  ModelInfo gpt = renamed(text, "orvex/gpt", "Orvex GPT");
  gpt.provider_id = "quillmark";
  gpt.family = "orvex";
  gpt.limit = {.context = 128000, .output = 16384};
  EXPECT_EQ(quillmark::models::orvex_gpt(), gpt);
  EXPECT_EQ(quillmark::models::orvex_qwen(), renamed(gpt, "orvex/qwen", "Orvex QWEN"));
  EXPECT_EQ(quillmark::models::orvex_model("orvex/next", "Orvex Next"), renamed(gpt, "orvex/next", "Orvex Next"));
}

TEST(CodexModelsTest, EveryEntryIsTheCodexRecordUnderItsOwnName) {
  ModelInfo codex;
  codex.id = "gpt-5.5";
  codex.provider_id = "openai-codex";
  codex.name = "GPT-5.5";
  codex.family = "gpt-5-codex";
  codex.capabilities = {.temperature = true,
                        .reasoning = true,
                        .attachment = true,
                        .tool_call = true,
                        .input = {.text = true, .image = true},
                        .output = {.text = true},
                        .interleaved = true};
  codex.limit = {.context = 272000, .output = 128000};
  codex.status = ModelStatus::Active;
  codex.tokenizer = {.id = "cl100k_base", .chars_per_token = 4.0F};
  EXPECT_EQ(codex::models::gpt_5_codex_model("gpt-5.5", "GPT-5.5"), codex);

  struct Entry {
    ModelInfo (*build)();
    std::string id;
    std::string name;
  };
  const std::vector<Entry> entries = {
      {codex::models::gpt_6_1_sol, "gpt-6.1-sol", "GPT-6.1 Sol"},
      {codex::models::gpt_6_1_terra, "gpt-6.1-terra", "GPT-6.1 Terra"},
      {codex::models::gpt_6_astra, "gpt-6-astra", "GPT-6 Astra"},
      {codex::models::gpt_6_sol, "gpt-6-sol", "GPT-6 Sol"},
      {codex::models::gpt_6_luna, "gpt-6-luna", "GPT-6 Luna"},
      {codex::models::gpt_5_6_terra, "gpt-5.6-terra", "GPT-5.6 Terra"},
      {codex::models::gpt_5_6_luna, "gpt-5.6-luna", "GPT-5.6 Luna"},
      {codex::models::gpt_5_6_sol, "gpt-5.6-sol", "GPT-5.6 Sol"},
      {codex::models::gpt_5_5, "gpt-5.5", "GPT-5.5"},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(e.build(), renamed(codex, e.id, e.name));
  }
}

}  // namespace
}  // namespace orvexcode_provider
