#include "desktop/consent/broker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/consent/tests/consent_fixture.h"

namespace orvex_consent::security {
namespace {

using namespace std::chrono_literals;
using orvex_consent::testing::ConsentFixture;
using orvex_consent::testing::request_for;
using orvex_desktop_permissions::PermissionScope;
using orvex_policy::permissions::Decision;
using orvex_testing::eventually;
using orvex_testing::FakeWorkbench;
using Settle = FakeWorkbench::Settle;
using JoinOutcome = orvex_engine::JoinHandle<Outcome>;

constexpr Outcome kExpired{false, true, std::nullopt};

JoinOutcome raise(ConsentFixture& f, PermissionRequest request) {
  return orvex_engine::spawn(f.engine, f.broker().request_from_caller(std::move(request)));
}

// A waiting request gets its id, inbox copy, card layer and event; the table lists ids as text.
TEST(PermissionBroker, RaisesWaitsAndListsInIdOrder) {
  ConsentFixture f;
  PermissionRequest first = request_for("cmd:fs.write", "/work/a.txt", {PermissionScope::Once});
  first.id = "chosen-by-the-raiser";
  first.window_id = "w1";
  std::vector<JoinOutcome> raisers;
  raisers.push_back(raise(f, first));
  ASSERT_TRUE(f.requests_waiting(1));
  // Ten requesters: no one of them has more cards waiting than one caller may.
  for (int i = 2; i <= 10; ++i) {
    raisers.push_back(raise(f, request_for("cmd:fs.write", "/f" + std::to_string(i), {}, "task:t" + std::to_string(i))));
  }
  ASSERT_TRUE(f.requests_waiting(10));

  std::vector<std::string> ids;
  for (const PermissionRequest& waiting : f.broker().snapshot()) ids.push_back(waiting.id);
  EXPECT_EQ(ids.front(), "perm-1");
  EXPECT_EQ(ids[1], "perm-10");  // byte order: perm-10 before perm-2 .. perm-9
  EXPECT_EQ(ids.back(), "perm-9");

  std::vector<FakeWorkbench::Post> posts = f.wb->posts();
  ASSERT_EQ(posts.size(), 10u);
  const FakeWorkbench::Post& copy = posts.front();
  EXPECT_EQ(copy.sender, "task:t1");
  EXPECT_EQ(copy.args.kind, "permission_request");
  EXPECT_EQ(copy.args.to, "system");
  EXPECT_EQ(copy.args.subject, "cmd:fs.write \u00b7 /work/a.txt");
  EXPECT_EQ(copy.args.body, "needed for the task");
  EXPECT_FALSE(copy.args.wake);
  EXPECT_EQ(orvex_json::to_json(*copy.args.payload),
            R"({"permId":"perm-1","requester":"task:t1","capability":"cmd:fs.write","subject":"/work/a.txt",)"
            R"("windowId":"w1","scopes":["once"]})");
  EXPECT_TRUE(eventually([&] { return f.wb->layer_placements() == 10u; }));  // placed just after each insert

  std::vector<orvex_json::Value> listed = f.broker().pending_listed();
  ASSERT_EQ(listed.size(), 10u);
  const auto& members = listed.front().as_object().members();
  EXPECT_EQ(members.front().first, "id");
  EXPECT_EQ(members.back().first, "raisedAtMs");
  EXPECT_EQ(members.back().second.to_u64(), std::optional(orvex_policy::permissions::now_ms(*f.clock)));

  std::vector<PendingDetail> details = f.broker().pending_details();
  EXPECT_TRUE(details.front().resumable);
  EXPECT_EQ(f.broker().withdraw([](const PermissionRequest&) { return true; }, "test over"), 10u);
  for (JoinOutcome& raiser : raisers) EXPECT_EQ(raiser.get(), kExpired);
}

// The person's answer: the raiser gets it, the copy is settled done, the decision is logged,
// and a second answer to the same id finds nothing.
TEST(PermissionBroker, AnswersOnceAndRecordsTheDecision) {
  struct Case {
    bool granted;
    std::optional<PermissionScope> scope;
    Via via;
    std::string settled;
    Outcome outcome;
  } cases[] = {
      {true, PermissionScope::Session, Via::Card, "granted (Session)", {true, false, PermissionScope::Session}},
      {true, std::nullopt, Via::Voice, "granted", {true, false, std::nullopt}},
      {false, PermissionScope::Session, Via::Console, "denied", {false, false, std::nullopt}},
  };
  for (const Case& c : cases) {
    ConsentFixture f;
    f.set_active_workspace("ws-1");
    JoinOutcome raiser = raise(f, request_for("cmd:fs.write", "/a", {PermissionScope::Once, PermissionScope::Session}));
    ASSERT_TRUE(f.requests_waiting(1));
    EXPECT_EQ(f.events_until("permission.request"), (std::vector<std::string>{"permission.request"}));

    EXPECT_TRUE(f.broker().resolve_as("perm-1", c.granted, c.scope, c.via, "by test"));
    EXPECT_FALSE(f.broker().resolve_as("perm-1", true, PermissionScope::Once, Via::Card, std::nullopt));
    EXPECT_EQ(raiser.get(), c.outcome);
    ASSERT_TRUE(eventually([&] { return f.wb->settles().size() == 1; }));
    EXPECT_EQ(f.wb->settles().front(), (Settle{"inbox-1", true, c.settled}));
    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"permission.resolved"}));

    auto log = f.broker().decisions().recent(10);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].decision, c.granted ? Decision::Granted : Decision::Denied);
    EXPECT_EQ(log[0].scope, c.outcome.scope);
    EXPECT_EQ(log[0].via, c.via);
    EXPECT_EQ(log[0].note, "by test");
    EXPECT_EQ(log[0].workspace_id, "ws-1");
  }
}

// A grant wider than once settles the siblings that offer that scope; a grant for once covers
// nothing; a sibling that offers only once keeps waiting.
TEST(PermissionBroker, WideGrantCoversSiblingsThatOfferIt) {
  ConsentFixture f;
  const std::vector<PermissionScope> wide = {PermissionScope::Once, PermissionScope::Session};
  std::vector<JoinOutcome> raisers;
  for (const PermissionRequest& request :
       {request_for("net.fetch", "example.org", wide), request_for("net.fetch", "example.org", wide),
        request_for("net.fetch", "example.org", {PermissionScope::Once}),
        request_for("net.fetch", "example.org", wide, "task:other"), request_for("net.fetch", "example.net", wide)}) {
    raisers.push_back(raise(f, request));
    ASSERT_TRUE(f.requests_waiting(raisers.size()));
  }
  // Once covers nothing.
  EXPECT_TRUE(f.broker().resolve("perm-1", true, PermissionScope::Once));
  EXPECT_EQ(raisers[0].get(), (Outcome{true, false, PermissionScope::Once}));
  EXPECT_EQ(f.broker().pending_details().size(), 4u);

  // perm-2 for the session: nothing left of the same triple offers session.
  raisers.push_back(raise(f, request_for("net.fetch", "example.org", wide)));  // perm-6
  ASSERT_TRUE(f.requests_waiting(5));
  EXPECT_TRUE(f.broker().resolve("perm-2", true, PermissionScope::Session));
  EXPECT_EQ(raisers[1].get(), (Outcome{true, false, PermissionScope::Session}));
  EXPECT_EQ(raisers[5].get(), (Outcome{true, false, PermissionScope::Session}));

  std::vector<std::string> left;
  for (const PermissionRequest& waiting : f.broker().snapshot()) left.push_back(waiting.id);
  EXPECT_EQ(left, (std::vector<std::string>{"perm-3", "perm-4", "perm-5"}));
  auto log = f.broker().decisions().recent(1);
  EXPECT_EQ(log[0].id, "perm-6");
  EXPECT_EQ(log[0].note, "covered by the approval of perm-2");
  EXPECT_EQ(f.broker().withdraw([](const PermissionRequest&) { return true; }, "done"), 3u);
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(raisers[i].get(), kExpired);
}

// Nobody answers: the limit runs on the injected clock, the copy reads "expired (no answer)", the
// log shows an expiry by time-out, and a late answer finds nothing.
TEST(PermissionBroker, ExpiresWhenNobodyAnswersInTime) {
  ConsentFixture f;
  JoinOutcome raiser = orvex_engine::spawn(f.engine, f.broker().request(request_for("cmd:fs.write", "/a", {})));
  ASSERT_TRUE(f.requests_waiting(1));
  ASSERT_TRUE(eventually([&] { return f.clock->alarms() == 1; }));
  f.clock->advance(119s);
  EXPECT_EQ(f.broker().pending_details().size(), 1u);
  f.clock->advance(1s);
  EXPECT_EQ(raiser.get(), kExpired);
  EXPECT_FALSE(f.broker().resolve("perm-1", true, PermissionScope::Once));
  EXPECT_EQ(f.wb->settles(), (std::vector<Settle>{{"inbox-1", false, "expired (no answer)"}}));
  auto log = f.broker().decisions().recent(5);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].decision, Decision::Expired);
  EXPECT_EQ(log[0].via, Via::Timeout);
  EXPECT_EQ(log[0].note, "nobody answered in time");
}

TEST(PermissionBroker, WithdrawTakesBackWhatThePredicateHolds) {
  ConsentFixture f;
  std::vector<JoinOutcome> raisers;
  for (const char* subject : {"/a", "/b", "/c"}) {
    raisers.push_back(raise(f, request_for("cmd:fs.write", subject, {})));
    ASSERT_TRUE(f.requests_waiting(raisers.size()));
  }
  EXPECT_EQ(f.broker().withdraw([](const PermissionRequest& r) { return r.subject != "/b"; }, "the window closed"),
            2u);
  EXPECT_EQ(raisers[0].get(), kExpired);
  EXPECT_EQ(raisers[2].get(), kExpired);
  ASSERT_TRUE(eventually([&] { return f.wb->settles().size() == 2; }));
  for (const Settle& settle : f.wb->settles()) EXPECT_EQ(settle.outcome, "withdrawn (the window closed)");
  EXPECT_EQ(f.broker().decisions().recent(1)[0].note, "the window closed");
  EXPECT_TRUE(f.broker().resolve("perm-2", false, std::nullopt));
  EXPECT_EQ(raisers[1].get(), (Outcome{false, false, std::nullopt}));
}

// One caller's cards waiting on the person are bounded, whatever kind: past the bound a request is
// refused at once without a card, while every other caller still asks. A caller is whoever
// authenticated the work when the raiser says so, else the requester: the names a client gives its
// requests do not make it more than one caller.
TEST(PermissionBroker, OneCallersCardsWaitingOnThePersonAreBounded) {
  ConsentFixture f;
  const auto as = [&](std::optional<std::string> principal, std::string requester, std::string subject) {
    auto asking = f.broker().request_from_caller(request_for("cmd:fs.write", std::move(subject), {}, std::move(requester)));
    if (!principal) return orvex_engine::spawn(f.engine, std::move(asking));
    return orvex_engine::spawn(f.engine, orvex_engine::with_local(principal_slot(),
                                                                  std::make_shared<const std::string>(*principal),
                                                                  std::move(asking)));
  };
  const Outcome kTooMany{.granted = false, .expired = false, .scope = std::nullopt, .too_many = true};
  struct Case {
    const char* what;
    std::optional<std::string> principal;
    std::string requester;
    bool carded;  // false: refused at once
  };
  std::vector<Case> cases;
  // The command port's client: its own requests and those it names after agents, eight in all.
  for (int i = 0; i < 4; ++i) cases.push_back({"named agent", "external", "other" + std::to_string(i), true});
  cases.push_back({"named agent", "external", "PROBER", true});
  for (int i = 0; i < 3; ++i) cases.push_back({"its own", std::nullopt, "external", true});
  cases.push_back({"one more of its own", std::nullopt, "external", false});
  cases.push_back({"one more named agent", "external", "other9", false});
  // Everyone else asks as before, up to the bound of each.
  for (int i = 0; i < 8; ++i) cases.push_back({"a task", std::nullopt, "task:t1", true});
  cases.push_back({"one more task card", std::nullopt, "task:t1", false});
  cases.push_back({"another task", std::nullopt, "task:t2", true});
  cases.push_back({"an agent the client did not name", "birch", "birch", true});

  std::vector<JoinOutcome> waiting;
  std::size_t cards = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.what) + " " + c.requester);
    JoinOutcome raised = as(c.principal, c.requester, "/f" + std::to_string(i));
    if (c.carded) {
      ASSERT_TRUE(f.requests_waiting(++cards));
      waiting.push_back(std::move(raised));
    } else {
      EXPECT_EQ(raised.get(), kTooMany);
      EXPECT_EQ(f.broker().snapshot().size(), cards) << "no card";
    }
  }
  EXPECT_EQ(too_many_text("external"),
            "Refused without asking: external already has 8 requests waiting for the person. Wait for those answers "
            "before asking again.");

  // A card names whoever authenticated the work; the name the request gave is kept beside it, as
  // the caller's own words, and only where it differs.
  std::multiset<std::string> named;
  for (const PermissionRequest& r : f.broker().snapshot()) named.insert(r.requester + " / " + r.claimed_name.value_or("-"));
  EXPECT_EQ(named, (std::multiset<std::string>{
                       "external / other0", "external / other1", "external / other2", "external / other3",
                       "external / PROBER", "external / -", "external / -", "external / -", "task:t1 / -",
                       "task:t1 / -", "task:t1 / -", "task:t1 / -", "task:t1 / -", "task:t1 / -", "task:t1 / -",
                       "task:t1 / -", "task:t2 / -", "birch / -"}));

  // An answered card gives its place back once its raiser has its answer.
  std::string first;
  for (const PermissionRequest& r : f.broker().snapshot()) {
    if (r.claimed_name == "other0") first = r.id;
  }
  ASSERT_TRUE(f.broker().resolve(first, false, std::nullopt));
  EXPECT_EQ(waiting.front().get(), (Outcome{false, false, std::nullopt}));
  waiting.erase(waiting.begin());
  waiting.push_back(as("external", "other10", "/again"));
  ASSERT_TRUE(f.requests_waiting(cards));

  EXPECT_EQ(f.broker().withdraw([](const PermissionRequest&) { return true; }, "test over"), cards);
  for (JoinOutcome& raiser : waiting) EXPECT_EQ(raiser.get(), kExpired);
}

// Sixteen threads answer the same card at once: exactly one answer lands.
TEST(PermissionBroker, ManyThreadsAnsweringOneCardSettleItOnce) {
  ConsentFixture f;
  for (int round = 0; round < 20; ++round) {
    JoinOutcome raiser = raise(f, request_for("cmd:fs.write", "/a", {PermissionScope::Once, PermissionScope::Session}));
    ASSERT_TRUE(f.requests_waiting(1));
    const std::string id = f.broker().snapshot().front().id;
    std::atomic<int> landed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&, t] {
        if (f.broker().resolve(id, t % 2 == 0, PermissionScope::Session)) landed.fetch_add(1);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(landed.load(), 1);
    raiser.get();
  }
  EXPECT_EQ(f.broker().decisions().recent(100).size(), 20u);
}

// A raiser whose task was freed no longer waits: its request stays on the card, marked not
// resumable, and can still be answered (the answer is recorded, nobody receives it).
TEST(PermissionBroker, RaiserThatStoppedWaitingLeavesItsRequest) {
  ConsentFixture f;
  {
    orvex_engine::Engine other(1);
    auto raiser = orvex_engine::spawn(other, f.broker().request_from_caller(request_for("cmd:fs.write", "/a", {})));
    ASSERT_TRUE(f.requests_waiting(1));
    other.shutdown();
  }
  std::vector<PendingDetail> details = f.broker().pending_details();
  ASSERT_EQ(details.size(), 1u);
  EXPECT_FALSE(details[0].resumable);
  EXPECT_TRUE(f.broker().resolve("perm-1", true, PermissionScope::Once));
  EXPECT_EQ(f.broker().decisions().recent(1)[0].decision, Decision::Granted);
}

// The broker going away ends every wait: expired, the copy "expired (broker cleared)".
TEST(PermissionBroker, DroppedBrokerEndsTheWaits) {
  ConsentFixture f;
  JoinOutcome raiser = raise(f, request_for("cmd:fs.write", "/a", {}));
  ASSERT_TRUE(f.requests_waiting(1));
  f.consent.reset();
  EXPECT_EQ(raiser.get(), kExpired);
  EXPECT_EQ(f.wb->settles(), (std::vector<Settle>{{"inbox-1", false, "expired (broker cleared)"}}));
}

// Without a core: no copy, no layer, no workspace; the request still waits and is answered.
TEST(PermissionBroker, WorksWithoutACore) {
  ConsentFixture f(false);
  f.set_active_workspace("ws-1");
  JoinOutcome raiser = orvex_engine::spawn(f.engine, f.broker().request(request_for("fs.read", "/etc/hosts", {PermissionScope::Once})));
  ASSERT_TRUE(f.requests_waiting(1));
  EXPECT_TRUE(f.broker().resolve("perm-1", true, PermissionScope::Once));
  EXPECT_EQ(raiser.get(), (Outcome{true, false, PermissionScope::Once}));
  EXPECT_TRUE(f.wb->posts().empty());
  EXPECT_EQ(f.wb->layer_placements(), 0u);
  EXPECT_EQ(f.broker().decisions().recent(1)[0].workspace_id, std::nullopt);
}

// An auto-approval rule answers at once: granted once, via auto, with no card, copy or event; a
// request the caller raised itself always goes to the person.
TEST(PermissionBroker, AutoApprovalAnswersOnceWithoutACard) {
  ConsentFixture f;
  const std::filesystem::path project = f.dir.path() / "work" / "project" / "app";
  std::filesystem::create_directories(project);
  std::ofstream(project / "main.cpp") << "int main() {}\n";
  ASSERT_TRUE(f.settings->update([&](orvex_settings::settings::Settings& s) {
    orvex_desktop_model::Workspace ws;
    ws.id = "ws-1";
    ws.sources.push_back(orvex_desktop_model::WorkspaceSource{});
    ws.sources.back().path = project.string();
    s.workspaces.push_back(ws);
    s.active_workspace = "ws-1";
    s.auto_approve.enabled = true;
    s.auto_approve.workspaces = {"ws-1"};
  }));
  const PermissionRequest read = request_for("fs.read", (project / "main.cpp").string(), {PermissionScope::Once});

  Outcome outcome = orvex_engine::block_on(f.engine, f.broker().request(read));
  EXPECT_EQ(outcome, (Outcome{true, false, PermissionScope::Once}));
  auto log = f.broker().decisions().recent(5);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].via, Via::Auto);
  EXPECT_EQ(log[0].note, "auto: workspace-read");
  EXPECT_EQ(log[0].scope, PermissionScope::Once);
  EXPECT_TRUE(f.wb->posts().empty());
  EXPECT_TRUE(f.event_names().empty());

  JoinOutcome asked = raise(f, read);
  ASSERT_TRUE(f.requests_waiting(1));
  EXPECT_EQ(f.broker().snapshot().front().id, "perm-2");
  EXPECT_TRUE(f.broker().resolve("perm-2", false, std::nullopt));
  EXPECT_EQ(asked.get(), (Outcome{false, false, std::nullopt}));
}

TEST(PermissionBroker, ReapsCopiesLeftByAnEarlierRun) {
  ConsentFixture f;
  f.wb->set_pending("permission_request", {"ev-1", "ev-2"});
  orvex_engine::block_on(f.engine, f.broker().reap_orphans());
  EXPECT_EQ(f.wb->settles(), (std::vector<Settle>{{"ev-1", false, "expired (restart)"},
                                                  {"ev-2", false, "expired (restart)"}}));
}

TEST(VoiceAnswer, ReadsSpokenAnswers) {
  using Kind = VoiceAnswer::Kind;
  const VoiceAnswer once{Kind::Approve, PermissionScope::Once};
  const VoiceAnswer session{Kind::Approve, PermissionScope::Session};
  const VoiceAnswer deny{Kind::Deny, PermissionScope::Once};
  const VoiceAnswer unrecognised{};
  struct Case {
    const char* heard;
    VoiceAnswer answer;
  } cases[] = {
      {"Yes", once},
      {"yes for this session", session},
      {"yes, always", unrecognised},
      {"allow it for the workspace", unrecognised},
      {"no thanks", deny},
      {"nope", deny},
      {"yes but don't", deny},
      {"ok", once},
      {"  OKAY ", once},
      {"ok then", unrecognised},
      {"   ", unrecognised},
      {"No.", unrecognised},
      {"Yes.", once},
      {"no", deny},
      {"cancel that", deny},
      {"sure, go ahead", once},
      {"nothing", unrecognised},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_voice_answer(c.heard), c.answer) << c.heard;
}

// While the program itself speaks or plays sound, a heard "yes" may be its own voice: it does not
// approve; a refusal still counts.
TEST(VoiceAnswer, ApprovalHeardWhileTheProgramSoundsIsNotTaken) {
  EXPECT_EQ(parse_voice_answer("yes", true), VoiceAnswer{});
  EXPECT_EQ(parse_voice_answer("yes for this session", true), VoiceAnswer{});
  EXPECT_EQ(parse_voice_answer("no", true).kind, VoiceAnswer::Kind::Deny);
  EXPECT_EQ(parse_voice_answer("yes", false).kind, VoiceAnswer::Kind::Approve);
}

TEST(CardOnly, ExactlyTheSixCapabilities) {
  for (const char* capability : {"cmd:workspace.delete", "cmd:clipboard.read", "cmd:terminal.exec", "cmd:app.devStart",
                                 "cmd:app.devOpen", "cmd:app.installFromGit"}) {
    EXPECT_TRUE(is_card_only(capability)) << capability;
  }
  for (const char* capability : {"cmd:fs.write", "fs.write", "net.fetch", "cmd:clipboard.write", ""}) {
    EXPECT_FALSE(is_card_only(capability)) << capability;
  }
}

}  // namespace
}  // namespace orvex_consent::security
