// Consent to real input on a fake host with the recording computer leaves: who may ask at all,
// the notice when the display takes no real input, a stored grant, the person's approval (kept
// with the scope chosen), refusal (recorded) and a card nobody answered (not recorded), and taking
// back session consent.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/computer-use/input/consent.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace orvex_computer_use::input {
namespace {

using seams::Outcome;
using seams::PermissionRequest;
using seams::PermissionScope;

const std::string kRuza = "synthetic keyboard & mouse for Ruza";

std::string text_of(const std::expected<void, ApiError>& answer) {
  return answer ? "ok" : answer.error().code + ": " + answer.error().message;
}

class ConsentTest : public ::testing::Test {
 protected:
  ConsentTest() {
    h.change_settings([](orvex_settings::settings::Settings& s) { s.active_workspace = "ws-1"; });
  }
  ~ConsentTest() override { engine_.shutdown(); }

  std::string consent(Caller caller) { return text_of(orvex_engine::block_on(engine_, ensure_consent(*h.host, caller))); }

  // Asks for consent, waits for the card, gives the person's answer and answers the outcome.
  std::string consent_answered(Caller caller, const std::function<void()>& answer) {
    auto running = orvex_engine::spawn(engine_, ensure_consent(*h.host, std::move(caller)));
    EXPECT_TRUE(orvex_testing::eventually([&] { return h.leaves->waiting() == 1; }));
    answer();
    return text_of(running.get());
  }

  testing::InputHost h;
  orvex_engine::Engine engine_{2};
};

TEST_F(ConsentTest, TheSubjectNamesRuzaForTheSystemAndTheRequesterOtherwise) {
  EXPECT_EQ(input_subject(*h.host, "system"), kRuza);
  EXPECT_EQ(input_subject(*h.host, "notes"), "synthetic keyboard & mouse for notes");
  EXPECT_EQ(input_subject(*h.host, "external"), "synthetic keyboard & mouse for external");
}

// Everyone but the assistant and her tasks is refused before the display, the grants or the
// person are asked anything.
TEST_F(ConsentTest, OnlyTheSystemAndItsTasksMayAsk) {
  struct Case {
    Caller caller;
    std::string_view who;
  };
  const std::vector<Case> cases = {
      {Caller::Console{}, "; the console may not."},
      {Caller::Package{"notes"}, "; the package notes may not."},
      {Caller::agent("mcp", std::string("scout")), "; the agent scout may not."},
      {Caller::External{}, "; a command-port client may not."},
  };
  h.poster->set_injectable(std::unexpected(platform::not_permitted()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller.address());
    const std::string refused = consent(c.caller);
    EXPECT_TRUE(refused.starts_with("real_input_is_zarav: only Ruza, the system assistant, and her tasks may ask to "
                                    "use the real mouse and keyboard"))
        << refused;
    EXPECT_NE(refused.find(c.who), std::string::npos) << refused;
  }
  EXPECT_TRUE(h.leaves->calls().empty());
}

TEST_F(ConsentTest, AStoredGrantPassesWithoutACard) {
  h.leaves->give_grant("input", kRuza, PermissionScope::Workspace, "ws-1");
  EXPECT_EQ(consent(Caller::Task{"t7"}), "ok");
  EXPECT_EQ(consent(Caller::System{}), "ok");
  EXPECT_TRUE(h.leaves->requests().empty());
  EXPECT_EQ(h.leaves->calls_starting("grant_allows_literal"),
            std::vector<std::string>(2, "grant_allows_literal input " + kRuza + " ws-1"));
  // Another of the assistant's personas in front: the consent given to it under its other name
  // still holds, and session consent is taken back under every name.
  h.change_settings([](orvex_settings::settings::Settings& s) { s.prompt.behavior.active_persona = "duda"; });
  EXPECT_EQ(input_subject(*h.host, "system"), "synthetic keyboard & mouse for Duda");
  EXPECT_EQ(consent(Caller::System{}), "ok");
  EXPECT_TRUE(h.leaves->requests().empty());
  h.leaves->give_grant("input", kRuza, PermissionScope::Session, std::nullopt);
  EXPECT_EQ(clear_session_consent(*h.host, Caller::System{}), 1u);
}

// The card the person sees, and what their answer leaves in the grants.
TEST_F(ConsentTest, TheCardAsksAndTheAnswerIsKept) {
  struct Case {
    std::string what;
    Outcome outcome;
    std::string answer;
    std::vector<std::string> recorded;
  };
  const std::vector<Case> cases = {
      {"approved for the session", Outcome{.granted = true, .unanswered = false, .scope = PermissionScope::Session}, "ok",
       {"grant_record_literal session input " + kRuza + " system ws-1"}},
      {"approved naming no scope: once", Outcome{.granted = true, .scope = std::nullopt}, "ok",
       {"grant_record_literal once input " + kRuza + " system ws-1"}},
      {"denied: the denial is recorded", Outcome{}, "permission_denied: the person did not permit synthetic input",
       {"grant_record_denied input " + kRuza + " system ws-1"}},
      {"nobody answered: nothing is recorded", Outcome{.granted = false, .unanswered = true, .scope = std::nullopt},
       "permission_denied: the person did not permit synthetic input", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A clean record for each case.
    h.leaves = std::make_shared<orvex_testing::RecordingComputerLeaves>(h.clock);
    h.computer_leaves.leaves = h.leaves;
    const std::string answer = consent_answered(Caller::Task{"t1"}, [&] { EXPECT_TRUE(h.leaves->answer(c.outcome)); });
    EXPECT_EQ(answer, c.answer);
    std::vector<std::string> recorded = h.leaves->calls_starting("grant_record");
    EXPECT_EQ(recorded, c.recorded);

    ASSERT_EQ(h.leaves->requests().size(), 1u);
    PermissionRequest expected;
    expected.requester = "system";
    expected.capability = "input";
    expected.subject = kRuza;
    expected.reason = "drive the keyboard and mouse as real hardware input";
    expected.suggested_scopes = {PermissionScope::Once, PermissionScope::Session, PermissionScope::Workspace};
    EXPECT_EQ(h.leaves->requests().front(), expected);
  }
}

// A card taken back while it waits (a withdrawal) ends unanswered: refused, no denial kept.
TEST_F(ConsentTest, AWithdrawnCardRecordsNoDenial) {
  EXPECT_EQ(consent_answered(Caller::System{}, [&] { EXPECT_TRUE(h.leaves->drop_waiting()); }),
            "permission_denied: the person did not permit synthetic input");
  EXPECT_TRUE(h.leaves->calls_starting("grant_record").empty());
}

TEST_F(ConsentTest, WithoutRealInputThePersonGetsANoticeAndNoCard) {
  h.poster->set_injectable(std::unexpected(platform::not_permitted()));
  const std::string refused = consent(Caller::Task{"t1"});
  EXPECT_EQ(refused, "not_granted: " + std::string(os_ready::kNotGrantedMessage));
  EXPECT_TRUE(h.leaves->requests().empty());
  ASSERT_EQ(h.leaves->notices().size(), 1u);
  PermissionRequest expected;
  expected.requester = "task:t1";
  expected.capability = "notice.accessibility";
  expected.subject = "full-screen control";
  expected.title = "task:t1 needs full-screen control, which this display does not allow";
  expected.excludes = std::string(os_ready::kNoticeExcludes);
  EXPECT_EQ(h.leaves->notices().front(), expected);
  EXPECT_TRUE(h.leaves->calls_starting("grant").empty());
}

TEST_F(ConsentTest, ClearingSessionConsentTakesOnlyTheCallersSessionInputGrants) {
  const std::uint64_t session = h.leaves->give_grant("input", kRuza, PermissionScope::Session);
  h.leaves->give_grant("input", kRuza, PermissionScope::Once);
  h.leaves->give_grant("input", kRuza, PermissionScope::Workspace, "ws-1");
  h.leaves->give_grant("input", kRuza + " ", PermissionScope::Session);
  h.leaves->give_grant("input", "synthetic keyboard & mouse for notes", PermissionScope::Session);
  h.leaves->give_grant("browser.site", kRuza, PermissionScope::Session);

  EXPECT_EQ(clear_session_consent(*h.host, Caller::Task{"t1"}), 1u);
  EXPECT_EQ(h.leaves->calls_starting("grant_revoke"), (std::vector<std::string>{"grant_revoke " + std::to_string(session)}));
  EXPECT_EQ(clear_session_consent(*h.host, Caller::System{}), 0u);
  EXPECT_EQ(h.leaves->held().size(), 5u);
}

}  // namespace
}  // namespace orvex_computer_use::input
