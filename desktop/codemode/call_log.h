// The call log of a run: one entry per `wm` call that reached the policy, in the order the calls
// were recorded. It is kept small whatever the calls carry: arguments are previewed in 120 bytes
// and at most 10 of a reply's references are kept. Shared by the run, its isolate and its
// finalizer; one lock, held only for an append or a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_codemode_host::codemode {

// One recorded call. Written with its field names as keys, in this order; `identifiers` is left
// out when empty and `wait_ms` when 0.
struct DispatchEntry {
  std::uint64_t seq = 0;  // its position in the run's call log, from 0
  std::string command;
  bool ok = false;         // the command ran and answered a value
  std::uint64_t ms = 0;    // from the start of the call to its recording, waiting for the person included
  std::string args_preview;
  std::vector<orvex_json::Value> identifiers;  // the references the reply carries
  std::uint64_t wait_ms = 0;                   // spent waiting for the person's answers

  static constexpr std::size_t kPreviewBytes = 120;
  static constexpr std::size_t kMaxIdentifiers = 10;

  static auto json_record() {
    using orvex_json::field;
    using S = DispatchEntry;
    return orvex_json::record<S>(
        "DispatchEntry", field("seq", &S::seq), field("command", &S::command), field("ok", &S::ok),
        field("ms", &S::ms), field("args_preview", &S::args_preview),
        field("identifiers", &S::identifiers, orvex_json::defaulted)
            .skip_if([](const std::vector<orvex_json::Value>& ids) { return ids.empty(); }),
        field("wait_ms", &S::wait_ms, std::uint64_t{0}).skip_if([](std::uint64_t ms) { return ms == 0; }));
  }
  friend bool operator==(const DispatchEntry&, const DispatchEntry&) = default;
};

class CallLog {
 public:
  // Appends the entry, numbered with its position.
  void record(DispatchEntry entry);
  std::vector<DispatchEntry> entries() const;
  // The newest entry's command and argument preview, as the sleep op reads them.
  struct Last {
    std::string command;
    std::string args_preview;
  };
  std::optional<Last> last() const;
  // The entries as a JSON list of `DispatchEntry` objects.
  orvex_json::Value to_json() const;

 private:
  mutable std::mutex mu_;
  std::vector<DispatchEntry> entries_;
};

}  // namespace orvex_codemode_host::codemode
