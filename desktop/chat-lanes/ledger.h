// A task's run ledger: one compact line per script run (what ran, whether it worked, what it
// answered, which job holds the whole result). It stands in for the messages the context window
// leaves out and is all a task with a full context has left to report from.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/registry.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::ledger {

// The run number of a label: trimmed, "r" and the decimal digits right after it (r12 and r12x
// give 12). Nothing without digits or past 64 bits.
std::optional<std::uint64_t> run_number(std::string_view label);

// One run as the ledger shows it. An entry refers into the step it was made from and lives only
// while that step does.
struct Entry {
  std::string_view script;
  // The command calls the run made ({command, ok, identifiers}), as its record lists them.
  std::span<const orvex_json::Value> calls{};
  std::uint64_t run = 0;
  std::optional<std::string_view> job{};      // the code-mode job id of the run
  const orvex_json::Value* record = nullptr;  // the run record {ok, result, error}, when there is one

  // The first line of the script that is not blank, clipped to 80 characters.
  std::string first_line() const;
  // What the run answered, in at most 80 characters.
  std::string outcome() const;
  // "ran `<first line>` → <outcome>".
  std::string claim() const;
  // "r7   ok    <first line> → <outcome> [calls]  wm.jobs.result("job")".
  std::string line() const;
  // Whether the record says the run worked.
  bool ok() const;
};

// One entry per step that ran a script whose label has a run number, in step order.
std::vector<Entry> entries(std::span<const registry::Step> steps);

// A value as plain text: a string itself, an object its members' plain forms joined by "/",
// anything else its JSON text.
std::string plain(const orvex_json::Value& value);

inline constexpr std::uint64_t kAllRuns = std::numeric_limits<std::uint64_t>::max();

// The `<ledger>` block of the runs numbered up to `bound`; empty when none is. Past 60 runs the
// earliest are summed up in one line and the last 59 are listed.
std::string render(std::span<const Entry> entries, std::uint64_t bound = kAllRuns);

}  // namespace orvex_chat_lanes::lanes::ledger
