// A package instance without an isolate, for the tests of what the workbench sends to running
// instances: the played isolate (libs/testing/scripted_isolate.h) keeps every request and
// notification and answers each request with null, as a package that handles it at once would.
// Ending it is the isolate ending: later sends are refused.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "desktop/apps/running.h"
#include "libs/platform/clock/clock.h"
#include "desktop/apps/testing/scripted_isolate.h"

namespace orvex_apps::testing {

class QueueIsolate {
 public:
  explicit QueueIsolate(running::AppManifest manifest, std::optional<orvex_desktop_model::Workspace> workspace = {})
      : played_(orvex_testing::ScriptedIsolate::instance(
            std::move(manifest), std::make_shared<orvex_clock::SystemClock>(),
            [](const running::AppRequest&) { return std::optional(running::Reply(orvex_json::Value())); },
            std::move(workspace))) {}

  const std::shared_ptr<running::RunningApp>& app() const { return played_.app; }
  void end() { played_.isolate->end(); }
  std::vector<running::AppRequest> seen() const { return played_.isolate->seen(); }

 private:
  orvex_testing::ScriptedIsolate::Played played_;
};

}  // namespace orvex_apps::testing
