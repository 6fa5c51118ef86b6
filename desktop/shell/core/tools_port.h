// The `tools` namespace at the dispatcher: every tools command goes to the tools commands with
// the desktop's tools environment, which answers from the person's tools folder and the believed
// registry, asks the person through the ask broker, and counts the console (and a command-port
// client under the isolated test route) as the person.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/tools/env.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::tools_port {

class ToolsPort final : public orvex_tools::env::ToolsEnv {
 public:
  explicit ToolsPort(std::weak_ptr<api::Core> core) : core_(std::move(core)) {}

  std::filesystem::path tools_dir() const override;
  orvex_engine::Task<orvex_wm_types::error::Result<orvex_tools::source::Shared>> registry() override;
  // No installed package declares tools yet: the package system keeps no installed list.
  std::vector<orvex_tools::env::Dependent> dependents() const override;
  orvex_engine::Task<orvex_wm_types::error::Result<bool>> confirm(orvex_tools::env::Card card) override;
  bool is_the_person(const orvex_wm_types::caller::Caller& caller) const override;

 private:
  std::weak_ptr<api::Core> core_;
};


orvex_engine::Task<orvex_host::host::DispatchResult> command(std::shared_ptr<api::Core> core,
                                                            orvex_wm_types::caller::Caller caller, std::string name,
                                                            orvex_json::Value args);

}  // namespace orvex_desktop::tools_port
