// The first-run path over a fake host on a real settings file: the stages as the provider's
// status, the process's notes, the marks, the workspaces and the consent audit make them; the
// latest refusal's sentence; marking milestones (once, unknown ones refused, a failed save); how a
// `chat.send` answer counts and what noting it records; the connection check noted and forgotten.
#include "desktop/workspaces/onboarding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/workspaces/tests/world.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/json.h"

namespace orvex_workspaces::onboarding {
namespace {

using orvex_host::ports::Dispatched;
using orvex_json::Value;
using orvex_testing::json;
using orvex_workspaces::testing::workspace;

using Texts = std::vector<std::string>;

constexpr const char* kPasteKey =
    "Paste an API key below, or try demo mode \u2014 replies are canned and nothing leaves this computer. You can "
    "add a real key later in Settings \u25b8 Model.";

class OnboardingTest : public ::testing::Test {
 protected:
  OnboardingTest() {
    forget_model_check();
    notes().set_attempt_failed(false);
  }
  ~OnboardingTest() override {
    forget_model_check();
    notes().set_attempt_failed(false);
  }

  // The provider port's "status" answers `answer` (JSON text); without a call there is no port.
  void provider_status(const std::string& answer) {
    auto port = std::make_shared<orvex_testing::FakeProviderPort>();
    const Value value = json(answer);
    port->on_dispatch([value](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                              Value) -> Dispatched {
      if (verb != "status") return std::nullopt;
      return Dispatched(value);
    });
    w_.host().set_provider(port);
  }
  // The consent port's "audit" answers `records` (JSON text).
  void audit(const std::string& records) {
    auto port = std::make_shared<orvex_testing::FakeConsentPort>();
    const Value value = json(records);
    port->on_dispatch([value](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                              Value) -> Dispatched {
      if (verb != "audit") return std::nullopt;
      return Dispatched(value);
    });
    w_.host().set_consent(port);
  }
  void marks(Texts marks) {
    ASSERT_TRUE(w_.store().update([&](orvex_settings::settings::Settings& s) { s.setup.golden_path = marks; }));
  }
  // The marks the settings file holds (none before its first save).
  Texts stored_marks() {
    if (!std::filesystem::exists(w_.settings_file())) return {};
    const Value file = w_.file();
    const Value* setup = file.find("setup");
    const Value* path = setup != nullptr ? setup->find("goldenPath") : nullptr;
    Texts out;
    if (path == nullptr || !path->is_array()) return out;
    for (const Value& mark : path->as_array()) out.push_back(mark.as_string());
    return out;
  }
  // The stage of that id in a status answer.
  static Value stage_of(const Value& status, std::string_view id) {
    for (const Value& stage : status.find("stages")->as_array()) {
      if (*stage.string_at("id") == id) return stage;
    }
    return Value();
  }

  orvex_workspaces::testing::World w_;
};

// What a stage should read: done, blocked, detail and recovery (none: null).
struct Expect {
  std::string stage;
  bool done;
  bool blocked;
  std::string detail;
  std::optional<std::string> recovery;
};

// The stages as their facts make them: a fresh install, demo mode, failed checks, recoveries and the rest.
TEST_F(OnboardingTest, StagesFollowTheirFacts) {
  struct Case {
    std::string name;
    std::optional<std::string> provider{};  // the provider's "status" answer; none: no provider port
    std::optional<ModelCheck> check{};
    bool attempt_failed = false;
    Texts marks{};
    std::vector<orvex_desktop_model::Workspace> workspaces{};
    std::optional<std::string> active{};
    std::optional<std::string> audit{};
    std::vector<Expect> expect{};
    std::optional<Value> next{};  // checked with "complete" when given (null: every stage done)
  };
  const std::string ready = R"({"ready": true, "demo": false, "message": "Using local-model.", "action": null})";
  const std::string demo = R"({"ready": true, "demo": true, "message": "Demo mode.", "action": null})";
  const std::vector<Case> cases = {
      {.name = "a fresh installation: no key, no workspace, no marks",
       .expect = {{"model", false, false, "No model is connected yet.", kPasteKey},
                  {"workspace", false, false, "No workspace yet.",
                   "Create one below. A workspace is just a name and a folder, and you can add, rename or remove "
                   "them at any time from the sidebar."},
                  {"permissions", false, false, "Worth two minutes before the first card appears.", std::nullopt},
                  {"first-task", false, true, "Waiting on a model.",
                   "Connect a model first \u2014 there is nothing behind the conversation until you do."}},
       .next = Value("model")},
      {.name = "a provider that is not ready says what to do",
       .provider = R"({"ready": false, "demo": false, "message": "The key was refused.", "action": "Sign in again."})",
       .expect = {{"model", false, false, "The key was refused.", "Sign in again."}},
       .next = Value("model")},
      {.name = "demo mode with a ready model and no marks",
       .provider = demo,
       .expect = {{"model", true, false, "Demo mode.", std::nullopt},
                  {"first-task", false, false,
                   "Ready. In demo mode the answer is canned, which still proves the path works end to end.",
                   std::nullopt}},
       .next = Value("workspace")},
      {.name = "a ready model that is not in demo mode",
       .provider = ready,
       .expect = {{"first-task", false, false, "Ready when you are.", std::nullopt}}},
      {.name = "a failed connection check while a model is ready",
       .provider = ready,
       .check = ModelCheck{"401: the key was refused", false},
       .expect = {{"model", false, false, "401: the key was refused",
                   "Paste the key again \u2014 a key is never shown back, so a half-copied one looks exactly like a "
                   "whole one \u2014 or try demo mode, which needs nothing and still shows you the whole path "
                   "working."},
                  {"first-task", false, true, "Waiting on a model.",
                   "Connect a model first \u2014 there is nothing behind the conversation until you do."}},
       .next = Value("model")},
      {.name = "a check that succeeded while the model is not ready",
       .provider = R"({"ready": false, "message": "No key."})",
       .check = ModelCheck{"Connected.", true},
       .expect = {{"model", false, false, "Connected.", kPasteKey}}},
      {.name = "a check that succeeded with a ready model",
       .provider = ready,
       .check = ModelCheck{"Connected.", true},
       .expect = {{"model", true, false, "Connected.", std::nullopt}}},
      {.name = "the last first question failed",
       .provider = ready,
       .attempt_failed = true,
       .expect = {{"first-task", false, false, "The last attempt did not come back.",
                   "Nothing came back. That is almost always the model rather than you: check the key under "
                   "Settings \u25b8 Model, or switch to demo mode and try again."}}},
      {.name = "workspaces but none open",
       .workspaces = {workspace("ws-1", "Alpha"), workspace("ws-2", "Beta")},
       .expect = {{"workspace", false, false, "2 to choose from, none open.",
                   "Choose one below. Windows, terminals and anything Vidir does belong to the workspace you are "
                   "in, so one of them has to be in front of you."}}},
      {.name = "an active id that no workspace has counts as none open",
       .workspaces = {workspace("ws-1", "Alpha")},
       .active = "ws-9",
       .expect = {{"workspace", false, false, "1 to choose from, none open.",
                   "Choose one below. Windows, terminals and anything Vidir does belong to the workspace you are "
                   "in, so one of them has to be in front of you."}}},
      {.name = "the only workspace open",
       .workspaces = {workspace("ws-1", "Alpha")},
       .active = "ws-1",
       .expect = {{"workspace", true, false, "Working in Alpha.", std::nullopt}}},
      {.name = "one workspace of three open",
       .workspaces = {workspace("ws-1", "Alpha"), workspace("ws-2", "Beta"), workspace("ws-3", "Gamma")},
       .active = "ws-2",
       .expect = {{"workspace", true, false, "Working in Beta, of 3.", std::nullopt}}},
      {.name = "permissions read, nothing refused",
       .marks = {"permissions"},
       .audit = R"([{"capability": "fs.read", "subject": "/tmp", "granted": true}])",
       .expect = {{"permissions", true, false, "Read. Every grant is listed under Settings \u25b8 Policies.",
                   std::nullopt}}},
      {.name = "a refusal shows even once permissions were read",
       .marks = {"permissions"},
       .audit = R"([{"capability": "exec", "subject": "make", "granted": false}])",
       .expect = {{"permissions", true, false, "You said no to running make.",
                   "Nothing is broken by that. Saying no is a normal answer \u2014 the task was told it was refused "
                   "and carried on without that piece \u2014 and the next time it is asked for you can say yes. "
                   "Everything you have allowed is listed under Settings \u25b8 Policies, and can be switched off or "
                   "taken back there."}}},
      {.name = "the first task marked, even without a model",
       .marks = {"first-task"},
       .expect = {{"first-task", true, false, "Done \u2014 Vidir answered.", std::nullopt}},
       .next = Value("model")},
      {.name = "everything done",
       .provider = ready,
       .marks = {"first-task", "permissions"},
       .workspaces = {workspace("ws-1", "Alpha")},
       .active = "ws-1",
       .expect = {{"first-task", true, false, "Done \u2014 Vidir answered.", std::nullopt}},
       .next = Value(nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w_.host().set_provider(nullptr);
    w_.host().set_consent(nullptr);
    if (c.provider) provider_status(*c.provider);
    if (c.audit) audit(*c.audit);
    notes().set_model_check(c.check);
    notes().set_attempt_failed(c.attempt_failed);
    marks(c.marks);
    w_.seed(c.workspaces, c.active);

    const Value got = status(w_.host());
    const std::string text = orvex_json::to_string(got);
    for (const Expect& e : c.expect) {
      SCOPED_TRACE(e.stage);
      const Value stage = stage_of(got, e.stage);
      EXPECT_EQ(*stage.find("done"), Value(e.done)) << text;
      EXPECT_EQ(*stage.find("blocked"), Value(e.blocked)) << text;
      EXPECT_EQ(*stage.find("detail"), Value(e.detail)) << text;
      EXPECT_EQ(*stage.find("recovery"), e.recovery ? Value(*e.recovery) : Value()) << text;
    }
    if (c.next) {
      EXPECT_EQ(*got.find("next"), *c.next) << text;
      EXPECT_EQ(*got.find("complete"), Value(c.next->is_null())) << text;
    }
  }
}

// The whole answer of a fresh installation, keys and stages in order, with the onboarding flags
// reported as the settings hold them; the unfinished titles follow the stages.
TEST_F(OnboardingTest, StatusAnswersEveryStageInOrder) {
  ASSERT_TRUE(w_.store().update([](orvex_settings::settings::Settings& s) {
    s.onboarded = true;
    s.setup.skipped = true;
  }));
  const Value got = status(w_.host());
  EXPECT_EQ(got, json(R"({
    "stages": [
      {"id": "model", "title": "Connect a model", "blurb": "Where the answers come from.", "done": false,
       "blocked": false, "detail": "No model is connected yet.", "recovery": ")" + std::string(kPasteKey) + R"("},
      {"id": "workspace", "title": "Open a workspace",
       "blurb": "A name and a folder: where your work and its windows live.", "done": false, "blocked": false,
       "detail": "No workspace yet.",
       "recovery": "Create one below. A workspace is just a name and a folder, and you can add, rename or remove them at any time from the sidebar."},
      {"id": "permissions", "title": "How permissions work",
       "blurb": "Why the app will ask, and what happens when you say no.", "done": false, "blocked": false,
       "detail": "Worth two minutes before the first card appears.", "recovery": null},
      {"id": "first-task", "title": "Ask Vidir something",
       "blurb": "One question, answered. This is the part that proves it works.", "done": false, "blocked": true,
       "detail": "Waiting on a model.",
       "recovery": "Connect a model first \u2014 there is nothing behind the conversation until you do."}
    ],
    "next": "model", "complete": false, "onboarded": true, "skipped": true})"))
      << orvex_json::to_string(got);
  EXPECT_EQ(unfinished(w_.host()),
            (Texts{"Connect a model", "Open a workspace", "How permissions work", "Ask Vidir something"}));

  marks({"permissions"});
  w_.seed({workspace("ws-1", "Alpha")}, "ws-1");
  EXPECT_EQ(unfinished(w_.host()), (Texts{"Connect a model", "Ask Vidir something"}));
}

// The sentence names the latest refusal by its capability; grants after it do not hide it.
TEST_F(OnboardingTest, TheLatestRefusalWins) {
  struct Case {
    std::optional<std::string> audit;  // none: no consent port
    std::optional<std::string> sentence;
  };
  const auto refused = [](const std::string& capability, const std::string& subject) {
    return R"({"capability": ")" + capability + R"(", "subject": ")" + subject + R"(", "granted": false})";
  };
  const Case cases[] = {
      {"[" + refused("fs", "/a") + "]", "You said no to reading /a."},
      {"[" + refused("fs.read", "/b") + "]", "You said no to reading /b."},
      {"[" + refused("fs.write", "/c") + "]", "You said no to writing to /c."},
      {"[" + refused("net.fetch", "example.com") + "]", "You said no to reaching example.com."},
      {"[" + refused("pty", "bash") + "]", "You said no to running bash."},
      {"[" + refused("exec", "make") + "]", "You said no to running make."},
      {"[" + refused("input", "the screen") + "]", "You said no to controlling the keyboard and mouse."},
      {"[" + refused("camera", "front") + "]", "You said no to camera on front."},
      {"[" + refused("net.fetch", "example.com") + ", " + refused("fs.write", "/notes") + "]",
       "You said no to writing to /notes."},
      {"[" + refused("fs.write", "/notes") + R"(, {"capability": "exec", "subject": "ls", "granted": true}])",
       "You said no to writing to /notes."},
      {R"([{"capability": "exec", "subject": "ls", "granted": true}])", std::nullopt},
      {"[]", std::nullopt},
      {R"({"not": "a list"})", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audit.value_or("no consent port"));
    w_.host().set_consent(nullptr);
    if (c.audit) audit(*c.audit);
    EXPECT_EQ(refusal_sentence(w_.host()), c.sentence);
    EXPECT_EQ(facts(w_.host()).refusal, c.sentence);
  }
}

// A milestone is stored once and answered with the stages; an unknown one and a failed save store
// nothing.
TEST_F(OnboardingTest, MarkStoresAMilestoneOnce) {
  auto first = mark(w_.host(), "first-task");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*stage_of(*first, "first-task").find("done"), Value(true));
  ASSERT_TRUE(mark(w_.host(), "first-task"));
  ASSERT_TRUE(mark(w_.host(), "permissions"));
  EXPECT_EQ(stored_marks(), (Texts{"first-task", "permissions"}));

  auto unknown = mark(w_.host(), "welcome");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "invalid_args");
  EXPECT_EQ(unknown.error().message,
            "unknown onboarding milestone \"welcome\" \u2014 expected one of permissions, first-task");
  EXPECT_EQ(stored_marks(), (Texts{"first-task", "permissions"}));

  marks({});
  w_.break_saves();
  auto failed = mark(w_.host(), "permissions");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "internal");
  EXPECT_EQ(w_.store().get()->setup.golden_path, Texts{}) << "a failed save records nothing";
}

TEST(OnboardingAttempt, ChatSendAnswersCount) {
  struct Case {
    const char* answer;
    Attempt attempt;
  };
  const Case cases[] = {
      {R"({"answer": "Hello."})", Attempt::Answered},
      {R"({"answer": "   "})", Attempt::Failed},
      {R"({"answer": ""})", Attempt::Failed},
      {R"({"answer": "partial", "failed": true, "error": "timeout"})", Attempt::Failed},
      {R"({"answer": "so far", "exhausted": true})", Attempt::Failed},
      {R"({"answer": "Hello.", "waiting": true})", Attempt::Undecided},
      {R"({"answer": "", "steered": true})", Attempt::Undecided},
      {R"({"answer": "", "stopped": true, "failed": true})", Attempt::Undecided},
      {R"({"answer": "Hello.", "waiting": "yes"})", Attempt::Answered},
      {R"({"answer": "Hello.", "failed": false})", Attempt::Answered},
      {R"({"answer": 42})", Attempt::Undecided},
      {R"({"steps": 3})", Attempt::Undecided},
      {R"(null)", Attempt::Undecided},
      {R"("Hello.")", Attempt::Undecided},
  };
  for (const Case& c : cases) EXPECT_EQ(attempt(json(c.answer)), c.attempt) << c.answer;
}

// Noting answers: a failed one is remembered until an answered one, which marks the first task;
// one that is still waiting changes nothing; a failed mark is a warning, never the caller's error.
TEST_F(OnboardingTest, NotingChatSendAnswers) {
  provider_status(R"({"ready": true, "message": "Using local-model."})");
  const auto first_task = [&] { return stage_of(status(w_.host()), "first-task"); };

  note_first_task(w_.host(), json(R"({"answer": "   "})"));
  EXPECT_TRUE(notes().attempt_failed());
  EXPECT_EQ(*first_task().find("detail"), Value("The last attempt did not come back."));

  note_first_task(w_.host(), json(R"({"answer": "", "waiting": true})"));
  EXPECT_TRUE(notes().attempt_failed()) << "a waiting turn changes nothing";
  EXPECT_EQ(stored_marks(), Texts{});

  note_first_task(w_.host(), json(R"({"answer": "Hello."})"));
  EXPECT_FALSE(notes().attempt_failed());
  EXPECT_EQ(stored_marks(), Texts{"first-task"});
  EXPECT_EQ(*first_task().find("done"), Value(true));

  note_first_task(w_.host(), json(R"({"answer": "", "failed": true})"));
  EXPECT_FALSE(notes().attempt_failed()) << "once the first task is marked, a failure is not noted";
  note_first_task(w_.host(), json(R"({"answer": "Again."})"));
  EXPECT_EQ(stored_marks(), Texts{"first-task"});

  marks({});
  w_.break_saves();
  orvex_testing::captured_log().take();
  note_first_task(w_.host(), json(R"({"answer": "Hello."})"));
  Texts warnings;
  for (const auto& line : orvex_testing::captured_log().take()) {
    if (line.target == kLogTarget && line.level == orvex_log::Level::warn) warnings.push_back(line.text);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("could not record the first task: ")) << warnings[0];
  EXPECT_EQ(w_.store().get()->setup.golden_path, Texts{});
}

// A connection test's answer becomes the check, with its fallbacks; a provider change forgets it
// and the model stage reads the provider's status again.
TEST_F(OnboardingTest, TheConnectionCheckIsNotedAndForgotten) {
  struct Case {
    const char* answer;
    ModelCheck check;
  };
  const Case cases[] = {
      {R"({"ok": true, "message": "Connected to local-model."})", {"Connected to local-model.", true}},
      {R"({"ok": false, "message": "401"})", {"401", false}},
      {R"({"ok": "yes", "message": 7})", {"The connection check said nothing.", false}},
      {R"({})", {"The connection check said nothing.", false}},
      {R"(null)", {"The connection check said nothing.", false}},
  };
  for (const Case& c : cases) {
    note_model_check(json(c.answer));
    EXPECT_EQ(notes().model_check(), c.check) << c.answer;
  }

  provider_status(R"({"ready": true, "message": "Using local-model."})");
  note_model_check(json(R"({"ok": false, "message": "401: the key was refused"})"));
  const Value failed = stage_of(status(w_.host()), "model");
  EXPECT_EQ(*failed.find("done"), Value(false));
  EXPECT_TRUE(failed.find("recovery")->as_string().starts_with("Paste the key again")) << orvex_json::to_string(failed);

  forget_model_check();
  const Value again = stage_of(status(w_.host()), "model");
  EXPECT_EQ(*again.find("done"), Value(true));
  EXPECT_EQ(*again.find("detail"), Value("Using local-model."));
}

}  // namespace
}  // namespace orvex_workspaces::onboarding
