// The command-port screen over a real task store: marked replies (payload "commandApiReply") and
// ordinary messages stored in tasks.db, results built from the events as the inbox shows them.
#include "desktop/delivery/command_api.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "desktop/delivery/tests/ledger_world.h"
#include "libs/testing/json.h"

namespace orvex_delivery::command_api {
namespace {

using orvex_delivery::testing::text;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

std::string text_of(const Result& result) {
  return result ? text(*result) : result.error().code + ": " + result.error().message;
}

struct CommandPortScreen : ::testing::Test, orvex_delivery::testing::LedgerWorld {
  // Stores a message with that payload; answers its id.
  std::string put_with(Value payload, std::string recipient = "console") const {
    rurodi_inbox::inbox::NewInboxEvent event;
    event.kind = "message";
    event.workspace_id = "ws1";
    event.sender = "claude/fox";
    event.recipient = std::move(recipient);
    event.body = "the build is green";
    event.payload = std::move(payload);
    auto posted = rurodi_inbox::store::inbox::InboxStore(store->db()).post_inbox_event_recorded(event, {});
    if (!posted) throw std::runtime_error("cannot store the event: " + posted.error().to_string());
    return posted->event.id;
  }
  std::string reply() const { return put_with(json(R"({"commandApiReply": {"label": "Reply"}})")); }

  // The event as the inbox shows it.
  Value shown(const std::string& id) const {
    auto event = host->inbox_get(id);
    if (!event) throw std::runtime_error("no event " + id);
    return *event;
  }
  Value shown_list(const std::vector<std::string>& ids) const {
    Array events;
    for (const std::string& id : ids) events.push_back(shown(id));
    return Value(Object{{"events", Value(std::move(events))}});
  }
  static std::vector<std::string> ids_in(const Value& list) {
    std::vector<std::string> ids;
    for (const Value& event : list.find("events")->as_array()) ids.push_back(*event.string_at("id"));
    return ids;
  }

  Result as(const Caller& caller, std::string_view command, Result result) {
    return screen(*host, caller, command, std::move(result));
  }
};

TEST_F(CommandPortScreen, AMarkedEventIsNoSuchMessageToTheCommandPortOnly) {
  const std::string marked = reply();
  const Value event = shown(marked);

  const Result external = as(Caller::External{}, "inbox.get", event);
  ASSERT_FALSE(external.has_value());
  EXPECT_EQ(external.error().code, "not_found");
  EXPECT_EQ(external.error().message, "no such message");
  // Wrapped under "event" it is the same.
  EXPECT_EQ(text_of(as(Caller::External{}, "inbox.lifecycle", Value(Object{{"event", event}, {"stage", "queued"}}))),
            "not_found: no such message");

  for (const Caller& caller : {Caller(Caller::Console{}), Caller(Caller::System{}), Caller(Caller::Package{"claude"}),
                               Caller(Caller::Agent{"claude", "fox"}), Caller(Caller::Task{"7"})}) {
    EXPECT_EQ(text_of(as(caller, "inbox.get", event)), text(event)) << caller.address();
  }
  // Commands outside the screened list pass unchanged, and so does an error.
  EXPECT_EQ(text_of(as(Caller::External{}, "inbox.post", event)), text(event));
  EXPECT_EQ(text_of(as(Caller::External{}, "inbox.get",
                       std::unexpected(orvex_wm_types::error::ApiError("not_found", "no such event")))),
            "not_found: no such event");
  // An unmarked event by itself passes.
  const Value plain = shown(put("external", "claude/fox"));
  EXPECT_EQ(text_of(as(Caller::External{}, "inbox.get", plain)), text(plain));
}

TEST_F(CommandPortScreen, ListsLoseTheMarkedEventsInOrder) {
  const std::string a = put("console", "claude/fox");
  const std::string m1 = reply();
  const std::string b = put("external", "claude/fox");
  const std::string m2 = reply();
  const std::string c = put("claude/fox", "console");
  const Value list = shown_list({a, m1, b, m2, c});

  for (const std::string_view command : {"inbox.list", "inbox.mailbox", "inbox.duplicates", "agents.owed",
                                         "agents.status", "inbox.breaches"}) {
    const Result screened = as(Caller::External{}, command, list);
    ASSERT_TRUE(screened.has_value()) << command << text_of(screened);
    EXPECT_EQ(ids_in(*screened), (std::vector<std::string>{a, b, c})) << command;
  }
  EXPECT_EQ(ids_in(*as(Caller::Console{}, "inbox.list", list)), (std::vector<std::string>{a, m1, b, m2, c}));
}

// A listing's total counts only what the port client is shown: a page that lost two replies
// counts two fewer, and a page of replies alone counts none.
TEST_F(CommandPortScreen, AListingsTotalLeavesOutTheHiddenReplies) {
  const std::string a = put("console", "claude/fox");
  const std::string m1 = reply();
  const std::string m2 = reply();
  const auto page = [&](std::vector<std::string> ids, std::uint64_t total) {
    Value list = shown_list(ids);
    list.as_object().push_back("total", Value(total));
    list.as_object().push_back("omitted", Value(std::uint64_t{0}));
    return list;
  };
  EXPECT_EQ(*as(Caller::External{}, "inbox.list", page({a, m1, m2}, 3))->find("total")->to_u64(), 1u);
  EXPECT_EQ(*as(Caller::External{}, "inbox.list", page({m1}, 1))->find("total")->to_u64(), 0u);
  EXPECT_EQ(*as(Caller::Console{}, "inbox.list", page({a, m1, m2}, 3))->find("total")->to_u64(), 3u);
}

TEST_F(CommandPortScreen, IdArraysAndEventIdRowsAtAnyDepth) {
  const std::string a = put("console", "claude/fox");
  const std::string m = reply();
  const std::string b = put("console", "claude/fox");
  const Value result = json(fmt::format(
      R"({{"ids": ["{0}", "{1}", "{2}", 7], "rows": [{{"eventId": "{1}"}}, {{"eventId": "{0}", "seen": ["{1}"]}}],
          "groups": [[{{"id": 3, "eventId": "{1}"}}, {{"id": "{2}", "eventId": "{1}"}}]]}})",
      a, m, b));
  // An "id" that is not a text gives way to "eventId"; a text "id" is the one looked up.
  const std::string want = text(json(fmt::format(
      R"({{"ids": ["{0}", "{2}", 7], "rows": [{{"eventId": "{0}", "seen": []}}],
          "groups": [[{{"id": "{2}", "eventId": "{1}"}}]]}})",
      a, m, b)));
  EXPECT_EQ(text_of(as(Caller::External{}, "inbox.mailbox", result)), want);
}

TEST_F(CommandPortScreen, AMarkedEventAsANestedMemberStays) {
  const std::string m = reply();
  const std::string a = put("console", "claude/fox");
  // Only arrays lose elements: the marked event under "latest" stays, while the list inside it
  // is still screened.
  Value latest = shown(m);
  latest.as_object().set("related", Value(Array{Value(m), Value(a)}));
  const Value result(Object{{"summary", Value(Object{{"latest", latest}})}, {"count", 2}});
  const Result screened = as(Caller::External{}, "agents.status", result);
  ASSERT_TRUE(screened.has_value()) << text_of(screened);
  const Value* kept = screened->find("summary")->find("latest");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(*kept->string_at("id"), m);
  EXPECT_EQ(text(*kept->find("related")), text(Value(Array{Value(a)})));
}

TEST_F(CommandPortScreen, ANullMarkerIsNoMark) {
  const std::string unmarked = put_with(json(R"({"commandApiReply": null, "note": "x"})"));
  const std::string marked = put_with(json(R"({"commandApiReply": false})"));
  EXPECT_EQ(text_of(as(Caller::External{}, "inbox.get", shown(unmarked))), text(shown(unmarked)));
  EXPECT_EQ(ids_in(*as(Caller::External{}, "inbox.list", shown_list({marked, unmarked}))),
            std::vector<std::string>{unmarked});
}

// The screen fails closed: an event it cannot check is kept from the command port.
TEST_F(CommandPortScreen, AnEventThatCannotBeCheckedCountsAsMarked) {
  const std::string a = put("console", "claude/fox");
  const std::string m = reply();
  const Value event = shown(a);
  const Value list = shown_list({a, m});
  const Value missing = json(R"({"ids": ["ev-no-such-event"]})");

  // An event that does not exist is not marked.
  EXPECT_EQ(text_of(as(Caller::External{}, "inbox.list", missing)), text(missing));

  // No store at all.
  host->set_store(nullptr);
  EXPECT_EQ(text_of(as(Caller::External{}, "inbox.list", list)), R"({"events":[]})");
  EXPECT_EQ(text_of(as(Caller::External{}, "inbox.get", event)), "not_found: no such message");
  EXPECT_EQ(text_of(as(Caller::Console{}, "inbox.list", list)), text(list));
  host->set_store(store);
  EXPECT_EQ(text_of(as(Caller::External{}, "inbox.get", event)), text(event));

  // The store is there but its reads fail.
  sql("ALTER TABLE inbox_events RENAME TO inbox_events_gone;");
  EXPECT_EQ(text_of(as(Caller::External{}, "inbox.get", event)), "not_found: no such message");
  EXPECT_EQ(text_of(as(Caller::External{}, "inbox.list", list)), R"({"events":[]})");
  EXPECT_EQ(text_of(as(Caller::External{}, "inbox.list", missing)), R"({"ids":[]})");
}

}  // namespace
}  // namespace orvex_delivery::command_api
