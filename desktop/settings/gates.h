// The review gates (settings member `reviewGates`): which kinds of script call must wait for the
// person's approval card before they run. Which command falls under which gate is consent's
// classification; here each gate is only switched.
#pragma once

#include "libs/platform/json/record.h"

namespace orvex_settings::gates {

struct ReviewGates {
  bool private_data = true;   // reading the person's private data (mail, issues, ...)
  bool external_send = true;  // sending something out of the workbench
  bool destructive = true;    // deleting or overwriting

  static auto json_record() {
    using orvex_json::field;
    using S = ReviewGates;
    return orvex_json::record<S>("ReviewGates", field("privateData", &S::private_data, true),
                                 field("externalSend", &S::external_send, true),
                                 field("destructive", &S::destructive, true));
  }
  friend bool operator==(const ReviewGates&, const ReviewGates&) = default;
};

}  // namespace orvex_settings::gates
