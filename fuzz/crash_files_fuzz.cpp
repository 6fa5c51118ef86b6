// The files of the crash folder from any bytes; the first byte picks which the rest is: a crash
// report, the pending marker or a session marker. Reading gives the record or an error value, never
// a crash or a sanitizer report. A record that reads is written as the folder writes it and reads
// back the same; a report's list entry, file name and plain text can be made; the time a pending
// marker was written at, when it reads, is written again as the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/crash-reports/crash_repository.h"
#include "desktop/crash-reports/report.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"

namespace {

namespace repo = orvex_crash_reports::crash_repository;
namespace report = orvex_crash_reports::report;

void check(bool ok) {
  if (!ok) std::abort();
}

// The record as the folder writes its markers, read back.
template <class T>
void reads_back(const T& record) {
  const auto again = orvex_json::from_text<T>(orvex_json::to_pretty_string(orvex_json::to_value(record)));
  check(again.has_value() && *again == record);
}

void report_file(std::string_view text) {
  const auto read = report::from_json(text);
  if (!read) {
    check(!read.error().to_string().empty());
    return;
  }
  const auto again = report::from_json(repo::to_json(*read));
  check(again.has_value() && *again == report::with_valid_text(*read));
  const report::CrashSummary summary = read->summary("/tmp/crash.json");
  check(summary.id == read->id && summary.timestamp == read->timestamp);
  const std::string name = repo::file_name_for(*read);
  check(name.starts_with("crash-") && name.ends_with(".json") && orvex_json::valid_utf8(name));
  check(orvex_json::valid_utf8(read->to_plain_text()));
}

void pending_marker(std::string_view text) {
  const auto marker = orvex_json::from_text<repo::PendingMarker>(text);
  if (!marker) return;
  reads_back(*marker);
  if (const auto at = report::parse_timestamp(marker->created_at)) {
    const auto written = report::parse_timestamp(report::rfc3339_offset(*at));
    check(written == at);
  }
}

void session_marker(std::string_view text) {
  const auto marker = orvex_json::from_text<repo::SessionMarker>(text);
  if (!marker) return;
  reads_back(*marker);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: report_file(text); break;
    case 1: pending_marker(text); break;
    default: session_marker(text); break;
  }
  return 0;
}
