#include "desktop/windows/indicators.h"

namespace orvex_windows::indicators {

void routed(orvex_host::host::Host&, std::string_view, std::string_view, std::string_view, std::string_view) {}
void arrived(std::shared_ptr<orvex_host::host::Host>, std::string) {}
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> simulate(orvex_host::host::Host&, std::string_view,
                                                                           std::string_view) {
  return orvex_json::Value();
}
orvex_json::Value set_sidebar_rows(const orvex_json::Value&) { return orvex_json::Value(); }
orvex_json::Value indicator_settings(orvex_host::host::Host&) { return orvex_json::Value(); }
void set_indicator_settings(orvex_host::host::Host&, std::optional<bool>, std::optional<std::string>,
                            std::optional<std::string>) {}

}  // namespace orvex_windows::indicators
