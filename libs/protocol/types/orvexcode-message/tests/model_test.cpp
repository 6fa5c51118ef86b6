#include "libs/protocol/types/orvexcode-message/model.h"

#include <gtest/gtest.h>

namespace orvexcode_message::model {
namespace {

TEST(ModelInfo, DebugFormNamesTheTypeAndEveryField) {
  ModelInfo info;
  info.id = "m-1";
  info.provider_id = "p";
  info.name = "Model \"One\"";
  info.capabilities.temperature = true;
  info.capabilities.tool_call = true;
  info.capabilities.input.text = true;
  info.capabilities.input.image = true;
  info.capabilities.output.text = true;
  info.cost = {3, 15, 0.3, 3.75};
  info.limit = {200000, 8192};
  info.status = ModelStatus::Beta;
  info.tokenizer = {"o200k", 3.5f};
  EXPECT_EQ(debug_string(info),
            "ModelInfo { id: \"m-1\", provider_id: \"p\", name: \"Model \\\"One\\\"\", family: None, "
            "capabilities: ModelCapabilities { temperature: true, reasoning: false, attachment: false, "
            "tool_call: true, input: ModalitySupport { text: true, image: true, audio: false, video: false, "
            "pdf: false }, output: ModalitySupport { text: true, image: false, audio: false, video: false, "
            "pdf: false }, interleaved: false }, cost: ModelCost { input: 3, output: 15, cache_read: 0.3, "
            "cache_write: 3.75 }, limit: ModelLimit { context: 200000, output: 8192 }, status: Beta, "
            "tokenizer: TokenizerInfo { id: Some(\"o200k\"), chars_per_token: 3.5 } }");
  info.family = "f";
  info.tokenizer.id.reset();
  EXPECT_NE(debug_string(info).find("family: Some(\"f\")"), std::string::npos);
  EXPECT_NE(debug_string(info).find("id: None"), std::string::npos);
}

}  // namespace
}  // namespace orvexcode_message::model
