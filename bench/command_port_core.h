// The core the command-port benchmarks serve: a fake host whose one command is "system.ping",
// answered {"pong": true}; any other name is an unknown command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/shell/server/server.h"
#include "libs/platform/engine/engine.h"

#include "desktop/wm-types/error.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_bench {

inline std::shared_ptr<orvex_testing::FakeHost> ping_host() {
  auto host = orvex_testing::FakeHost::make();
  host->set_dispatch([](orvex_wm_types::caller::Caller, std::string name,
                        orvex_json::Value) -> orvex_engine::Task<orvex_host::host::DispatchResult> {
    return [](std::string command) -> orvex_engine::Task<orvex_host::host::DispatchResult> {
      if (command == "system.ping") co_return orvex_json::Value(orvex_json::Object{{"pong", true}});
      co_return std::unexpected(orvex_wm_types::error::ApiError("unknown_command", "no command " + command));
    }(std::move(name));
  });
  return host;
}

inline constexpr std::string_view kPingToken = "bench-token-0123456789abcdefghij";

// The real server over `ping_host()` on a port of its own for the whole run.
class PingServer {
 public:
  explicit PingServer(unsigned workers) : engine_(workers), listener_(*orvex_desktop::ws::bind(engine_, 0)) {
    loop_ = orvex_engine::spawn(engine_, orvex_desktop::ws::accept_connections(
                                             listener_, std::string(kPingToken),
                                             orvex_desktop::ws::Env{ping_host(), {}, {}}));
  }
  ~PingServer() {
    listener_.stop();
    loop_.get();
  }
  std::uint16_t port() const { return listener_.port(); }

 private:
  orvex_engine::Engine engine_;
  orvex_desktop::ws::Listener listener_;
  orvex_engine::JoinHandle<void> loop_;
};

}  // namespace orvex_bench
