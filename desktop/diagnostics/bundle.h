// The support bundle: one zip file the person can send to whoever supports them. It holds, in
// this order, "manifest.json" (the machine, the build, what is inside and what is never
// included), "perf.json", "stalls.json", "mail.json", "health.json", "traces.json",
// "latency.json", "orvex.log" (the newest 5000 lines), "settings.json" (every secret taken out)
// and the crash entries ("crashes.json", then "crashes/<file>"). Every text that could carry a
// secret passes through `redact_with` with the secrets list: the saved provider keys, every
// value of the secret vault and the tokens the caller names (the command port's). The file is
// created new (0600), never replacing anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/crash-reports/support.h"
#include "desktop/host/host.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_diagnostics::bundle {

using orvex_host::host::DispatchResult;

// What the caller knows of the running build and its caller, beyond the host.
struct Facts {
  // Whether the command's caller stands for the person: only the person names a path outside
  // the diagnostics folder.
  bool person = false;
  // Secrets the host does not list (the tokens of the command port and the remote control).
  std::vector<std::string> tokens;
  // The web-view shell's version ("webkitgtk"), none in a run without one.
  std::optional<std::string> shell_version;
  // The build's short revision and its provenance word ("release", "packaged", "development").
  std::string build_sha = "unknown";
  std::string build = "release";
  // The clock whose local time stamps the default name; none: the system's.
  const orvex_clock::Clock* clock = nullptr;
};

struct Sources {
  std::vector<std::string> secrets;
  std::filesystem::path log_path;
  std::filesystem::path output;
  // `output` is the default name: when that is taken (another bundle of the same second), the
  // bundle goes to the first free one of its stem followed by "-2", "-3", ... and ".zip".
  bool output_by_default = false;
  std::optional<std::filesystem::path> crash_folder;
  orvex_json::Value settings;  // null when it cannot be serialised
  orvex_json::Value latency;   // {"turns": the newest 64} or null
  std::optional<std::string> shell_version;
  std::string build_sha = "unknown";
  std::string build = "release";

  // Gathers the sources from the host (settings, vault, latency log) and the process.
  static Sources of(orvex_host::host::Host& host, std::filesystem::path output, Facts facts);
};

// `system.supportBundle`: the path checks, then gathering and writing on the blocking pool.
orvex_engine::Task<DispatchResult> from_args(orvex_host::host::Host& host, orvex_json::Value args, Facts facts);

// Builds the entries and writes the zip: {"path", "bytes", "entries"}.
DispatchResult build(const Sources& sources);

// The entries `build` writes, manifest first.
std::vector<orvex_crash_reports::support::SupportEntry> entries(const Sources& sources);

namespace redact_settings {
// A copy of `value` with every sensitive key's text "[redacted]", every text inside "env",
// "headers", "secrets" and "keys" objects "[redacted]", and every other text masked with the
// secrets. `replace_all` replaces every non-empty text.
orvex_json::Value walk(const orvex_json::Value& value, std::span<const std::string> secrets, bool replace_all);
}  // namespace redact_settings

}  // namespace orvex_diagnostics::bundle

namespace orvex_diagnostics::bundle_adapter {
// The machine's memory in bytes, or none.
std::optional<std::uint64_t> memory_bytes();
}  // namespace orvex_diagnostics::bundle_adapter
