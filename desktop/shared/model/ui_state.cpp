#include "desktop/shared/model/ui_state.h"

#include <charconv>
#include <cmath>

namespace orvex_desktop_model {

double UiState::fx_slow_of(const char* env_value) {
  if (!env_value) return 1;
  std::string_view text(env_value);
  if (text.starts_with('+')) text.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v) || !(v > 0)) return 1;
  return v;
}

}  // namespace orvex_desktop_model
