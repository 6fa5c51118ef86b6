#include "desktop/workspaces/work_sync.h"

namespace orvex_workspaces::work {

void spawn_status_relay(std::shared_ptr<Host>, std::string, std::string) {}

Result<orvex_json::Value> refresh(Host&, orvex_json::Value) {
  return orvex_json::Value(orvex_json::Object{{"started", orvex_json::Value(true)}});
}

}  // namespace orvex_workspaces::work
