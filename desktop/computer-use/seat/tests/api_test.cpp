#include "desktop/computer-use/seat/api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/input/consent.h"
#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/open.h"
#include "desktop/computer-use/seat/record.h"
#include "desktop/computer-use/seat/tests/seat_fixture.h"
#include "desktop/host/audit.h"
#include "desktop/settings/settings.h"
#include "desktop/windows/opening.h"
#include "libs/platform/json/write.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace {

using namespace orvex_computer_use::seat;
using orvex_computer_use::seams::PermissionScope;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using lease::Grant;
using lease::Lease;
using lease::LeaseState;
using lease::Mode;

std::string text(const Value& v) { return orvex_json::to_string(v); }

// ---- the JSON form of a lease, on a clock of the test's ----

struct JsonCase {
  const char* name;
  Lease lease;
  std::size_t waiting;
  const char* json;
};

Lease base() {
  Lease l;
  l.id = "lease-7";
  l.window_id = "p3";
  l.seat = lease::Seat{"scribe", "Scribe", "p1"};
  l.asked_at_ms = 1000;
  l.last_used_ms = 2000;
  return l;
}

Lease with(auto change) {
  Lease l = base();
  change(l);
  return l;
}

TEST(LeaseJson, EveryStateInKeyOrder) {
  // The wall clock reads 1'800'000'000'000 ms where the book's clock reads 0.
  orvex_clock::ManualClock clock{orvex_clock::WallTime{std::chrono::milliseconds(1'800'000'000'000)}};
  const lease::Millis millis(clock);
  const std::vector<JsonCase> cases = {
      {"queued counts itself", with([](Lease& l) {
         l.state = LeaseState::queued;
         l.wait_until_ms = 90000;
         l.mode = Mode::read;
       }),
       1,
       R"({"id":"lease-7","windowId":"p3","seat":{"address":"scribe","name":"Scribe"},"kind":"virtual","state":"queued","waiting":1,"mode":"read"})"},
      {"asking in a workspace", with([](Lease& l) { l.workspace_id = "ws-1"; }), 0,
       R"({"id":"lease-7","windowId":"p3","seat":{"address":"scribe","name":"Scribe"},"kind":"virtual","state":"asking","waiting":0,"workspaceId":"ws-1","mode":"full"})"},
      {"active, held while two wait", with([](Lease& l) {
         l.state = LeaseState::active;
         l.grant = Grant::session;
         l.workspace_id = "ws-1";
         l.active_since_ms = 2000;
         l.hold_until_ms = 302000;
       }),
       2,
       R"({"id":"lease-7","windowId":"p3","seat":{"address":"scribe","name":"Scribe"},"kind":"virtual","state":"active","waiting":2,"workspaceId":"ws-1","mode":"full","grant":"session","idleExpiresAt":1800000062000,"maxHoldEndsAt":1800000302000})"},
      {"paused for a hand-over never idles", with([](Lease& l) {
         l.state = LeaseState::paused;
         l.reason = static_cast<std::uint8_t>(lease::PauseReason::handover);
         l.paused_at_ms = 5000;
         l.grant = Grant::once;
       }),
       0,
       R"({"id":"lease-7","windowId":"p3","seat":{"address":"scribe","name":"Scribe"},"kind":"virtual","state":"paused","waiting":0,"pausedReason":"handover","mode":"full","grant":"once"})"},
      {"paused by the person: ten minutes from the pause", with([](Lease& l) {
         l.state = LeaseState::paused;
         l.reason = static_cast<std::uint8_t>(lease::PauseReason::paused_by_person);
         l.paused_at_ms = 5000;
         l.grant = Grant::owned;
       }),
       0,
       R"({"id":"lease-7","windowId":"p3","seat":{"address":"scribe","name":"Scribe"},"kind":"virtual","state":"paused","waiting":0,"pausedReason":"paused_by_person","mode":"full","grant":"owned","idleExpiresAt":1800000605000})"},
      {"paused by the person without a pause time counts from the last use", with([](Lease& l) {
         l.state = LeaseState::paused;
         l.reason = static_cast<std::uint8_t>(lease::PauseReason::paused_by_person);
         l.grant = Grant::workspace;
       }),
       0,
       R"({"id":"lease-7","windowId":"p3","seat":{"address":"scribe","name":"Scribe"},"kind":"virtual","state":"paused","waiting":0,"pausedReason":"paused_by_person","mode":"full","grant":"workspace","idleExpiresAt":1800000602000})"},
      {"ended", with([](Lease& l) {
         l.state = LeaseState::ended;
         l.reason = static_cast<std::uint8_t>(lease::EndReason::max_hold);
         l.ended_at_ms = 9000;
         l.grant = Grant::once;
       }),
       0,
       R"({"id":"lease-7","windowId":"p3","seat":{"address":"scribe","name":"Scribe"},"kind":"virtual","state":"ended","waiting":0,"endedReason":"max_hold","mode":"full","grant":"once"})"},
  };
  for (const JsonCase& c : cases) {
    EXPECT_EQ(text(api::lease_json_at(c.lease, c.waiting, millis)), c.json) << c.name;
  }
}

// ---- arguments ----

TEST(SeatArgs, TextsAndModes) {
  const Value args = orvex_testing::json(R"({"a":"  x  ","blank":"   ","n":3,"z":null})");
  EXPECT_EQ(api::arg(args, "a"), "x");
  for (const char* key : {"blank", "n", "z", "missing"}) EXPECT_EQ(api::arg(args, key), std::nullopt) << key;
  EXPECT_EQ(api::need(args, "blank").error(), orvex_wm_types::error::ApiError("invalid_args", "`blank` is required"));
  EXPECT_EQ(api::arg(Value(), "a"), std::nullopt);

  struct ModeCase {
    const char* args;
    std::optional<Mode> mode;
    const char* refused;
  };
  const std::vector<ModeCase> modes = {
      {R"({})", std::nullopt, nullptr},
      {R"({"mode":7})", std::nullopt, nullptr},
      {R"({"mode":"  "})", std::nullopt, nullptr},
      {R"({"mode":" read "})", Mode::read, nullptr},
      {R"({"mode":"full"})", Mode::full, nullptr},
      {R"({"mode":"Read"})", std::nullopt, R"(mode is "read" or "full", not "Read")"},
      {R"({"mode":"wr\"i\\te"})", std::nullopt, R"(mode is "read" or "full", not "wr\"i\\te")"},
  };
  for (const ModeCase& c : modes) {
    auto got = api::mode_arg(orvex_testing::json(c.args));
    if (c.refused != nullptr) {
      ASSERT_FALSE(got) << c.args;
      EXPECT_EQ(got.error(), orvex_wm_types::error::ApiError("invalid_args", c.refused)) << c.args;
    } else {
      ASSERT_TRUE(got) << c.args;
      EXPECT_EQ(*got, c.mode) << c.args;
    }
  }
}

// ---- on a workbench ----

class SeatApiTest : public orvex_computer_use::seat::test_support::SeatWorkbench {};

TEST_F(SeatApiTest, WhoHasASeat) {
  const api::Requester coding = seat();
  EXPECT_EQ(coding, (api::Requester{lease::Seat{"scribe", "scribe", "p1"}, "ws-1", false}));
  for (const Caller& c : {Caller(Caller::System{}), Caller(Caller::Task{"t-9"})}) {
    EXPECT_EQ(api::requester(*h.host, c).value(),
              (api::Requester{lease::Seat{"system", "Ruza", std::nullopt}, std::nullopt, true}));
  }
  // An agent with no window of its own still has a seat, without a window or workspace.
  EXPECT_EQ(api::requester(*h.host, Caller::agent("code", std::string("nobody"))).value(),
            (api::Requester{lease::Seat{"nobody", "nobody", std::nullopt}, std::nullopt, false}));
  for (const Caller& c : {Caller(Caller::Console{}), Caller(Caller::Package{"notes"}), Caller(Caller::External{})}) {
    auto got = api::requester(*h.host, c);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              orvex_wm_types::error::ApiError(
                  "no_seat", "only a coding agent or Ruza has a seat; the person drives windows directly, and a "
                             "package or the command port cannot lease one"));
  }
}

// The assistant's name is the active persona's: renamed in the settings, every text that names
// the assistant says the new name.
TEST_F(SeatApiTest, TheTextsNameTheAssistantAsThePersonaSettingsDo) {
  h.change_settings([](orvex_settings::settings::Settings& s) {
    for (auto& persona : s.prompt.behavior.personas) {
      if (persona.id == s.prompt.behavior.active_persona) persona.name = "Mira";
    }
  });
  const auto message = [](const auto& refused) { return refused ? std::string("(admitted)") : refused.error().message; };
  struct Case {
    std::string what;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"the assistant's seat", assistant().seat.name, "Mira"},
      {"no seat", message(api::requester(*h.host, Caller::Console{})),
       "only a coding agent or Mira has a seat; the person drives windows directly, and a package or the command port "
       "cannot lease one"},
      {"the assistant's browser_open", message(open::check(*h.host, Caller::Task{"t-1"}, orvex_testing::json("{}"))),
       "browser_open opens a coding agent's own window; Mira and her tasks open browser windows with wm.window.open"},
      {"real input", message(orvex_computer_use::input::guard::real_input(*h.host, Caller::External{})),
       "only Mira, the system assistant, and her tasks may ask to use the real mouse and keyboard; a command-port "
       "client may not. Use light input (mode: \"light\") or wm.computer.app.*, which drive one window without the "
       "person's pointer"},
      {"the consent subject", orvex_computer_use::input::input_subject(*h.host, "system"),
       "synthetic keyboard & mouse for Mira"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.want) << c.what;
}

TEST_F(SeatApiTest, WhichWindowsASeatMayLease) {
  struct Case {
    bool for_assistant;
    const char* window;
    const char* code;  // "" when leasable
    const char* message_or_id;  // the message, or the target's id when leasable
  };
  const std::string protected_settings = orvex_computer_use::input::guard::protected_window("p5", WindowKind::Settings).message;
  const std::vector<Case> cases = {
      {false, "p2", "", "p2"},
      {false, "p2t", "", "p2"},  // a tab is its host window
      {false, "p3", "", "p3"},
      {false, "nope", "no_such_window", "there is no window nope; call browser_status for the windows you can lease"},
      {false, "p5", "window_protected", protected_settings.c_str()},
      {false, "p1", "own_window",
       "window p1 is your own window; a seat drives other windows, never the one its agent draws in"},
      {false, "p6", "window_protected",
       "window p6 is another agent's window (other); an agent never drives another agent's window. Send it a "
       "message instead"},
      {false, "p4", "window_protected",
       "window p4 is a terminal: what a seat types there runs as the person's own shell commands, outside your "
       "sandbox, so an agent never leases one; ask the person to run the command"},
      {false, "p7", "window_protected",
       "window p7 is a terminal: what a seat types there runs as the person's own shell commands, outside your "
       "sandbox, so an agent never leases one; ask the person to run the command"},
      {false, "p8", "window_not_in_workspace",
       "window p8 is not in your workspace (ws-1); an agent may lease only windows of the workspace its own window "
       "belongs to (sticky windows too)"},
      {false, "p9", "window_not_in_workspace",
       "window p9 is not in your workspace (ws-1); an agent may lease only windows of the workspace its own window "
       "belongs to (sticky windows too)"},
      {true, "p4", "", "p4"},
      {true, "p1", "", "p1"},
      {true, "p8", "", "p8"},
      {true, "p5", "window_protected", protected_settings.c_str()},
  };
  const api::Requester coding = seat();
  const api::Requester ruza = assistant();
  for (const Case& c : cases) {
    auto got = api::target(*h.host, c.for_assistant ? ruza : coding, c.window);
    const std::string label = std::string(c.for_assistant ? "assistant " : "agent ") + c.window;
    if (std::string(c.code).empty()) {
      ASSERT_TRUE(got) << label << ": " << got.error();
      EXPECT_EQ(got->id, c.message_or_id) << label;
    } else {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error(), orvex_wm_types::error::ApiError(c.code, c.message_or_id)) << label;
    }
  }
  EXPECT_EQ(api::target(*h.host, coding, "p2").value(), (api::Target{"p2", "Docs", "ws-1", WindowKind::Browser}));
  // Without a title the id stands in.
  EXPECT_EQ(api::target(*h.host, ruza, "p9").value(), (api::Target{"p9", "p9", std::nullopt, WindowKind::Browser}));

  // An agent whose own window is in no workspace can lease nothing.
  window("p10", WindowKind::Terminal, std::nullopt, "loose", "code", "loose");
  const api::Requester loose = api::requester(*h.host, Caller::agent("code", std::string("loose"))).value();
  EXPECT_EQ(api::target(*h.host, loose, "p3").error(),
            orvex_wm_types::error::ApiError("window_not_in_workspace",
                                            "window p3 is not in your workspace (your window has none); an agent may "
                                            "lease only windows of the workspace its own window belongs to (sticky "
                                            "windows too)"));
}

TEST_F(SeatApiTest, WorkspaceNames) {
  EXPECT_EQ(api::workspace_name(*h.host, std::string("ws-1")), "Garden");
  EXPECT_EQ(api::workspace_name(*h.host, std::string("ws-2")), "ws-2");
  EXPECT_EQ(api::workspace_name(*h.host, std::nullopt), "no workspace");
}

TEST_F(SeatApiTest, RememberedApprovalsCoverInOrder) {
  const api::Requester coding = seat();
  const api::Requester ruza = assistant();
  const api::Target browser = api::target(*h.host, coding, "p2").value();
  const api::Target viewer = api::target(*h.host, coding, "p3").value();
  const api::Target terminal = api::target(*h.host, ruza, "p4").value();
  struct Case {
    const char* name;
    const char* subject;  // the one grant held
    const api::Requester* who;
    const api::Target* target;
    bool read;
    std::optional<Grant> held;
  };
  const std::vector<Case> cases = {
      {"full covers full", "scribe may lease window p3", &coding, &viewer, false, Grant::session},
      {"full covers read", "scribe may lease window p3", &coding, &viewer, true, Grant::session},
      {"read never covers full", "scribe may read window p3", &coding, &viewer, false, std::nullopt},
      {"read covers read", "scribe may read window p3", &coding, &viewer, true, Grant::session},
      {"another window's approval", "scribe may lease window p2", &coding, &viewer, false, std::nullopt},
      {"another seat's approval", "system may lease window p3", &coding, &viewer, false, std::nullopt},
      {"workspace full covers read", "scribe may lease the windows of workspace ws-1", &coding, &viewer, true,
       Grant::workspace},
      {"workspace read never covers full", "scribe may read the windows of workspace ws-1", &coding, &viewer, false,
       std::nullopt},
      {"workspace never covers a browser window", "scribe may lease the windows of workspace ws-1", &coding, &browser,
       false, std::nullopt},
      {"workspace never covers a terminal", "system may lease the windows of workspace ws-1", &ruza, &terminal, false,
       std::nullopt},
      {"a terminal's own approval holds", "system may lease window p4", &ruza, &terminal, false, Grant::session},
  };
  for (const Case& c : cases) {
    auto leaves = std::make_shared<orvex_testing::RecordingComputerLeaves>();
    h.computer_leaves.leaves = leaves;
    leaves->give_grant("agent:windowLease", c.subject, PermissionScope::Session);
    EXPECT_EQ(api::held_grant(*h.host, *c.who, *c.target, c.read), c.held) << c.name;
  }
  // The window subjects are asked first, full before read, each with the window's workspace.
  auto leaves = std::make_shared<orvex_testing::RecordingComputerLeaves>();
  h.computer_leaves.leaves = leaves;
  EXPECT_EQ(api::held_grant(*h.host, coding, viewer, true), std::nullopt);
  EXPECT_EQ(leaves->calls(), (std::vector<std::string>{
                                 "grant_allows_literal agent:windowLease scribe may lease window p3 ws-1",
                                 "grant_allows_literal agent:windowLease scribe may read window p3 ws-1",
                                 "grant_allows_literal agent:windowLease scribe may lease the windows of workspace ws-1 ws-1",
                                 "grant_allows_literal agent:windowLease scribe may read the windows of workspace ws-1 ws-1",
                             }));
}

TEST_F(SeatApiTest, RememberingRecordsTheApprovalThatCoversItAgain) {
  const api::Requester coding = seat();
  const api::Target viewer = api::target(*h.host, coding, "p3").value();
  const api::Target browser = api::target(*h.host, coding, "p2").value();
  const api::Target terminal = api::target(*h.host, assistant(), "p4").value();
  api::remember(*h.host, coding, viewer, Grant::session, true);
  api::remember(*h.host, coding, viewer, Grant::workspace, false);
  api::remember(*h.host, coding, browser, Grant::once, false);
  api::remember(*h.host, coding, browser, Grant::owned, false);
  api::remember(*h.host, assistant(), terminal, Grant::workspace, false);
  EXPECT_EQ(h.leaves->calls_starting("grant_record_literal"),
            (std::vector<std::string>{
                "grant_record_literal session agent:windowLease scribe may read window p3 scribe ws-1",
                "grant_record_literal workspace agent:windowLease scribe may lease the windows of workspace ws-1 "
                "scribe ws-1",
                "grant_record_literal session agent:windowLease system may lease window p4 system ws-1",
            }));
  EXPECT_EQ(api::held_grant(*h.host, coding, viewer, true), Grant::session);
  EXPECT_EQ(api::held_grant(*h.host, coding, viewer, false), Grant::workspace);
}

TEST_F(SeatApiTest, LeaseCards) {
  const api::Requester coding = seat();
  const std::string read_head =
      " can only read every tab of this window: open links, scroll, go back or forward, and read what it shows, "
      "with its own pointer. It cannot type, submit forms, paste, choose options or files, or say yes to a dialog "
      "(it may close one); asking for more is a new card. A link it opens can still change something on a site "
      "that acts on a plain visit. Touch the window at any time to take it back. This session: ";
  const std::string full_tail =
      ", with its own pointer, even while you are in another workspace, and sees what the window shows; your mouse, "
      "keyboard and clipboard stay yours. It cannot type passwords, or touch Settings or any other window. Touch the "
      "window at any time to take it back. This session: ";

  const auto browser = api::card(*h.host, coding, api::target(*h.host, coding, "p2t").value(), "check docs", true);
  EXPECT_EQ(browser.id, "");
  EXPECT_EQ(browser.requester, "scribe");
  EXPECT_EQ(browser.capability, "agent:windowLease");
  EXPECT_EQ(browser.subject, R"(window p2 "Docs" in workspace Garden)");
  EXPECT_EQ(browser.reason, "check docs");
  EXPECT_EQ(browser.title, R"(Let scribe read "Docs"?)");
  EXPECT_EQ(browser.suggested_scopes, (std::vector<PermissionScope>{PermissionScope::Once, PermissionScope::Session}));
  EXPECT_EQ(browser.excludes,
            "scribe" + read_head + "scribe may read this window again without asking until Orvex quits.");
  EXPECT_EQ(browser.window_id, "p1");
  EXPECT_EQ(browser.job_id, std::nullopt);
  EXPECT_EQ(browser.origin, std::nullopt);

  const auto browser_full = api::card(*h.host, coding, api::target(*h.host, coding, "p2").value(), "", false);
  EXPECT_EQ(browser_full.title, R"(Let scribe use "Docs"?)");
  EXPECT_EQ(browser_full.excludes, "scribe can click, type and submit forms in every tab of this window" + full_tail +
                                       "scribe may take this window again without asking until Orvex quits.");

  const auto viewer = api::card(*h.host, coding, api::target(*h.host, coding, "p3").value(), "", true);
  EXPECT_EQ(viewer.suggested_scopes, (std::vector<PermissionScope>{PermissionScope::Once, PermissionScope::Session,
                                                                   PermissionScope::Workspace}));
  EXPECT_EQ(viewer.excludes,
            "scribe can only read this window: open links, scroll, go back or forward, and read what it shows, with "
            "its own pointer. It cannot type, submit forms, paste, choose options or files, or say yes to a dialog "
            "(it may close one); asking for more is a new card. A link it opens can still change something on a "
            "site that acts on a plain visit. Touch the window at any time to take it back. This session: scribe "
            "may read this window again without asking until Orvex quits. This workspace: the same reading for "
            "every window of Garden except browser windows.");
  const auto viewer_full = api::card(*h.host, coding, api::target(*h.host, coding, "p3").value(), "", false);
  EXPECT_EQ(viewer_full.excludes, "scribe can click, type and submit forms in this window" + full_tail +
                                      "scribe may take this window again without asking until Orvex quits. This "
                                      "workspace: the same for every window of Garden except browser windows, which "
                                      "always ask.");

  // The assistant has no window: the card names the target. A terminal is asked about per window.
  const auto terminal = api::card(*h.host, assistant(), api::target(*h.host, assistant(), "p4").value(), "", false);
  EXPECT_EQ(terminal.window_id, "p4");
  EXPECT_EQ(terminal.title, R"(Let Ruza use "zsh"?)");
  EXPECT_EQ(terminal.suggested_scopes, (std::vector<PermissionScope>{PermissionScope::Once, PermissionScope::Session}));
  EXPECT_EQ(terminal.excludes, "Ruza can click, type and submit forms in this window" + full_tail +
                                   "Ruza may take this window again without asking until Orvex quits.");
  // A window in no workspace.
  EXPECT_EQ(api::card(*h.host, assistant(), api::target(*h.host, assistant(), "p9").value(), "", false).subject,
            R"(window p9 "p9" in workspace no workspace)");
}

TEST_F(SeatApiTest, LeaseErrors) {
  Lease l = base();
  l.state = LeaseState::ended;
  struct Case {
    lease::EndReason reason;
    const char* code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {lease::EndReason::denied, "lease_denied", "the person did not allow Scribe to use window p3"},
      {lease::EndReason::released, "lease_ended",
       R"(released: lease lease-7 on window p3 ended because it was released; ask again with browser_lease { windowId: "p3" })"},
      {lease::EndReason::no_answer, "lease_ended",
       R"(no_answer: lease lease-7 on window p3 ended because the person did not answer the card within 120 s; ask again with browser_lease { windowId: "p3" })"},
      {lease::EndReason::pause_expired, "lease_ended",
       R"(pause_expired: lease lease-7 on window p3 ended because the person used the window and it stayed paused for 10 minutes without browser_lease; ask again with browser_lease { windowId: "p3" })"},
  };
  for (const Case& c : cases) {
    l.reason = static_cast<std::uint8_t>(c.reason);
    EXPECT_EQ(api::ended_error(l), orvex_wm_types::error::ApiError(c.code, c.message));
  }
  l.state = LeaseState::paused;
  l.reason = static_cast<std::uint8_t>(lease::PauseReason::paused_by_person);
  EXPECT_EQ(api::paused_error(l).message,
            R"(paused_by_person: the person is using window p3, so lease lease-7 is paused; nothing runs until you resume it with browser_lease { leaseId: "lease-7" }, which you should do only once the person is done)");

  const api::Target t{"p3", "notes.md", "ws-1", WindowKind::Viewer};
  EXPECT_EQ(api::book_refusal(lease::refusal::Leased{"Ruza"}, t),
            orvex_wm_types::error::ApiError("window_leased",
                                            "\"notes.md\" (p3) is being driven by Ruza until it releases or its lease "
                                            "ends; pass `wait` (seconds, at most 120) to queue for it"));
  EXPECT_EQ(api::book_refusal(lease::refusal::QueueFull{}, t).message, "four seats already wait for window p3; try later");
}

TEST_F(SeatApiTest, ASeatUsesOnlyItsOwnActiveLease) {
  const api::Requester coding = seat();
  const std::string id = hold(coding, "p3");
  EXPECT_EQ(api::use_active(*h.host, coding, id)->state, LeaseState::active);
  EXPECT_EQ(api::use_active(*h.host, assistant(), id).error(),
            orvex_wm_types::error::ApiError("not_your_lease", "lease " + id + " belongs to another seat"));
  EXPECT_EQ(api::use_active(*h.host, coding, "lease-0").error().message,
            "there is no lease lease-0; ask for one with browser_lease");
  EXPECT_EQ(api::gone("lease-0").message, "lease lease-0 is gone");

  // A lease still being asked about.
  std::string asking;
  {
    auto book = lease::book();
    asking = std::get<lease::admission::Asking>(book->admit(coding.seat, "p2", "ws-1", false, 0, book->now_ms())).id;
  }
  EXPECT_EQ(api::use_active(*h.host, coding, asking).error().message,
            "lease " + asking + " is asking and not active yet; wait for browser_lease to return");
  EXPECT_EQ(api::gone(asking).message, "lease " + asking + " is no longer being asked about");

  ASSERT_TRUE(api::end_one(*h.host, id, lease::EndReason::released));
  EXPECT_EQ(api::use_active(*h.host, coding, id).error().code, "lease_ended");
  EXPECT_EQ(api::gone(id).code, "lease_ended");
  EXPECT_EQ(api::end_one(*h.host, id, lease::EndReason::released).error().code, "lease_ended");
}

TEST_F(SeatApiTest, WaitingCountsTheQueueOfTheWindow) {
  const api::Requester ruza = assistant();
  const std::string held = hold(ruza, "p3");
  std::vector<std::string> queued;
  for (const char* name : {"a", "b"}) {
    auto book = lease::book();
    auto got = book->admit(lease::Seat{name, name, std::nullopt}, "p3", "ws-1", true, 60000, book->now_ms());
    queued.push_back(std::get<lease::admission::Queued>(got).id);
  }
  // Copied first: the answer takes the book's lock itself.
  const Lease holder = lease::book()->get(held).value();
  const Lease first = lease::book()->get(queued[0]).value();
  const Value active = api::lease_json(holder);
  EXPECT_EQ(text(*active.find("waiting")), "2");
  EXPECT_NE(active.find("maxHoldEndsAt"), nullptr);
  EXPECT_EQ(text(*api::lease_json(first).find("waiting")), "2");
  // Another window's queue does not count.
  const std::string elsewhere = hold(assistant(), "p2");
  const Lease other = lease::book()->get(elsewhere).value();
  EXPECT_EQ(text(*api::lease_json(other).find("waiting")), "0");
}

TEST_F(SeatApiTest, ActivatingAndResuming) {
  auto rx = h.host->bus().subscribe();
  const api::Requester coding = seat();
  const std::string id = hold(coding, "p3", Grant::workspace);
  std::vector<std::string> markers;
  while (auto got = rx.try_recv()) {
    if (got->name() == "seat.leases") markers.push_back(got->to_json());
  }
  EXPECT_EQ(markers, (std::vector<std::string>{
                         R"({"event":"seat.leases","leases":[{"leaseId":")" + id +
                         R"(","windowId":"p3","workspaceId":"ws-1","holder":"scribe","title":"notes.md"}]})"}));
  const auto records = audits();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().action, "answer");
  EXPECT_EQ(records.front().recorder, "scribe");
  EXPECT_EQ(records.front().subject, "p3");
  EXPECT_EQ(records.front().outcome, "active:workspace");
  EXPECT_EQ(records.front().note, "card");

  // Activating twice: the lease is no longer asked about.
  EXPECT_EQ(api::activate(*h.host, coding, api::target(*h.host, coding, "p3").value(), id, Grant::once, "card")
                .error()
                .message,
            "lease " + id + " is no longer being asked about");

  // Paused for a hand-over it stays paused; paused by the person it comes back.
  auto paused = lease::book()->pause(id, lease::PauseReason::handover, lease::now_ms()).value();
  EXPECT_EQ(api::resume(*h.host, paused).error().code, "handover_pending");
  {
    auto book = lease::book();
    Lease* live = book->live(id);
    live->reason = static_cast<std::uint8_t>(lease::PauseReason::paused_by_person);
    paused = *live;
  }
  const Value resumed = api::resume(*h.host, paused).value();
  EXPECT_EQ(*resumed.find("state"), Value("active"));
  EXPECT_EQ(*resumed.find("resumed"), Value(true));
  EXPECT_EQ(resumed.find("private"), nullptr);  // not a window of its own
  EXPECT_EQ(audits().front().note, "resumed");
  EXPECT_EQ(api::resume(*h.host, paused).error().message, "lease " + id + " is no longer being asked about");
}

TEST_F(SeatApiTest, EndingCleansUp) {
  const api::Requester coding = seat();
  const std::string id = hold(coding, "p2");
  record::with("scribe", [](record::SeatRecord& r) {
    r.pointers["p2"] = {1, 2};
    r.pages["p2t"] = "nonce";
    r.pages["p3"] = "kept";
  });
  const Value ended = api::end_one(*h.host, id, lease::EndReason::released).value();
  EXPECT_EQ(*ended.find("endedReason"), Value("released"));
  EXPECT_EQ(audits().front().action, "end");
  EXPECT_EQ(audits().front().outcome, "released");
  record::with("scribe", [](record::SeatRecord& r) {
    EXPECT_FALSE(r.pointers.contains("p2"));
    EXPECT_FALSE(r.pages.contains("p2t"));
    EXPECT_TRUE(r.pages.contains("p3"));
  });
}

TEST_F(SeatApiTest, EndingTakesBackTheLeasesCards) {
  orvex_engine::Engine engine{1};
  const api::Requester coding = seat();
  const std::string held = hold(coding, "p3");
  // A hand-over card of the held lease, and the lease card of one still asked about; a card of the
  // same seat for another window stays.
  std::string asking;
  {
    auto book = lease::book();
    asking = std::get<lease::admission::Asking>(book->admit(coding.seat, "p2", "ws-1", false, 0, book->now_ms())).id;
  }
  orvex_computer_use::seams::PermissionRequest handover;
  handover.requester = "scribe";
  handover.capability = "agent:seatHandover";
  handover.subject = R"(window p3 "notes.md" in workspace Garden)";
  orvex_computer_use::seams::PermissionRequest elsewhere = handover;
  elsewhere.subject = R"(window p33 "other" in workspace Garden)";
  const api::Target browser = api::target(*h.host, coding, "p2").value();
  auto a = orvex_engine::spawn(engine, h.leaves->security_request(*h.host, handover, std::nullopt));
  auto b = orvex_engine::spawn(engine, h.leaves->security_request(*h.host, elsewhere, std::nullopt));
  auto c = orvex_engine::spawn(engine,
                               h.leaves->security_request(*h.host, api::card(*h.host, coding, browser, "", false),
                                                          std::nullopt));
  ASSERT_TRUE(orvex_testing::eventually([&] { return h.leaves->waiting() == 3; }));

  ASSERT_TRUE(api::end_one(*h.host, held, lease::EndReason::released));
  EXPECT_TRUE(std::move(a).get().unanswered);
  EXPECT_EQ(h.leaves->waiting(), 2u);
  ASSERT_TRUE(api::revoke(*h.host, console, orvex_testing::json(R"({"leaseId":")" + asking + R"("})")));
  EXPECT_TRUE(std::move(c).get().unanswered);
  EXPECT_EQ(h.leaves->waiting(), 1u);
  EXPECT_EQ(h.leaves->calls_starting("security_withdraw"),
            (std::vector<std::string>{"security_withdraw released 1", "security_withdraw revoked_by_person 0",
                                      "security_withdraw revoked_by_person 1"}));
  EXPECT_TRUE(h.leaves->drop_waiting());
  EXPECT_TRUE(std::move(b).get().unanswered);
  engine.shutdown();
}

TEST_F(SeatApiTest, ReleaseAndRevoke) {
  const api::Requester coding = seat();
  const std::string on_viewer = hold(coding, "p3");
  // Only the console revokes, and a refused revoke changes nothing.
  for (const Caller& c : {agent, Caller(Caller::System{}), Caller(Caller::External{})}) {
    EXPECT_EQ(api::revoke(*h.host, c, orvex_testing::json(R"({"leaseId":")" + on_viewer + R"("})")).error(),
              orvex_wm_types::error::ApiError(
                  "forbidden", "only the person revokes a lease; a seat releases its own with browser_release"));
  }
  EXPECT_EQ(lease::book()->get(on_viewer)->state, LeaseState::active);
  EXPECT_EQ(api::release(*h.host, agent, orvex_testing::json("{}")).error().message, "`leaseId` is required");
  EXPECT_EQ(api::release(*h.host, console, orvex_testing::json(R"({"leaseId":"lease-0"})")).error(),
            orvex_wm_types::error::ApiError("not_leased", "there is no lease lease-0"));
  EXPECT_EQ(api::release(*h.host, Caller::System{},
                         orvex_testing::json(R"({"leaseId":")" + on_viewer + R"("})"))
                .error()
                .code,
            "not_your_lease");

  // Releasing with close a window that is not the seat's own: released all the same.
  EXPECT_EQ(api::release(*h.host, agent, orvex_testing::json(R"({"leaseId":")" + on_viewer + R"(","close":true})"))
                .error(),
            orvex_wm_types::error::ApiError("not_owned",
                                            "the lease is released, but window p3 is not a window of your own, so it "
                                            "stays open; only a window you opened with browser_open closes with "
                                            "close: true"));
  EXPECT_EQ(lease::book()->get(on_viewer)->state, LeaseState::ended);
  EXPECT_TRUE(orvex_windows::windows::find_window(*h.host, "p3"));

  // The console revokes; the answer is the ended lease.
  const std::string on_browser = hold(coding, "p2");
  const Value revoked =
      api::revoke(*h.host, console, orvex_testing::json(R"({"leaseId":")" + on_browser + R"("})")).value();
  EXPECT_EQ(*revoked.find("endedReason"), Value("revoked_by_person"));
  EXPECT_EQ(revoked.find("closed"), nullptr);
  EXPECT_EQ(api::release(*h.host, console, orvex_testing::json(R"({"leaseId":")" + on_browser + R"("})")).error().code,
            "lease_ended");
}

TEST_F(SeatApiTest, ReleasingAWindowOfItsOwnClosesIt) {
  window("p11", WindowKind::Browser, "ws-1", "Own");
  ASSERT_TRUE(orvex_windows::opening::record_owner(*h.host, "agent:scribe", "p11"));
  const api::Requester coding = seat();
  EXPECT_TRUE(open::owns(*h.host, "scribe", "p11"));
  EXPECT_FALSE(open::owns(*h.host, "other", "p11"));
  EXPECT_FALSE(open::owns(*h.host, "scribe", "p3"));
  const std::string id = hold(coding, "p11", Grant::owned);
  const Value released =
      api::release(*h.host, agent, orvex_testing::json(R"({"leaseId":")" + id + R"(","close":true})")).value();
  EXPECT_EQ(*released.find("endedReason"), Value("released"));
  EXPECT_EQ(*released.find("closed"), Value(true));
  EXPECT_FALSE(orvex_windows::windows::find_window(*h.host, "p11"));
  // Asked again once the window is gone.
  EXPECT_EQ(text(api::release(*h.host, agent, orvex_testing::json(R"({"leaseId":")" + id + R"(","close":true})"))
                     .value()),
            R"({"id":")" + id + R"(","closed":true})");
  // Without close an ended lease stays an error.
  EXPECT_EQ(api::release(*h.host, agent, orvex_testing::json(R"({"leaseId":")" + id + R"("})")).error().code,
            "lease_ended");
}

TEST_F(SeatApiTest, Status) {
  const api::Requester coding = seat();
  const std::string mine = hold(coding, "p3");
  const std::string ruza = hold(assistant(), "p8");
  const Value as_agent = api::status(*h.host, agent, Value()).value();
  const Value& leases = *as_agent.find("leases");
  ASSERT_EQ(leases.as_array().size(), 1u);
  EXPECT_EQ(*leases.as_array()[0].find("id"), Value(mine));
  EXPECT_EQ(text(*as_agent.find("windows")),
            R"([{"id":"p1","kind":"terminal","title":"scribe shell","leasable":"own_window","workspaceId":"ws-1"},)"
            R"({"id":"p2","kind":"browser","title":"Docs","leasable":true,"workspaceId":"ws-1"},)"
            R"({"id":"p3","kind":"viewer","title":"notes.md","leasable":true,"workspaceId":"ws-1","leasedBy":"scribe"},)"
            R"({"id":"p4","kind":"terminal","title":"zsh","leasable":"window_protected","workspaceId":"ws-1"},)"
            R"({"id":"p5","kind":"settings","title":"Settings","leasable":"window_protected","workspaceId":"ws-1"},)"
            R"({"id":"p6","kind":"app","title":"Other agent","leasable":"window_protected","workspaceId":"ws-1"},)"
            R"({"id":"p7","kind":"terminal","title":"other shell","leasable":"window_protected","workspaceId":"ws-1"}])");

  const Value as_console = api::status(*h.host, console, orvex_testing::json(R"({"windowId":"p8"})")).value();
  EXPECT_EQ(as_console.find("leases")->as_array().size(), 1u);
  EXPECT_EQ(*as_console.find("leases")->as_array()[0].find("id"), Value(ruza));
  EXPECT_EQ(text(*as_console.find("windows")),
            R"([{"id":"p8","kind":"browser","title":"Elsewhere","leasable":true,"workspaceId":"ws-2","leasedBy":"Ruza"}])");
  const Value everything = api::status(*h.host, console, Value()).value();
  EXPECT_EQ(everything.find("leases")->as_array().size(), 2u);
  EXPECT_EQ(everything.find("windows")->as_array().size(), 9u);
  EXPECT_EQ(*everything.find("windows")->as_array()[4].find("leasable"), Value(false));

  EXPECT_EQ(api::status(*h.host, Caller::Package{"notes"}, Value()).error().code, "no_seat");
}

}  // namespace
