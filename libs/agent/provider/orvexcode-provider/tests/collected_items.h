// Every item of one `generate` call as short texts (see stream_items.h), for tests that compare
// whole replies: "failed <text>" when the call fails, "error <text>" for an error item. A hook
// sees the items so far after each one, before the next is asked for: it can cancel the call or
// move the clocks at a chosen point of the reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/agent/provider/orvexcode-provider/tests/stream_items.h"
#include "libs/platform/engine/cancel.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/fake_suspend_source.h"
#include "libs/testing/scripted_server.h"

namespace orvexcode_provider::testing_items {

using AfterItem = std::function<void(const std::vector<std::string>& seen)>;

// The adapter is let go as soon as the call has answered: the stream must not need it.
inline orvex_engine::Task<std::vector<std::string>> collect(SharedLanguageModel adapter,
                                                            std::vector<Message> conversation,
                                                            GenerateOptions options, AfterItem after_item = {}) {
  std::vector<std::string> seen;
  auto stream = co_await adapter->generate(std::move(conversation), std::move(options));
  adapter.reset();
  if (!stream) {
    seen.push_back("failed " + stream.error().to_string());
    co_return seen;
  }
  while (auto item = co_await (*stream)->next()) {
    seen.push_back(*item ? describe(**item) : "error " + item->error().to_string());
    if (after_item) after_item(seen);
  }
  co_return seen;
}

// After the `count`th item: cancels `token`, then lets the rest of the reply go through `gate`.
inline AfterItem cancel_after(std::size_t count, orvex_engine::CancelToken token, orvex_testing::Gate gate) {
  return [count, token, gate](const std::vector<std::string>& seen) mutable {
    if (seen.size() != count) return;
    token.cancel();
    gate.open();
  };
}

// After the item `text`: 600 s pass awake, and as much on the sleep-including clock, so nothing
// looks like a resume.
inline AfterItem stall_after(std::string text, std::shared_ptr<orvex_testing::FakeSuspendSource> clocks) {
  return [text = std::move(text), clocks = std::move(clocks)](const std::vector<std::string>& seen) {
    if (seen.back() != text) return;
    clocks->advance_awake(std::chrono::seconds(600));
    clocks->advance_continuous(std::chrono::seconds(600));
  };
}

// A test of an adapter against a scripted server on 127.0.0.1: the engine its calls run on and
// the server, and every item of one call.
class AdapterTest : public ::testing::Test {
 protected:
  std::vector<std::string> items(SharedLanguageModel adapter, GenerateOptions options = {},
                                 std::vector<Message> conversation = {Message::user("hi")}) {
    return orvex_engine::block_on(engine_, collect(std::move(adapter), std::move(conversation), std::move(options)));
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
};

}  // namespace orvexcode_provider::testing_items
