#include "desktop/windows/console_watch.h"

namespace orvex_windows::console_watch {

Verdict Watch::observe(bool, Problem, const std::optional<Change>&, std::int64_t) { return {}; }
bool toggle_target(orvex_host::host::Host&) { return true; }
std::optional<Change> last_change() { return std::nullopt; }
void record(bool, bool, std::string_view) {}
void set_open_by(orvex_host::host::Host&, bool, std::string_view) {}
bool system_console(orvex_host::host::Host&, std::optional<bool> open, bool, const orvex_wm_types::caller::Caller&) {
  return open.value_or(true);
}
orvex_engine::Task<Problem> look(std::shared_ptr<orvex_host::host::Host>) { co_return Problem::None; }
void watch_forever(std::shared_ptr<orvex_host::host::Host>) {}

}  // namespace orvex_windows::console_watch
