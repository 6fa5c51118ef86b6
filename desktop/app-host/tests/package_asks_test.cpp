// Package questions against the real question broker (on a manual clock, with a recording
// workbench as the core) and the real audit log in a temporary HOME: what the card shows, how the
// answer is matched, what the audit line holds, and the op as a package script calls it.
#include "desktop/app-host/package_asks.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app-host/ctx.h"
#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/consent/auto_approve.h"
#include "desktop/consent/tests/consent_fixture.h"
#include "desktop/host/audit.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/programs.h"

namespace orvex_app_host::package_asks {
namespace {

namespace fs = std::filesystem;
namespace audit = orvex_host::audit;
using namespace std::chrono_literals;
using orvex_json::Value;
using orvex_testing::json;
using Reply = env::Result<Value>;

// The question broker wired as the core wires it, reached through a package environment, with
// the audit log in a HOME of its own.
class PackageAsksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("VAVOVEZ_ER_SETTINGS");
    env_->fake_host->set_settings(consent_.settings.get());
    env_->on_raise_ask = [this](std::string from, std::string title, Value fields, std::optional<std::string> window,
                                std::chrono::nanoseconds limit) {
      limits_.push_back(limit);
      return consent_.asks().raise_with_timeout(std::move(from), std::move(title), std::move(fields),
                                                std::move(window), limit);
    };
  }

  // Starts the question from its JSON as the package sends it.
  orvex_engine::JoinHandle<Reply> start(std::string_view question, std::chrono::nanoseconds limit = kAskLimit) {
    auto decoded = orvex_json::from_text<AskArgs>(question);
    if (!decoded) throw std::runtime_error(decoded.error().to_string());
    return orvex_engine::spawn(consent_.engine, ask(env_, "mailer", std::move(*decoded), limit));
  }

  // The one waiting card.
  Value card() {
    EXPECT_TRUE(consent_.cards_waiting(1));
    std::vector<Value> pending = consent_.asks().pending();
    return pending.empty() ? Value() : pending.front();
  }

  // Raises the question, answers its card with `answer` and gives the reply.
  Reply answered(std::string_view question, const Value& answer) {
    auto asker = start(question);
    const Value shown = card();
    EXPECT_TRUE(consent_.asks().answer(std::string(shown.find("id")->as_string()), answer));
    return asker.get();
  }

  fs::path log() const { return orvex_fs::per_user_folder() / "audit.jsonl"; }
  std::string log_text() const {
    std::ifstream in(log());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<audit::Record> records() const { return audit::list_at(log(), std::nullopt, audit::kMaxLimit); }

  bool raised() const {
    for (const std::string& line : env_->calls_seen()) {
      if (line.starts_with("raise_ask")) return true;
    }
    return false;
  }

  orvex_testing::SavedEnv saved_{"HOME", "VAVOVEZ_ER_SETTINGS"};
  orvex_testing::TempDir home_{"orvex-asks-home"};
  orvex_consent::testing::ConsentFixture consent_;
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::vector<std::chrono::nanoseconds> limits_;
};

const Value kApprove = json(R"({"decision":"approve"})");

TEST_F(PackageAsksTest, NoActionsAndAnEmptyListBothOfferApproveAndReject) {
  for (const std::string_view question :
       {R"({"title":"Send the mail?"})", R"({"title":"Send the mail?","actions":[]})"}) {
    SCOPED_TRACE(question);
    auto asker = start(question);
    const Value shown = card();
    EXPECT_EQ(shown.find("from")->as_string(), "mailer");
    EXPECT_EQ(shown.find("title")->as_string(), "Send the mail?");
    EXPECT_EQ(orvex_json::to_string(*shown.find("fields")),
              R"([{"kind":"choice","id":"decision","label":"","options":[{"value":"approve","label":"Approve"},)"
              R"({"value":"reject","label":"Reject","danger":true}]}])");
    ASSERT_TRUE(consent_.asks().cancel(std::string(shown.find("id")->as_string())));
    const Reply reply = asker.get();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_TRUE(orvex_json::to_string(*reply).starts_with(
        R"({"approved":false,"decision":null,"reason":"cancelled","hazard":"externalEffect","audited":true,)"))
        << orvex_json::to_string(*reply);
  }
  EXPECT_EQ(limits_, (std::vector<std::chrono::nanoseconds>{kAskLimit, kAskLimit}));
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(records()[0].outcome, "cancelled");
  EXPECT_EQ(records()[0].approver, std::nullopt);
}

TEST_F(PackageAsksTest, AQuestionThatCannotBeShownEndsBeforeAnyCard) {
  const std::string kNeeds = " needs a lowercase value and a label";
  const struct Case {
    std::string question;
    std::string message;
  } cases[] = {
      {R"({"title":"  \t "})", "ask: a question needs a title"},
      {R"({"title":"Q","actions":[{"value":"Send","label":"Send"}]})", "ask: action \"Send\"" + kNeeds},
      {R"({"title":"Q","actions":[{"value":"send-now","label":"Send"}]})", "ask: action \"send-now\"" + kNeeds},
      {R"({"title":"Q","actions":[{"value":"send2","label":"Send"}]})", "ask: action \"send2\"" + kNeeds},
      {R"({"title":"Q","actions":[{"value":"","label":"Send"}]})", "ask: action \"\"" + kNeeds},
      {R"({"title":"Q","actions":[{"value":"send","label":" "}]})", "ask: action \"send\"" + kNeeds},
      {R"({"title":"Q","actions":[{"value":"ok","label":"OK"},{"value":"n\"o","label":"No"}]})",
       "ask: action \"n\\\"o\"" + kNeeds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    const Reply reply = start(c.question).get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, "invalid_args");
    EXPECT_EQ(reply.error().message, c.message);
  }
  EXPECT_FALSE(raised());
  EXPECT_TRUE(consent_.asks().pending().empty());
  EXPECT_FALSE(fs::exists(log())) << "nothing is audited";
}

TEST_F(PackageAsksTest, TheChosenActionIsTheDecisionAndOnlyApproveApproves) {
  const std::string question =
      R"({"title":"Post it?","actions":[{"value":"approve","label":"Post now"},{"value":"later","label":"Later"}]})";
  const struct Case {
    Value answer;
    std::string reply;
    std::optional<std::string> outcome;
    std::optional<std::string> approver;
  } cases[] = {
      {kApprove, R"({"approved":true,"decision":"approve","reason":null)", "approve", "person"},
      {json(R"({"decision":"later"})"), R"({"approved":false,"decision":"later","reason":null)", "later", "person"},
      {json(R"({"decision":"reject"})"), R"({"approved":false,"decision":null,"reason":null)", "unanswered",
       std::nullopt},
      {json(R"("approve")"), R"({"approved":false,"decision":null,"reason":null)", "unanswered", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(orvex_json::to_string(c.answer));
    const Reply reply = answered(question, c.answer);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_TRUE(orvex_json::to_string(*reply).starts_with(c.reply)) << orvex_json::to_string(*reply);
    EXPECT_EQ(reply->find("audited")->as_bool(), true);
    const audit::Record newest = records().at(0);
    EXPECT_EQ(newest.outcome, c.outcome);
    EXPECT_EQ(newest.approver, c.approver);
    EXPECT_EQ(newest.kind, "mailer");
    EXPECT_EQ(newest.action, "approval");
    EXPECT_EQ(newest.recorder, "core");
    EXPECT_EQ(newest.note, "Post it?");
  }
}

TEST_F(PackageAsksTest, PublicModeRedactsTheCardWhileTheAuditNoteKeepsTheTitle) {
  ASSERT_TRUE(consent_.settings->update([](orvex_settings::settings::Settings& s) { s.privacy.public_mode = true; }));
  const std::string title = "Mail alice@example.com the report?";
  auto asker = start(R"({"title":")" + title + R"(","detail":["To: bob@example.com","Subject: numbers"]})");
  const Value shown = card();
  const std::string card_title = shown.find("title")->as_string();
  EXPECT_EQ(card_title, orvex_settings::privacy::PrivacySettings{.public_mode = true}.mode().redact(title));
  EXPECT_EQ(card_title.find("alice@example.com"), std::string::npos) << card_title;
  const std::string label = shown.find("fields")->as_array().at(0).find("label")->as_string();
  EXPECT_EQ(label.find("bob@example.com"), std::string::npos) << label;
  EXPECT_TRUE(label.ends_with("\nSubject: numbers")) << label;
  ASSERT_TRUE(consent_.asks().answer(std::string(shown.find("id")->as_string()), kApprove));
  ASSERT_TRUE(asker.get());
  EXPECT_EQ(records().at(0).note, title);
}

TEST_F(PackageAsksTest, TheBodyIsOnlyHashedAndTheReceiptMatchesTheStoredLine) {
  const Reply reply = answered(
      R"({"title":"Send?","audit":{"action":"mail.send","recipient":"bob@example.com","subject":"Numbers",)"
      R"("source":"inbox","body":"the quarterly numbers are 42"}})",
      kApprove);
  ASSERT_TRUE(reply) << reply.error().message;
  const std::string text = log_text();
  EXPECT_EQ(text.find("quarterly"), std::string::npos) << text;
  ASSERT_EQ(records().size(), 1u);
  const audit::Record stored = records()[0];
  EXPECT_EQ(stored.action, "mail.send");
  EXPECT_EQ(stored.recipient, "bob@example.com");
  EXPECT_EQ(stored.subject, "Numbers");
  EXPECT_EQ(stored.source, "inbox");
  EXPECT_EQ(stored.body_hash, audit::body_hash("the quarterly numbers are 42"));

  // The receipt is the SHA-256 of the line as stored, as any reader of the log recomputes it.
  ASSERT_TRUE(text.ends_with('\n'));
  const fs::path line = home_.path() / "line";
  std::ofstream(line) << text.substr(0, text.size() - 1);
  const std::optional<std::string> summed = orvex_testing::run_capture("sha256sum " + line.string());
  ASSERT_TRUE(summed);
  EXPECT_EQ(reply->find("auditId")->as_string(), "sha256:" + summed->substr(0, 64));
}

TEST_F(PackageAsksTest, AnExpiredQuestionIsStillAudited) {
  auto asker = start(R"({"title":"Send?"})");
  card();
  ASSERT_TRUE(orvex_testing::eventually([&] { return consent_.clock->alarms() == 1; }));
  consent_.clock->advance(kAskLimit);
  const Reply reply = asker.get();
  ASSERT_TRUE(reply) << reply.error().message;
  const Value* receipt = reply->find("auditId");
  ASSERT_TRUE(receipt->is_string());
  EXPECT_EQ(orvex_json::to_string(*reply), R"({"approved":false,"decision":null,"reason":"timeout",)"
                                           R"("hazard":"externalEffect","audited":true,"auditId":")" +
                                               receipt->as_string() + R"("})");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].outcome, "expired");
  EXPECT_EQ(*receipt, Value(audit::body_hash(orvex_json::to_json(records()[0]))));
}

TEST_F(PackageAsksTest, AnAuditLogThatCannotBeWrittenLeavesTheAnswerStanding) {
  // The log's folder is a file.
  std::ofstream(home_.path() / "taken") << "x";
  ::setenv("VAVOVEZ_ER_SETTINGS", (home_.path() / "taken" / "settings.json").c_str(), 1);
  const Reply reply = answered(R"({"title":"Send?"})", kApprove);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(orvex_json::to_string(*reply), R"({"approved":true,"decision":"approve","reason":null,)"
                                           R"("hazard":"externalEffect","audited":false,"auditId":null})");
}

TEST_F(PackageAsksTest, TheWindowIsMarkedWhileTheQuestionWaitsEvenWhenItNamesNoWindow) {
  auto asker = start(R"({"title":"Send?","windowId":"w-nowhere"})");
  const Value shown = card();
  EXPECT_EQ(shown.find("windowId")->as_string(), "w-nowhere");
  ASSERT_TRUE(consent_.asks().answer(std::string(shown.find("id")->as_string()), kApprove));
  ASSERT_TRUE(asker.get());
  EXPECT_EQ(env_->calls_seen(), (std::vector<std::string>{"set_attention w-nowhere on", "raise_ask mailer Send?",
                                                          "set_attention w-nowhere off"}));
}

// Auto-approval never answers a package's question: "app.ask" always goes to the person.
TEST(PackageAskHazard, AppAskIsAnExternalEffectThatAlwaysAsks) {
  namespace auto_approve = orvex_policy::permissions::auto_approve;
  const auto_approve::Classification classified = auto_approve::classify(auto_approve::AskFacts{
      .capability = "app.ask", .subject = "Send?", .requester = "app:mailer", .context = {}, .one_off = true});
  const auto* always = std::get_if<auto_approve::AlwaysAsks>(&classified);
  ASSERT_NE(always, nullptr);
  EXPECT_EQ(always->hazard, auto_approve::Hazard::ExternalEffect);
  EXPECT_EQ(hazard(), "externalEffect");
}

// The op as package code calls it through `app.ask`.
class AskOpTest : public PackageAsksTest {
 protected:
  void SetUp() override {
    PackageAsksTest::SetUp();
    ctx_->manifest.id = "mailer";
    ctx_->manifest.permissions.assistant.value = true;
    ctx_->env = env_;
  }
  testing::OpRuntime& runtime() {
    if (!runtime_) {
      app_ext::Bodies bodies;
      add_to(bodies);
      runtime_ = std::make_unique<testing::OpRuntime>(std::move(bodies), ctx_, ops_engine_);
    }
    return *runtime_;
  }

  orvex_engine::Engine ops_engine_{2};
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  std::unique_ptr<testing::OpRuntime> runtime_;
};

TEST_F(AskOpTest, RefusalsComeBeforeAnyCard) {
  // How the call is refused: the error's code ("-" for none) and message.
  const auto refusal = [&](std::string_view call) {
    return runtime().outcome(std::string(call) +
                             R"(.then(() => "resolved", (e) => (e.code ?? "-") + " " + e.message))");
  };
  // The decoder's refusals carry no code.
  for (const std::string_view call :
       {R"(app.ask({title: "Q", extra: 1}))", R"(app.ask({title: "Q", audit: {bcc: "x"}}))", R"(app.ask())",
        R"(app.ask({title: 7}))", R"(app.ask({title: "Q", detail: "x"}))"}) {
    SCOPED_TRACE(call);
    EXPECT_TRUE(refusal(call).starts_with("ok - ask: ")) << refusal(call);
  }
  EXPECT_TRUE(refusal(R"(app.ask({title: "Q", extra: 1}))").starts_with("ok - ask: unknown field `extra`"));
  EXPECT_TRUE(refusal(R"(app.ask())").starts_with("ok - ask: missing field `title`"));
  EXPECT_EQ(refusal(R"(app.ask({title: " "}))"), "ok invalid_args ask: a question needs a title");
  runtime_.reset();
  ctx_->manifest.permissions.assistant.value = false;
  EXPECT_EQ(refusal(R"(app.ask({title: "Q"}))"), R"(ok denied ask: add "assistant": true to permissions)");
  EXPECT_FALSE(raised());
}

TEST_F(AskOpTest, AnApprovedQuestionResolvesWithItsReceipt) {
  std::thread person([&] {
    if (!consent_.cards_waiting(1)) return;
    consent_.asks().answer(std::string(consent_.asks().pending().at(0).find("id")->as_string()), kApprove);
  });
  const std::string got = runtime().outcome(R"(app.ask({title: "Send?", audit: {body: "hello"}}))");
  person.join();
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(got, R"(ok {"approved":true,"decision":"approve","reason":null,"hazard":"externalEffect",)"
                 R"("audited":true,"auditId":")" +
                     audit::body_hash(orvex_json::to_json(records()[0])) + R"("})");
  EXPECT_EQ(limits_, std::vector<std::chrono::nanoseconds>{std::chrono::nanoseconds(kAskLimit)});
}

}  // namespace
}  // namespace orvex_app_host::package_asks
