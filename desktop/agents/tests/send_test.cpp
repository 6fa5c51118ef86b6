// Sending a message to an agent over the fake host's windows and packages with a real task
// database: who sends, who receives, what is refused before anything is posted, and which of the six
// outcomes the answer names.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/agents/awaiting.h"
#include "desktop/agents/send.h"
#include "desktop/agents/state.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/sqlite_cli.h"

namespace orvex_agents {
namespace {

using orvex_json::Value;
using orvex_testing::FakeRunningAgent;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
namespace code = orvex_wm_types::error::code;

orvex_engine::Task<std::expected<void, ApiError>> started() { co_return std::expected<void, ApiError>(); }
// A coroutine of its own: a lambda's captures would not outlive the lambda the fake calls.
orvex_engine::Task<bool> answer(bool handed) { co_return handed; }

class Send : public ::testing::Test {
 protected:
  Send() {
    settings_ = orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
    host_->set_settings(settings_.get());
    host_->open_store(dir_.path() / "tasks.sqlite");
    host_->set_installed({json(R"({"id": "coder", "agent": {}})"), json(R"({"id": "helper", "agent": {}})"),
                          json(R"({"id": "notes"})")});
    host_->set_running({"coder@ws-1"});
    milo_ = agent("milo", "w1", "coder");
    ada_ = agent("ada", "w2", "coder");
  }

  std::shared_ptr<FakeRunningAgent> agent(std::string name, std::string window_id, std::string package) {
    orvex_wm_types::manifest::AppManifest manifest;
    manifest.id = package;
    auto instance = std::make_shared<FakeRunningAgent>(std::move(manifest));
    host_->add_instance(Instance{.name = name, .agent = name, .package_id = package, .window_id = window_id},
                        "ws-1");
    host_->add_running_agent(package, At{.place = At::Window{.id = window_id}}, instance);
    return instance;
  }

  Result<Value> send(const Caller& caller, std::string_view args) {
    return orvex_engine::block_on(engine_, send_checks::send(json(args), host_, caller));
  }
  Value sent(const Caller& caller, std::string_view args) {
    Result<Value> answer = send(caller, args);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(Value());
  }
  ApiError refused(const Caller& caller, std::string_view args) {
    Result<Value> answer = send(caller, args);
    EXPECT_FALSE(answer.has_value()) << orvex_json::to_string(*answer);
    return answer ? ApiError("", "") : answer.error();
  }
  // The inbox rows, as another reader of the file counts them.
  std::string stored() { return orvex_testing::sqlite3_run(dir_.path() / "tasks.sqlite", "SELECT count(*) FROM inbox_events;"); }
  static std::string text(const Value& v, std::string_view key) {
    const std::string* t = v.string_at(key);
    return t != nullptr ? *t : std::string("(none)");
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::TempDir dir_{"orvex-send"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_;
  std::shared_ptr<orvex_testing::FakeInboxHost> host_ = orvex_testing::FakeInboxHost::make();
  std::shared_ptr<FakeRunningAgent> milo_;
  std::shared_ptr<FakeRunningAgent> ada_;
};

TEST_F(Send, AMessageToARunningAgentIsHandedToItsWindowAndSaysWhatThatMeans) {
  const Value answer = sent(Caller::Console{}, R"({"to": "Milo", "text": "look at T-7", "onBehalfOf": "ops"})");
  const std::string id = text(answer, "id");
  EXPECT_EQ(text(answer, "status"), "handedOver");
  EXPECT_EQ(text(answer, "to"), "milo");
  EXPECT_EQ(text(answer, "from"), "console");
  EXPECT_TRUE(answer.find("delivered")->as_bool());
  EXPECT_FALSE(answer.find("accepted")->as_bool());
  EXPECT_FALSE(answer.find("deduplicated")->as_bool());
  EXPECT_EQ(text(answer, "deliver"), "immediate");
  EXPECT_TRUE(answer.find("reason")->is_null());
  EXPECT_EQ(text(answer, "checkWith"), "wm.agents.status(\"" + id + "\")");
  EXPECT_EQ(text(answer, "note"),
            "Handed to milo's window — an isolate has it. That is NOT acceptance: if milo is mid-turn the prompt is "
            "typed in when the turn ends, which can be minutes. wm.agents.status(\"" +
                id + "\") says which stage it is at and how long each took; wm.agents.owed(milo) still names it until "
                     "it is answered.");
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "to", "from", "delivered", "accepted", "deduplicated", "body",
                                            "status", "deliver", "reason", "checkWith", "routing", "note"}));
  ASSERT_EQ(milo_->notifications().size(), 1u);
  EXPECT_EQ(text(milo_->notifications()[0].second, "id"), id);
  // The payload carries the claim of whom it is for beside the sender of record, and the mode.
  const Value event = *host_->inbox_get(id);
  EXPECT_EQ(text(event, "sender"), "console");
  EXPECT_EQ(orvex_json::to_string(*event.find("payload")), R"({"onBehalfOf":"ops","deliver":"immediate"})");
  EXPECT_EQ(host_->agent_state().awaiting.get().get("milo"), id);
}

TEST_F(Send, WhoSendsIsTheCallerOrOneOfAPackagesOwnAgentWindows) {
  agent("zoe", "w3", "helper");
  struct Case {
    std::string name;
    Caller caller;
    std::string args;
    std::string from;  // the sender of record, or empty when refused
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a package as itself", Caller::Package{"coder"}, R"({"to": "zoe", "text": "hi", "from": " coder "})", "coder",
       ""},
      {"a package as its own window", Caller::Package{"coder"}, R"({"to": "zoe", "text": "hi", "from": "ada"})",
       "ada", ""},
      {"blank from", Caller::Console{}, R"({"to": "zoe", "text": "hi", "from": "  "})", "console", ""},
      {"another package's window", Caller::Package{"coder"}, R"({"to": "milo", "text": "hi", "from": "zoe"})", "",
       R"(coder cannot send as "zoe": that window belongs to helper. A package may send only as its own agent windows.)"},
      {"a window nobody has", Caller::Package{"coder"}, R"({"to": "zoe", "text": "hi", "from": "ghost"})", "",
       "coder cannot send as \"ghost\": no open coder window answers to that name. `from` must be the agent name of "
       "one of your own windows that is open now (the `agent` your `onOpen` was given); leave it out to send as "
       "coder."},
      {"not a package", Caller::Console{}, R"({"to": "zoe", "text": "hi", "from": "milo"})", "",
       "console cannot send as \"milo\". The sender is stamped from who is calling; `from` may only name one of a "
       "package's own open agent windows, and only that package may name it. Leave `from` out."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value> answer = send(c.caller, c.args);
    if (c.from.empty()) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().code, code::forbidden);
      EXPECT_EQ(answer.error().message, c.message);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(text(*answer, "from"), c.from);
      EXPECT_EQ(text(*host_->inbox_get(text(*answer, "id")), "sender"), c.from);
    }
  }
}

TEST_F(Send, WhatCannotGoIsRefusedBeforeAnythingIsPosted) {
  host_->add_former_name("max", "ghost");  // a former name of an agent that no longer runs
  struct Case {
    std::string name;
    Caller caller;
    std::string args;
    std::string_view code;
    std::string message;  // empty: only the code is checked
  };
  const std::string reachable =
      ". Reachable right now: system, console, milo, ada. An address is an agent's name in any case (`milo`), a name "
      "it had before a rename, or a package id — a package accepts messages only when its manifest declares an "
      "\"agent\" block.";
  const std::vector<Case> cases = {
      {"itself", Caller::Console{}, R"({"to": "console", "text": "hi"})", code::invalid_args,
       "console cannot address itself"},
      {"an agent to itself by another spelling", Caller::Agent{.owner = "coder", .name = "milo"},
       R"({"to": "MILO", "text": "hi"})", code::invalid_args, "milo cannot address itself"},
      {"nobody", Caller::Console{}, R"({"to": "nobody", "text": "hi"})", code::not_found,
       "nothing answers to \"nobody\"" + reachable},
      {"a stopped agent's former name", Caller::Console{}, R"({"to": "max", "text": "hi"})", code::not_found,
       "nothing answers to \"max\"" + reachable},
      {"a package without an agent", Caller::Console{}, R"({"to": "notes", "text": "hi"})", code::not_found, ""},
      {"both reply flags", Caller::Console{}, R"({"to": "milo", "text": "hi", "expectReply": true, "noReply": true})",
       code::invalid_args, ""},
      {"a cut body", Caller::Console{}, R"({"to": "milo", "text": "[Cut here: the rest]"})", code::invalid_args, ""},
      {"an unknown field", Caller::Console{}, R"({"to": "milo", "message": "hi"})", code::invalid_args, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ApiError error = refused(c.caller, c.args);
    EXPECT_EQ(error.code, c.code) << error.message;
    if (!c.message.empty()) EXPECT_EQ(error.message, c.message);
  }
  EXPECT_EQ(stored(), "0\n");
  EXPECT_TRUE(milo_->notifications().empty());
}

TEST_F(Send, WindowlessRecipientsHaveItInTheirInboxAndNothingIsWoken) {
  host_->set_start_package([](std::string, std::optional<std::string>, bool) { return started(); });
  for (const std::string to : {"task:t-1", "system"}) {
    SCOPED_TRACE(to);
    const Value answer = sent(Caller::Agent{.owner = "coder", .name = "milo"},
                              R"({"to": ")" + to + R"(", "text": "done", "wake": true})");
    EXPECT_EQ(text(answer, "status"), "inInbox");
    EXPECT_TRUE(answer.find("delivered")->as_bool());
    EXPECT_EQ(text(answer, "note"), "Recorded in " + to + "'s inbox. That is how " + to +
                                        " receives messages — there is no window to push to — and it is read on its "
                                        "next turn. This is success, not a failure to deliver.");
  }
  EXPECT_TRUE(host_->starts().empty());
  EXPECT_TRUE(host_->handed().empty());
}

TEST_F(Send, APackageThatRunsNothingIsQueuedWokenOrReportedAsNotStarted) {
  struct Case {
    std::string name;
    std::string wake;
    std::function<orvex_engine::Task<std::expected<void, ApiError>>(std::string, std::optional<std::string>, bool)>
        start;
    bool handed_after_start;
    std::string status;
    bool delivered;
    std::string reason;
  };
  const auto failing = [](std::string, std::optional<std::string>, bool)
      -> orvex_engine::Task<std::expected<void, ApiError>> {
    co_return std::unexpected(ApiError(code::internal, "its entry is missing"));
  };
  const std::vector<Case> cases = {
      {"no wake", "false", nullptr, true, "queued", false, ""},
      {"woken and handed", "true", [](auto, auto, bool) { return started(); }, true, "handedOver", true, ""},
      {"being started", "true", [](auto, auto, bool) { return started(); }, false, "wakeRequested", false, ""},
      {"not started", "true", failing, true, "wakeFailed", false, "its entry is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_->set_start_package(c.start);
    const bool handed = c.handed_after_start;
    host_->set_hand_to_package([handed](std::string, std::optional<std::string>, Value) { return answer(handed); });
    const Value answer = sent(Caller::Console{}, R"({"to": "helper", "text": "hi", "wake": )" + c.wake + "}");
    EXPECT_EQ(text(answer, "status"), c.status);
    EXPECT_EQ(answer.find("delivered")->as_bool(), c.delivered);
    if (c.reason.empty()) {
      EXPECT_TRUE(answer.find("reason")->is_null());
    } else {
      EXPECT_EQ(text(answer, "reason"), c.reason);
    }
  }
  const Value queued = sent(Caller::Console{}, R"({"to": "helper", "text": "later"})");
  const std::string id = text(queued, "id");
  EXPECT_EQ(text(queued, "note"),
            "Recorded and queued: nothing is running for helper, so nobody has been told. It is durable and is handed "
            "over when helper next starts. Pass `wake: true` to have helper started for it. wm.agents.status(\"" +
                id + "\") tracks it from here.");
}

TEST_F(Send, ARetryUnderTheSameKeyIsADuplicateThatSaysWhetherItsTextWasDropped) {
  const Value first = sent(Caller::Console{}, R"({"to": "milo", "text": "ship it", "dedupeKey": "k1"})");
  const Value again = sent(Caller::Console{}, R"({"to": "milo", "text": "ship it", "dedupeKey": "k1"})");
  const std::string id = text(first, "id");
  EXPECT_EQ(text(again, "id"), id);
  EXPECT_EQ(text(again, "status"), "duplicate");
  EXPECT_TRUE(again.find("deduplicated")->as_bool());
  EXPECT_TRUE(again.find("delivered")->as_bool());
  EXPECT_FALSE(again.find("body")->find("differsFromThisCall")->as_bool());
  const std::string base =
      "Already sent. A message with this dedupeKey is on record, and this call added nothing — the id above is the "
      "one that carries the work. This is success: a retry is not a second message.";
  EXPECT_EQ(text(again, "note"), base);

  const Value changed = sent(Caller::Console{}, R"({"to": "milo", "text": "ship it now", "dedupeKey": "k1"})");
  EXPECT_TRUE(changed.find("body")->find("differsFromThisCall")->as_bool());
  EXPECT_EQ(text(changed, "note"),
            base + " The text you passed is NOT the text on record: it was discarded, and milo acts on " + id +
                " as it already stands. If this is a correction rather than a retry, send it under a new dedupeKey; "
                "wm.agents.status(\"" +
                id + "\") says what the first one did.");
  EXPECT_EQ(milo_->notifications().size(), 1u);  // handed once
}

TEST_F(Send, TheModeTravelsToThePackageAndAReplyToTheCommandPortGoesToTheConsole) {
  const Value idle = sent(Caller::Console{}, R"({"to": "ada", "text": "when you can", "deliver": "whenIdle"})");
  EXPECT_EQ(text(idle, "deliver"), "whenIdle");
  ASSERT_EQ(ada_->notifications().size(), 1u);
  EXPECT_EQ(text(ada_->notifications()[0].second, "deliver"), "whenIdle");

  const Value routed = sent(Caller::Agent{.owner = "coder", .name = "ada"}, R"({"to": "external", "text": "done"})");
  EXPECT_EQ(text(routed, "status"), "inInbox");
  EXPECT_EQ(text(routed, "to"), "console");
  ASSERT_NE(routed.find("routed"), nullptr) << orvex_json::to_string(routed);
  const Value event = *host_->inbox_get(text(routed, "id"));
  EXPECT_EQ(text(event, "recipient"), "console");
  EXPECT_NE(event.find("payload")->find("commandApiReply"), nullptr);
}

}  // namespace
}  // namespace orvex_agents
