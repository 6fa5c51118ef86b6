// One named part of a page split: the part's name, its summary, the parent's claims that move to
// it, and whether it is sensitive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/platform/json/record.h"

namespace memory_domain::wiki::split {

struct PartPlan {
  std::string name;
  std::optional<std::string> summary;
  std::vector<std::string> claim_ids;
  bool sensitive = false;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<PartPlan>(
        "PartPlan", field("name", &PartPlan::name), field("summary", &PartPlan::summary).null_if_absent(),
        field("claim_ids", &PartPlan::claim_ids), field("sensitive", &PartPlan::sensitive, false));
  }
  friend bool operator==(const PartPlan&, const PartPlan&) = default;
};

// Pages split when their reading rendering has more characters than this.
inline constexpr std::uint64_t kSplitAbove = 4000;

}  // namespace memory_domain::wiki::split
