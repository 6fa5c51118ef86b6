#include "desktop/app-host/media_surface/network_report.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "desktop/apps/dev.h"
#include "desktop/apps/media_surface_network.h"
#include "libs/platform/log/log.h"

namespace orvex_app_host::media_surface::network_report {
namespace {

constexpr std::string_view kLogTarget = "orvex_app_host::media_surface::network_report";

std::uint64_t millis_since_epoch(const orvex_clock::Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

}  // namespace

orvex_native_views::rule_reports::Listener listener(std::string package_id, std::string log_key,
                                                    const std::shared_ptr<orvex_apps::env::AppsEnv>& env,
                                                    std::shared_ptr<const orvex_clock::Clock> clock) {
  using Origin = orvex_native_views::rule_reports::Origin;
  return std::make_shared<const std::function<void(bool, const Origin&)>>(
      [package_id = std::move(package_id), log_key = std::move(log_key),
       weak = std::weak_ptr<orvex_apps::env::AppsEnv>(env), clock = std::move(clock)](bool reached,
                                                                                      const Origin& origin) {
        const std::uint64_t at = millis_since_epoch(*clock);
        const bool added =
            orvex_apps::media_surface_network::record(package_id, reached, origin.scheme, origin.host, at);
        if (reached || !added) return;
        const std::string line = "media surface: the network allowlist refused " + origin.scheme + "://" +
                                 origin.host +
                                 " — not under permissions.mediaSurface.hosts. Add it only if the surface needs "
                                 "it; app.inspect lists every refused host as mediaSurface.refused.";
        ORVEX_LOG_INFO(kLogTarget, "{}", line);
        if (std::shared_ptr<orvex_apps::env::AppsEnv> held = weak.lock()) {
          if (orvex_apps::dev::LogLog* logs = held->app_logs()) logs->record(log_key, "stderr", line);
        }
      });
}

}  // namespace orvex_app_host::media_surface::network_report
