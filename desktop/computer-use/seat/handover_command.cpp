#include "desktop/computer-use/seat/commands.h"
#include "desktop/wm-types/not_built.h"

namespace orvex_computer_use::seat {

orvex_engine::Task<api::Result<orvex_json::Value>> handover_command(api::Host&, api::Caller, orvex_json::Value) {
  co_return std::unexpected(orvex_wm_types::error::not_built("seat.handover", "the seat's page tools"));
}

orvex_engine::Task<api::Result<orvex_json::Value>> reveal_command(api::Host&, api::Caller, orvex_json::Value) {
  co_return std::unexpected(orvex_wm_types::error::not_built("seat.reveal", "the seat's page tools"));
}

}  // namespace orvex_computer_use::seat
