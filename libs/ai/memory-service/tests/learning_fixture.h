// What the learning tests and the process they kill share: the stand-in model's answers, and a
// memory created through the service over the real model binding on that stand-in.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/openai_compatible.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/ai/memory-pipeline/tests/sister_answers.h"
#include "libs/ai/memory-provider-orvex/provider.h"
#include "libs/ai/memory-service/service.h"
#include "libs/platform/json/json.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/scripted_server.h"

namespace memory_service::learning {

inline std::vector<std::string> ids_of(const orvex_json::Value& input, std::string_view list) {
  std::vector<std::string> out;
  if (const auto* items = input.find(list); items != nullptr && items->is_array()) {
    for (const auto& item : items->as_array()) out.push_back(*item.string_at("id"));
  }
  return out;
}

// The stand-in's answers: one observation per message, every observation reflected and promoted
// into one person's page, a summary for every turn asked about.
// `before_reflecting`, when given, runs before the reflector's answer is made; every answer is
// made `answer_after` late, as a distant endpoint's would be.
inline void script(orvex_testing::FakeModelEndpoint& endpoint, std::function<void()> before_reflecting = nullptr,
                   std::chrono::milliseconds answer_after = {}) {
  const auto late = [answer_after] {
    if (answer_after.count() > 0) std::this_thread::sleep_for(answer_after);
  };
  endpoint.on_schema("observations", [late](const orvex_json::Value& input) {
    late();
    std::string out = R"({"observations":[)";
    bool first = true;
    for (const auto& id : ids_of(input, "messages")) {
      out += std::string(first ? "" : ",") + R"({"text":"Mira Holt is the user's sister","kind":"fact","speaker":"user","certainty":0.9,"source_message_ids":[")" + id + R"("]})";
      first = false;
    }
    return out + "]}";
  });
  endpoint.on_schema("reflections", [before_reflecting, late](const orvex_json::Value& input) {
    late();
    if (before_reflecting) before_reflecting();
    std::string ids;
    for (const auto& id : ids_of(input, "observations")) ids += std::string(ids.empty() ? "" : ",") + "\"" + id + "\"";
    return R"({"reflections":[{"text":"Mira Holt is the user's sister","kind":"fact","observation_ids":[)" + ids +
           R"(],"confidence":0.9,"promote":true,"reason":"family"}],"discard_observation_ids":[]})";
  });
  endpoint.on_schema("wiki_ops", [late](const orvex_json::Value& input) {
    late();
    const auto refs = ids_of(input, "reflections");
    return memory_pipeline::testing::sister_wiki_ops(refs.empty() ? "none" : refs[0]);
  });
  endpoint.on_schema("turn_summaries", [late](const orvex_json::Value& input) {
    late();
    std::string out = R"({"summaries":[)";
    bool first = true;
    for (const auto& turn : input.find("turns")->as_array()) {
      out += std::string(first ? "" : ",") + R"({"turn":)" + orvex_json::to_string(*turn.find("turn")) +
             R"(,"summary":"talked about Mira"})";
      first = false;
    }
    return out + "]}";
  });
}


// The profile's one provider: the OpenAI-compatible adapter on the stand-in, bound for memories.
inline providers::ProviderRegistry registry(orvex_testing::ScriptedServer& server) {
  auto adapter = orvexcode_provider::openai_compatible::OpenAICompatibleProvider::custom(
      server.url("/v1"), std::nullopt, orvexcode_provider::registry::get_model_info("fake-model", "custom"));
  return providers::ProviderRegistry::with(providers::ProviderRegistry::empty("profile"), "orvex",
                                           memory_provider_orvex::OrvexProvider::over(*adapter));
}

// An entity-wiki memory whose stages all use the stand-in's model.
inline memory_domain::memory::MemoryMeta meta(std::string id) {
  auto meta = memory_domain::memory::MemoryMeta::create(std::move(id), "Family", memory_domain::config::MemoryConfig::entity_wiki());
  for (auto* stage : {&meta.config.observer, &meta.config.reflector, &meta.config.promoter, &meta.config.summariser})
    stage->model = "fake-model";
  return meta;
}

}  // namespace memory_service::learning
