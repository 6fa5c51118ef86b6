// A canvas environment for tests: answers the manifests a test gave it and records every call as
// one text ("app_replay_activity p1"), oldest first. Any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/canvas/seams.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/wm-types/manifest.h"

namespace orvex_canvas::testing {

class FakeCanvasLeaves final : public seams::CanvasLeaves, public orvex_windows::testing::CallLog {
 public:
  // A manifest for the package: `sticky` is its `window.sticky`, `global` its one-instance scope.
  void give_manifest(std::string id, bool sticky, bool global = false) {
    seams::AppManifest manifest;
    manifest.id = id;
    manifest.window.sticky = sticky;
    if (global) manifest.scope = "global";
    std::lock_guard lock(mu_);
    manifests_.insert_or_assign(std::move(id), std::move(manifest));
  }
  void give_resource(std::string window_id, std::string resource) {
    std::lock_guard lock(mu_);
    resources_.insert_or_assign(std::move(window_id), std::move(resource));
  }

  std::optional<seams::AppManifest> app_manifest(seams::Host&, std::string_view id) override {
    note("app_manifest " + std::string(id));
    std::lock_guard lock(mu_);
    auto found = manifests_.find(std::string(id));
    if (found == manifests_.end()) return std::nullopt;
    return found->second;
  }
  void app_replay_activity(seams::Host&, std::string_view window_id) override {
    note("app_replay_activity " + std::string(window_id));
  }
  std::optional<std::string> app_window_resource(seams::Host&, std::string_view window_id) override {
    note("app_window_resource " + std::string(window_id));
    std::lock_guard lock(mu_);
    auto found = resources_.find(std::string(window_id));
    if (found == resources_.end()) return std::nullopt;
    return found->second;
  }
  void app_annotations_changed(seams::Host&, std::string_view resource, std::string_view reason) override {
    note("app_annotations_changed " + std::string(resource) + " " + std::string(reason));
  }
  void agent_health_replay(seams::Host&, std::string_view window_id) override {
    note("agent_health_replay " + std::string(window_id));
  }

 private:
  std::mutex mu_;
  std::map<std::string, seams::AppManifest> manifests_;
  std::map<std::string, std::string> resources_;
};

// The window manager's test fixture (a real registry, recording window leaves, fake native views
// and main window) with the fake canvas environment registered as the host's `CanvasSeams`.
struct CanvasFixture : orvex_windows::testing::Fixture {
  std::shared_ptr<FakeCanvasLeaves> canvas = std::make_shared<FakeCanvasLeaves>();
  seams::CanvasSeams canvas_seams{canvas};

  CanvasFixture() { host->put_state(canvas_seams); }

  // How many UI pushes were asked for (each marks the session changed first).
  std::size_t pushes() const {
    return recording->calls_starting("session_mark_dirty").size();
  }
};

}  // namespace orvex_canvas::testing
