// The core the command-port benchmarks serve: a fake host whose one command is "system.ping",
// answered {"pong": true}; any other name is an unknown command.
#pragma once

#include <memory>
#include <string>

#include "desktop/wm-types/error.h"
#include "libs/testing/fake_host.h"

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

}  // namespace orvex_bench
