// The workspace tests' world with an engine and a dispatcher that records the commands it is
// sent, for the operations that close, trash or delete a workspace. Header only.
#pragma once

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/workspaces/closing.h"
#include "desktop/workspaces/tests/world.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"

namespace orvex_workspaces::testing {

inline orvex_engine::Task<orvex_host::host::DispatchResult> answered(orvex_host::host::DispatchResult result) {
  co_return result;
}

// The world with an engine and a dispatcher that records the commands sent as the System caller:
// "app.stopForWorkspace" answers "unavailable" (no package runs here), "session.restoreWindows"
// what `restore` makes of its arguments.
struct Closing : World {
  using DispatchResult = orvex_host::host::DispatchResult;
  using Value = orvex_json::Value;
  using Array = orvex_json::Array;
  using Object = orvex_json::Object;
  using Caller = orvex_wm_types::caller::Caller;
  using ApiError = orvex_wm_types::error::ApiError;
  using ClosedWorkspace = orvex_settings::settings::ClosedWorkspace;
  using Settings = orvex_settings::settings::Settings;

  orvex_engine::Engine engine{2};
  std::mutex mu;
  std::vector<std::string> sent;  // "<caller> <name> <args as compact JSON>"
  std::function<DispatchResult(const Value&)> restore = [](const Value& args) {
    return DispatchResult(Value(Object{{"restored", Value(args.find("windows")->as_array().size())},
                                       {"skipped", Value(Array())}}));
  };

  Closing() {
    host().set_dispatch([this](Caller caller, std::string name, Value args) {
      std::function<DispatchResult(const Value&)> r;
      {
        std::lock_guard lock(mu);
        sent.push_back(caller.address() + " " + name + " " + orvex_json::to_string(args));
        r = restore;
      }
      if (name == "session.restoreWindows") return answered(r(args));
      return answered(std::unexpected(ApiError("unavailable", "this build does not run packages yet")));
    });
  }
  ~Closing() { engine.shutdown(); }

  std::vector<std::string> commands() {
    std::lock_guard lock(mu);
    return sent;
  }
  std::vector<std::string> live_ids() {
    std::vector<std::string> out;
    for (const LiveWindow& w : live_windows()) out.push_back(w.info.id);
    return out;
  }
  std::vector<std::string> open_ids() {
    std::vector<std::string> out;
    for (const auto& w : saved_workspaces()) out.push_back(w.id);
    return out;
  }
  // The closed records as the settings file holds them.
  Array closed_records() {
    const Value whole = file();
    const Value* records = whole.find("closedWorkspaces");
    return records != nullptr ? records->as_array() : Array();
  }
  void put_closed(std::vector<ClosedWorkspace> records) {
    auto saved = store().update([&records](Settings& s) { s.closed_workspaces = std::move(records); });
    if (!saved) throw std::runtime_error(saved.error().message);
  }

  DispatchResult close(std::string id, bool stop) {
    return orvex_engine::block_on(engine, workspaces::closing::close(host().arc(), std::move(id), stop));
  }
  DispatchResult reopen(std::string id) { return orvex_engine::block_on(engine, workspaces::closing::reopen(host().arc(), std::move(id))); }
  DispatchResult dispatch(Caller caller, std::string name, Value args) {
    return orvex_engine::block_on(engine, workspaces::closing::dispatch(host().arc(), std::move(caller), std::move(name), std::move(args)));
  }
};

}  // namespace orvex_workspaces::testing
