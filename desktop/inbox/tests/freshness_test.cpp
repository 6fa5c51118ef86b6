#include "desktop/inbox/freshness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "desktop/inbox/list.h"
#include "desktop/inbox/tests/stored_mail.h"
#include "libs/platform/json/write.h"

namespace {

using namespace std::chrono_literals;
using orvex_inbox::inbox::freshness::Class;
using orvex_inbox::testing::InboxEvent;
using orvex_inbox::testing::json;
using orvex_inbox::testing::mail;
using orvex_inbox::testing::NewInboxEvent;
using orvex_inbox::testing::StoredMail;
namespace freshness = orvex_inbox::inbox::freshness;

constexpr std::string_view kFox = "claude/fox";

// Two workspaces; the agent fox runs in a window of ws1, with its package instance live there.
struct Workbench : StoredMail {
  Workbench() {
    host->set_workspaces({{.id = "ws1", .name = "One"}, {.id = "ws2", .name = "Two"}});
    host->set_active_workspace("ws1");
    fox_in("ws1");
  }
  void fox_in(std::optional<std::string> workspace, bool live = true) const {
    host->remove_instances();
    host->add_instance({.name = std::string(kFox), .agent = "fox", .package_id = "claude", .window_id = "w1"},
                       std::move(workspace), live);
  }
  std::string freshness_of(const InboxEvent& event) const {
    auto got = orvex_inbox::inbox::get(*host, event.id);
    if (!got) return "error: " + got.error().message;
    return got->find("freshness")->as_string();
  }
};

struct Case {
  const char* name;
  std::string sender = std::string(kFox);
  std::string kind = "message";
  std::string workspace = "ws1";
  std::string payload = "{}";
  bool reply = false;
  std::chrono::seconds age = 5min;
  // What changes once the event is stored and `age` has passed.
  std::function<void(Workbench&)> then = [](Workbench&) {};
  std::string expected;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {.name = "live agent, five minutes old, nothing newer", .expected = "current-live"},
      {.name = "exactly 30 minutes old", .age = 30min, .expected = "current-live"},
      {.name = "31 minutes old", .age = 31min, .expected = "historical"},
      {.name = "the agent posted again since",
       .then = [](Workbench& w) { w.put(mail("ws1", std::string(kFox), "system")); },
       .expected = "historical"},
      {.name = "the agent's window moved to another workspace",
       .then = [](Workbench& w) { w.fox_in("ws2"); },
       .expected = "stale-workspace"},
      {.name = "a reply from the agent whose window moved",
       .reply = true,
       .then = [](Workbench& w) { w.fox_in("ws2"); },
       .expected = "current-live"},
      {.name = "the agent's window lies in no workspace",
       .then = [](Workbench& w) { w.fox_in(std::nullopt); },
       .expected = "current-live"},
      {.name = "the event's workspace was removed",
       .then = [](Workbench& w) { w.host->set_workspaces({{.id = "ws2", .name = "Two"}}); },
       .expected = "stale-workspace"},
      {.name = "filed under global while the agent works in ws1", .workspace = "global", .expected = "stale-workspace"},
      {.name = "the agent's package instance stopped",
       .then = [](Workbench& w) { w.fox_in("ws1", false); },
       .expected = "agent-not-running"},
      {.name = "the agent is gone, its mail carried for delivery",
       .payload = R"({"deliver":{"to":"claude/fox"}})",
       .then = [](Workbench& w) { w.host->remove_instances(); },
       .expected = "agent-not-running"},
      {.name = "the agent is gone, nothing says it was an agent",
       .then = [](Workbench& w) { w.host->remove_instances(); },
       .expected = "unknown"},
      {.name = "an agent origin naming the sender after its last slash",
       .sender = "owl",
       .payload = R"({"origin":{"channel":{"kind":"agent","address":"claude/owl"},"actor":"claude/owl"}})",
       .expected = "agent-not-running"},
      {.name = "a running package as sender",
       .sender = "notes",
       .payload = R"({"deliver":{}})",
       .then = [](Workbench& w) { w.host->set_running({"notes@ws1"}); },
       .expected = "unknown"},
      {.name = "the system", .sender = "system", .expected = "unknown"},
      {.name = "the console", .sender = "console", .expected = "unknown"},
      {.name = "the scheduler", .sender = "scheduler", .expected = "unknown"},
      {.name = "a task", .sender = "task:t4", .expected = "unknown"},
      {.name = "a live-chat mention from the agent", .kind = "restream.mention", .expected = "unknown"},
      {.name = "an agent's health reads unreachable",
       .then = [](Workbench& w) { w.host->set_health("w1", "unreachable"); },
       .expected = "unknown"},
      {.name = "an unreachable agent that is not live does not matter",
       .then =
           [](Workbench& w) {
             w.host->add_instance({.name = "claude/owl", .agent = "owl", .package_id = "claude", .window_id = "w2"},
                                  "ws1", false);
             w.host->set_health("w2", "unreachable");
           },
       .expected = "current-live"},
      {.name = "another health status", .then = [](Workbench& w) { w.host->set_health("w1", "slow"); },
       .expected = "current-live"},
  };
  return table;
}

TEST(InboxFreshness, ClassifiesEachEventByItsSenderAndTheRunningAgents) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Workbench w;
    NewInboxEvent event = mail(c.workspace, c.sender, "system");
    event.kind = c.kind;
    event.payload = json(c.payload);
    if (c.reply) {
      event.reply_to = w.put(mail(c.workspace, "system", std::string(kFox))).id;
    }
    const InboxEvent stored = w.put(event);
    w.host->manual_clock().advance(c.age);
    c.then(w);
    EXPECT_EQ(w.freshness_of(stored), c.expected);
  }
}

TEST(InboxFreshness, AStampThatDoesNotReadAsATimeCountsAsLive) {
  Workbench w;
  const InboxEvent stored = w.put(mail("ws1", std::string(kFox), "system"));
  w.set_column(stored.id, "created_at", "yesterday");
  w.host->manual_clock().advance(2h);
  EXPECT_EQ(w.freshness_of(stored), "current-live");
}

TEST(InboxFreshness, ANewerMessageIsJudgedAsAnInstantWhateverTheOffsetItWasStoredWith) {
  Workbench w;
  const InboxEvent first = w.put(mail("ws1", std::string(kFox), "system"));
  const InboxEvent second = w.put(mail("ws1", std::string(kFox), "system"));
  // The same instant, one hour later than the first, written with another offset.
  w.set_column(first.id, "created_at", "2026-01-01T00:00:00+00:00");
  w.set_column(second.id, "created_at", "2026-01-01T02:00:00+01:00");
  w.host->manual_clock().advance(1h + 5min);
  EXPECT_EQ(w.freshness_of(first), "historical");
  EXPECT_EQ(w.freshness_of(second), "current-live");
}

TEST(InboxFreshness, SnapshotCollectsAgentsWorkspacesAndPackages) {
  Workbench w;
  w.host->add_instance({.name = "codex/owl", .agent = "owl", .package_id = "codex", .window_id = "w9"}, std::nullopt);
  w.host->set_running({"notes@ws1", "mail@global"});
  w.put(mail("ws1", std::string(kFox), "system"));
  w.host->manual_clock().advance(1s);
  const InboxEvent newest = w.put(mail("ws1", std::string(kFox), "system"));

  const freshness::Snapshot snapshot = freshness::Snapshot::collect(*w.host);
  EXPECT_EQ(snapshot.agents,
            (std::vector<freshness::Agent>{
                {.address = std::string(kFox), .workspace = "ws1", .last_sent = newest.created_at, .live = true},
                {.address = "codex/owl", .workspace = std::nullopt, .last_sent = std::nullopt, .live = true}}));
  EXPECT_TRUE(snapshot.complete);
  EXPECT_EQ(snapshot.workspaces, (std::set<std::string, std::less<>>{"global", "ws1", "ws2"}));
  EXPECT_EQ(snapshot.known_packages, (orvex_inbox::inbox::KnownPackages{"fox", "mail", "notes", "owl"}));
}

TEST(InboxFreshness, WithoutTheTaskStoreTheSnapshotHasNoActivityTimes) {
  Workbench w;
  w.put(mail("ws1", std::string(kFox), "system"));
  w.host->set_store(nullptr);
  const freshness::Snapshot snapshot = freshness::Snapshot::collect(*w.host);
  ASSERT_EQ(snapshot.agents.size(), 1u);
  EXPECT_EQ(snapshot.agents[0].last_sent, std::nullopt);
  EXPECT_TRUE(snapshot.agents[0].live);
}

TEST(InboxFreshness, CountsGiveEveryClassInNameOrder) {
  Workbench w;
  std::vector<InboxEvent> events;
  events.push_back(w.put(mail("ws1", "system", "system")));
  events.push_back(w.put(mail("ws1", std::string(kFox), "system")));
  events.push_back(w.put(mail("gone", std::string(kFox), "system")));
  events.push_back(w.put(mail("ws1", "console", "system")));
  const auto snapshot = freshness::Snapshot::collect(*w.host);
  EXPECT_EQ(orvex_json::to_string(freshness::counts(snapshot, events, w.host->clock().now())),
            R"({"agent-not-running":0,"current-live":1,"historical":0,"stale-workspace":1,"unknown":2})");
  EXPECT_EQ(orvex_json::to_string(freshness::counts(snapshot, {}, w.host->clock().now())),
            R"({"agent-not-running":0,"current-live":0,"historical":0,"stale-workspace":0,"unknown":0})");
}

}  // namespace
