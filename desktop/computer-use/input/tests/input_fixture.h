// What the input policy's tests stand on: a fake host with a settings store in a temp HOME, a real
// window registry (manual clock, a main queue of its own), a main window whose place and size the
// test sets, window leaves answering the permission cards the test gives, the recording computer
// leaves, a recording poster that can or cannot post as the test says (also the local pointer),
// and, with `add_pages` or `add_page`, fake native views whose pages the test plays.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/input/poster.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/host/events.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/windows.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/native-views/testing/fake_main_window.h"
#include "desktop/native-views/testing/fake_native_views.h"
#include "libs/testing/files.h"
#include "desktop/computer-use/testing/recording_computer_leaves.h"
#include "desktop/computer-use/testing/recording_poster.h"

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

// The agent cursor events published since `rx` was made, as JSON texts.
inline std::vector<std::string> cursor_events(orvex_host::events::EventBus::Receiver& rx) {
  std::vector<std::string> out;
  while (auto got = rx.try_recv()) {
    if (got->name() == "input.cursor") out.push_back(got->to_json());
  }
  return out;
}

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
  // Made by `add_pages` (so that a user of the rest needs no fake views linked).
  std::shared_ptr<orvex_testing::FakeNativeViews> views;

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
    real_input.set_local_pointer(poster);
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

  // Hands the fake native views and an application handle over, with the frame and content views
  // of each window id: pages that page input evaluates in (the test plays them with
  // `views->set_responder`).
  void add_pages(std::initializer_list<std::string_view> ids) {
    host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    if (!views) views = std::make_shared<orvex_testing::FakeNativeViews>();
    shell.set(views, window);
    for (std::string_view id : ids) {
      for (std::string label : {orvex_windows::windows::frame_label(id), orvex_windows::windows::content_label(id)}) {
        orvex_native_views::ViewSpec spec;
        spec.label = std::move(label);
        if (!views->add_child(spec)) throw std::runtime_error("the fake views refused " + spec.label);
      }
    }
  }

  // A window with a page: its record (as `add`), and its frame and content views.
  void add_page(std::string id, orvex_desktop_model::WindowKind kind, orvex_desktop_chrome::WindowRect rect,
                std::int32_t z = 1) {
    add_pages({id});
    add(std::move(id), kind, rect, z);
  }

  // Plays the pages: every evaluation answers what `page` gives for its view's label and script
  // (an error: the evaluation failed with it).
  using Page = std::function<orvex_wm_types::error::Result<orvex_json::Value>(const std::string& label,
                                                                              const std::string& script)>;
  void play(Page page) {
    views->set_responder([page = std::move(page)](const orvex_testing::FakeNativeViews::Evaluation& e)
                             -> std::optional<orvex_native_views::EvalAnswer> {
      return orvex_native_views::EvalAnswer(page(e.label, e.script));
    });
  }

  // Gives the window the focus.
  void focus(std::optional<std::string> id) { registry->lock()->focused = std::move(id); }

  // Changes the settings document and saves it.
  template <class Change>
  void change_settings(Change&& change) {
    auto saved = settings->update(std::forward<Change>(change));
    if (!saved) throw std::runtime_error("the test's settings were not saved: " + saved.error().message);
  }
};

}  // namespace orvex_computer_use::input::testing
