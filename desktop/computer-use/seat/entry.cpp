#include "desktop/computer-use/seat/entry.h"

#include <chrono>
#include <utility>

#include "desktop/computer-use/seat/api.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/lease_ask.h"
#include "desktop/wm-types/not_built.h"
#include "libs/platform/engine/clock_sleep.h"

namespace orvex_computer_use::seat {

namespace {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

constexpr std::chrono::seconds kSweepEvery{1};

ApiError unknown(std::string_view name) {
  std::string message = std::string(name) + " is not a seat command; the seat commands are [";
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (i > 0) message += ", ";
    message += "\"" + std::string(kCommands[i]) + "\"";
  }
  message += "]";
  return ApiError(orvex_wm_types::error::code::unknown_command, std::move(message));
}

orvex_engine::Task<void> sweep_loop(std::weak_ptr<orvex_host::host::Host> weak,
                                    std::shared_ptr<const orvex_clock::Clock> clock) {
  for (;;) {
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kSweepEvery);
    std::shared_ptr<orvex_host::host::Host> host = weak.lock();
    if (host == nullptr) co_return;
    api::sweep(*host);
  }
}

}  // namespace

bool routes(std::string_view name) { return name.size() > 4 && name.starts_with("seat."); }

orvex_engine::Task<Result<orvex_json::Value>> dispatch(orvex_host::host::Host& host,
                                                       orvex_wm_types::caller::Caller caller, std::string name,
                                                       orvex_json::Value args) {
  if (name == "seat.status") co_return api::status(host, caller, args);
  if (name == "seat.lease") co_return co_await lease_command(host, std::move(caller), std::move(args));
  if (name == "seat.release") co_return api::release(host, caller, args);
  if (name == "seat.revoke") co_return api::revoke(host, caller, args);
  for (std::string_view known : kCommands) {
    if (name == known) co_return std::unexpected(orvex_wm_types::error::not_built(name, "the seat's page tools"));
  }
  co_return std::unexpected(unknown(name));
}

void spawn_sweep(orvex_engine::Engine& engine, std::shared_ptr<orvex_host::host::Host> host,
                 std::shared_ptr<const orvex_clock::Clock> clock) {
  lease::shared_book().use_clock(clock);
  (void)orvex_engine::spawn(engine, sweep_loop(host, std::move(clock)));
}

}  // namespace orvex_computer_use::seat
