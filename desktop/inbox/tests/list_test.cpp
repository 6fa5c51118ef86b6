#include "desktop/inbox/list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "desktop/inbox/tests/stored_mail.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/write.h"

namespace {

using namespace std::chrono_literals;
using orvex_inbox::testing::InboxEvent;
using orvex_inbox::testing::json;
using orvex_inbox::testing::mail;
using orvex_inbox::testing::NewInboxEvent;
using orvex_inbox::testing::StoredMail;
using orvex_json::Value;
using rurodi_inbox::inbox::InboxState;
namespace inbox = orvex_inbox::inbox;
namespace code = orvex_wm_types::error::code;

constexpr std::string_view kFox = "claude/fox";

inbox::ListArgs list_args(std::string_view text) {
  auto args = orvex_wm_types::error::parse<inbox::ListArgs>(json(text));
  if (!args) throw std::runtime_error(args.error().message);
  return *args;
}

std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.as_object()) keys.push_back(key);
  return keys;
}

std::vector<std::string> bodies(const Value& page) {
  std::vector<std::string> out;
  for (const Value& item : page.find("events")->as_array()) out.push_back(item.find("body")->as_string());
  return out;
}

// The active workspace ws1 holds 25 open events for fox (24 pending, one of them an "ask", and one
// claimed) and three settled ones (two done, one failed); ws2 holds three pending events from fox
// for the system; ws3 holds 1005 pending notices. Each event is one second newer than the one
// before, so the order of a page is fixed.
struct Mailroom : StoredMail {
  Mailroom() {
    host->set_workspaces({{.id = "ws1", .name = "One"}, {.id = "ws2", .name = "Two"}, {.id = "ws3", .name = "Three"}});
    host->set_active_workspace("ws1");
    for (int i = 0; i < 24; ++i) {
      NewInboxEvent event = mail("ws1", "console", std::string(kFox));
      if (i == 7) event.kind = "ask";
      event.body = "open " + std::to_string(i);
      put_next(std::move(event));
    }
    claimed = put_next(mail("ws1", "console", std::string(kFox), "claimed"));
    EXPECT_TRUE(store->claim_inbox_event_recorded(claimed.id, "fox", 60, 5, std::nullopt).value());
    for (auto [body, state] : {std::pair{"done 1", InboxState::Done}, std::pair{"done 2", InboxState::Done},
                               std::pair{"failed", InboxState::Failed}}) {
      const InboxEvent e = put_next(mail("ws1", "console", "claude/fox", body));
      EXPECT_TRUE(store->settle_inbox_event(e.id, state, "ok", std::nullopt).value());
    }
    for (int i = 0; i < 3; ++i) {
      put_next(mail("ws2", std::string(kFox), "system", "to system " + std::to_string(i)));
    }
    orvex_testing::sqlite3_run(
        db(),
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
        "INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, subject, body, payload_json, state, "
        "attempts, available_at, hops, wake, created_at, updated_at, thread_root) "
        "SELECT printf('%08d-0000-4000-8000-000000000000', i), 'notice', 'ws3', 'orvex', 'system', NULL, "
        "'notice ' || i, '{}', 'pending', 0, '2025-12-31T00:00:00+00:00', 8, 0, "
        "printf('2025-12-31T00:%02d:%02d+00:00', i / 60, i % 60), '2025-12-31T00:00:00+00:00', "
        "printf('%08d-0000-4000-8000-000000000000', i) FROM n;");
  }
  InboxEvent put_next(NewInboxEvent event) {
    host->manual_clock().advance(1s);
    return put(std::move(event));
  }
  InboxEvent claimed;
};

struct PageCase {
  const char* args;
  std::size_t items;
  std::uint64_t total;
  std::uint64_t omitted;
  std::uint64_t offset;
  std::uint64_t limit;
};

TEST(InboxList, PagesFollowTheFiltersLimitAndOffset) {
  const std::vector<PageCase> cases = {
      {"{}", 20, 25, 5, 0, 20},
      {R"({"offset":20,"limit":20})", 5, 25, 0, 20, 20},
      {R"({"offset":30})", 0, 25, 0, 30, 20},
      {R"({"offset":5000000000})", 0, 25, 0, 5000000000, 20},
      {R"({"limit":0})", 1, 25, 24, 0, 1},
      {R"({"limit":5000,"workspaceId":"ws3"})", 1000, 1005, 5, 0, 1000},
      {R"({"limit":5000})", 25, 25, 0, 0, 1000},
      {R"({"to":"system"})", 20, 1008, 988, 0, 20},
      {R"({"to":"system","workspaceId":"ws2"})", 3, 3, 0, 0, 20},
      {R"({"to":"system","workspaceId":"ws1"})", 0, 0, 0, 0, 20},
      {R"({"workspaceId":"*","kind":"message","limit":100})", 27, 27, 0, 0, 100},
      {R"({"from":"claude/fox","workspaceId":"*"})", 3, 3, 0, 0, 20},
      {R"({"kind":"ask"})", 1, 1, 0, 0, 20},
      {R"({"state":"claimed"})", 1, 1, 0, 0, 20},
      {R"({"state":"all","limit":100})", 28, 28, 0, 0, 100},
      {R"({"state":"done"})", 2, 2, 0, 0, 20},
      {R"({"state":"failed","to":"claude/fox"})", 1, 1, 0, 0, 20},
  };
  Mailroom m;
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.args);
    auto page = inbox::list(*m.host, list_args(c.args));
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->find("events")->as_array().size(), c.items);
    EXPECT_EQ(page->find("total")->to_u64(), c.total);
    EXPECT_EQ(page->find("omitted")->to_u64(), c.omitted);
    EXPECT_EQ(page->find("offset")->to_u64(), c.offset);
    EXPECT_EQ(page->find("limit")->to_u64(), c.limit);
  }
}

TEST(InboxList, APageIsNewestFirstAndEachItemCarriesItsFreshness) {
  Mailroom m;
  auto page = inbox::list(*m.host, list_args(R"({"limit":3})"));
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(keys_of(*page), (std::vector<std::string>{"events", "total", "omitted", "offset", "limit"}));
  EXPECT_EQ(bodies(*page), (std::vector<std::string>{"claimed", "open 23", "open 22"}));

  const Value& item = page->find("events")->as_array()[0];
  std::vector<std::string> keys = keys_of(item);
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"bodyChars", "bodyComplete", "freshness", "truncated"}));
  EXPECT_EQ(item.find("id")->as_string(), m.claimed.id);
  EXPECT_EQ(item.find("state")->as_string(), "claimed");
  EXPECT_EQ(item.find("freshness")->as_string(), "unknown");  // sent by the console
  EXPECT_EQ(item.find("bodyChars")->to_u64(), 7u);
}

TEST(InboxList, SinceBoundsTheListingAtTheInstantItNames) {
  StoredMail m;
  m.host->set_active_workspace("ws1");
  // Stamps in the form the store writes them.
  for (auto [body, created] : {std::pair{"before", "2026-03-01T09:59:59.500+00:00"},
                               std::pair{"at", "2026-03-01T10:00:00+00:00"},
                               std::pair{"after", "2026-03-01T10:00:00.250+00:00"},
                               std::pair{"later", "2026-03-01T11:00:00+00:00"}}) {
    const InboxEvent e = m.put(mail("ws1", "console", "system", body));
    m.set_column(e.id, "created_at", created);
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"2026-03-01T12:00:00+02:00", {"later", "after", "at"}},
      {"2026-03-01T10:00:00Z", {"later", "after", "at"}},
      {"2026-03-01T10:00:00.000z", {"later", "after", "at"}},
      {"2026-03-01T05:00:00.1-05:00", {"later", "after"}},
      {"2026-03-01T10:00:00.250000001+00:00", {"later"}},
      {"2026-03-01 09:59:59.5Z", {"later", "after", "at", "before"}},
  };
  for (const auto& [since, expected] : cases) {
    SCOPED_TRACE(since);
    inbox::ListArgs args;
    args.since = since;
    auto page = inbox::list(*m.host, args);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(bodies(*page), expected);
  }
}

TEST(InboxList, BodiesPastFourHundredCharactersAreCutUnlessWholeOnesAreAsked) {
  StoredMail m;
  m.host->set_active_workspace("ws1");
  const std::string four_hundred = std::string(399, 'a') + "é";  // 400 characters, 401 bytes
  struct Case {
    const char* name;
    std::string body;
    bool full;
    std::string shown;
    bool complete;
    bool truncated;
    std::uint64_t chars;
  };
  const std::vector<Case> cases = {
      {"400 characters", four_hundred, false, four_hundred, true, false, 400},
      {"401 characters", four_hundred + "ü", false, four_hundred, false, true, 401},
      {"401 characters, whole", four_hundred + "ü", true, four_hundred + "ü", true, false, 401},
      {"empty", "", false, "", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InboxEvent e = m.put(mail("ws1", "console", "system", c.body));
    inbox::ListArgs args;
    args.full = c.full;
    args.limit = 1;
    auto page = inbox::list(*m.host, args);
    ASSERT_TRUE(page) << page.error().message;
    const Value& item = page->find("events")->as_array().at(0);
    ASSERT_EQ(item.find("id")->as_string(), e.id);
    EXPECT_EQ(item.find("body")->as_string(), c.shown);
    EXPECT_EQ(item.find("bodyComplete")->as_bool(), c.complete);
    EXPECT_EQ(item.find("truncated")->as_bool(), c.truncated);
    EXPECT_EQ(item.find("bodyChars")->to_u64(), c.chars);
    m.host->manual_clock().advance(1s);
  }
}

TEST(InboxList, RefusesWhatItCannotRead) {
  StoredMail m;
  struct Case {
    const char* args;
    std::string_view code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"state":"finished"})", code::invalid_args, R"("finished" is not an inbox state (or "all"))"},
      {R"({"state":"Pending"})", code::invalid_args, R"("Pending" is not an inbox state (or "all"))"},
      {R"({"since":"yesterday"})", code::invalid_args, R"("yesterday" is not an RFC 3339 time)"},
      {R"({"since":"2026-03-01T10:00:00"})", code::invalid_args, R"("2026-03-01T10:00:00" is not an RFC 3339 time)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto page = inbox::list(*m.host, list_args(c.args));
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().code, c.code);
    EXPECT_EQ(page.error().message, c.message);
  }
}

TEST(InboxList, StatesParse) {
  EXPECT_EQ(inbox::page::States::parse(std::nullopt)->states,
            (std::vector<InboxState>{InboxState::Pending, InboxState::Claimed, InboxState::Deferred}));
  EXPECT_TRUE(inbox::page::States::parse("all")->states.empty());
  EXPECT_EQ(inbox::page::States::parse("deferred")->states, std::vector<InboxState>{InboxState::Deferred});
  EXPECT_FALSE(inbox::page::States::parse(""));
}

TEST(InboxList, EnvelopeNeverOmitsBelowZero) {
  EXPECT_EQ(orvex_json::to_string(inbox::page::envelope({}, 3, 10, 20)),
            R"({"events":[],"total":3,"omitted":0,"offset":10,"limit":20})");
  EXPECT_EQ(orvex_json::to_string(inbox::page::envelope({Value(1), Value(2)}, 10, 3, 2)),
            R"({"events":[1,2],"total":10,"omitted":5,"offset":3,"limit":2})");
}

TEST(InboxList, EachStageIsTimed) {
  StoredMail m;
  auto calls = [](std::string_view label) {
    auto totals = orvex_telemetry::perf::recorder().op_totals(label);
    return totals ? totals->calls : 0;
  };
  const std::vector<std::string_view> labels = {"inbox.list.query", "inbox.list.snapshot", "inbox.list.serialize"};
  std::vector<std::uint64_t> before;
  for (auto label : labels) before.push_back(calls(label));
  ASSERT_TRUE(inbox::list(*m.host, {}));
  for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(calls(labels[i]), before[i] + 1) << labels[i];
}

TEST(InboxGet, AnswersTheWholeEventWithItsFreshness) {
  StoredMail m;
  m.host->set_workspaces({{.id = "ws1", .name = "One"}});
  m.host->add_instance({.name = std::string(kFox), .agent = "fox", .package_id = "claude", .window_id = "w1"}, "ws1");
  const std::string body = std::string(450, 'x') + "ø";
  const InboxEvent e = m.put(mail("ws1", std::string(kFox), "system", body));

  auto got = inbox::get(*m.host, e.id);
  ASSERT_TRUE(got) << got.error().message;
  Value expected = orvex_json::to_value(e);
  expected.as_object().push_back("bodyChars", Value(451));
  expected.as_object().push_back("bodyComplete", Value(true));
  expected.as_object().push_back("freshness", Value("current-live"));
  EXPECT_EQ(orvex_json::to_string(*got), orvex_json::to_string(expected));
  EXPECT_EQ(orvex_json::to_string(inbox::whole_event_json(e, inbox::freshness::Class::CurrentLive)),
            orvex_json::to_string(expected));
}

TEST(InboxGet, AMissingEventIsNotFound) {
  StoredMail m;
  auto got = inbox::get(*m.host, "nope");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, code::not_found);
  EXPECT_EQ(got.error().message, "no inbox event nope");
}

TEST(InboxSummary, WithNothingPendingEveryFreshnessCountIsZero) {
  StoredMail m;
  auto summary = inbox::summary(*m.host, {});
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(orvex_json::to_string(*summary),
            R"({"recipient":"system","pending":0,"claimed":0,"deferred":0,"kinds":{},"wantsWake":false,)"
            R"("freshness":{"agent-not-running":0,"current-live":0,"historical":0,"stale-workspace":0,"unknown":0}})");
}

TEST(InboxSummary, CountsTheRecipientsPendingMailByFreshness) {
  StoredMail m;
  m.host->set_workspaces({{.id = "ws1", .name = "One"}, {.id = "ws2", .name = "Two"}});
  m.host->set_active_workspace("ws1");
  m.host->add_instance({.name = std::string(kFox), .agent = "fox", .package_id = "claude", .window_id = "w1"}, "ws1");
  NewInboxEvent waking = mail("ws1", std::string(kFox), "system");
  waking.wake = true;
  m.put(waking);
  m.put(mail("ws2", std::string(kFox), "system"));
  NewInboxEvent job = mail("ws2", "orvex", "system");
  job.kind = "job_done";
  m.put(job);
  const InboxEvent held = m.put(mail("ws1", std::string(kFox), "system"));
  ASSERT_TRUE(m.store->claim_inbox_event_recorded(held.id, "assistant", 60, 5, std::nullopt).value());
  m.put(mail("ws1", "console", std::string(kFox)));
  m.put(mail("ws2", "console", std::string(kFox)));

  struct Case {
    const char* args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"{}",
       R"({"recipient":"system","pending":3,"claimed":1,"deferred":0,"kinds":{"job_done":1,"message":2},)"
       R"("wantsWake":true,"freshness":{"agent-not-running":0,"current-live":1,"historical":0,)"
       R"("stale-workspace":1,"unknown":1}})"},
      {R"({"workspaceId":"ws2"})",
       R"({"recipient":"system","pending":2,"claimed":0,"deferred":0,"kinds":{"job_done":1,"message":1},)"
       R"("wantsWake":false,"freshness":{"agent-not-running":0,"current-live":0,"historical":0,)"
       R"("stale-workspace":1,"unknown":1}})"},
      {R"({"to":"claude/fox"})",
       R"({"recipient":"claude/fox","pending":1,"claimed":0,"deferred":0,"kinds":{"message":1},)"
       R"("wantsWake":false,"freshness":{"agent-not-running":0,"current-live":0,"historical":0,)"
       R"("stale-workspace":0,"unknown":1}})"},
      {R"({"to":"claude/fox","workspaceId":"*"})",
       R"({"recipient":"claude/fox","pending":2,"claimed":0,"deferred":0,"kinds":{"message":2},)"
       R"("wantsWake":false,"freshness":{"agent-not-running":0,"current-live":0,"historical":0,)"
       R"("stale-workspace":0,"unknown":2}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto args = orvex_wm_types::error::parse<inbox::SummaryArgs>(json(c.args));
    ASSERT_TRUE(args) << args.error().message;
    auto summary = inbox::summary(*m.host, *args);
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(orvex_json::to_string(*summary), c.expected);
  }
}

// A task store that cannot be read fails every read with "internal" and the store's text; a task
// store that is not there passes the host's error on unchanged.
TEST(InboxReads, StoreFailuresAreInternal) {
  StoredMail m;
  const InboxEvent e = m.put(mail("ws1", "console", "system"));
  const std::vector<std::pair<const char*, std::function<inbox::Json(orvex_inbox::env::InboxHost&)>>> reads = {
      {"list", [](orvex_inbox::env::InboxHost& h) { return inbox::list(h, {}); }},
      {"get", [&e](orvex_inbox::env::InboxHost& h) { return inbox::get(h, e.id); }},
      {"summary", [](orvex_inbox::env::InboxHost& h) { return inbox::summary(h, {}); }},
  };
  orvex_testing::sqlite3_run(m.db(), "ALTER TABLE inbox_events RENAME TO inbox_events_gone;");
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    auto answer = read(*m.host);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, code::internal);
    EXPECT_TRUE(answer.error().message.starts_with("inbox: ")) << answer.error().message;
    EXPECT_NE(answer.error().message.find("inbox_events"), std::string::npos) << answer.error().message;
  }
  m.host->set_store(nullptr);
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    auto answer = read(*m.host);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), m.host->task_db().error());
  }
}

}  // namespace
