#include "desktop/consent/gates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/consent/tests/consent_fixture.h"
#include "desktop/host/audit.h"
#include "libs/platform/json/read.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/json.h"

namespace orvex_consent::gates {
namespace {

using namespace std::chrono_literals;
using orvex_consent::testing::ConsentFixture;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_desktop_permissions::provenance::Surface;
using orvex_json::Value;
using orvex_testing::eventually;
using JoinVerdict = orvex_engine::JoinHandle<Verdict>;

using orvex_testing::json;

const Origin kHost = Origin::host(Surface::Chat);
const Origin kWorkbench = Origin::agent("agent:claude", std::nullopt);
const Origin kOutside = Origin::mail("mail:someone@example.org", "m-1");

orvex_policy::TaskPolicy chat_policy(std::optional<Origin> origin) {
  orvex_policy::TaskPolicy policy = orvex_policy::TaskPolicy::chat(std::nullopt, {});
  policy.origin = std::move(origin);
  return policy;
}

JoinVerdict gate(ConsentFixture& f, std::optional<Origin> origin, std::string command, Value args,
                 std::optional<std::string> job = std::nullopt) {
  return orvex_engine::spawn(f.engine, check(*f.wb, chat_policy(std::move(origin)), "system", std::move(command),
                                             std::move(args), std::move(job)));
}

// Whether a line with exactly this text was logged since the last look.
bool logged(std::string_view text) {
  for (const orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
    if (line.text == text) return true;
  }
  return false;
}

std::vector<orvex_host::audit::Record> gate_records(ConsentFixture& f) {
  return orvex_host::audit::list(f.wb->host(), "gate", 50);
}

// The audit log lies beside the settings file the program was started with: the test's own.
struct GatesTest : ::testing::Test {
  GatesTest() {
    ::setenv("VAVOVEZ_ER_SETTINGS", f.settings->path().c_str(), 1);
    f.wb->set_workspace_root(f.dir.path().string());
  }
  orvex_testing::SavedEnv env{"VAVOVEZ_ER_SETTINGS"};
  ConsentFixture f;
};

// Calls no gate holds: another lane, a call the table does not gate, a gate switched off.
TEST_F(GatesTest, PassesWhatIsNotGated) {
  orvex_policy::TaskPolicy task = chat_policy(kOutside);
  task.lane = orvex_policy::PolicyLane::Task;
  EXPECT_TRUE(orvex_engine::block_on(
      f.engine, check(*f.wb, task, "system", "app.gmail.search", json(R"({"query":"x"})"), std::nullopt)));
  EXPECT_TRUE(gate(f, kOutside, "window.list", json("{}")).get());
  ASSERT_TRUE(f.settings->update([](orvex_settings::settings::Settings& s) { s.review_gates.private_data = false; }));
  EXPECT_TRUE(gate(f, kOutside, "app.gmail.search", json(R"({"query":"x"})")).get());
  EXPECT_TRUE(gate_records(f).empty());
  EXPECT_TRUE(f.broker().pending_details().empty());
}

// A request from outside (or of no known origin) is refused without a card: audited, logged, and
// the person gets a notice whose answer runs nothing.
TEST_F(GatesTest, RefusesRequestsFromOutsideAtOnce) {
  struct Case {
    std::optional<Origin> origin;
    std::string asker;
  } cases[] = {{kOutside, kOutside.badge()}, {std::nullopt, "A request with no known origin"}};
  for (const Case& c : cases) {
    orvex_testing::captured_log().take();
    Verdict verdict = gate(f, c.origin, "app.gmail.search", json(R"({"query":"invoices"})")).get();
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), "review gate \u2014 " + c.asker +
                                   " may not search your Gmail (private data). Requests from outside are never "
                                   "allowed this; the host has been shown what was asked. Say it was refused; do not "
                                   "try another way");
    ASSERT_TRUE(f.requests_waiting(1));
    const auto notice = f.broker().snapshot().front();
    EXPECT_EQ(notice.capability, "notice.privateData");
    EXPECT_EQ(notice.title, "Refused: " + c.asker + " asked to search your Gmail");
    EXPECT_EQ(notice.excludes, "Nothing ran. Requests from outside are never allowed this.");
    EXPECT_TRUE(notice.suggested_scopes.empty());
    ASSERT_TRUE(notice.origin);
    EXPECT_EQ(notice.origin->badge, (c.origin ? *c.origin : Origin::inbox()).badge());
    EXPECT_TRUE(logged("gates: refused app.gmail.search (privateData) from " + c.asker));
    f.broker().withdraw([](const auto&) { return true; }, "read");
  }
  std::vector<orvex_host::audit::Record> records = gate_records(f);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].action, "privateData");
  EXPECT_EQ(records[0].approver, "core");
  EXPECT_EQ(records[0].outcome, "denied");
  EXPECT_EQ(records[0].source, "no origin");
  EXPECT_EQ(records[0].trust, "outside");
  EXPECT_EQ(records[1].trust, "outside");
  EXPECT_EQ(records[1].source, kOutside.badge());
  EXPECT_TRUE(records[1].note->starts_with("scope sha256:"));
}

// A workbench request waits for the person's card; once keeps nothing, session keeps an approval
// bound to the exact call and to the workbench's trust.
TEST_F(GatesTest, AsksThePersonAndKeepsSessionApprovals) {
  const Value args = json(R"({"threadId":"t-42"})");
  JoinVerdict first = gate(f, kWorkbench, "app.gmail.thread", args, "job-3");
  ASSERT_TRUE(f.requests_waiting(1));
  PermissionRequest card = f.broker().snapshot().front();
  EXPECT_EQ(card.capability, "gate.privateData");
  EXPECT_EQ(card.title, kWorkbench.badge() + " asks to read your Gmail");
  EXPECT_EQ(card.suggested_scopes, (std::vector{PermissionScope::Once, PermissionScope::Session}));
  EXPECT_EQ(card.job_id, "job-3");
  EXPECT_TRUE(card.excludes->starts_with("It came from your workbench (" + kWorkbench.badge() +
                                         "). Approve only if you expect this. This session covers"));
  EXPECT_EQ(f.wb->parked(), (std::vector<orvex_testing::FakeWorkbench::Park>{{"job-3", "gate.privateData", card.subject}}));
  EXPECT_TRUE(f.broker().resolve(card.id, true, PermissionScope::Once));
  EXPECT_TRUE(first.get());
  EXPECT_EQ(f.wb->resumed(), (std::vector<std::string>{"job-3"}));

  // Once kept nothing: the same call asks again; approved for the session this time.
  JoinVerdict second = gate(f, kWorkbench, "app.gmail.thread", args);
  ASSERT_TRUE(f.requests_waiting(1));
  EXPECT_TRUE(f.broker().resolve(f.broker().snapshot().front().id, true, PermissionScope::Session));
  EXPECT_TRUE(second.get());
  auto views = f.wb->gate_grants().views();
  ASSERT_EQ(views.size(), 1u);

  // The same call passes without a card now; the host's identical call is another binding.
  EXPECT_TRUE(gate(f, kWorkbench, "app.gmail.thread", args).get());
  JoinVerdict host = gate(f, kHost, "app.gmail.thread", args);
  ASSERT_TRUE(f.requests_waiting(1));
  PermissionRequest host_card = f.broker().snapshot().front();
  EXPECT_EQ(host_card.title, "Read your Gmail");
  EXPECT_FALSE(host_card.excludes->starts_with("It came from"));
  EXPECT_TRUE(f.broker().resolve(host_card.id, false, std::nullopt));
  EXPECT_EQ(host.get(), Verdict(std::unexpect, "review gate \u2014 the person declined (read your Gmail)"));

  std::vector<std::string> trail;
  for (const auto& record : gate_records(f)) trail.push_back(*record.approver + "/" + *record.outcome);
  EXPECT_EQ(trail, (std::vector<std::string>{"person/denied", "session/approved", "person/approved", "person/approved"}));

  // Revoked, the approval asks again; an unknown id writes nothing.
  EXPECT_FALSE(revoke(*f.wb, 999));
  const std::uint64_t id = views[0].id;
  EXPECT_TRUE(revoke(*f.wb, id));
  EXPECT_EQ(gate_records(f).front().outcome, "revoked");
  EXPECT_EQ(gate_records(f).size(), 5u);
  JoinVerdict again = gate(f, kWorkbench, "app.gmail.thread", args);
  ASSERT_TRUE(f.requests_waiting(1));
  f.broker().withdraw([](const auto&) { return true; }, "test over");
  EXPECT_EQ(again.get(), Verdict(std::unexpect, "review gate \u2014 nobody answered in time, so it was refused \u2014 "
                                                "ask again if it is still wanted (read your Gmail)"));
}

// A call without a named target offers only once and explains why.
TEST_F(GatesTest, InexactCallsOfferOnlyOnce) {
  JoinVerdict waiting = gate(f, kHost, "app.linear.create", json(R"({"title":"Bug"})"));
  ASSERT_TRUE(f.requests_waiting(1));
  PermissionRequest card = f.broker().snapshot().front();
  EXPECT_EQ(card.suggested_scopes, (std::vector{PermissionScope::Once}));
  EXPECT_EQ(*card.excludes, session_covers(table::classify("app.linear.create", json(R"({"title":"Bug"})"),
                                                           kHost, f.dir.path())
                                               .value()));
  EXPECT_TRUE(card.excludes->starts_with("Only this request."));
  EXPECT_TRUE(f.broker().resolve(card.id, true, PermissionScope::Session));  // not kept: not exact
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(f.wb->gate_grants().views().empty());

  // Named by team, the session approval covers any later create in that team.
  JoinVerdict team = gate(f, kHost, "app.linear.create", json(R"({"team":"ENG","title":"One"})"));
  ASSERT_TRUE(f.requests_waiting(1));
  EXPECT_TRUE(f.broker().resolve(f.broker().snapshot().front().id, true, PermissionScope::Session));
  EXPECT_TRUE(team.get());
  EXPECT_EQ(f.wb->gate_grants().views().front().subject, "Linear: create issues in ENG");
  EXPECT_TRUE(gate(f, kHost, "app.linear.create", json(R"({"team":"ENG","title":"Two"})")).get());
}

// Unanswered for 120 seconds on the injected clock: refused with the expired wording, audited as
// expired, the job resumed.
TEST_F(GatesTest, UnansweredCardRefusesAndNeverRuns) {
  JoinVerdict waiting = gate(f, kHost, "app.gmail.thread", json(R"({"threadId":"t-1"})"), "job-9");
  ASSERT_TRUE(f.requests_waiting(1));
  ASSERT_TRUE(eventually([&] { return f.clock->alarms() == 1; }));
  f.clock->advance(120s);
  Verdict verdict = waiting.get();
  ASSERT_FALSE(verdict);
  EXPECT_TRUE(verdict.error().starts_with("review gate \u2014 nobody answered in time"));
  EXPECT_EQ(gate_records(f).front().outcome, "expired");
  EXPECT_EQ(f.wb->resumed(), (std::vector<std::string>{"job-9"}));
}

// A call the policy refuses anyway is not held by its gate (from inside the workbench).
TEST_F(GatesTest, PolicyRefusalIsNotHeldButOutsideStillIs) {
  orvex_policy::TaskPolicy policy = chat_policy(kHost);
  const Value args = json(R"({"path":"/etc/passwd"})");
  ASSERT_FALSE(policy.allows_call("fs.remove", args));
  EXPECT_TRUE(orvex_engine::block_on(f.engine, check(*f.wb, policy, "system", "fs.remove", args, std::nullopt)));
  EXPECT_TRUE(f.broker().pending_details().empty());
  EXPECT_FALSE(gate(f, kOutside, "fs.remove", args).get());
  EXPECT_TRUE(f.requests_waiting(1));  // the notice
  f.broker().withdraw([](const auto&) { return true; }, "read");
}

TEST_F(GatesTest, CarriedOriginAndMode) {
  EXPECT_EQ(current(), std::nullopt);
  EXPECT_FALSE(current_mode());
  auto seen = orvex_engine::block_on(
      f.engine, in_mode(orvex_policy::diagnostics::Mode::ReadOnly,
                        carrying(std::optional(kWorkbench), []() -> orvex_engine::Task<std::pair<std::optional<Origin>, bool>> {
                          co_return std::pair(current(), current_mode());
                        }())));
  EXPECT_EQ(seen.first, kWorkbench);
  EXPECT_TRUE(seen.second);
  EXPECT_EQ(current(), std::nullopt);
}

TEST(GateTexts, SourceAskerAndTrust) {
  const Origin relayed = kWorkbench.hop(orvex_desktop_permissions::provenance::HopKind::Task, "t-1");
  EXPECT_EQ(source_line(std::nullopt), "no origin");
  EXPECT_EQ(source_line(kWorkbench), kWorkbench.badge());
  EXPECT_EQ(source_line(relayed), relayed.badge() + " \u2192 " + relayed.lineage_line());
  EXPECT_EQ(asked_by(kHost), "You");
  EXPECT_EQ(asked_by(kWorkbench), kWorkbench.badge());
  EXPECT_EQ(trust_of(std::nullopt), 0);
  EXPECT_EQ(trust_of(kOutside), 0);
  EXPECT_EQ(trust_of(kWorkbench), 1);
  EXPECT_EQ(trust_of(kHost), 2);
}

TEST_F(GatesTest, SwitchingGates) {
  using orvex_wm_types::caller::Caller;
  EXPECT_EQ(set(*f.wb, Caller::Task{"t1"}, json(R"({"privateData":false})")).error(),
            orvex_wm_types::error::ApiError("refused",
                                            "switching a review gate is the person's, from Settings \u25b8 Review gates"));
  struct Case {
    const char* args;
    const char* message;
  } refusals[] = {
      {"[]", "expected { privateData?, externalSend?, destructive? }"},
      {R"({"privateData":"no"})", "privateData must be true or false"},
      {R"({"destructive":false,"mail":true})", "no review gate called mail"},
  };
  for (const Case& c : refusals) {
    EXPECT_EQ(set(*f.wb, Caller::Console{}, json(c.args)).error(),
              orvex_wm_types::error::ApiError("invalid_args", c.message));
  }
  EXPECT_TRUE(f.settings->get()->review_gates.destructive);  // nothing partial

  orvex_testing::captured_log().take();
  auto answered = set(*f.wb, Caller::Console{}, json(R"({"destructive":false,"externalSend":false})"));
  ASSERT_TRUE(answered);
  EXPECT_TRUE(logged("review gates changed: [(Destructive, false), (ExternalSend, false)]"));
  const auto& categories = answered->find("categories")->as_array();
  ASSERT_EQ(categories.size(), 3u);
  EXPECT_EQ(categories[0].find("key")->as_string(), "privateData");
  EXPECT_TRUE(categories[0].find("on")->as_bool());
  EXPECT_FALSE(categories[2].find("on")->as_bool());
  EXPECT_EQ(*answered, report(*f.wb));
}

}  // namespace
}  // namespace orvex_consent::gates
