// Every item of one `generate` call as short texts (see stream_items.h), for tests that compare
// whole replies: "failed <text>" when the call fails, "error <text>" for an error item.
#pragma once

#include <string>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/agent/provider/orvexcode-provider/tests/stream_items.h"

namespace orvexcode_provider::testing_items {

inline orvex_engine::Task<std::vector<std::string>> collect(SharedLanguageModel adapter,
                                                            std::vector<Message> conversation,
                                                            GenerateOptions options) {
  std::vector<std::string> seen;
  auto stream = co_await adapter->generate(std::move(conversation), std::move(options));
  if (!stream) {
    seen.push_back("failed " + stream.error().to_string());
    co_return seen;
  }
  while (auto item = co_await (*stream)->next()) {
    seen.push_back(*item ? describe(**item) : "error " + item->error().to_string());
  }
  co_return seen;
}

}  // namespace orvexcode_provider::testing_items
