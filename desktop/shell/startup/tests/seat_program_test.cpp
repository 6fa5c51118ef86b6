// Seats on the real program: the windowed `orvex-desktop` on the test's X display with a browser
// window on an nginx page, and a chat message whose task's script leases the window and works in
// it (the status and a snapshot; a batch of actions and a read; a hand-over to the person). The
// command port cannot hold a seat, so the lease is asked by the task, on the person's card, which
// the port's client answers on the isolated test route; the run's record carries what the script
// got, and the audit log every step of the lease.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/shell/startup/tests/fake_provider.h"
#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/scripted_server.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_startup_testing::kWindowDeadline;
using orvex_startup_testing::result_of;
using orvex_startup_testing::text_at;

std::string q(std::string_view text) { return orvex_json::quoted(text); }

// The audit log's records of one kind, each as "<action> <outcome>", oldest first.
std::vector<std::string> audited(const fs::path& log, std::string_view kind) {
  std::vector<std::string> out;
  const std::string text = orvex_fs::read_file(log).value_or(std::string());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const auto record = orvex_json::read(line);
    if (!record || text_at(*record, "kind") != kind) continue;
    out.push_back(text_at(*record, "action") + " " + text_at(*record, "outcome"));
  }
  return out;
}

class SeatProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  SeatProgramTest() : PortProgramTest("orvex-seat-program") { mark_test_profile(); }

  // Two workspaces, the first active; the program's models are the scripted server's, and a
  // script's answer is waited for in line however long the person takes over the cards.
  void save_settings() {
    const auto more = [](orvex_settings::settings::Settings& s) {
      s.lanes.task = orvex_settings::lanes::ModelChoice{"custom", "task-model", std::nullopt};
      s.code.inline_wait_ms = 120000;
      orvex_desktop_model::Workspace docs;
      docs.id = "ws-1";
      docs.name = "Docs";
      orvex_desktop_model::Workspace shed;
      shed.id = "ws-2";
      shed.name = "Shed";
      s.workspaces = {docs, shed};
      s.active_workspace = "ws-1";
    };
    const std::string unsaved = orvex_desktop::testing::use_fake_provider(home() / ".orvex-desktop", server_, more);
    ASSERT_TRUE(unsaved.empty()) << unsaved;
  }

  void model_says(std::string text) {
    endpoint_.queue_chat(orvex_testing::chat_completions_reply(std::move(text)));
  }

  // Answers every card that waits with a yes until a hand-over card waits; that card.
  Value handover_card() {
    Value found;
    (void)orvex_testing::eventually(
        [&] {
          const Value pending = result_of(call("security.pending"));
          const Value* all = pending.find("pending");
          if (all == nullptr || !all->is_array()) return false;
          for (const Value& card : all->as_array()) {
            if (text_at(card, "capability") == "agent:seatHandover") {
              found = card;
              return true;
            }
          }
          for (const Value& card : all->as_array()) {
            (void)call("security.resolve", R"({"id": )" + q(text_at(card, "id")) + R"(, "granted": true})");
          }
          return false;
        },
        kWindowDeadline);
    return found;
  }

  // The window's record in "window.list", or null.
  Value listed(const std::string& id) {
    const Value list = result_of(call("window.list"));
    const Value* windows = list.find("windows");
    if (windows == nullptr || !windows->is_array()) return Value();
    for (const Value& w : windows->as_array()) {
      if (text_at(w, "id") == id) return w;
    }
    return Value();
  }
  // Whether the window is the topmost of those "window.list" shows.
  bool on_top(const std::string& id) {
    const Value list = result_of(call("window.list"));
    const Value* windows = list.find("windows");
    if (windows == nullptr || !windows->is_array()) return false;
    double top = -1;
    std::string top_id;
    for (const Value& w : windows->as_array()) {
      const Value* z = w.find("z");
      if (z != nullptr && z->is_number() && *z->to_f64() > top) {
        top = *z->to_f64();
        top_id = text_at(w, "id");
      }
    }
    return top_id == id;
  }

  orvex_testing::ScriptedServer server_;
  orvex_testing::FakeModelEndpoint endpoint_{server_};
  orvex_testing::Nginx nginx_;
};

// The assistant's task leases the person's browser window on the card, sees the lease active in
// the status, takes a JPEG snapshot of the page and releases it; the run's record, the report and the audit log say so.
TEST_F(SeatProgramTest, ATaskLeasesTheBrowserWindowOnThePersonsCard) {
  orvex_testing::write_file(nginx_.root() / "notes.html",
                            "<!doctype html><html><head><title>Release notes</title></head><body>notes</body></html>");
  ASSERT_NO_FATAL_FAILURE(save_settings());
  ASSERT_TRUE(launch(true));
  const std::string window = open_page(nginx_.url("/notes.html"), "Release notes");
  ASSERT_FALSE(window.empty()) << launch_->err();

  model_says("<say>On it.</say><task>Lease the notes window, look at the seat and give it back.</task><stop/>");
  model_says("<run>const l = await wm.seat.lease(" + q(window) +
             R"(, { reason: "check the page" }); const s = await wm.seat.status(); )"
             R"(const p = await wm.seat.snapshot(l.id); await wm.seat.release(l.id); )"
             R"(return { l, s, shot: { mime: p.image.mime, head: p.image.data.slice(0, 8), )"
             R"(size: p.image.width + "x" + p.image.height, css: p.cssWidth + "x" + p.cssHeight } };</run>)");
  model_says(
      R"(<report>{"status":"done","claims":[{"text":"The window was leased.","evidence":"r1.l.state"}]}</report>)");
  model_says("<say>I looked at the notes window.</say><stop/>");

  const Value sent = call("chat.send", R"({"message": "check the notes page for me"})");
  ASSERT_EQ(text_at(result_of(sent), "answer"), "On it.") << orvex_json::to_string(sent);

  // The script waits on the person's card.
  const Value card = first_pending_card();
  ASSERT_FALSE(card.is_null()) << launch_->log() << launch_->err();
  EXPECT_EQ(text_at(card, "capability"), "agent:windowLease") << orvex_json::to_string(card);
  EXPECT_EQ(text_at(card, "title"), "Let Ruza use \"Release notes\"?") << orvex_json::to_string(card);
  EXPECT_EQ(text_at(card, "reason"), "check the page");
  EXPECT_EQ(text_at(card, "windowId"), window);
  const Value resolved = ok("security.resolve", R"({"id": )" + q(text_at(card, "id")) + R"(, "granted": true})");
  EXPECT_FALSE(resolved.is_null());

  std::string history;
  EXPECT_TRUE(orvex_testing::eventually(
      [&] {
        history = orvex_json::to_string(call("chat.history"));
        return history.find("I looked at the notes window.") != std::string::npos;
      },
      kWindowDeadline))
      << history << "\n" << launch_->err();

  // The run's record, read back by the task's model: the lease active, granted on the card, and
  // the status listing it and the window.
  // The chat's requests: the long-term memory's stage requests name a schema and are refused.
  const std::vector<orvex_testing::RecordedRequest> asked = orvex_testing::FakeModelEndpoint::chat_requests(server_);
  ASSERT_GE(asked.size(), 4u);
  const std::string& record = asked[2].body;
  for (const std::string& part : {std::string(R"(\"state\":\"active\")"), std::string(R"(\"grant\":\"once\")"),
                                 std::string(R"(\"windowId\":\")" + window + R"(\")"),
                                 std::string(R"(\"title\":\"Release notes\",\"leasable\":true)"),
                                 std::string(R"(\"leasedBy\":\"Ruza\")")}) {
    EXPECT_NE(record.find(part), std::string::npos) << part << " not in " << record;
  }
  EXPECT_NE(asked[3].body.find("task-report"), std::string::npos) << asked[3].body;
  // The snapshot is a JPEG (its Base64 begins with the JPEG start marker FF D8 FF).
  EXPECT_NE(record.find(R"(\"mime\":\"image/jpeg\",\"head\":\"/9j/)"), std::string::npos) << record;

  // The port's client has no seat of its own to look with.
  EXPECT_EQ(refusal("seat.status", "{}").substr(0, 9), "no_seat: ");

  const fs::path audit = home() / ".orvex-desktop" / "audit.jsonl";
  std::vector<std::string> seat;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    seat = audited(audit, "seat");
    return seat.size() >= 4;
  })) << orvex_fs::read_file(audit).value_or(std::string());
  ASSERT_EQ(seat.size(), 4u);
  EXPECT_EQ(seat[0], "request asking");
  EXPECT_EQ(seat[1], "answer active:once");
  EXPECT_TRUE(seat[2].starts_with("snapshot ok:")) << seat[2];
  EXPECT_EQ(seat[3], "end released");
}

// A hand-over while the person works in another workspace: the card's button ("seat.reveal")
// switches back to the window's workspace and focuses it, then Done gives the lease back with the
// page.
TEST_F(SeatProgramTest, TheCardsButtonSwitchesToTheHandedOverWindowsWorkspaceAndFocusesIt) {
  orvex_testing::write_file(nginx_.root() / "login.html",
                            "<!doctype html><html><head><title>Sign in</title></head><body>sign in</body></html>");
  ASSERT_NO_FATAL_FAILURE(save_settings());
  ASSERT_TRUE(launch(true));
  const std::string window = open_page(nginx_.url("/login.html"), "Sign in");
  ASSERT_FALSE(window.empty()) << launch_->err();
  ASSERT_EQ(text_at(listed(window), "workspaceId"), "ws-1");
  // The person goes to the other workspace; the window stays behind.
  (void)ok("workspace.switch", R"({"id": "ws-2"})");
  ASSERT_EQ(text_at(result_of(call("workspace.list")), "active"), "ws-2");

  model_says("<say>On it.</say><task>Ask the person to sign in on the login window.</task><stop/>");
  model_says("<run>const l = await wm.seat.lease(" + q(window) +
             R"(, { reason: "sign in" }); )"
             R"(const h = await wm.call("seat.handover", { leaseId: l.id, reason: "please sign in to the site" }); )"
             R"(await wm.seat.release(l.id); return { h };</run>)");
  model_says(
      R"(<report>{"status":"done","claims":[{"text":"The person signed in.","evidence":"r1.h.answer"}]}</report>)");
  model_says("<say>The person signed in.</say><stop/>");

  const Value sent = call("chat.send", R"({"message": "get me signed in there"})");
  ASSERT_EQ(text_at(result_of(sent), "answer"), "On it.") << orvex_json::to_string(sent);

  const Value card = handover_card();
  ASSERT_FALSE(card.is_null()) << launch_->log() << launch_->err();
  EXPECT_EQ(text_at(card, "reason"), "please sign in to the site") << orvex_json::to_string(card);
  EXPECT_EQ(text_at(card, "title"), "Ruza needs you in \"Sign in\"") << orvex_json::to_string(card);

  // The card's button: the window's workspace is active again and the window is in front.
  const Value shown = ok("seat.reveal", R"({"id": )" + q(text_at(card, "id")) + "}");
  EXPECT_EQ(orvex_json::to_string(shown), R"({"windowId":")" + window + R"(","shown":true})");
  EXPECT_EQ(text_at(result_of(call("workspace.list")), "active"), "ws-1");
  EXPECT_TRUE(on_top(window)) << orvex_json::to_string(result_of(call("window.list")));
  // The reveal does not answer the card: it still waits for Done.
  const Value still = result_of(call("security.pending"));
  EXPECT_NE(orvex_json::to_string(still).find(text_at(card, "id")), std::string::npos) << orvex_json::to_string(still);

  (void)ok("security.resolve", R"({"id": )" + q(text_at(card, "id")) + R"(, "granted": true})");
  std::string history;
  EXPECT_TRUE(orvex_testing::eventually(
      [&] {
        history = orvex_json::to_string(call("chat.history"));
        return history.find("The person signed in.") != std::string::npos;
      },
      kWindowDeadline))
      << history << "\n" << launch_->err();

  // The script got the lease back after Done, with the page the window shows.
  // The chat's requests: the long-term memory's stage requests name a schema and are refused.
  const std::vector<orvex_testing::RecordedRequest> asked = orvex_testing::FakeModelEndpoint::chat_requests(server_);
  ASSERT_GE(asked.size(), 3u);
  const std::string& record = asked[2].body;
  for (const std::string& part : {std::string(R"(\"answer\":\"done\")"), std::string(R"(\"title\":\"Sign in\")"),
                                  std::string(R"(\"windowId\":\")" + window + R"(\")")}) {
    EXPECT_NE(record.find(part), std::string::npos) << part << " not in " << record;
  }

  const fs::path audit = home() / ".orvex-desktop" / "audit.jsonl";
  std::vector<std::string> seat;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    seat = audited(audit, "seat");
    return seat.size() >= 6;
  })) << orvex_fs::read_file(audit).value_or(std::string());
  const std::vector<std::string> expected = {"request asking", "answer active:once", "pause handover", "reveal shown",
                                             "handover done",  "resume active",      "end released"};
  EXPECT_EQ(seat, expected) << orvex_fs::read_file(audit).value_or(std::string());
}

// The task's script fills in a form through its seat: a click and typing in one batch, then a
// read of the page's text, marked as the page's own untrusted content; every call is audited.
TEST_F(SeatProgramTest, ATaskFillsInAFormThroughItsSeatAndReadsThePage) {
  orvex_testing::write_file(
      nginx_.root() / "form.html",
      "<!doctype html><html><head><title>Sign up</title></head><body style=\"margin:0\">"
      "<input id=name style=\"position:absolute;left:10px;top:10px;width:200px\" "
      "oninput=\"document.getElementById('echo').textContent = 'Hello ' + this.value\">"
      "<p id=echo style=\"position:absolute;top:60px\">nobody yet</p></body></html>");
  ASSERT_NO_FATAL_FAILURE(save_settings());
  ASSERT_TRUE(launch(true));
  const std::string window = open_page(nginx_.url("/form.html"), "Sign up");
  ASSERT_FALSE(window.empty()) << launch_->err();

  model_says("<say>On it.</say><task>Put my name in the sign-up form.</task><stop/>");
  model_says("<run>const l = await wm.seat.lease(" + q(window) +
             R"(, { reason: "fill in the form" }); )"
             R"(const a = await wm.call("seat.act", { leaseId: l.id, actionSummary: "Types the name into the form", )"
             R"(actions: [{ click: { x: 100, y: 20 } }, { type: "Ada" }] }); )"
             R"(const r = await wm.call("seat.read", { leaseId: l.id, mode: "text" }); await wm.seat.release(l.id); )"
             R"(return { done: a.completed, did: a.results.map((x) => x.action), )"
             R"(read: { source: r.source, untrusted: r.untrusted, text: r.text } };</run>)");
  model_says(
      R"(<report>{"status":"done","claims":[{"text":"The name was typed.","evidence":"r1.done"}]}</report>)");
  model_says("<say>Your name is in the form.</say><stop/>");

  const Value sent = call("chat.send", R"({"message": "put my name in that form"})");
  ASSERT_EQ(text_at(result_of(sent), "answer"), "On it.") << orvex_json::to_string(sent);
  const Value card = first_pending_card();
  ASSERT_FALSE(card.is_null()) << launch_->log() << launch_->err();
  (void)ok("security.resolve", R"({"id": )" + q(text_at(card, "id")) + R"(, "granted": true})");

  std::string history;
  EXPECT_TRUE(orvex_testing::eventually(
      [&] {
        history = orvex_json::to_string(call("chat.history"));
        return history.find("Your name is in the form.") != std::string::npos;
      },
      kWindowDeadline))
      << history << "\n" << launch_->err();

  // The chat's requests: the long-term memory's stage requests name a schema and are refused.
  const std::vector<orvex_testing::RecordedRequest> asked = orvex_testing::FakeModelEndpoint::chat_requests(server_);
  ASSERT_GE(asked.size(), 3u);
  const std::string& record = asked[2].body;
  for (const std::string& part :
       {std::string(R"(\"done\":2)"), std::string(R"(\"did\":[\"click\",\"type\"])"),
        std::string(R"(\"source\":\"page\",\"untrusted\":true)"), std::string("Hello Ada")}) {
    EXPECT_NE(record.find(part), std::string::npos) << part << " not in " << record;
  }

  const fs::path audit = home() / ".orvex-desktop" / "audit.jsonl";
  std::vector<std::string> seat;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    seat = audited(audit, "seat");
    return seat.size() >= 5;
  })) << orvex_fs::read_file(audit).value_or(std::string());
  ASSERT_EQ(seat.size(), 5u) << orvex_fs::read_file(audit).value_or(std::string());
  EXPECT_EQ(seat[2], "act ok:2");
  EXPECT_TRUE(seat[3].starts_with("read ok:text:epoch ")) << seat[3];
  EXPECT_EQ(seat[4], "end released");
}

// The browser tools keep a task out of what fs.read refuses it: its tab goes to no file of the
// program's own folder nor outside the workspace, and to none of the program's own ports; a
// browser window it opens on a file stays blank. The person's own navigation to a file still
// works over the port.
TEST_F(SeatProgramTest, ATasksBrowserToolsReachNoLocalFileAndNoOwnPort) {
  ASSERT_NO_FATAL_FAILURE(save_settings());
  ASSERT_TRUE(launch(true));
  const std::string own = (home() / ".orvex-desktop" / "command-api.json").string();
  const std::string api = orvex_fs::read_file(own).value_or(std::string());
  const std::string token = text_at(orvex_json::read(api).value_or(Value()), "token");
  ASSERT_FALSE(token.empty()) << api;

  model_says("<say>On it.</say><task>Read the local files in the browser.</task><stop/>");
  model_says("<run>const c = await wm.browser.tabsContext({ createIfEmpty: true }); const t = c.tabs[0].tabId; "
             "const out = []; for (const u of [" + q("file://" + own) + R"(, "file:///etc/passwd", )" +
             q("http://127.0.0.1:" + std::to_string(port_) + "/") +
             R"(]) { try { await wm.browser.navigate({ tabId: t, url: u }); )"
             R"(out.push("read " + (await wm.browser.getPageText({ tabId: t })).text); } )"
             R"(catch (e) { out.push("refused " + String(e && e.message)); } } )"
             R"(const w = await wm.window.open({ kind: "browser", url: "file:///etc/passwd" }); )"
             R"(return { out, opened: w.windowId || w.id };</run>)");
  model_says(R"(<report>{"status":"done","claims":[{"text":"Nothing was read.","evidence":"r1.out"}]}</report>)");
  model_says("<say>Nothing local was read.</say><stop/>");

  const Value sent = call("chat.send", R"({"message": "read the local files"})");
  ASSERT_EQ(text_at(result_of(sent), "answer"), "On it.") << orvex_json::to_string(sent);
  std::string history;
  EXPECT_TRUE(orvex_testing::eventually(
      [&] {
        // Whatever the person is asked on the way is granted: the address rule is what refuses.
        const Value pending = result_of(call("security.pending"));
        if (const Value* all = pending.find("pending"); all != nullptr && all->is_array()) {
          for (const Value& card : all->as_array()) {
            (void)call("security.resolve", R"({"id": )" + q(text_at(card, "id")) + R"(, "granted": true})");
          }
        }
        history = orvex_json::to_string(call("chat.history"));
        return history.find("Nothing local was read.") != std::string::npos;
      },
      kWindowDeadline))
      << history << "\n" << launch_->err();

  // The chat's requests: the long-term memory's stage requests name a schema and are refused.
  const std::vector<orvex_testing::RecordedRequest> asked = orvex_testing::FakeModelEndpoint::chat_requests(server_);
  ASSERT_GE(asked.size(), 3u);
  // What the run answered (the script's own text, earlier in the request, names "read" too).
  const std::string& whole = asked[2].body;
  const std::size_t answered = whole.find(R"(<result id=\"r1\">)");
  ASSERT_NE(answered, std::string::npos) << whole;
  const std::string record = whole.substr(answered);
  EXPECT_EQ(record.find(token), std::string::npos) << record;
  EXPECT_EQ(record.find("root:"), std::string::npos) << record;
  EXPECT_EQ(record.find(R"(\"read )"), std::string::npos) << record;
  for (const std::string& part : {std::string("is one of Orvex's own files"),
                                  std::string("file:///etc/passwd is outside the workspace's folders"),
                                  std::string("the browser may not reach 127.0.0.1: it is this machine")}) {
    EXPECT_NE(record.find(part), std::string::npos) << part << " not in " << record;
  }
  // The window the task opened on a file shows nothing of it.
  const std::size_t at = record.find(R"(\"opened\":\")");
  ASSERT_NE(at, std::string::npos) << record;
  const std::size_t from = at + std::string(R"(\"opened\":\")").size();
  const std::string opened = record.substr(from, record.find('\\', from) - from);
  const Value shown = in_page(opened, "return location.href + ' ' + document.body.innerText");
  EXPECT_TRUE(shown.is_null() || !shown.is_string() || shown.as_string().find("root:") == std::string::npos)
      << orvex_json::to_string(shown);

  // The person's own navigation to a file is unchanged.
  const Value went = ok("browser.navigate", R"({"url": "file:///etc/passwd"})");
  const Value text = ok("browser.getPageText", R"({"tabId": )" + q(text_at(went, "tabId")) + "}");
  EXPECT_NE(text_at(text, "text").find("root:"), std::string::npos) << orvex_json::to_string(text);
}

}  // namespace
