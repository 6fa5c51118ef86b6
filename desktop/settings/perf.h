// Performance recording settings (settings member `perf`): whether request traces are also written
// to the trace day files, and how many days of those files are kept.
#pragma once

#include <cstdint>

#include "libs/platform/json/record.h"

namespace orvex_settings::perf {

struct PerfSettings {
  bool file_recording = true;
  std::uint32_t retention_days = 7;

  static auto json_record() {
    using orvex_json::field;
    using S = PerfSettings;
    return orvex_json::record<S>("PerfSettings", field("fileRecording", &S::file_recording, true),
                                 field("retentionDays", &S::retention_days, 7U));
  }
  friend bool operator==(const PerfSettings&, const PerfSettings&) = default;
};

}  // namespace orvex_settings::perf
