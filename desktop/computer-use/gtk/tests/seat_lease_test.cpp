// Seat leases on a real main window under the test's X server: browser windows opened through the
// window registry, their frame and content views built on the real GTK layer and their pages
// served by nginx on 127.0.0.1. The assistant's seat leases a window on the person's card (the
// test answers it through the recording leaves) and the status says which windows each seat may
// lease; a coding agent's seat takes a window it opened itself at once and closes it with the
// release; an idle lease ends on the book's clock.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/entry.h"
#include "desktop/native-views/gtk/main_window_gtk.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/shell/run_context/assets.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/owned.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/visibility.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/write.h"
#include "libs/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/nginx.h"
#include "libs/testing/recording_computer_leaves.h"

namespace orvex_computer_use::gtk {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using Outcome = orvex_testing::RecordingComputerLeaves::Outcome;
using PermissionScope = orvex_testing::RecordingComputerLeaves::PermissionScope;
using Answer = orvex_wm_types::error::Result<Value>;

std::string text_of(const Answer& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

// The field of an object answer as JSON text ("" when there is none).
std::string field(const Answer& answer, std::string_view key) {
  if (!answer) return "";
  const Value* v = answer->find(key);
  return v != nullptr ? orvex_json::to_string(*v) : "";
}

// What "seat.status" says of the window's "leasable" as JSON text ("missing" when it lists no such
// window).
std::string leasable(const Answer& status, std::string_view id) {
  const Value* windows = status ? status->find("windows") : nullptr;
  if (windows == nullptr || !windows->is_array()) return "missing";
  for (const Value& w : windows->as_array()) {
    const std::string* wid = w.string_at("id");
    const Value* l = w.find("leasable");
    if (wid != nullptr && *wid == id && l != nullptr) return orvex_json::to_string(*l);
  }
  return "missing";
}

// How many leases "seat.status" lists.
std::size_t leases_of(const Answer& status) {
  const Value* leases = status ? status->find("leases") : nullptr;
  return leases != nullptr && leases->is_array() ? leases->as_array().size() : 0;
}

struct Row {
  std::string id;
  std::string leasable;
};

constexpr std::string_view kAgent = "scribe";
constexpr std::string_view kNotesPage =
    "<!doctype html><html><head><title>Release notes</title></head><body>notes</body></html>";

class SeatLeaseTest : public orvex_native_views::gtk::testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    // The window builds run on the process's engine.
    orvex_engine::Engine::install(engine_);
    orvex_windows::windows::reset_placement_for_tests();
    orvex_windows::windows::reset_content_visibility_for_tests();
    orvex_windows::windows::canvas::reset_for_tests();
    write_page(std::string(orvex_desktop::run_context::kFrameEntryPage),
               "<!doctype html><html><head><title>frame</title></head><body></body></html>");
    orvex_testing::write_file(nginx_.root() / "notes.html", std::string(kNotesPage));

    orvex_desktop_model::Workspace ws;
    ws.id = "ws-1";
    ws.name = "Docs";
    ASSERT_TRUE(settings_
                    ->update([&](orvex_settings::settings::Settings& s) {
                      s.workspaces = {ws};
                      s.active_workspace = "ws-1";
                    })
                    .has_value());
    host_->set_settings(settings_.get());
    host_->set_app(std::make_shared<orvex_testing::RecordingApp>());
    host_->put_state(registry_);
    main_window_ = std::make_shared<orvex_native_views::gtk::GtkMainWindow>(views_);
    shell_.set(views_, main_window_);
    host_->put_state(shell_);
    host_->put_state(computer_leaves_);
    orvex_windows::windows::remember_inner_size(*host_);
    seat::lease::shared_book().use_clock(std::make_shared<orvex_clock::SystemClock>());
  }

  void TearDown() override {
    seat::lease::shared_book().use_clock(std::make_shared<orvex_clock::SystemClock>());
    orvex_windows::windows::reset_placement_for_tests();
    orvex_windows::windows::reset_content_visibility_for_tests();
    StageTest::TearDown();
    engine_.shutdown();
    orvex_engine::Engine::install(orvex_windows::testing::parked_engine());
  }

  // Waits until the window's content view shows the page of that title.
  ::testing::AssertionResult shows_page(const std::string& id, const std::string& page_title) {
    const std::string label = orvex_windows::windows::content_label(id);
    if (until([&] { return title(label) == page_title; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << id << " shows \"" << title(label) << "\", not \"" << page_title << "\"";
  }

  // A browser window on the nginx page, opened as the person opens one; its id.
  std::string open_browser() {
    const auto opened = orvex_windows::opening::open_window(*host_, WindowKind::Browser, nginx_.url("/notes.html"));
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    if (!opened) return "";
    const std::string id = *opened->string_at("windowId");
    EXPECT_TRUE(shows_page(id, "Release notes"));
    return id;
  }

  // A window record of that kind in the workspace, without views (a panel, a terminal, an agent's
  // own package window).
  void add_record(const std::string& id, WindowKind kind, std::optional<std::string> app_id = std::nullopt,
                  std::optional<std::string> agent = std::nullopt) {
    auto state = registry_->lock();
    WindowInfo w;
    w.id = id;
    w.kind = kind;
    w.rect = {0, 0, 300, 200};
    w.z = ++state->top_z;
    w.workspace_id = "ws-1";
    w.app_id = std::move(app_id);
    w.agent = std::move(agent);
    state->windows.push_back(std::move(w));
  }

  bool in_registry(const std::string& id) {
    auto state = registry_->lock();
    return state->find(id) != nullptr;
  }

  Answer seat(const Caller& caller, std::string name, std::string args) {
    return run(seat::dispatch(*host_, caller, std::move(name), orvex_testing::json(args)));
  }

  // The "seat.leases" events published since `rx` was made, as JSON texts.
  static std::vector<std::string> published(orvex_host::events::EventBus::Receiver& rx) {
    std::vector<std::string> out;
    while (auto got = rx.try_recv()) {
      if (got->name() == "seat.leases") out.push_back(got->to_json());
    }
    return out;
  }

  const Caller task_ = Caller::Task{"seat-lease-test"};
  const Caller agent_ = Caller::Agent{"pkg", std::string(kAgent)};
  orvex_testing::Nginx nginx_;
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(home_.path() / "settings.json");
  std::shared_ptr<orvex_native_views::gtk::GtkMainWindow> main_window_;
  orvex_windows::api::NativeShell shell_;
  std::shared_ptr<orvex_windows::windows::WindowRegistry> registry_ =
      orvex_windows::windows::WindowRegistry::create(clock_, &queue_);
  std::shared_ptr<orvex_testing::RecordingComputerLeaves> leaves_ =
      std::make_shared<orvex_testing::RecordingComputerLeaves>();
  seams::Leaves computer_leaves_{leaves_};
};

// The assistant's seat asks for a browser window: the lease is active once the person's card is
// answered, and the status lists it with what each window there allows the assistant and a coding
// agent.
TEST_F(SeatLeaseTest, TheAssistantLeasesABrowserWindowOnTheCard) {
  const std::string browser = open_browser();
  ASSERT_FALSE(browser.empty());
  add_record("p90", WindowKind::Settings);
  add_record("p91", WindowKind::Terminal);

  std::optional<Answer> leased;
  std::thread asker([&] {
    leased = orvex_engine::block_on(engine_, seat::dispatch(*host_, task_, "seat.lease",
                                                            orvex_testing::json(R"({"windowId":")" + browser +
                                                                                R"(","reason":"check the page"})")));
  });
  const bool carded = until([&] { return leaves_->waiting() == 1; });
  if (carded) {
    const auto card = leaves_->requests().back();
    EXPECT_EQ(card.capability, "agent:windowLease");
    // The page's title reaches the record through the frame page's report, which this stage does not
    // wire; the card then names the window by its id.
    EXPECT_EQ(card.title, "Let Ruza use \"" + browser + "\"?");
    EXPECT_EQ(card.reason, "check the page");
    EXPECT_EQ(card.window_id, browser);
    leaves_->answer(Outcome{.granted = true, .unanswered = false, .scope = PermissionScope::Once});
  } else {
    leaves_->drop_waiting();
  }
  EXPECT_TRUE(until([&] { return leased.has_value(); }));
  asker.join();
  ASSERT_TRUE(carded) << "no lease card was raised";
  ASSERT_TRUE(leased && *leased) << (leased ? text_of(*leased) : "no answer");
  EXPECT_EQ(field(*leased, "state"), R"("active")") << text_of(*leased);
  EXPECT_EQ(field(*leased, "grant"), R"("once")");
  EXPECT_EQ(field(*leased, "windowId"), "\"" + browser + "\"");

  const Answer status = seat(task_, "seat.status", "{}");
  ASSERT_TRUE(status) << text_of(status);
  ASSERT_EQ(leases_of(status), 1u) << text_of(status);
  EXPECT_EQ(*status->find("leases")->as_array()[0].string_at("id"), *leased.value()->string_at("id"));
  const std::vector<Row> rows = {{browser, "true"}, {"p90", R"("window_protected")"}, {"p91", "true"}};
  for (const Row& row : rows) EXPECT_EQ(leasable(status, row.id), row.leasable) << row.id << " in " << text_of(status);

  // A coding agent sees the terminal of its workspace as protected and may not drive a panel.
  add_record("p92", WindowKind::App, "pkg", std::string(kAgent));
  const Answer seen = seat(agent_, "seat.status", "{}");
  ASSERT_TRUE(seen) << text_of(seen);
  const std::vector<Row> agent_rows = {{browser, "true"},
                                       {"p90", R"("window_protected")"},
                                       {"p91", R"("window_protected")"},
                                       {"p92", R"("own_window")"}};
  for (const Row& row : agent_rows) {
    EXPECT_EQ(leasable(seen, row.id), row.leasable) << row.id << " in " << text_of(seen);
  }
  EXPECT_TRUE(seat(task_, "seat.release", R"({"leaseId":")" + *leased.value()->string_at("id") + R"("})"));
}

// A window a coding agent opened itself is its seat's at once, without a card, and the release
// with "close" closes it.
TEST_F(SeatLeaseTest, AnAgentsOwnWindowIsGrantedAtOnceAndClosedWithTheRelease) {
  add_record("p80", WindowKind::App, "pkg", std::string(kAgent));
  const auto opened = orvex_windows::opening::owned_browser::open_owned_browser(
      *host_, "agent:" + std::string(kAgent), nginx_.url("/notes.html"),
      {.workspace = std::nullopt, .is_private = true, .activate = true});
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  const std::string id = *opened->string_at("windowId");
  // A private window of an agent goes out through its own pinned egress, which keeps it off this
  // machine's addresses: its view is made for the nginx page without showing it.
  const std::string label = orvex_windows::windows::content_label(id);
  ASSERT_TRUE(until([&] {
    WebKitWebView* view = views_->view_for(label);
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    return uri != nullptr && uri == nginx_.url("/notes.html");
  })) << "no content view of " << id << " for the page";
  {
    auto state = registry_->lock();
    const WindowInfo* record = state->find(id);
    ASSERT_TRUE(record != nullptr && record->is_private) << id << " is not a private window";
  }

  const Answer leased = seat(agent_, "seat.lease", R"({"windowId":")" + id + R"(","reason":"read the notes"})");
  ASSERT_TRUE(leased) << text_of(leased);
  EXPECT_EQ(field(leased, "state"), R"("active")") << text_of(leased);
  EXPECT_EQ(field(leased, "grant"), R"("owned")") << text_of(leased);
  EXPECT_EQ(field(leased, "private"), "true") << text_of(leased);
  EXPECT_TRUE(leaves_->calls_starting("security_request").empty()) << "a card was raised for the agent's own window";

  const Answer released =
      seat(agent_, "seat.release", R"({"leaseId":")" + *leased->string_at("id") + R"(","close":true})");
  ASSERT_TRUE(released) << text_of(released);
  EXPECT_EQ(field(released, "closed"), "true") << text_of(released);
  EXPECT_TRUE(until([&] { return !in_registry(id); })) << id << " is still in the registry";
  // Its views go after the leave animation, timed on the registry's clock.
  EXPECT_TRUE(until([&] {
    clock_->advance(std::chrono::milliseconds(50));
    return views_->view_for(label) == nullptr;
  })) << "the page of " << id << " is still on the stage";
}

// A lease nobody uses ends a minute after its last use on the book's clock: the status's sweep
// ends it and the active leases are published again, now none.
TEST_F(SeatLeaseTest, AnIdleLeaseEndsAfterAMinute) {
  const std::string browser = open_browser();
  ASSERT_FALSE(browser.empty());
  const auto book_clock = std::make_shared<orvex_clock::ManualClock>();
  seat::lease::shared_book().use_clock(book_clock);
  leaves_->answer_next(Outcome{.granted = true, .unanswered = false, .scope = PermissionScope::Once});
  const Answer leased = seat(task_, "seat.lease", R"({"windowId":")" + browser + R"("})");
  ASSERT_TRUE(leased) << text_of(leased);
  ASSERT_EQ(field(leased, "state"), R"("active")") << text_of(leased);

  book_clock->advance(std::chrono::seconds(59));
  EXPECT_EQ(leases_of(seat(task_, "seat.status", "{}")), 1u) << "the lease ended before its minute";

  orvex_host::events::EventBus::Receiver rx = host_->bus().subscribe();
  book_clock->advance(std::chrono::seconds(2));
  const Answer status = seat(task_, "seat.status", "{}");
  ASSERT_TRUE(status) << text_of(status);
  EXPECT_EQ(field(status, "leases"), "[]") << text_of(status);
  const std::vector<std::string> events = published(rx);
  ASSERT_FALSE(events.empty()) << "no seat.leases event";
  EXPECT_NE(events.back().find(R"("leases":[])"), std::string::npos) << events.back();
}

}  // namespace
}  // namespace orvex_computer_use::gtk
