// command-port-fake: the real command server over a fake core that answers "system.ping", for
// measuring the server without the desktop program (bench/command-port.sh --fake).
//
// Like the program, it takes its port from VAVOVEZ_ER_PORT and its token from VAVOVEZ_ER_TOKEN,
// publishes command-api.json in the profile folder and writes the ready line; it serves until
// SIGINT or SIGTERM.
#include <csignal>

#include "bench/command_port_core.h"
#include "desktop/shell/endpoint/command_api.h"
#include "desktop/shell/server/server.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/workers.h"

int main() {
  orvex_engine::Engine engine(orvex_engine::kProcessWorkers);
  orvex_engine::SignalWaiter signals(engine, {SIGINT, SIGTERM});
  orvex_engine::spawn(engine, orvex_desktop::ws::run(orvex_desktop::command_api::command_port(),
                                                     orvex_desktop::command_api::command_token(),
                                                     orvex_desktop::ws::Env{orvex_bench::ping_host(), {}, {}}));
  orvex_engine::block_on(engine, [](orvex_engine::SignalWaiter& waiter) -> orvex_engine::Task<void> {
    co_await waiter.next();
  }(signals));
  return 0;
}
