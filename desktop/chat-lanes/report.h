// The report a task ends with, as checked against the results of its runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::report {

// How a task ended, in this order.
enum class Status : std::uint8_t { done, partial, failed, blocked, cancelled };

// "done", "partial", "failed", "blocked" or "cancelled".
std::string_view status_name(Status status);

// One claim of a report with what its evidence resolved to (nothing when it did not resolve).
struct Checked {
  std::string text;
  std::optional<std::string> evidence;
  std::optional<orvex_json::Value> value;

  bool verified() const { return evidence.has_value() && value.has_value(); }
  friend bool operator==(const Checked&, const Checked&) = default;
};

struct CheckedReport {
  std::vector<Checked> claims;
  std::vector<std::string> not_done;
  std::optional<std::string> question;
  Status status = Status::done;  // after checking
  bool downgraded = false;       // checking took it down from done
  friend bool operator==(const CheckedReport&, const CheckedReport&) = default;
};

}  // namespace orvex_chat_lanes::lanes::report
