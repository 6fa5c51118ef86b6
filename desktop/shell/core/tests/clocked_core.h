// A real core on a manual clock and an engine of its own, over a temporary profile, for the tests
// of the wiring record: its permission cards expire only when the test moves the clock, and the
// warnings it logs are read back as lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/consent/broker.h"
#include "desktop/consent/consent.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/watched_clock.h"

namespace orvex_desktop::api::testing {

class ClockedCoreTest : public ::testing::Test {
 protected:
  explicit ClockedCoreTest(std::string_view profile) : profile_(profile) {
    orvex_testing::captured_log().take();
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc_with_clock(clock_);
  }
  ~ClockedCoreTest() override {
    core_.reset();
    engine_.shutdown();
  }

  orvex_consent::security::PermissionBroker& broker() { return *core_->consent_state().security; }

  // A permission card of the requester for the capability on the subject, suggesting once and
  // session.
  static orvex_desktop_permissions::PermissionRequest card(std::string requester, std::string capability,
                                                           std::string subject, std::string title) {
    orvex_desktop_permissions::PermissionRequest request;
    request.requester = std::move(requester);
    request.capability = std::move(capability);
    request.subject = std::move(subject);
    request.title = std::move(title);
    request.suggested_scopes = {orvex_desktop_permissions::PermissionScope::Once,
                                orvex_desktop_permissions::PermissionScope::Session};
    return request;
  }

  // A top-level browser window on the core's registry, the registry's first ("p2" is the next id).
  void browser_window(std::string id, std::string url) {
    auto state = core_->window_registry()->lock();
    orvex_desktop_model::WindowInfo w;
    w.id = std::move(id);
    w.kind = orvex_desktop_model::WindowKind::Browser;
    w.url = std::move(url);
    w.rect = orvex_desktop_chrome::WindowRect{10, 10, 1200, 900};
    state->windows.push_back(std::move(w));
    state->window_counter = 1;
  }

  // The warnings logged since the last call, as "<target>: <text>".
  static std::vector<std::string> lines() { return orvex_testing::take_warnings(); }

  TempProfile profile_;  // first: the profile's variables are set before the core is made
  std::shared_ptr<orvex_testing::WatchedClock> clock_ =
      std::make_shared<orvex_testing::WatchedClock>(std::chrono::system_clock::now());
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

}  // namespace orvex_desktop::api::testing
