// Records of slow and failed mail deliveries, without any message content: addresses, stage
// timings and reasons only. They live in the mail ring ("mail.jsonl", 500 records) and are read
// back by `system.mailRecords`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/diagnostics/ring.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_diagnostics::mail {

// A delivery is slow from this many milliseconds between sending and the recipient's isolate.
inline constexpr double kSlowAfterMs = 100.0;
inline constexpr std::size_t kReasonBytes = 160;

// The legs of one delivery in milliseconds; absent when not measured.
struct Stages {
  std::optional<double> send_recorded;
  std::optional<double> recorded_handed;
  std::optional<double> handed_dequeued;
  std::optional<double> send_dequeued;

  // {"sendRecorded", "recordedHanded", "handedDequeued", "sendDequeued"}: each rounded to two
  // decimals, null when absent.
  orvex_json::Value to_json() const;
};

// The process-wide mail ring.
ring::Ring& ring();

// Records the delivery when it was slow, and logs it; whether it was.
bool delivered(std::string_view id, std::string_view sender, std::string_view recipient, const Stages& stages,
               std::uint64_t attempt);
bool delivered(ring::Ring& into, const orvex_clock::Clock& clock, std::string_view id, std::string_view sender,
               std::string_view recipient, const Stages& stages, std::uint64_t attempt);

// Records a failed delivery with the outcome and the reason (clipped).
void failed(std::string_view id, std::string_view sender, std::string_view recipient, std::string_view outcome,
            std::string_view reason, std::uint64_t attempt);
void failed(ring::Ring& into, const orvex_clock::Clock& clock, std::string_view id, std::string_view sender,
            std::string_view recipient, std::string_view outcome, std::string_view reason, std::uint64_t attempt);

// Records a failure from an inbox event that settled without success.
void settled_unsuccessfully(const orvex_json::Value& payload, std::string_view outcome);
void settled_unsuccessfully(ring::Ring& into, const orvex_clock::Clock& clock, const orvex_json::Value& payload,
                            std::string_view outcome);

// The newest `n` records, newest first.
std::vector<orvex_json::Value> recent(std::size_t n);

// The answer of `system.mailRecords`: {"slowAfterMs", "records", "file", "note"}.
orvex_json::Value report(const orvex_json::Value& args);
orvex_json::Value report(const ring::Ring& from, const orvex_json::Value& args);

}  // namespace orvex_diagnostics::mail
