#include "desktop/app-host/contain.h"

#include "libs/platform/log/log.h"

namespace orvex_app_host::contain::detail {

orvex_v8::OpError internal(const orvex_crash_reports::boundary::Contained& contained) {
  std::string sentence = contained.sentence();
  ORVEX_LOG_ERROR("orvex_app_host::contain", "app-host: {}", sentence);
  return env::coded(orvex_wm_types::error::ApiError("internal", std::move(sentence)));
}

}  // namespace orvex_app_host::contain::detail
