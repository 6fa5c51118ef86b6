// One installed package as an actor of the policy report: what its manifest asks for, which of
// those asks the person approved, declined or has not answered yet, and which approved secrets
// still have to be typed in. It only reads.
#pragma once

#include <string_view>

#include "desktop/consent/workbench.h"
#include "libs/platform/json/value.h"

namespace orvex_consent::package_report {

// The row of one package, as one JSON object with the keys, in this order: "kind" ("app"), "id",
// "name", "summary" (the text passed in), "asks" (every entry's line), "askEntries" (per entry
// {"key", "line", "help", "approved", "state"}), "approved" (the approved keys as stored),
// "notApproved" and "declined" (the lines of the entries in those states), "secretsToSave" and
// "editable" (true).
//
// An entry is "approved" when its key is in the approved list, else "declined" when it is in the
// declined list, else "pending"; keys are compared byte for byte. A declared secret is still to be
// saved when its "secret:" key is approved and the host's secret store holds nothing for it under
// "app:" and the package id. The workbench is used only to reach that store, and only for secrets
// the person approved.
orvex_json::Value actor(workbench::Workbench& wb, workbench::AppPermissions app, std::string_view summary);

}  // namespace orvex_consent::package_report
