// A real core for the MCP server's tests: a temporary profile whose packages folder the core
// reads, the engine, messages and tool calls as a client sends them, and agent windows.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/consent/broker.h"
#include "desktop/mcp-server/lib.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"

namespace orvex_desktop::api {

using orvex_json::Object;
using orvex_json::Value;

class McpServeTest : public ::testing::Test {
 protected:
  McpServeTest() {
    setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    orvex_surface::contract::install(orvex_surface::builtin());
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~McpServeTest() override {
    core_.reset();
    engine_.shutdown();
  }

  std::filesystem::path apps() const { return profile_.dir.path() / "apps"; }

  // "<status> <body>" of one message on the route.
  std::string serve(std::string_view body, std::string package = "claude",
                    std::optional<std::string> instance = std::nullopt,
                    orvex_mcp_server::Sender sender = orvex_mcp_server::Sender::PackageHook) {
    auto [status, answer] = orvex_engine::block_on(
        engine_, orvex_mcp_server::serve(core_, orvex_json::read(body).value(), std::move(package), std::move(instance),
                                         sender));
    return std::to_string(status) + " " + orvex_json::to_string(answer);
  }
  // The text of a tool call's result, prefixed "error: " when the result is an error.
  std::string call(std::string_view tool, std::string_view arguments, std::optional<std::string> instance = std::nullopt) {
    const Value result = orvex_engine::block_on(
        engine_, orvex_mcp_server::call_tool(core_, "claude", std::move(instance),
                                             Value(Object{{"name", Value(std::string(tool))},
                                                          {"arguments", orvex_json::read(arguments).value()}})));
    const std::string text = *result.find("content")->as_array()[0].string_at("text");
    return (result.find("isError")->as_bool() ? "error: " : "") + text;
  }
  void agent_window(const std::string& id, const std::string& name) {
    core_->with_windows_mut([&](orvex_agents::env::Windows& windows) {
      orvex_desktop_model::WindowInfo window;
      window.id = id;
      window.kind = orvex_desktop_model::WindowKind::App;
      window.app_id = "claude";
      window.agent = name;
      windows.push_back(window);
    });
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR"};
  testing::TempProfile profile_{"orvex-mcp-serve"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

}  // namespace orvex_desktop::api
