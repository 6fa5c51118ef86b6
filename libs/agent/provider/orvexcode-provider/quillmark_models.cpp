#include "libs/agent/provider/orvexcode-provider/quillmark_models.h"

#include "libs/agent/provider/orvexcode-provider/text_model.h"

namespace orvexcode_provider::quillmark::models {

ModelInfo orvex_model(std::string_view id, std::string_view name) {
  ModelInfo m = text_model("quillmark", id, name, {.context = 128000, .output = 16384});
  m.family = "orvex";
  return m;
}

ModelInfo orvex_gpt() { return orvex_model("orvex/gpt", "Orvex GPT"); }

ModelInfo orvex_qwen() { return orvex_model("orvex/qwen", "Orvex QWEN"); }

}  // namespace orvexcode_provider::quillmark::models
