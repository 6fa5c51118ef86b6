#include "libs/agent/provider/orvexcode-provider/xai_models.h"

#include "libs/agent/provider/orvexcode-provider/text_model.h"

namespace orvexcode_provider::xai::models {

namespace {

ModelInfo renamed(ModelInfo m, const char* id, const char* name) {
  m.id = id;
  m.name = name;
  return m;
}

}  // namespace

ModelInfo grok_4_6() {
  ModelInfo m = text_model("xai", "grok-4.6", "Grok 4.6", {.context = 131072, .output = 131072});
  m.family = "grok";
  m.capabilities.reasoning = true;
  m.capabilities.attachment = true;
  m.capabilities.input.image = true;
  m.cost.input = 3.0;
  m.cost.output = 15.0;
  return m;
}

ModelInfo grok_4_5() { return renamed(grok_4_6(), "grok-4.5", "Grok 4.5"); }

ModelInfo grok_3() {
  ModelInfo m = renamed(grok_4_6(), "grok-3", "Grok 3");
  m.capabilities.reasoning = false;
  return m;
}

ModelInfo grok_3_mini() {
  ModelInfo m = renamed(grok_4_6(), "grok-3-mini", "Grok 3 Mini");
  m.cost.input = 0.3;
  m.cost.output = 0.5;
  return m;
}

}  // namespace orvexcode_provider::xai::models
