// Handing inbox mail to agent packages over the fake host's window registry and running
// instances, with a real task database: the delivery ledger decides, claims and holds for real.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/agents/awaiting.h"
#include "desktop/agents/handoff.h"
#include "desktop/agents/state.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_agents {
namespace {

using orvex_json::Value;
using orvex_testing::FakeRunningAgent;
using orvex_testing::json;

class Handoff : public ::testing::Test {
 protected:
  Handoff() {
    settings_ = orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
    host_->set_settings(settings_.get());
    host_->open_store(dir_.path() / "tasks.sqlite");
    host_->set_installed({json(R"({"id": "coder", "agent": {}})"), json(R"({"id": "notes"})"),
                          json(R"({"id": "clock", "agent": null})")});
    host_->set_running({"coder@ws-1", "notes@ws-1"});
  }

  static std::shared_ptr<FakeRunningAgent> running(std::string package, std::string run = "run-1") {
    orvex_wm_types::manifest::AppManifest manifest;
    manifest.id = std::move(package);
    return std::make_shared<FakeRunningAgent>(std::move(manifest), std::move(run));
  }

  // An agent window of "coder" in ws-1, served by `instance`.
  void window(std::string name, std::string window_id, std::shared_ptr<FakeRunningAgent> instance) {
    host_->add_instance(
        Instance{.name = name, .agent = name, .package_id = "coder", .window_id = window_id}, "ws-1");
    host_->add_running_agent("coder", At{.place = At::Window{.id = window_id}}, std::move(instance));
  }

  Value post(std::string to, std::string args_json = "{}", std::string sender = "console") {
    orvex_wm_types::post::PostArgs args;
    args.to = std::move(to);
    args.body = "look at the login";
    const Value extra = json(args_json);
    if (const Value* p = extra.find("payload")) args.payload = *p;
    if (const Value* e = extra.find("expectReply")) args.expect_reply = e->as_bool();
    if (const std::string* s = extra.string_at("subject")) args.subject = *s;
    auto posted = host_->inbox_post(sender, args, std::nullopt);
    EXPECT_TRUE(posted.has_value()) << posted.error();
    return posted.value_or(Value());
  }

  std::string stored(const Value& event, std::string_view key) {
    const auto now = host_->inbox_get(*event.string_at("id"));
    const std::string* text = now ? now->string_at(key) : nullptr;
    return text != nullptr ? *text : std::string("(none)");
  }

  orvex_testing::TempDir dir_{"orvex-handoff"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_;
  std::shared_ptr<orvex_testing::FakeInboxHost> host_ = orvex_testing::FakeInboxHost::make();
};

TEST_F(Handoff, AHandOverClaimsHoldsAndNotifiesTheWindowsInstance) {
  const auto instance = running("coder");
  window("milo", "w1", instance);
  const Value event = post("milo", R"({"payload": {"deliver": "whenIdle"}, "subject": "login"})");

  ASSERT_TRUE(hand_to_package(*host_, "coder", "w1", event));
  const auto sent = instance->notifications();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "agentMessage");
  const Value& note = sent[0].second;
  const std::string id = *event.string_at("id");
  EXPECT_EQ(*note.string_at("id"), id);
  EXPECT_EQ(*note.string_at("windowId"), "w1");
  EXPECT_EQ(*note.string_at("from"), "console");
  EXPECT_EQ(*note.string_at("subject"), "login");
  EXPECT_EQ(*note.string_at("text"), "look at the login");
  EXPECT_TRUE(note.find("replyTo")->is_null());
  EXPECT_EQ(*note.string_at("redelivery"), "firstDelivery");
  EXPECT_EQ(*note.string_at("deliver"), "whenIdle");
  EXPECT_EQ(*note.string_at("createdAt"), *event.string_at("createdAt"));
  // The claim is the package's holder address; the answering agent owes the console a reply.
  EXPECT_EQ(stored(event, "owner"), "app:coder");
  EXPECT_EQ(host_->agent_state().awaiting.get().get("milo"), id);
  EXPECT_EQ(host_->agent_state().awaiting.get().asker("milo"), "console");

  // Another run of the package asking while the first one lives finds it held: dealt with, not
  // notified again.
  host_->set_live_runs({"run-1"});
  const auto second = running("coder", "run-2");
  host_->add_running_agent("coder", std::nullopt, second);
  EXPECT_TRUE(hand_to_package(*host_, "coder", std::nullopt, event));
  EXPECT_TRUE(second->notifications().empty());
  EXPECT_EQ(stored(event, "owner"), "app:coder");
}

TEST_F(Handoff, NothingIsDoneWithoutATextIdOrARunningInstance) {
  const auto instance = running("coder");
  window("milo", "w1", instance);
  EXPECT_FALSE(hand_to_package(*host_, "coder", "w1", json(R"({"body": "hi"})")));
  EXPECT_FALSE(hand_to_package(*host_, "coder", "w1", json(R"({"id": 7})")));
  const Value event = post("milo");
  EXPECT_FALSE(hand_to_package(*host_, "coder", "w9", event));  // no instance serves w9
  EXPECT_FALSE(hand_to_package(*host_, "notes", std::nullopt, event));
  EXPECT_TRUE(instance->notifications().empty());
  EXPECT_EQ(stored(event, "state"), "pending");
}

TEST_F(Handoff, TheAwaitedReplyFollowsTheEventsExpectationAndTheAnsweringWindow) {
  struct Case {
    std::string name;
    std::string args;
    std::string sender;
    bool awaited;
    std::string asker;
  };
  const std::vector<Case> cases = {
      {"expected by default", "{}", "console", true, "console"},
      {"asked for", R"({"expectReply": true})", "console", true, "console"},
      {"waived", R"({"expectReply": false})", "console", false, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string name = "agent" + std::to_string(i);
    const std::string window_id = "w" + std::to_string(i);
    window(name, window_id, running("coder"));
    const Value event = post(name, c.args, c.sender);
    ASSERT_TRUE(hand_to_package(*host_, "coder", window_id, event));
    auto& awaited = host_->agent_state().awaiting.get();
    EXPECT_EQ(awaited.get(name).has_value(), c.awaited);
    if (c.awaited) EXPECT_EQ(awaited.asker(name), c.asker);
  }
}

TEST_F(Handoff, WithoutAWindowTheDefaultInstanceTakesItAndNobodyOwesAReplyAmongTwoWindows) {
  window("milo", "w1", running("coder"));
  window("ada", "w2", running("coder"));
  const auto fallback = running("coder");
  host_->add_running_agent("coder", std::nullopt, fallback);
  // No sender: the notification says so with null.
  const Value event = json(R"({"id": "e-own", "body": "hi", "payload": {}})");
  ASSERT_TRUE(orvex_json::to_string(agent_message(event, std::nullopt, "firstDelivery")).find(R"("from":null)") !=
              std::string::npos);
  const Value posted = post("coder");
  ASSERT_TRUE(hand_to_package(*host_, "coder", std::nullopt, posted));
  ASSERT_EQ(fallback->notifications().size(), 1u);
  EXPECT_TRUE(fallback->notifications()[0].second.find("windowId")->is_null());
  EXPECT_EQ(*fallback->notifications()[0].second.string_at("deliver"), "immediate");
  EXPECT_FALSE(host_->agent_state().awaiting.get().get("milo").has_value());
  EXPECT_FALSE(host_->agent_state().awaiting.get().get("ada").has_value());
}

TEST_F(Handoff, AnEventWithoutASenderIsOwedToSomeone) {
  window("milo", "w1", running("coder"));
  auto& awaited = host_->agent_state().awaiting.get();
  const std::string id = *post("milo").string_at("id");
  Value event = *host_->inbox_get(id);
  event.as_object().erase("sender");
  ASSERT_TRUE(hand_to_package(*host_, "coder", "w1", event));
  EXPECT_EQ(awaited.asker("milo"), "someone");
}

TEST_F(Handoff, AClosedQueueCountsAsDealtWithAndIsRecordedAsNotHanded) {
  const auto instance = running("coder");
  instance->set_accepts(false);
  window("milo", "w1", instance);
  const Value event = post("milo");
  EXPECT_TRUE(hand_to_package(*host_, "coder", "w1", event));
  const auto failures = host_->mail_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].event_id, *event.string_at("id"));
  EXPECT_EQ(failures[0].sender, "console");
  EXPECT_EQ(failures[0].recipient, "milo");
  EXPECT_EQ(failures[0].outcome, "notHanded");
  EXPECT_EQ(failures[0].reason, "coder's isolate queue is closed");
  EXPECT_EQ(stored(event, "owner"), "app:coder");  // the claim stands
}

TEST_F(Handoff, TheBacklogGoesToThePackageFirstThenToEachWindow) {
  // A package without agent windows: only the mail to its id, with no window.
  const auto alone = running("coder");
  host_->add_running_agent("coder", std::nullopt, alone);
  post("coder");
  post("coder");
  post("milo");  // nobody of coder answers to milo yet
  EXPECT_EQ(deliver_pending(*host_, "coder"), 2u);
  ASSERT_EQ(alone->notifications().size(), 2u);
  for (const auto& [kind, payload] : alone->notifications()) EXPECT_TRUE(payload.find("windowId")->is_null());

  // With windows: the package's mail goes to the first window, each agent's to its own.
  const auto first = running("coder");
  const auto second = running("coder");
  window("milo", "w1", first);
  window("ada", "w2", second);
  post("coder");
  post("ada");
  EXPECT_EQ(deliver_pending(*host_, "coder"), 3u);  // the earlier mail to milo, then coder's and ada's
  std::vector<std::string> to_first;
  for (const auto& [kind, payload] : first->notifications()) to_first.push_back(*payload.string_at("windowId"));
  EXPECT_EQ(to_first, (std::vector<std::string>{"w1", "w1"}));
  ASSERT_EQ(second->notifications().size(), 1u);
  EXPECT_EQ(*second->notifications()[0].second.string_at("windowId"), "w2");
  EXPECT_EQ(deliver_pending(*host_, "coder"), 0u);  // nothing twice

  // The sweep covers every running agent package and only those.
  post("coder");
  EXPECT_EQ(deliver_to_running(*host_), 1u);
}

TEST_F(Handoff, OnlyAnInstalledPackageThatDeclaresAnAgentAcceptsMessages) {
  struct Case {
    std::string address;
    bool accepting;
  };
  for (const Case& c : std::vector<Case>{{"coder", true}, {"notes", false}, {"clock", false}, {"Coder", false},
                                         {"ghost", false}}) {
    EXPECT_EQ(package_accepting(*host_, c.address), c.accepting) << c.address;
  }
}

}  // namespace
}  // namespace orvex_agents
