// An in-memory store of ledger nodes for tests: keeps the nodes it was given in order and fails on
// demand with a given text.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/dag_ledger.h"

namespace orvex_testing {

class FakeNodeStore final : public memory_domain::dag::ledger::NodeStore {
 public:
  std::expected<void, std::string> persist(const memory_domain::dag::node::Node& node) override {
    std::lock_guard guard(mu_);
    if (failure_) return std::unexpected(*failure_);
    nodes_.push_back(node);
    return {};
  }
  // Every later persist fails with the text, until `succeed`.
  void fail_with(std::string text) {
    std::lock_guard guard(mu_);
    failure_ = std::move(text);
  }
  void succeed() {
    std::lock_guard guard(mu_);
    failure_.reset();
  }
  std::vector<memory_domain::dag::node::Node> nodes() const {
    std::lock_guard guard(mu_);
    return nodes_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> failure_;
  std::vector<memory_domain::dag::node::Node> nodes_;
};

}  // namespace orvex_testing
