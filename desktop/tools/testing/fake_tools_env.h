// A `ToolsEnv` for tests of the tools commands: a tools folder of the test's, a registry it sets
// (or an error), dependents it lists, answers to cards it queues and records, and a person test
// and clock it controls.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/tools/env.h"

namespace orvex_testing {

class FakeToolsEnv : public orvex_tools::env::ToolsEnv {
 public:
  using Shared = orvex_tools::source::Shared;
  using Caller = orvex_wm_types::caller::Caller;
  template <class T>
  using Result = orvex_wm_types::error::Result<T>;

  explicit FakeToolsEnv(std::filesystem::path tools_dir) : tools_dir_(std::move(tools_dir)) {}

  std::filesystem::path tools_dir() const override { return tools_dir_; }
  orvex_engine::Task<Result<Shared>> registry() override {
    ++registry_calls;
    co_return registry_answer;
  }
  std::vector<orvex_tools::env::Dependent> dependents() const override { return dependent_list; }
  orvex_engine::Task<Result<bool>> confirm(orvex_tools::env::Card card) override {
    cards.push_back(std::move(card));
    Result<bool> answer = answers.empty() ? Result<bool>(false) : std::move(answers.front());
    if (!answers.empty()) answers.pop_front();
    co_return answer;
  }
  bool is_the_person(const Caller& caller) const override {
    return person ? *person : ToolsEnv::is_the_person(caller);
  }
  orvex_clock::WallTime now() const override { return clock_now; }

  // What the environment answers.
  Result<Shared> registry_answer{Shared{}};
  std::vector<orvex_tools::env::Dependent> dependent_list;
  std::deque<Result<bool>> answers;
  std::optional<bool> person;  // none: the default test (the console only)
  orvex_clock::WallTime clock_now{std::chrono::system_clock::now()};

  // What the code under test did.
  std::vector<orvex_tools::env::Card> cards;
  int registry_calls = 0;

 private:
  std::filesystem::path tools_dir_;
};

}  // namespace orvex_testing
