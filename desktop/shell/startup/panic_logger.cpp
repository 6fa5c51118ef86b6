#include "desktop/shell/startup/panic_logger.h"

#include <unistd.h>

#include <utility>

#include <fmt/format.h>

#include "desktop/provider/profiles.h"
#include "desktop/telemetry/logging.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/thread/thread.h"

namespace orvex_desktop {

namespace panic_logger {

using orvex_crash_reports::boundary::PanicHook;
using orvex_crash_reports::boundary::PanicInfo;

PanicOutlets PanicOutlets::process() {
  return PanicOutlets{
      .log = [](std::string_view level, std::string_view target,
                std::string_view text) { return orvex_telemetry::logging::log().emergency(level, target, text); },
      .err = [](std::string_view bytes) { (void)orvex_fs::write_all(STDERR_FILENO, bytes); },
      .redact = [](std::string_view text) { return orvex_provider::redact(text); },
      .env = [](std::string_view name) -> std::optional<std::string> {
        const std::optional<std::string_view> value = orvex_fs::env_text(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(*value);
      },
  };
}

std::string message_of(const std::exception_ptr& payload) {
  return orvex_crash_reports::boundary::panic_text(payload).value_or("no message");
}

std::string location_text(const std::optional<std::source_location>& location) {
  if (!location) return std::string(kUnknownLocation);
  return fmt::format("{}:{}:{}", location->file_name(), location->line(), location->column());
}

std::string panic_line(const PanicInfo& info, const std::optional<std::string>& thread,
                       const std::function<std::string(std::string_view)>& redact) {
  const std::string message = message_of(info.payload);
  return fmt::format("PANIC on thread '{}' at {}: {}", thread ? std::string_view(*thread) : "unnamed",
                     location_text(info.location), redact ? redact(message) : message);
}

void log_panic(const PanicInfo& info, const std::optional<std::string>& thread, const PanicOutlets& out) {
  const std::string line = panic_line(info, thread, out.redact);
  const bool logged = out.log && out.log(kLevel, kTarget, line);
  if (!logged && out.err) out.err(fmt::format("[orvex-desktop] {}\n", line));
  const bool asked = out.env && out.env(kBacktraceVariable).has_value();
  if (!asked && out.err) out.err(fmt::format("{}\n", kBacktraceHint));
}

PanicHook hook(std::shared_ptr<const PanicHook> previous, PanicOutlets out) {
  return [previous = std::move(previous), out = std::move(out)](const PanicInfo& info) {
    try {
      log_panic(info, orvex_thread::own_name(), out);
    } catch (...) {  // NOLINT(bugprone-empty-catch): the hook never fails; the previous hook still runs
    }
    if (previous != nullptr && *previous) (*previous)(info);
  };
}

}  // namespace panic_logger

void install_panic_logger(panic_logger::PanicOutlets out) {
  namespace boundary = orvex_crash_reports::boundary;
  boundary::set_hook(panic_logger::hook(boundary::take_hook(), std::move(out)));
}

}  // namespace orvex_desktop
