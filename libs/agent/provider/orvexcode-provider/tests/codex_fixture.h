// What the Codex adapter's tests share: a Codex home signed in with an API key, a server that
// stands in for the Responses API, the adapter over both, and a reader of every item of a call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/codex-client/tests/codex_home.h"
#include "libs/agent/provider/orvexcode-provider/codex.h"
#include "libs/agent/provider/orvexcode-provider/codex_models.h"
#include "libs/agent/provider/orvexcode-provider/tests/collected_items.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/scripted_server.h"

namespace orvexcode_provider::codex::testing_codex {

inline constexpr std::string_view kKey = "sk-codex-test-0123456789";

// One server-sent event of the Responses API: its type and its JSON data.
struct Event {
  std::string type;
  std::string data;
};

// A 200 event-stream reply of `events`, every byte written on its own when `split`.
inline orvex_testing::Reply events_reply(const std::vector<Event>& events, bool split = false) {
  std::string body;
  for (const Event& e : events) body += orvex_testing::sse_event(e.type, e.data);
  std::vector<std::string> writes;
  if (split) {
    for (char c : body) writes.emplace_back(1, c);
  } else {
    writes.push_back(std::move(body));
  }
  return orvex_testing::sse_reply(std::move(writes));
}

class CodexFixture {
 protected:
  orvex_codex_client::provider::Endpoints endpoints() const {
    return {.chatgpt_origin = server_.url(""), .api_origin = server_.url("")};
  }
  AuthManagerPtr api_key_manager() {
    home_.write_api_key(kKey);
    return home_.manager(server_.url(""));
  }
  std::shared_ptr<CodexProvider> adapter(AuthManagerPtr auth) {
    return CodexProvider::with_auth_manager(std::move(auth), models::gpt_5_5(), endpoints());
  }
  std::shared_ptr<CodexProvider> signed_in() { return adapter(api_key_manager()); }

  std::vector<std::string> items(SharedLanguageModel model, std::vector<Message> conversation = {Message::user("hi")},
                                 GenerateOptions options = {}) {
    return orvex_engine::block_on(engine_, testing_items::collect(std::move(model), std::move(conversation), std::move(options)));
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
  orvex_codex_client::test_support::CodexHome home_;
};

}  // namespace orvexcode_provider::codex::testing_codex
