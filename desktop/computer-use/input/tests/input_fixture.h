// What the input policy's tests stand on: a fake host with a settings store in a temp HOME, a real
// window registry (manual clock, a main queue of its own), a main window whose place and size the
// test sets, window leaves answering the permission cards the test gives, the recording computer
// leaves, and a recording poster that can or cannot post as the test says.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/input/poster.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/windows.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/testing/env.h"
#include "libs/testing/fake_host.h"
#include "libs/testing/fake_main_window.h"
#include "libs/testing/files.h"
#include "libs/testing/recording_computer_leaves.h"
#include "libs/testing/recording_poster.h"

namespace orvex_computer_use::input::testing {

// Window leaves that answer the cards the test gives as waiting (asked with the registry locked:
// only their own lock is taken).
class CardLeaves final : public orvex_windows::seams::WindowLeaves {
 public:
  void set_cards(std::vector<orvex_desktop_permissions::waiting::Waiting> cards) {
    std::lock_guard lock(mu_);
    cards_ = std::move(cards);
  }
  std::vector<orvex_desktop_permissions::waiting::Waiting> pending_cards(orvex_host::host::Host&) override {
    std::lock_guard lock(mu_);
    return cards_;
  }

 private:
  std::mutex mu_;
  std::vector<orvex_desktop_permissions::waiting::Waiting> cards_;
};

struct InputHost {
  orvex_testing::SavedEnv env{"HOME"};
  orvex_testing::TempDir home{"orvex-input-policy"};
  bool home_set = ::setenv("HOME", home.path().c_str(), 1) == 0;
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::MainQueue main_queue;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(home.path() / "settings.json");
  std::shared_ptr<orvex_windows::windows::WindowRegistry> registry =
      orvex_windows::windows::WindowRegistry::create(clock, &main_queue);
  std::shared_ptr<CardLeaves> cards = std::make_shared<CardLeaves>();
  orvex_windows::seams::Leaves window_leaves{cards};
  std::shared_ptr<orvex_testing::FakeMainWindow> window = std::make_shared<orvex_testing::FakeMainWindow>();
  orvex_windows::api::NativeShell shell;
  std::shared_ptr<orvex_testing::RecordingComputerLeaves> leaves =
      std::make_shared<orvex_testing::RecordingComputerLeaves>(clock);
  seams::Leaves computer_leaves{leaves};
  std::shared_ptr<orvex_testing::RecordingPoster> poster = std::make_shared<orvex_testing::RecordingPoster>();
  platform::RealInput real_input{clock};
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();

  // The main window: 1600 × 1000 at (100, 50) on the screen, scale 1.
  InputHost() {
    orvex_windows::windows::canvas::reset_for_tests();
    host->set_settings(settings.get());
    host->put_state(registry);
    host->put_state(window_leaves);
    window->set_scale(1.0);
    window->set_inner_size(orvex_native_views::Size{1600, 1000});
    window->set_inner_position(orvex_native_views::Point{100, 50});
    shell.set(nullptr, window);
    host->put_state(shell);
    host->put_state(computer_leaves);
    real_input.set_poster(poster);
    host->put_state(real_input);
  }
  ~InputHost() { orvex_windows::windows::canvas::reset_for_tests(); }

  // Adds a window record; `host_id` makes it a tab of that window.
  void add(std::string id, orvex_desktop_model::WindowKind kind, orvex_desktop_chrome::WindowRect rect, std::int32_t z,
           std::optional<std::string> host_id = std::nullopt, std::optional<std::string> workspace = std::nullopt) {
    auto state = registry->lock();
    orvex_desktop_model::WindowInfo w;
    w.id = std::move(id);
    w.kind = kind;
    w.rect = rect;
    w.z = z;
    w.host_id = std::move(host_id);
    w.workspace_id = std::move(workspace);
    state->windows.push_back(std::move(w));
  }

  // Changes the settings document and saves it.
  template <class Change>
  void change_settings(Change&& change) {
    auto saved = settings->update(std::forward<Change>(change));
    if (!saved) throw std::runtime_error("the test's settings were not saved: " + saved.error().message);
  }
};

}  // namespace orvex_computer_use::input::testing
