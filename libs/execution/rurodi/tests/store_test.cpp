// The store facade on a real task database: the queries with bodies of their own (summary,
// readdressing, recipients, repeated deliveries, thread budgets and senders, history), the
// forwards answering exactly what the stores behind them answer, and opening.
#include "libs/execution/rurodi/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-model/diagnostics.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace rurodi::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using inbox::Delivery;
using inbox::DeliveryStage;
using inbox::Disposition;
using inbox::InboxEvent;
using inbox::InboxState;
using inbox::NewDelivery;
using inbox::NewInboxEvent;
using orvex_testing::json;

const orvex_clock::WallTime kStart{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 10h};

template <class T>
T ok(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}

// A facade over a fresh task database in the test's folder, on a clock that moves when told.
class Facade : public ::testing::Test {
 protected:
  Facade() : clock_(kStart), scoped_(clock_), store_(ok(Store::open(dir_.path() / "tasks.sqlite"))) {}

  // Posts an event (through the inbox store, as the inbox subsystem does) and answers its id.
  std::string post(std::string_view recipient, std::string_view kind = "message", std::string_view sender = "ana",
                   std::string_view workspace = "w1", std::optional<std::string> reply_to = std::nullopt,
                   bool wake = false) {
    NewInboxEvent event;
    event.kind = kind;
    event.workspace_id = workspace;
    event.sender = sender;
    event.recipient = recipient;
    event.body = "hello";
    event.reply_to = std::move(reply_to);
    event.wake = wake;
    auto posted = rurodi_inbox::store::inbox::InboxStore(store_.db())
                      .post_inbox_event_recorded(event, [](const InboxEvent&, bool) { return std::nullopt; });
    if (!posted) throw std::runtime_error(posted.error().to_string());
    return posted->event.id;
  }
  // Posts an event and moves it into `state`.
  std::string post_in(InboxState state, std::string_view recipient, std::string_view kind = "message",
                      std::string_view workspace = "w1") {
    const std::string id = post(recipient, kind, "ana", workspace);
    switch (state.value) {
      case InboxState::Pending:
        break;
      case InboxState::Claimed:
        EXPECT_TRUE(ok(store_.claim_inbox_event_recorded(id, "handler", 60, 5, std::nullopt)).has_value());
        break;
      case InboxState::Deferred:
        EXPECT_TRUE(ok(store_.defer_inbox_event_recorded(id, "2026-03-02T10:00:00Z", std::nullopt)).has_value());
        break;
      default:
        EXPECT_TRUE(ok(store_.settle_inbox_event(id, state, std::nullopt, std::nullopt)).has_value());
    }
    return id;
  }
  void handed(std::string_view event, DeliveryStage stage, Disposition disposition) {
    NewDelivery row;
    row.event_id = event;
    row.stage = stage;
    row.disposition = disposition;
    ok(store_.record_delivery(row));
  }
  InboxEvent event(std::string_view id) {
    auto found = ok(store_.inbox_event(id));
    if (!found) throw std::runtime_error("no event " + std::string(id));
    return *found;
  }

  orvex_testing::TempDir dir_{"rurodi-facade"};
  orvex_clock::ManualClock clock_;
  rurodi_db::ScopedClock scoped_;
  Store store_;
};

// The summary counts open work by state, pending work by kind, and wake requests of pending
// events only, within the workspace asked about.
TEST_F(Facade, SummaryCountsOpenWorkOfOneRecipient) {
  post("ana-inbox", "message", "bo", "w1", std::nullopt, /*wake=*/true);
  post("ana-inbox", "message");
  post("ana-inbox", "notice");
  post_in(InboxState::Claimed, "ana-inbox");
  for (InboxState settled : {InboxState::Done, InboxState::Failed, InboxState::Dropped}) {
    post_in(settled, "ana-inbox");
  }
  post_in(InboxState::Deferred, "ana-inbox", "notice", "w2");
  post("someone-else");
  // A claimed event asking for a wake does not make the recipient want one.
  const std::string woken_claim = post("only-claims", "message", "ana", "w1", std::nullopt, /*wake=*/true);
  ok(store_.claim_inbox_event_recorded(woken_claim, "handler", 60, 5, std::nullopt));

  struct Case {
    std::string recipient;
    std::optional<std::string_view> workspace;
    std::string summary;
  };
  const Case cases[] = {
      {"ana-inbox", "w1",
       R"({"recipient":"ana-inbox","pending":3,"claimed":1,"deferred":0,"kinds":{"message":2,"notice":1},"wantsWake":true})"},
      {"ana-inbox", std::nullopt,
       R"({"recipient":"ana-inbox","pending":3,"claimed":1,"deferred":1,"kinds":{"message":2,"notice":1},"wantsWake":true})"},
      {"ana-inbox", "w2",
       R"({"recipient":"ana-inbox","pending":0,"claimed":0,"deferred":1,"kinds":{},"wantsWake":false})"},
      {"only-claims", std::nullopt,
       R"({"recipient":"only-claims","pending":0,"claimed":1,"deferred":0,"kinds":{},"wantsWake":false})"},
      {"nobody", std::nullopt,
       R"({"recipient":"nobody","pending":0,"claimed":0,"deferred":0,"kinds":{},"wantsWake":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipient + " in " + std::string(c.workspace.value_or("any workspace")));
    EXPECT_EQ(orvex_json::to_json(ok(store_.inbox_summary(c.recipient, c.workspace))), c.summary);
  }
}

// Readdressing moves what nobody holds yet and leaves claimed and settled events where they are.
TEST_F(Facade, ReaddressingMovesPendingAndDeferredEventsOnly) {
  const std::string pending = post_in(InboxState::Pending, "old");
  const std::string deferred = post_in(InboxState::Deferred, "old", "message", "w2");
  const std::string claimed = post_in(InboxState::Claimed, "old");
  const std::string done = post_in(InboxState::Done, "old");
  const std::string elsewhere = post_in(InboxState::Pending, "other");
  const std::string before = event(claimed).updated_at;
  clock_.advance(5s);

  EXPECT_EQ(ok(store_.readdress_inbox_events("old", "new")), 2u);
  for (const std::string& id : {pending, deferred}) {
    EXPECT_EQ(event(id).recipient, "new");
    EXPECT_EQ(event(id).updated_at, "2026-03-01T10:00:05+00:00");
  }
  EXPECT_EQ(event(claimed).recipient, "old");
  EXPECT_EQ(event(claimed).updated_at, before);
  EXPECT_EQ(event(done).recipient, "old");
  EXPECT_EQ(event(elsewhere).recipient, "other");
  EXPECT_EQ(event(deferred).state, InboxState::Deferred);
  EXPECT_EQ(ok(store_.readdress_inbox_events("old", "new")), 0u);
}

// Recipients of messages come most open first, then most messages, then by address; other kinds
// of events do not make an address.
TEST_F(Facade, MailboxAddressesOrderRecipientsByOpenMessages) {
  const auto messages = [this](std::string_view recipient, int open, int settled, std::string_view workspace = "w1") {
    for (int i = 0; i < open; ++i) post_in(i % 2 == 0 ? InboxState::Pending : InboxState::Claimed, recipient, "message", workspace);
    for (int i = 0; i < settled; ++i) post_in(InboxState::Done, recipient, "message", workspace);
  };
  messages("zed", 1, 4);
  messages("bo", 2, 0);
  messages("al", 2, 0);
  messages("xi", 2, 1);
  messages("quinn", 0, 1, "w2");
  post("notices-only", "notice");
  post_in(InboxState::Deferred, "bo", "card");

  const std::vector<MailboxAddress> all{{"xi", 3, 2}, {"al", 2, 2}, {"bo", 2, 2}, {"zed", 5, 1}, {"quinn", 1, 0}};
  EXPECT_EQ(ok(store_.mailbox_addresses(std::nullopt)), all);
  EXPECT_EQ(ok(store_.mailbox_addresses("w2")), (std::vector<MailboxAddress>{{"quinn", 1, 0}}));
  EXPECT_EQ(ok(store_.mailbox_addresses("w9")), std::vector<MailboxAddress>{});
}

// Only counted hand-overs make an event delivered more than once; suppressed duplicates, other
// stages and the ledger rows of deleted events do not. The event with the latest hand-over comes
// first, even when the other one's first hand-over came later.
TEST_F(Facade, EventsDeliveredMoreThanOnceCountOnlyRealHandOvers) {
  const std::string restarted = post("a");
  const std::string suppressed = post("a");
  const std::string accepted_twice = post("a");
  const std::string deferred_again = post("a", "notice", "ana", "w2");
  handed(deferred_again, DeliveryStage::Handoff, Disposition::FirstDelivery);
  handed(restarted, DeliveryStage::Handoff, Disposition::FirstDelivery);
  handed(suppressed, DeliveryStage::Handoff, Disposition::FirstDelivery);
  handed(suppressed, DeliveryStage::Handoff, Disposition::DuplicateSuppressed);
  handed(accepted_twice, DeliveryStage::Accepted, Disposition::FirstDelivery);
  handed(accepted_twice, DeliveryStage::Accepted, Disposition::FirstDelivery);
  handed(restarted, DeliveryStage::Handoff, Disposition::RedeliveryAfterRestart);
  handed(deferred_again, DeliveryStage::Handoff, Disposition::AfterDefer);
  handed("no-such-event", DeliveryStage::Handoff, Disposition::FirstDelivery);
  handed("no-such-event", DeliveryStage::Handoff, Disposition::HistoricalReplay);

  EXPECT_EQ(ok(store_.events_delivered_more_than_once(std::nullopt)),
            (std::vector<std::string>{deferred_again, restarted}));
  EXPECT_EQ(ok(store_.events_delivered_more_than_once("w2")), std::vector<std::string>{deferred_again});
  EXPECT_EQ(ok(store_.events_delivered_more_than_once("w1")), std::vector<std::string>{restarted});
}

// A reply's budget is its thread's, rooted at the first event; extensions show in it.
TEST_F(Facade, ThreadBudgetOfAnEventIsThatOfItsThread) {
  const std::string root = post("bo");
  const std::string reply = post("ana", "message", "bo", "w1", root);
  const std::string reply_to_reply = post("bo", "message", "ana", "w1", reply);
  post("ana");  // another thread

  for (const std::string& id : {root, reply, reply_to_reply}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ok(store_.inbox_thread_budget(id)), (inbox::ThreadBudget{root, 3, 64, 0, 0, 64}));
  }
  ok(store_.extend_inbox_thread_budget(root, 10));
  EXPECT_EQ(ok(store_.inbox_thread_budget(reply_to_reply)), (inbox::ThreadBudget{root, 3, 64, 10, 1, 74}));
  EXPECT_EQ(ok(store_.inbox_thread_budget("no-such-event")), std::nullopt);
}

// Senders of a thread, most active first and ties by address, within the limit; events of other
// threads do not count.
TEST_F(Facade, ThreadSendersMostActiveFirst) {
  const std::string root = post("bo", "message", "cy");
  post("ana", "message", "bo", "w1", root);
  post("ana", "message", "bo", "w1", root);
  post("bo", "message", "ana", "w1", root);
  post("bo", "message", "ana", "w1", root);
  post("bo", "message", "cy");  // a thread of its own
  post("bo", "message", "cy");

  EXPECT_EQ(ok(store_.inbox_thread_senders(root, 1)), (std::vector<ThreadSender>{{"ana", 2}}));
  EXPECT_EQ(ok(store_.inbox_thread_senders(root, 10)),
            (std::vector<ThreadSender>{{"ana", 2}, {"bo", 2}, {"cy", 1}}));
  EXPECT_EQ(ok(store_.inbox_thread_senders("no-such-root", 10)), std::vector<ThreadSender>{});
}

// Reading one event and an event's history give what the inbox and ledger stores give.
TEST_F(Facade, OneEventAndItsHistory) {
  const std::string id = post("bo");
  handed(id, DeliveryStage::Handoff, Disposition::FirstDelivery);
  handed(post("bo"), DeliveryStage::Handoff, Disposition::FirstDelivery);
  clock_.advance(1s);
  handed(id, DeliveryStage::Replied, Disposition::Recorded);

  inbox::InboxQuery to_bo;
  to_bo.recipient = "bo";
  const std::vector<InboxEvent> listed = ok(store_.list_inbox_events(to_bo));
  const auto it = std::find_if(listed.begin(), listed.end(), [&](const InboxEvent& e) { return e.id == id; });
  ASSERT_NE(it, listed.end());
  EXPECT_EQ(event(id), *it);
  EXPECT_EQ(ok(store_.inbox_event("no-such-event")), std::nullopt);

  const std::vector<Delivery> history = ok(store_.delivery_history(id));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].stage, DeliveryStage::Handoff);
  EXPECT_EQ(history[1].stage, DeliveryStage::Replied);
  EXPECT_EQ(history[1].at, "2026-03-01T10:00:01+00:00");
  EXPECT_LT(history[0].seq, history[1].seq);
  EXPECT_EQ(history, ok(rurodi_inbox::store::deliveries::DeliveryStore(store_.db()).delivery_history(id)));
  EXPECT_EQ(ok(store_.delivery_history("no-such-event")), std::vector<Delivery>{});
}

// A result as text: its JSON form, or its error's message.
template <class T>
std::string shown(const Result<T>& r) {
  return r ? "ok " + orvex_json::to_json(*r) : "error " + r.error().to_string();
}
std::string shown(const Result<inbox::InboxPage>& r) {
  return r ? "ok " + orvex_json::to_json(r->events) + " of " + std::to_string(r->total)
           : "error " + r.error().to_string();
}

// The forwards answer what the store behind them answers, errors and their messages included.
TEST_F(Facade, ForwardsAnswerWhatTheStoresBehindThemAnswer) {
  const std::string id = post("bo");
  post("bo", "notice", "cy");
  handed(id, DeliveryStage::Handoff, Disposition::FirstDelivery);
  ok(store_.start_job_record({"job-1", "run-1", std::nullopt, "ana", "print(1)"}));
  ok(store_.begin_operation({"op-1", "sync", "ana", json(R"({"n":1})"), {{"a", json("1")}, {"b", json("2")}}}));

  const rurodi_inbox::store::inbox::InboxStore events(store_.db());
  const rurodi_inbox::store::deliveries::DeliveryStore ledger(store_.db());
  const rurodi_inbox::store::inbox_threads::InboxThreadStore threads(store_.db());
  const rurodi_ledger::job_store::JobStore jobs(store_.db());
  const rurodi_ledger::operation_store::OperationStore ops(store_.db());
  inbox::InboxQuery to_bo;
  to_bo.recipient = "bo";
  to_bo.limit = 1;
  const InboxEvent posted = event(id);

  struct Case {
    const char* name;
    std::function<std::string()> facade;
    std::function<std::string()> direct;
    bool fails = false;
  };
  const Case cases[] = {
      {"list_inbox_events", [&] { return shown(store_.list_inbox_events(to_bo)); },
       [&] { return shown(events.list_inbox_events(to_bo)); }},
      {"list_inbox_page", [&] { return shown(store_.list_inbox_page(to_bo, {InboxState::Pending}, 1)); },
       [&] { return shown(events.list_inbox_page(to_bo, {InboxState::Pending}, 1)); }},
      {"last_activity", [&] { return shown(store_.last_activity({"ana", "cy", "nobody"})); },
       [&] { return shown(events.last_activity({"ana", "cy", "nobody"})); }},
      {"delivery_count", [&] { return shown(store_.delivery_count(id)); },
       [&] { return shown(ledger.delivery_count(id)); }},
      {"lifecycle", [&] { return shown(store_.lifecycle(posted)); }, [&] { return shown(ledger.lifecycle(posted)); }},
      {"job_record by run", [&] { return shown(store_.job_record("run-1")); },
       [&] { return shown(jobs.job_record("run-1")); }},
      {"list_job_records_owned_by", [&] { return shown(store_.list_job_records_owned_by("ana", std::nullopt, 5)); },
       [&] { return shown(jobs.list_job_records_owned_by("ana", std::nullopt, 5)); }},
      {"operation", [&] { return shown(store_.operation("op-1")); }, [&] { return shown(ops.operation("op-1")); }},
      {"list_operations", [&] { return shown(store_.list_operations("sync", 5)); },
       [&] { return shown(ops.list_operations("sync", 5)); }},
      {"settle in a state that is not terminal",
       [&] { return shown(store_.settle_inbox_event(id, InboxState::Claimed, std::nullopt, std::nullopt)); },
       [&] { return shown(events.settle_inbox_event(id, InboxState::Claimed, std::nullopt, std::nullopt)); }, true},
      {"payload field that is not an identifier",
       [&] { return shown(store_.set_inbox_payload_field(id, "a.b", json("1"))); },
       [&] { return shown(events.set_inbox_payload_field(id, "a.b", json("1"))); }, true},
      {"extension that is not positive", [&] { return shown(store_.extend_inbox_thread_budget(id, 0)); },
       [&] { return shown(threads.extend_inbox_thread_budget(id, 0)); }, true},
      {"settle of a job never started", [&] { return shown(store_.finish_job_record("job-9", {})); },
       [&] { return shown(jobs.finish_job_record("job-9", {})); }, true},
      {"operation resumed as another kind",
       [&] { return shown(store_.begin_operation({"op-1", "other", "ana", {}, {}})); },
       [&] { return shown(ops.begin_operation({"op-1", "other", "ana", {}, {}})); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string through_facade = c.facade();
    EXPECT_EQ(through_facade, c.direct());
    EXPECT_EQ(through_facade.starts_with("error "), c.fails) << through_facade;
  }
}

// Records every diagnostic line written, for the one log this test program installs.
class Lines final : public rurodi_model::diagnostics::Sink {
 public:
  std::expected<void, std::string> write_line(std::string_view line) override {
    const std::lock_guard lock(mu);
    lines.emplace_back(line);
    return {};
  }
  static Lines& installed() {
    static Lines* const sink = [] {
      auto owned = std::make_unique<Lines>();
      Lines* raw = owned.get();
      rurodi_model::diagnostics::install(std::make_unique<rurodi_model::diagnostics::DiagnosticLog>(std::move(owned)));
      return raw;
    }();
    return *sink;
  }
  // The "data" of every "store.opened" record.
  std::vector<orvex_json::Value> opened() {
    const std::lock_guard lock(mu);
    std::vector<orvex_json::Value> found;
    for (const std::string& line : lines) {
      const orvex_json::Value record = json(line);
      if (record.find("event") != nullptr && *record.find("event") == orvex_json::Value("store.opened")) {
        found.push_back(*record.find("data"));
      }
    }
    return found;
  }

  std::mutex mu;
  std::vector<std::string> lines;
};

// Opening applies the three schemas (again, without loss, to an existing file) and records the
// path it opened, written as text even when it is not valid UTF-8; a failed open records nothing.
TEST(FacadeOpen, OpensTheThreeSchemasAndRecordsThePath) {
  Lines& log = Lines::installed();
  const orvex_testing::TempDir dir{"rurodi-facade-open"};
  const fs::path odd = dir.path() / "t\xff.sqlite";
  std::string id;
  {
    auto store = Store::open(odd);
    ASSERT_TRUE(store.has_value()) << store.error().to_string();
    ok(store->start_job_record({"job-1", "run-1", std::nullopt, "ana", ""}));
    NewInboxEvent event;
    event.kind = "message";
    event.workspace_id = "w1";
    event.sender = "ana";
    event.recipient = "bo";
    auto posted = rurodi_inbox::store::inbox::InboxStore(store->db())
                      .post_inbox_event_recorded(event, [](const InboxEvent&, bool) { return std::nullopt; });
    ASSERT_TRUE(posted.has_value()) << posted.error().to_string();
    id = posted->event.id;
  }
  auto again = Store::open(odd);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_TRUE(ok(again->inbox_event(id)).has_value());
  EXPECT_TRUE(ok(again->job_record("job-1")).has_value());
  auto tasks = again->db().connection();
  ASSERT_TRUE(tasks.has_value());
  EXPECT_TRUE(rurodi_db::select_once<std::string>(tasks->conn(), "SELECT id FROM tasks").has_value());

  const std::string shown_path = (dir.path() / "t\xEF\xBF\xBD.sqlite").string();
  const orvex_json::Value data(orvex_json::Object{{"database", shown_path}});
  EXPECT_EQ(log.opened(), (std::vector<orvex_json::Value>{data, data}));

  const auto missing = Store::open(dir.path() / "no-such-folder" / "tasks.sqlite");
  EXPECT_FALSE(missing.has_value());
  EXPECT_EQ(log.opened().size(), 2u);
}

}  // namespace
}  // namespace rurodi::store
