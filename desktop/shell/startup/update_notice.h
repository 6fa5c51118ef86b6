// The update notice: the update watch started once at start-up, on the program's core. Checks go
// through the core's shell handle, the notice is a question card that waits quietly (seven days,
// not tied to a window, not floated over the desktop) and an install restarts the program.
#pragma once

#include <memory>

#include "desktop/provider/update_watch.h"
#include "libs/platform/engine/engine.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::update_notice {

class AppUpdates final : public orvex_provider::update_watch::UpdateWatch {
 public:
  explicit AppUpdates(std::shared_ptr<api::Core> core) : core_(std::move(core)) {}
  orvex_engine::Task<orvex_json::Value> check() override;
  orvex_engine::Task<orvex_provider::update_watch::Result<orvex_json::Value>> offer(std::string title,
                                                                                   orvex_json::Value fields) override;
  orvex_engine::Task<orvex_provider::update_watch::Result<orvex_json::Value>> install(std::string version) override;

 private:
  std::shared_ptr<api::Core> core_;
};

// Starts the watch on `engine` beside the settings file's "update-announced.txt", detached.
void spawn(std::shared_ptr<api::Core> core, orvex_engine::Engine& engine);

}  // namespace orvex_desktop::update_notice
