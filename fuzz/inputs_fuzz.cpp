// Texts that arrive from outside the program, on arbitrary bytes: frame reports that web pages
// send, labels and details that go into trace lines, texts masked before a support bundle leaves
// the machine, crash report files of the system, the query of a sign-in redirect and the filter
// of a trace read. Nothing crashes, and what goes to disk or to a page stays valid UTF-8 without
// the secrets it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/crash-reports/os_crash_reports.h"
#include "libs/platform/text/redact.h"
#include "desktop/host/loopback.h"
#include "desktop/telemetry/frames.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_read.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      static orvex_telemetry::perf::Recorder recorder;
      if (auto report = orvex_json::from_text<orvex_telemetry::perf::FrameReport>(text)) {
        recorder.frames(std::move(*report));
      }
      break;
    }
    case 1: {
      namespace trace = orvex_telemetry::trace;
      check(orvex_json::valid_utf8(trace::id_label(text)));
      check(orvex_json::valid_utf8(trace::error_label(text)));
      const std::string detail = trace::detail_label(text);
      check(orvex_json::valid_utf8(detail));
      check(orvex_json::utf8_length(detail) <= 201);
      break;
    }
    case 2: {
      static const std::string secrets[] = {"orvex-secret-0123456789", "another secret text"};
      const std::string masked = orvex_crash_reports::redact::redact_with(text, std::span<const std::string>(secrets));
      for (const auto& secret : secrets) check(masked.find(secret) == std::string::npos);
      break;
    }
    case 3:
      (void)orvex_crash_reports::ips::parse("orvex-desktop-2026-01-01-000000.ips", text);
      break;
    case 4: {
      const auto redirect = orvex_host::loopback::parse_query(text);
      for (const auto& [name, value] : redirect.params) {
        check(orvex_json::valid_utf8(name));
        check(orvex_json::valid_utf8(value));
      }
      break;
    }
    case 5:
      (void)orvex_json::from_text<orvex_telemetry::trace::read::TraceFilter>(text);
      break;
  }
  return 0;
}
