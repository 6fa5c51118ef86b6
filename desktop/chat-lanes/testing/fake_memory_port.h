// A memory port for tests, answering what the test scripted and recording what it was asked.
//
//   orvex_testing::FakeMemoryPort memory;
//   memory.run("conv-1");                      // the engine runs for that conversation
//   memory.set_scope("viewers");               // every origin gets that scope
//   memory.set_opening(orvex_testing::json(R"({"source":"memory"})"));
//
// Until a test scripts them the engine does not run, no origin has a scope and the opening block
// is null. Header only: a component's tests include it without linking anything more.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/chat-lanes/memory_port.h"
#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/json/value.h"

namespace orvex_testing {

class FakeMemoryPort final : public orvex_chat_lanes::lanes::memory_port::MemoryPort {
 public:
  using Engine = orvex_chat_lanes::lanes::memory_port::Engine;
  using Live = orvex_chat_lanes::lanes::memory_port::Live;
  using Origin = orvex_desktop_permissions::provenance::Origin;

  // One call of `opening`, as it was asked.
  struct Opening {
    const Engine* engine = nullptr;
    std::string conversation_id;
    std::optional<std::string> scope;
  };

  // The engine runs from now on, with the chat's record under that conversation id.
  void run(std::string conversation_id) {
    std::lock_guard lock(mu_);
    live_ = Live{engine_, std::move(conversation_id)};
  }
  void stop() {
    std::lock_guard lock(mu_);
    live_.reset();
  }
  // The scope `scope_of` answers for every origin.
  void set_scope(std::optional<std::string> scope) {
    std::lock_guard lock(mu_);
    scope_ = std::move(scope);
  }
  void set_opening(orvex_json::Value block) {
    std::lock_guard lock(mu_);
    opening_ = std::move(block);
  }

  // The engine `live` hands out while the port runs.
  const Engine* engine() const { return engine_.get(); }
  std::vector<Origin> scoped() const {
    std::lock_guard lock(mu_);
    return scoped_;
  }
  std::vector<Opening> openings() const {
    std::lock_guard lock(mu_);
    return openings_;
  }

  std::optional<Live> live() override {
    std::lock_guard lock(mu_);
    return live_;
  }
  std::optional<std::string> scope_of(const Origin& origin) override {
    std::lock_guard lock(mu_);
    scoped_.push_back(origin);
    return scope_;
  }
  orvex_json::Value opening(const Engine& engine, std::string_view conversation_id,
                            const std::optional<std::string>& scope) override {
    std::lock_guard lock(mu_);
    openings_.push_back(Opening{&engine, std::string(conversation_id), scope});
    return opening_;
  }

 private:
  const std::shared_ptr<Engine> engine_ = std::make_shared<Engine>();
  mutable std::mutex mu_;
  std::optional<Live> live_;
  std::optional<std::string> scope_;
  orvex_json::Value opening_;
  std::vector<Origin> scoped_;
  std::vector<Opening> openings_;
};

}  // namespace orvex_testing
