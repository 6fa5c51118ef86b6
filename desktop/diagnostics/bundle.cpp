#include "desktop/diagnostics/bundle.h"

#include <unistd.h>

#include <charconv>
#include <system_error>
#include <ctime>
#include <utility>

#include "desktop/consent/paths.h"
#include "desktop/crash-reports/crash_repository.h"
#include "desktop/crash-reports/report.h"
#include "desktop/crash-reports/reporter.h"
#include "desktop/diagnostics/health.h"
#include "desktop/diagnostics/mail.h"
#include "desktop/diagnostics/perf_reads.h"
#include "desktop/diagnostics/ring.h"
#include "desktop/diagnostics/stalls.h"
#include "desktop/host/secrets.h"
#include "desktop/settings/credentials.h"
#include "desktop/settings/store.h"
#include "desktop/telemetry/latency.h"
#include "desktop/telemetry/logging.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/path.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/redact.h"
#include "libs/platform/text/white_space.h"

namespace orvex_diagnostics::bundle {

namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
namespace support = orvex_crash_reports::support;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using support::SupportEntry;

constexpr std::string_view kTarget = "orvex_diagnostics::bundle";
constexpr std::size_t kPerfBudget = 64;
constexpr std::size_t kLogLines = 5000;
constexpr std::size_t kLatencyTurns = 64;
constexpr std::size_t kCrashesInFull = 10;
constexpr std::string_view kExcluded =
    "message bodies and subjects, chat, transcripts, memory, the inbox, saved keys and the credentials file";

std::string redacted(std::string_view text, std::span<const std::string> secrets) {
  return orvex_crash_reports::redact::redact_with(text, secrets);
}

Value limit(std::uint64_t n) { return Value(orvex_json::Object{{"limit", n}}); }

constexpr int kNameTries = 1000;

// "orvex-support-<local %Y%m%d-%H%M%S>.zip"
std::string default_name(const orvex_clock::Clock& clock) {
  return "orvex-support-" + orvex_clock::local_time_text(clock.now(), "%Y%m%d-%H%M%S") + ".zip";
}

// The `n`th name to try for a bundle at `path`: the path itself, then "<stem>-<n>.zip" beside it.
fs::path nth_name(const fs::path& path, int n) {
  if (n == 1) return path;
  return path.parent_path() / (path.stem().string() + "-" + std::to_string(n) + path.extension().string());
}

struct Output {
  fs::path path;
  bool by_default = false;
};

std::unexpected<ApiError> bad_path(std::string_view path, std::string_view reason) {
  return std::unexpected(ApiError(code::invalid_args, "supportBundle path " + std::string(path) + ": " + std::string(reason)));
}

// The output path the arguments name, or their error.
std::expected<Output, ApiError> output_path(const Value& args, const fs::path& folder, bool person,
                                            const orvex_clock::Clock& clock) {
  const std::string* given = args.string_at("path");
  const std::string_view trimmed = given != nullptr ? orvex_text::trim(*given) : std::string_view();
  if (trimmed.empty()) return Output{folder / default_name(clock), true};
  const fs::path path{std::string(trimmed)};
  if (!path.is_absolute()) return bad_path(trimmed, "must be absolute");
  if (path.extension() != ".zip" || path.stem().empty() || path.stem() == ".") return bad_path(trimmed, "must end in .zip");
  if (!person) {
    // Anyone but the person writes only into the diagnostics folder, links resolved on both sides.
    auto real = orvex_policy::sets::canonicalize_for_check(path);
    auto real_folder = orvex_policy::sets::canonicalize_for_check(folder);
    const bool inside = real && real_folder &&
                        std::mismatch(real_folder->begin(), real_folder->end(), real->begin(), real->end()).first ==
                            real_folder->end() &&
                        *real != *real_folder;
    if (!inside) {
      return std::unexpected(ApiError(code::forbidden, "supportBundle path outside the diagnostics folder is the person's"));
    }
  }
  // After the folder check, so that no other caller learns what exists outside it.
  if (orvex_crash_reports::support_adapter::exists(path)) {
    return bad_path(trimmed, "already exists, and a bundle never replaces a file");
  }
  return Output{path, false};
}

bool sensitive(std::string_view key) {
  std::string normal;
  normal.reserve(key.size());
  for (const char c : key) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) normal.push_back(orvex_text::ascii_lower(c));
  }
  static constexpr std::string_view kParts[] = {"apikey",        "token",  "secret",     "password",
                                                "passphrase",    "credential", "authorization", "cookie",
                                                "privatekey",    "accesskey",  "bearer"};
  for (const std::string_view part : kParts) {
    if (normal.find(part) != std::string::npos) return true;
  }
  return normal.ends_with("key") && normal != "hotkey";
}

bool replaces_inside(std::string_view key) {
  return key == "env" || key == "headers" || key == "secrets" || key == "keys";
}

std::string pretty_redacted(const Value& value, std::span<const std::string> secrets) {
  return redacted(support::pretty(value), secrets);
}

Value manifest(const Sources& sources, const std::vector<SupportEntry>& made) {
  orvex_json::Object app;
  app.push_back("name", "orvex-desktop");
  app.push_back("version", app_version());
  app.push_back("webkitgtk", sources.shell_version ? Value(*sources.shell_version) : Value());
  app.push_back("buildSha", sources.build_sha);
  app.push_back("build", sources.build);
  app.push_back("uptimeMs", orvex_telemetry::perf::since_start());
  const orvex_crash_reports::report::SystemInfo machine = orvex_crash_reports::machine_adapter::here();
  orvex_json::Object os;
  os.push_back("name", machine.os_name);
  os.push_back("version", machine.os_version);
  os.push_back("arch", machine.arch);
  orvex_json::Object hardware;
  hardware.push_back("cpuCount", machine.cpu_count);
  const std::optional<std::uint64_t> memory = bundle_adapter::memory_bytes();
  hardware.push_back("memoryBytes", memory ? Value(*memory) : Value());
  orvex_json::Array names;
  names.push_back(Value("manifest.json"));
  for (const SupportEntry& entry : made) names.push_back(Value(entry.name));
  orvex_json::Object out;
  out.push_back("createdAt", orvex_clock::utc_seconds_text(orvex_clock::SystemClock().now()));
  out.push_back("app", std::move(app));
  out.push_back("os", std::move(os));
  out.push_back("hardware", std::move(hardware));
  out.push_back("entries", std::move(names));
  out.push_back("excluded", kExcluded);
  return Value(std::move(out));
}

}  // namespace

namespace redact_settings {

Value walk(const Value& value, std::span<const std::string> secrets, bool replace_all) {
  switch (value.kind()) {
    case orvex_json::Kind::String: {
      const std::string& text = value.as_string();
      if (replace_all) return Value(text.empty() ? std::string() : std::string("[redacted]"));
      return Value(redacted(text, secrets));
    }
    case orvex_json::Kind::Array: {
      orvex_json::Array out;
      out.reserve(value.as_array().size());
      for (const Value& item : value.as_array()) out.push_back(walk(item, secrets, replace_all));
      return Value(std::move(out));
    }
    case orvex_json::Kind::Object: {
      orvex_json::Object out;
      for (const auto& [key, member] : value.as_object()) {
        if (sensitive(key) && member.is_string()) {
          out.push_back(key, member.as_string().empty() ? std::string() : std::string("[redacted]"));
          continue;
        }
        const bool inside = replace_all || (replaces_inside(key) && member.is_object());
        out.push_back(key, walk(member, secrets, inside));
      }
      return Value(std::move(out));
    }
    default:
      return value;
  }
}

}  // namespace redact_settings

Sources Sources::of(orvex_host::host::Host& host, fs::path output, Facts facts) {
  Sources out;
  for (auto& [provider, key] : orvex_settings::provider::load_credentials().api_keys) out.secrets.push_back(std::move(key));
  for (std::string& value : host.secrets().values()) out.secrets.push_back(std::move(value));
  for (std::string& token : facts.tokens) out.secrets.push_back(std::move(token));
  out.log_path = orvex_telemetry::logging::path();
  out.output = std::move(output);
  if (const auto* reporter = orvex_crash_reports::installed()) out.crash_folder = reporter->crash_folder();
  out.settings = orvex_json::to_value(*host.settings().get());
  if (auto* latency = orvex_host::host::state<orvex_telemetry::latency::Log>(host)) {
    out.latency = Value(orvex_json::Object{{"turns", Value(latency->recent(kLatencyTurns))}});
  }
  out.shell_version = std::move(facts.shell_version);
  out.build_sha = std::move(facts.build_sha);
  out.build = std::move(facts.build);
  return out;
}

std::vector<SupportEntry> entries(const Sources& sources) {
  const std::span<const std::string> secrets = sources.secrets;
  std::vector<SupportEntry> made;
  made.push_back({"perf.json", support::pretty(orvex_telemetry::perf::recorder().report_with_budget(kPerfBudget))});
  made.push_back({"stalls.json", support::pretty(stalls::report(limit(100)))});
  made.push_back({"mail.json", support::pretty(mail::report(limit(500)))});
  made.push_back({"health.json", support::pretty(health::report(limit(500)))});
  made.push_back({"traces.json", pretty_redacted(perf_reads::for_bundle(), secrets)});
  made.push_back({"latency.json", pretty_redacted(sources.latency, secrets)});
  std::string log;
  for (const std::string& line : orvex_crash_reports::support_adapter::log_tail(sources.log_path, kLogLines)) {
    log += redacted(line, secrets);
    log += '\n';
  }
  made.push_back({"orvex.log", std::move(log)});
  made.push_back({"settings.json", support::pretty(redact_settings::walk(sources.settings, secrets, false))});
  for (SupportEntry& entry : support::crash_entries(sources.crash_folder, secrets, kCrashesInFull)) {
    made.push_back(std::move(entry));
  }
  made.insert(made.begin(), SupportEntry{"manifest.json", support::pretty(manifest(sources, made))});
  return made;
}

DispatchResult build(const Sources& sources) {
  const std::vector<SupportEntry> made = entries(sources);
  // The zip is made only where nothing is, so a name another bundle took meanwhile fails as taken.
  fs::path output = sources.output;
  auto written = orvex_crash_reports::support_adapter::write_zip(output, made);
  for (int n = 2; sources.output_by_default && n <= kNameTries && !written &&
                  written.error() == std::make_error_code(std::errc::file_exists);
       ++n) {
    output = nth_name(sources.output, n);
    written = orvex_crash_reports::support_adapter::write_zip(output, made);
  }
  const std::string path = orvex_crash_reports::crash_repository::display(output);
  if (!written) {
    return std::unexpected(
        ApiError(code::internal, "cannot write the support bundle to " + path + ": " + written.error().message()));
  }
  ORVEX_LOG_INFO(kTarget, "diagnostics: support bundle written to {} ({} bytes)", path, *written);
  orvex_json::Array names;
  for (const SupportEntry& entry : made) names.push_back(Value(entry.name));
  orvex_json::Object out;
  out.push_back("path", path);
  out.push_back("bytes", *written);
  out.push_back("entries", std::move(names));
  return Value(std::move(out));
}

orvex_engine::Task<DispatchResult> from_args(orvex_host::host::Host& host, Value args, Facts facts) {
  const fs::path folder = diagnostics_folder(host.settings().path());
  const bool person = facts.person;
  const orvex_clock::SystemClock system_clock;
  const orvex_clock::Clock& clock = facts.clock != nullptr ? *facts.clock : system_clock;
  std::expected<Output, ApiError> output = co_await orvex_engine::blocking(
      [&args, &folder, person, &clock] { return output_path(args, folder, person, clock); });
  if (!output) co_return std::unexpected(std::move(output.error()));
  co_return co_await orvex_engine::blocking([&host, &output, &facts]() -> DispatchResult {
    Sources sources = Sources::of(host, std::move(output->path), std::move(facts));
    sources.output_by_default = output->by_default;
    return build(sources);
  });
}

}  // namespace orvex_diagnostics::bundle

namespace orvex_diagnostics::bundle_adapter {

std::optional<std::uint64_t> memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace orvex_diagnostics::bundle_adapter
