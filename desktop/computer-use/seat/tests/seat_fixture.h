// What the seat commands' tests stand on: the input fixture's host (real window registry, settings
// in a temp HOME, the recording computer leaves answering cards) with a workspace, a coding agent's
// terminal and the windows around it, and the process-wide lease book emptied and put on the
// host's manual clock before each test and emptied after it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/computer-use/seat/api.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/host/audit.h"
#include "desktop/settings/settings.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/caller.h"

namespace orvex_computer_use::seat::test_support {

using orvex_desktop_model::WindowKind;
using orvex_wm_types::caller::Caller;
using lease::Grant;
using lease::Lease;

// A workbench with a coding agent "scribe" whose own window is the terminal p1 in the workspace
// "ws-1" (named "Garden"), and windows around it. The process-wide lease book is emptied before
// and after each test.
class SeatWorkbench : public ::testing::Test {
 protected:
  orvex_computer_use::input::testing::InputHost h;
  Caller agent = Caller::agent("code", std::string("scribe"));
  Caller console = Caller::Console{};

  void SetUp() override {
    lease::shared_book().use_clock(h.clock);
    h.change_settings([](orvex_settings::settings::Settings& s) {
      orvex_desktop_model::Workspace w;
      w.id = "ws-1";
      w.name = "Garden";
      s.workspaces.push_back(std::move(w));
    });
    window("p1", WindowKind::Terminal, "ws-1", "scribe shell", "code", "scribe");
    window("p2", WindowKind::Browser, "ws-1", "Docs");
    window("p3", WindowKind::Viewer, "ws-1", "notes.md");
    window("p4", WindowKind::Terminal, "ws-1", "zsh");
    window("p5", WindowKind::Settings, "ws-1", "Settings");
    window("p6", WindowKind::App, "ws-1", "Other agent", "code", "other");
    window("p7", WindowKind::Terminal, "ws-1", "other shell", "code", "other");
    window("p8", WindowKind::Browser, "ws-2", "Elsewhere");
    window("p9", WindowKind::Browser, std::nullopt, "");
    tab("p2t", "p2");
  }
  void TearDown() override { lease::shared_book().use_clock(std::make_shared<orvex_clock::SystemClock>()); }


  void window(std::string id, WindowKind kind, std::optional<std::string> workspace, std::string title,
              std::optional<std::string> app = std::nullopt, std::optional<std::string> agent_name = std::nullopt) {
    auto state = h.registry->lock();
    orvex_desktop_model::WindowInfo w;
    w.id = std::move(id);
    w.kind = kind;
    w.workspace_id = std::move(workspace);
    w.title = std::move(title);
    w.app_id = std::move(app);
    w.agent = std::move(agent_name);
    state->windows.push_back(std::move(w));
  }
  void tab(std::string id, std::string host) {
    auto state = h.registry->lock();
    for (auto& w : state->windows) {
      if (w.id == host) w.tabs.push_back(id);
    }
    orvex_desktop_model::WindowInfo w;
    w.id = std::move(id);
    w.host_id = std::move(host);
    state->windows.push_back(std::move(w));
  }

  api::Requester seat() {
    auto got = api::requester(*h.host, agent);
    EXPECT_TRUE(got);
    return got.value_or(api::Requester{});
  }
  api::Requester assistant() { return api::requester(*h.host, Caller::System{}).value(); }

  // An active lease of the requester on the window.
  std::string hold(const api::Requester& r, const std::string& window, Grant grant = Grant::once) {
    auto t = api::target(*h.host, r, window);
    EXPECT_TRUE(t) << window;
    std::string id;
    {
      auto book = lease::book();
      auto got = book->admit(r.seat, t->id, t->workspace, false, 0, book->now_ms());
      id = std::get<lease::admission::Asking>(got).id;
    }
    EXPECT_TRUE(api::activate(*h.host, r, *t, id, grant, "card"));
    return id;
  }
  std::vector<orvex_host::audit::Record> audits() { return orvex_host::audit::list(*h.host, "seat", 100); }
};

}  // namespace orvex_computer_use::seat::test_support
