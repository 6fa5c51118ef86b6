#include "desktop/computer-use/seat/entry.h"

#include <utility>

#include "desktop/computer-use/seat/api.h"
#include "desktop/computer-use/seat/commands.h"
#include "desktop/computer-use/seat/lease_ask.h"

namespace orvex_computer_use::seat {

namespace {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

ApiError unknown(std::string_view name) {
  std::string message = std::string(name) + " is not a seat command; the seat commands are [";
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (i > 0) message += ", ";
    message += "\"" + std::string(kCommands[i]) + "\"";
  }
  message += "]";
  return ApiError(orvex_wm_types::error::code::unknown_command, std::move(message));
}

}  // namespace

bool routes(std::string_view name) { return name.size() > 4 && name.starts_with("seat."); }

orvex_engine::Task<Result<orvex_json::Value>> dispatch(orvex_host::host::Host& host,
                                                       orvex_wm_types::caller::Caller caller, std::string name,
                                                       orvex_json::Value args) {
  if (name == "seat.status") co_return api::status(host, caller, args);
  if (name == "seat.lease") co_return co_await lease_command(host, std::move(caller), std::move(args));
  if (name == "seat.release") co_return api::release(host, caller, args);
  if (name == "seat.snapshot") co_return co_await api::snapshot(host, std::move(caller), std::move(args));
  if (name == "seat.revoke") co_return api::revoke(host, caller, args);
  if (name == "seat.act") co_return co_await act_command(host, std::move(caller), std::move(args));
  if (name == "seat.read") co_return co_await read_command(host, std::move(caller), std::move(args));
  if (name == "seat.open") co_return co_await open_command(host, std::move(caller), std::move(args));
  if (name == "seat.handover") co_return co_await handover_command(host, std::move(caller), std::move(args));
  if (name == "seat.reveal") co_return co_await reveal_command(host, std::move(caller), std::move(args));
  co_return std::unexpected(unknown(name));
}

}  // namespace orvex_computer_use::seat
