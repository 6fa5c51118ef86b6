#include "desktop/computer-use/seat/entry.h"

#include "desktop/wm-types/not_built.h"

namespace orvex_computer_use::seat {

bool routes(std::string_view name) { return name.starts_with("seat."); }

orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> dispatch(orvex_host::host::Host&,
                                                                               orvex_wm_types::caller::Caller,
                                                                               std::string name, orvex_json::Value) {
  co_return std::unexpected(orvex_wm_types::error::not_built(name, "seat leases"));
}

}  // namespace orvex_computer_use::seat
