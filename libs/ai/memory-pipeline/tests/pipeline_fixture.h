// A memory for the stages' tests, made only by committing payloads through the real ledger (an
// in-memory node store, a manual clock), the pass's context over a scripted model, and an event
// sink that keeps what it is given.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/ai/memory-domain/tests/dag_ledger_fixture.h"
#include "libs/ai/memory-pipeline/stage.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/testing/fake_llm_provider.h"

namespace memory_pipeline::testing {

namespace payload = memory_domain::dag::payload;
using memory_domain::models::Speaker;

// Keeps every event it is given, in order.
class RecordingEvents final : public memory_domain::shared::EventSink {
 public:
  void emit(std::string_view type, const orvex_json::Object& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(type), payload);
  }
  std::vector<std::pair<std::string, orvex_json::Object>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& [type, payload] : events()) out.push_back(type);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, orvex_json::Object>> events_;
};

inline memory_llm::LlmResponse reply(std::string text, std::string model = "answering-model") {
  memory_llm::LlmResponse r;
  r.text = std::move(text);
  r.model = std::move(model);
  r.usage = {10, 4, 1};
  r.latency_ms = 12;
  return r;
}

struct Pipeline {
  memory_domain::dag::testing::Memory memory;  // a conversation "T" after the genesis
  orvex_engine::Engine engine{2};
  std::shared_ptr<orvex_testing::FakeLlmProvider> fake = std::make_shared<orvex_testing::FakeLlmProvider>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  memory_domain::config::MemoryConfig config;
  std::optional<std::string> conversation;

  stage::StageContext context() const {
    return {memory.state, memory.ledger, fake, config, events, conversation};
  }
  void commit(payload::Payload p) { ASSERT_EQ(memory.commit(std::move(p)), ""); }

  // A message of the conversation; its id.
  std::string say(Speaker role, std::string content, bool new_turn = false,
                  std::optional<memory_domain::ids::Timestamp> at = std::nullopt,
                  std::optional<std::string> conv = std::nullopt) {
    EXPECT_EQ(memory.commit(payload::Message{conv.value_or(memory.conv), role, std::move(content), at, new_turn}), "");
    return memory.state.read([](const auto& s) { return s.messages.back().id; });
  }
  // A person's message the host wrote for a viewer (or withheld).
  std::string for_viewer(std::string id, std::string_view audience = R"({"kind":"viewer","handle":"sam"})") {
    const std::string text = R"({"message":{"role":"user","id":")" + id + R"(","session_id":")" + memory.conv +
                             R"(","time":{"created":1714557600000},"agent":"a","model":{"provider_id":"p","model_id":"x"}},)"
                             R"("parts":[{"type":"text","id":")" + id + R"(-p","session_id":")" + memory.conv + R"(","message_id":")" + id +
                             R"(","text":"for the viewer","metadata":{"audience":)" + std::string(audience) + "}}]}";
    auto record = orvex_json::from_text<payload::ChatRecord>(text);
    EXPECT_TRUE(record) << record.error().to_string();
    commit(payload::CanonicalMessage{memory.conv, memory_domain::Box<payload::ChatRecord>(std::move(*record)), false});
    return id;
  }
  // Open observations made by an observer commit over the given messages.
  std::vector<std::string> observe(const std::vector<std::string>& batch, std::vector<payload::ObservationDraft> drafts) {
    commit(payload::Observations{batch, std::move(drafts)});
    return memory.state.read([](const auto& s) {
      std::vector<std::string> ids;
      for (const auto& o : s.observations) ids.push_back(o.id);
      return ids;
    });
  }
  void answer(std::string json) { fake->reply(reply(std::move(json))); }

  template <class T>
  T wait(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine, std::move(task));
  }
  stage::StageResult<stage::StageOutcome> run(const stage::Stage& s) {
    const auto ctx = context();
    return wait(s.run(ctx));
  }
  bool due(const stage::Stage& s, bool force) const {
    return memory.state.read([&](const auto& st) { return s.should_run_in(st, config, force, conversation); });
  }

  std::string state_text() const { return memory.state.read([](const auto& s) { return s.to_text(); }); }
  std::size_t nodes() const { return memory.store->nodes().size(); }
  // The last committed payload's JSON.
  orvex_json::Value last_payload() const { return orvex_json::to_value(memory.store->nodes().back().payload); }
  // The input object of the n-th model request (from 0), read back from the prompt.
  orvex_json::Value input_of(std::size_t n) const {
    const auto requests = fake->requests();
    EXPECT_LT(n, requests.size());
    if (n >= requests.size()) return {};
    std::string_view text = requests[n].messages.at(0).content;
    text.remove_prefix(std::string_view("Input:\n").size());
    auto value = orvex_json::read(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : orvex_json::Value();
  }
};

inline orvex_json::Value json(std::string_view text) {
  auto v = orvex_json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : orvex_json::Value();
}
inline std::string text_of(const orvex_json::Value& v) { return orvex_json::to_string(v); }

}  // namespace memory_pipeline::testing
