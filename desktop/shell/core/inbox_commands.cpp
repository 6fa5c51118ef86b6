#include "desktop/shell/core/inbox_commands.h"

namespace orvex_desktop::inbox_commands {

bool handles(std::string_view) { return false; }

orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core>,
                                                                           orvex_wm_types::caller::Caller,
                                                                           std::string, orvex_json::Value) {
  co_return std::nullopt;
}

}  // namespace orvex_desktop::inbox_commands
