#include "desktop/app-host/traced.h"

#include <string>
#include <utility>

#include "desktop/telemetry/perf_command.h"

namespace orvex_app_host::traced {

std::string_view wm_span_label(std::string_view command) {
  std::string_view label = orvex_telemetry::perf::wm_span_name(command);
  while (label.starts_with("wm.")) label.remove_prefix(3);
  return label;
}

orvex_telemetry::trace::Entered op_app_wm(std::optional<orvex_telemetry::trace::TraceCtx> parent,
                                          std::string_view package_id, std::string_view command) {
  namespace trace = orvex_telemetry::trace;
  return trace::enter_under(std::move(parent), trace::TraceKind::PackageCall, "op_app_wm",
                            trace::Labels{.package = std::string(package_id),
                                          .command = std::string(wm_span_label(command))});
}

}  // namespace orvex_app_host::traced
