// A seat lease asked for on the real program: the windowed `orvex-desktop` on the test's X display
// with a browser window on an nginx page, a chat message whose task's script leases the window,
// reads the seat's status, takes a snapshot of the page and gives the lease back. The command
// port cannot hold a seat, so the lease is asked by the task, on the person's card, which the
// port's client answers on the isolated test route; the run's record carries the active lease and
// the snapshot, and the audit log the lease's request, answer, snapshot and end.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/fake_lanes_core.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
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

  // The program's models are the scripted server's; a script's answer is waited for in line
  // however long the person takes over the card.
  void save_settings() {
    auto store = orvex_settings::settings::SettingsStore::empty(home() / ".orvex-desktop" / "settings.json");
    auto saved = store->update([&](orvex_settings::settings::Settings& s) {
      s.provider = {.provider_id = "custom", .model_id = "main-model", .demo = false, .base_url = server_.url("/v1")};
      s.lanes.fast = orvex_settings::lanes::ModelChoice{"custom", "fast-model", std::nullopt};
      s.lanes.task = orvex_settings::lanes::ModelChoice{"custom", "task-model", std::nullopt};
      s.code.inline_wait_ms = 120000;
    });
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
  }

  void model_says(std::string text) {
    server_.reply("POST", "/v1/chat/completions", orvex_testing::chat_completions_reply(std::move(text)));
  }

  orvex_testing::ScriptedServer server_;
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
  const std::vector<orvex_testing::RecordedRequest> asked = server_.requests();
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

}  // namespace
