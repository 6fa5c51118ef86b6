// What a task keeps between steps about fitting its conversation into the model's window: the
// token budget and compaction state (stored in the task's checkpoint as JSON), and the cached
// rendering of its run ledger.
#pragma once

#include <cstdint>
#include <string>

#include "libs/platform/json/record.h"

namespace orvex_chat_lanes::lanes::task_window {

// Every field is zero (or false) until the task's first step fills in the budget.
struct WindowState {
  std::uint64_t limit = 0;        // token budget of one request
  std::uint64_t stub_before = 0;  // message index: run results before it are shown as stubs
  std::uint64_t cut = 0;          // leading messages left out of the request
  bool overflowed = false;        // the provider once refused a request as too long
  std::uint32_t factor_quarters = 0;  // real to estimated tokens, in quarters (4 = 1.0)
  std::uint64_t context = 0;      // the model's context length as configured
  std::uint64_t used = 0;         // tokens of the last request
  bool used_measured = false;     // `used` came from the provider, not from an estimate
  std::uint32_t compactions = 0;  // how often planning moved `stub_before` or `cut`

  // Read with unknown keys ignored.
  static auto json_record() {
    using orvex_json::field;
    using S = WindowState;
    return orvex_json::record<S>("WindowState", field("limit", &S::limit), field("stubBefore", &S::stub_before),
                                 field("cut", &S::cut), field("overflowed", &S::overflowed),
                                 field("factorQuarters", &S::factor_quarters), field("context", &S::context),
                                 field("used", &S::used), field("usedMeasured", &S::used_measured),
                                 field("compactions", &S::compactions));
  }
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// The last rendering of a task's run ledger, kept while the runs it covers stay the same.
struct LedgerCache {
  std::string text;
  std::uint64_t upto = 0;     // the highest run number the text covers
  std::uint32_t renders = 0;  // renderings so far
  friend bool operator==(const LedgerCache&, const LedgerCache&) = default;
};

}  // namespace orvex_chat_lanes::lanes::task_window
