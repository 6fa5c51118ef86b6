// Code mode's hooks as the core serves them: a script's question becomes a permission card the
// person answers, the review gate holds the chat lane's consequential calls for the person,
// terminal admission refuses a command no terminal can run, and the job that waits shows as
// parked. A real core on a temporary HOME with its consent cards on a manual clock, real scripts
// in real isolates, the real task database, answered from the console over the dispatcher.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/consent/consent.h"
#include "desktop/consent/gates.h"
#include "desktop/consent/task_policy.h"
#include "desktop/host/audit.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/shell/core/wiring.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/consent/testing/fake_workbench.h"
#include "libs/testing/files.h"

namespace orvex_desktop::api {
namespace {

namespace provenance = orvex_desktop_permissions::provenance;
namespace terminal = orvex_consent::grants::terminal;
using orvex_json::Object;
using orvex_json::Value;
using orvex_policy::TaskPolicy;
using orvex_testing::eventually;
using orvex_wm_types::caller::Caller;
using ScriptRun = orvex_engine::JoinHandle<std::expected<Value, orvex_wm_types::error::ApiError>>;

// The person at the chat: the origin of the assistant's own runs.
provenance::Origin person() { return provenance::Origin::host(provenance::Surface::Chat); }

// A script that reads one file and answers its text, or the message of the error it met.
std::string reading(const std::filesystem::path& path) {
  return "try { const read = await wm.call(\"fs.read\", { path: " + orvex_json::to_string(Value(path.string())) +
         " }); return read.content; } catch (e) { return \"error: \" + e.message; }";
}

enum class Answer { Approve, Deny, Expire };

class CodeHooksTest : public ::testing::Test {
 protected:
  CodeHooksTest() {
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc_with_clock(clock_);
    orvex_testing::write_file(outside_.path() / "secret.txt", "outside text");
    orvex_testing::write_file(granted_.path() / "notes.txt", "granted text");
    EXPECT_TRUE(core_->settings_store()
                    .update([&](orvex_settings::settings::Settings& s) {
                      // The caller waits for the whole run, however long the person takes.
                      s.code.inline_wait_ms = 600000;
                      s.granted_paths = {granted_.path().string()};
                    })
                    .has_value());
  }
  ~CodeHooksTest() override {
    core_.reset();
    engine_.shutdown();
  }

  // A run of the chat lane, as the chat starts one.
  ScriptRun start(std::string source, std::string job_id, std::optional<provenance::Origin> origin = person()) {
    orvex_chat_lanes::core::CodeRun run{.source = std::move(source),
                                        .job_id = std::move(job_id),
                                        .caller = Caller::System{},
                                        .diagnostics = false,
                                        .origin = std::move(origin)};
    return orvex_engine::spawn(engine_, core_->lanes_env()->run_code(std::move(run)));
  }
  // The script's answer as JSON text, or the run's error.
  static std::string finish(ScriptRun run) {
    auto answered = run.get();
    if (!answered) return "run failed: " + answered.error().message;
    const Value* result = answered->find("result");
    return result != nullptr ? orvex_json::to_string(*result) : "no result: " + orvex_json::to_string(*answered);
  }

  Value console(std::string name, Value args = Object{}) {
    auto answered =
        orvex_engine::block_on(engine_, Core::dispatch_as(core_, Caller::Console{}, std::move(name), std::move(args)));
    EXPECT_TRUE(answered.has_value()) << (answered ? "" : answered.error().message);
    return answered.value_or(Value());
  }
  std::vector<Value> pending() {
    const Value listed = console("permissions.pending");
    const Value* cards = listed.find("pending");
    return cards != nullptr && cards->is_array() ? cards->as_array() : std::vector<Value>{};
  }
  // The one card waiting, once it is there.
  Value card() {
    EXPECT_TRUE(eventually([&] { return pending().size() == 1; })) << pending().size() << " cards wait";
    const std::vector<Value> cards = pending();
    return cards.size() == 1 ? cards.front() : Value();
  }
  static std::string text_at(const Value& value, std::string_view key) {
    const Value* found = value.find(key);
    return found != nullptr && found->is_string() ? found->as_string() : std::string("(none)");
  }

  // The job as the code-mode table shows it, and its durable record.
  std::string live_status(const std::string& job_id) {
    return text_at(console("jobs.status", Value(Object{{"id", Value(job_id)}})), "status");
  }
  Value record(const std::string& job_id) { return console("jobs.get", Value(Object{{"id", Value(job_id)}})); }
  // The record shows one permission wait for `capability`, ended or still open.
  bool waited_for(const std::string& job_id, std::string_view capability, bool ended) {
    const Value now = record(job_id);
    const Value* waits = now.find("permissionWaits");
    if (waits == nullptr || !waits->is_array() || waits->as_array().size() != 1) return false;
    const Value& wait = waits->as_array().front();
    const Value* resolved = wait.find("resolvedAt");
    const bool resolved_now = resolved != nullptr && resolved->is_string();
    const std::string state = text_at(now, "state");
    return text_at(wait, "capability") == capability && resolved_now == ended &&
           (ended || state == "awaiting_permission");
  }

  void answer(const Value& card, bool granted, std::optional<std::string> scope = std::nullopt) {
    Object args{{"id", Value(text_at(card, "id"))}};
    if (scope) args.set("scope", Value(*scope));
    console(granted ? "permissions.approve" : "permissions.deny", Value(std::move(args)));
  }
  void expire() { clock_->advance(orvex_consent::gates::kCardLimit + std::chrono::seconds(1)); }

  // A script reading `file` as job `job`: the card it raises (its capability, title and job), the
  // job parked on it while it waits, the person's answer, and what the script then reads; the
  // job's wait is closed afterwards.
  std::string asked_and_answered(const std::filesystem::path& file, const std::string& job, std::string_view capability,
                                 std::string_view title, Answer given) {
    ScriptRun run = start(reading(file), job);
    const Value asked = card();
    EXPECT_EQ(text_at(asked, "capability"), capability);
    EXPECT_EQ(text_at(asked, "title"), title);
    EXPECT_EQ(text_at(asked, "jobId"), job);
    EXPECT_EQ(live_status(job), "awaiting_permission");
    EXPECT_TRUE(eventually([&] { return waited_for(job, capability, false); }));
    if (given == Answer::Expire) {
      expire();
    } else {
      answer(asked, given == Answer::Approve);
    }
    std::string seen = finish(std::move(run));
    EXPECT_TRUE(eventually([&] { return waited_for(job, capability, true); }));
    return seen;
  }

  std::vector<orvex_host::audit::Record> gate_records() { return orvex_host::audit::list(*core_, "gate", 100); }

  testing::TempProfile profile_{"orvex-code-hooks"};
  orvex_testing::TempDir outside_{"orvex-code-hooks-outside"};
  orvex_testing::TempDir granted_{"orvex-code-hooks-granted"};
  std::shared_ptr<orvex_clock::ManualClock> clock_ =
      std::make_shared<orvex_clock::ManualClock>(std::chrono::system_clock::now());
  orvex_engine::Engine engine_{4};
  std::shared_ptr<Core> core_;
};

// ---- a script's question ----

struct QuestionCase {
  const char* name;
  Answer answer;
  std::string script_sees;  // the answer's end as the script reads it
};

TEST_F(CodeHooksTest, AScriptsQuestionIsACardItsJobWaitsOnAndTheAnswerReachesTheScript) {
  const QuestionCase cases[] = {
      {"approved", Answer::Approve, "\"outside text\""},
      {"declined", Answer::Deny, " \u2014 the person declined (command fs.read)\""},
      {"unanswered", Answer::Expire,
       " \u2014 nobody answered in time, so it was refused \u2014 ask again if it is still wanted (command fs.read)\""},
  };
  const std::filesystem::path file = outside_.path() / "secret.txt";
  for (const QuestionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string seen =
        asked_and_answered(file, std::string("ask-") + c.name, "fs.read", "Read files here", c.answer);
    EXPECT_TRUE(seen.ends_with(c.script_sees)) << seen;
    EXPECT_TRUE(pending().empty());
  }
}

// An approval for the session is kept in the grant store: the same read asks no more.
TEST_F(CodeHooksTest, AQuestionApprovedForTheSessionIsNotAskedAgain) {
  const std::filesystem::path file = outside_.path() / "secret.txt";
  ScriptRun first = start(reading(file), "session-1");
  answer(card(), true, "session");
  EXPECT_EQ(finish(std::move(first)), "\"outside text\"");

  ScriptRun second = start(reading(file), "session-2");
  EXPECT_EQ(finish(std::move(second)), "\"outside text\"");
  EXPECT_TRUE(pending().empty());
}

// ---- the review gate ----

struct GateCase {
  const char* name;
  Answer answer;
  std::string script_sees;
  std::string audited;  // the person's audit outcome
};

TEST_F(CodeHooksTest, TheReviewGateHoldsAChatRunsPrivateReadForThePerson) {
  const GateCase cases[] = {
      {"approved", Answer::Approve, "\"granted text\"", "approved"},
      {"declined", Answer::Deny,
       " \u2014 review gate \u2014 the person declined (read files outside the project) (command fs.read)\"", "denied"},
      {"unanswered", Answer::Expire,
       " \u2014 review gate \u2014 nobody answered in time, so it was refused \u2014 ask again if it is still wanted "
       "(read files outside the project) (command fs.read)\"",
       "expired"},
  };
  // A granted folder outside the project: the chat's policy reads it, the gate holds the read.
  const std::filesystem::path file = granted_.path() / "notes.txt";
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string seen = asked_and_answered(file, std::string("gate-") + c.name, "gate.privateData",
                                                "Read files outside the project", c.answer);
    EXPECT_TRUE(seen.ends_with(c.script_sees)) << seen;
    const std::vector<orvex_host::audit::Record> audited = gate_records();
    ASSERT_FALSE(audited.empty());
    EXPECT_EQ(audited.front().approver.value_or(""), "person");
    EXPECT_EQ(audited.front().outcome.value_or(""), c.audited);
  }
}

TEST_F(CodeHooksTest, AGateApprovalForTheSessionPassesTheSameCallWithoutACard) {
  const std::filesystem::path file = granted_.path() / "notes.txt";
  ScriptRun first = start(reading(file), "gate-session-1");
  answer(card(), true, "session");
  EXPECT_EQ(finish(std::move(first)), "\"granted text\"");

  ScriptRun second = start(reading(file), "gate-session-2");
  EXPECT_EQ(finish(std::move(second)), "\"granted text\"");
  EXPECT_TRUE(pending().empty());
  const std::vector<orvex_host::audit::Record> audited = gate_records();
  ASSERT_FALSE(audited.empty());
  EXPECT_EQ(audited.front().approver.value_or(""), "session");
  EXPECT_EQ(audited.front().outcome.value_or(""), "approved");
}

// Who asks decides the card or the refusal; the person's own runs and a gate switched off pass
// without one.
TEST_F(CodeHooksTest, TheGateAsksByTrustAndStandsAsideForThePersonsOwnRunsAndAGateSwitchedOff) {
  const std::filesystem::path file = granted_.path() / "notes.txt";

  // From the workbench: the origin's badge asks, and the card says where it came from.
  ScriptRun scheduled = start(reading(file), "gate-scheduled", provenance::Origin::schedule("nightly"));
  const Value asked = card();
  EXPECT_EQ(text_at(asked, "title"), "Schedule asks to read files outside the project");
  EXPECT_TRUE(text_at(asked, "excludes").starts_with("It came from your workbench (")) << text_at(asked, "excludes");
  answer(asked, true);
  EXPECT_EQ(finish(std::move(scheduled)), "\"granted text\"");

  // With no known origin: refused at once, no gate card (the person is shown a notice instead).
  ScriptRun unknown = start(reading(file), "gate-unknown", std::nullopt);
  EXPECT_TRUE(finish(std::move(unknown))
                  .ends_with(" \u2014 review gate \u2014 A request with no known origin may not read files outside "
                             "the project (private data). Requests from outside are never allowed this; the host has "
                             "been shown what was asked. Say it was refused; do not try another way (command fs.read)\""));
  const Value notice = card();
  EXPECT_EQ(text_at(notice, "capability"), "notice.privateData");
  answer(notice, false);

  // The person's own run ("code.run" from the console).
  const Value own = console("code.run", Value(Object{{"source", Value(reading(file))}}));
  const Value* result = own.find("result");
  ASSERT_NE(result, nullptr) << orvex_json::to_string(own);
  EXPECT_EQ(orvex_json::to_string(*result), "\"granted text\"");
  EXPECT_TRUE(pending().empty());

  // The private-data gate switched off.
  ASSERT_TRUE(core_->settings_store()
                  .update([](orvex_settings::settings::Settings& s) { s.review_gates.private_data = false; })
                  .has_value());
  ScriptRun off = start(reading(file), "gate-off");
  EXPECT_EQ(finish(std::move(off)), "\"granted text\"");
  EXPECT_TRUE(pending().empty());
}

// ---- terminal admission ----

TEST_F(CodeHooksTest, TerminalExecNamingNoOpenTerminalIsRefusedWithTheGuidance) {
  struct Case {
    std::string window;
    std::string reason;
    std::string place;  // where the guidance sends the person
  };
  // A blank window names no terminal at all: the policy's own refusal, with the same guidance.
  const std::string unnamed = "terminal.exec did not name what it wants, so there is nothing to approve.";
  const Case cases[] = {
      {"term-9", "no terminal is open as term-9, so there is nothing to run it in.", "term-9"},
      {"  ", unnamed, "the terminal"},
      {"", unnamed, "the terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("windowId \"" + c.window + "\"");
    const std::string script =
        "try { await wm.call(\"terminal.exec\", { windowId: " + orvex_json::to_string(Value(c.window)) +
        ", command: \"ls -la\", reason: \"to list\" }); return \"ran\"; } catch (e) { return e.message; }";
    ScriptRun run = start(script, "terminal-" + std::to_string(c.window.size()));
    const std::string seen = finish(std::move(run));
    EXPECT_TRUE(seen.ends_with(" \u2014 " + c.reason +
                               " Tell the person how to get it done: they can ask you to run it and approve the card "
                               "that appears, or run it themselves in " +
                               c.place + ". Do not say it ran. (command terminal.exec)\""))
        << seen;
    EXPECT_TRUE(pending().empty());
  }
  // Each refusal is in the core's trace log.
  const std::vector<Value> traced = core_->trace_log().recent(10);
  ASSERT_FALSE(traced.empty());
  EXPECT_EQ(text_at(traced.front(), "boundary"), "policy");
  EXPECT_EQ(text_at(traced.front(), "event"), "refused");
  EXPECT_EQ(text_at(*traced.front().find("detail"), "cmd"), "terminal.exec");
}

// Which commands are judged as typing into a terminal, on a workbench whose focused window and
// typing target are a terminal.
TEST(TerminalAdmission, ComputerAndInputCommandsOfTheChatLaneAreJudgedAsTyping) {
  orvex_engine::Engine engine(2);
  orvex_engine::Engine::install(engine);
  orvex_consent::workbench::Consent consent(orvex_consent::workbench::BrokerEnv{});
  orvex_testing::FakeWorkbench wb;
  wb.set_consent(&consent);
  wb.add_window("term-1", orvex_desktop_model::WindowKind::Terminal);
  wb.add_terminal("term-1", "tty-1");
  wb.set_focused_window("term-1");
  wb.set_typing_target([](const std::string&, const std::string&, const Value&) { return std::string("term-1"); });

  struct Case {
    std::string command;
    bool chat_lane;
    bool typing;  // refused as typing into the terminal; else no say
  };
  const Case cases[] = {
      {"computer.type", true, true},   {"computer.appType", true, true}, {"computer.", true, true},
      {"input.type", true, true},      {"input.key", true, true},        {"input.chord", true, true},
      {"computer", true, false},       {"computerXtype", true, false},   {"input.keys", true, false},
      {"window.list", true, false},    {"computer.type", false, false},  {"input.key", false, false},
  };
  const Value args(Object{{"text", Value("rm -rf ~")}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (c.chat_lane ? " (chat)" : " (person)"));
    const TaskPolicy policy = c.chat_lane ? TaskPolicy::chat("/nonexistent-workspace", {}) : TaskPolicy::root();
    auto admitting = wiring::admit_terminal(wb, policy, Caller::System{}, c.command, args, std::nullopt);
    const terminal::Outcome outcome = orvex_engine::block_on(engine, std::move(admitting));
    if (!c.typing) {
      EXPECT_TRUE(std::holds_alternative<terminal::NotHandled>(outcome));
      continue;
    }
    const auto* refused = std::get_if<orvex_policy::registry::Denial>(&outcome);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->verdict, orvex_policy::registry::Verdict::UseAppCommand);
    EXPECT_TRUE(refused->reason.starts_with("term-1 is a terminal, and typing into it")) << refused->reason;
  }
  engine.shutdown();
}

// ---- without the core ----

// A host that is not the core refuses the deciding hooks and asks nobody; once the core is gone
// the grant store's hooks answer false.
TEST(CodeHooksWithoutTheCore, DecideNothingAndGrantNothing) {
  orvex_engine::Engine engine(2);
  orvex_engine::Engine::install(engine);
  const std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  std::shared_ptr<Core> gone;
  wiring::Wired wired{std::weak_ptr<Core>(gone)};
  const TaskPolicy chat = TaskPolicy::chat("/nonexistent-workspace", {});
  const Value args(Object{{"path", Value("/etc/hostname")}});

  auto gating = wired.review_gate(*host, chat, "system", "fs.remove", args, std::nullopt);
  const orvex_consent::gates::Verdict gated = orvex_engine::block_on(engine, std::move(gating));
  ASSERT_FALSE(gated.has_value());
  EXPECT_EQ(gated.error(), wiring::NotCore::kText);

  auto admitting = wired.terminal_admit(*host, chat, Caller::System{}, "terminal.exec", args, std::nullopt);
  const terminal::Outcome admitted = orvex_engine::block_on(engine, std::move(admitting));
  const auto* refused = std::get_if<orvex_policy::registry::Denial>(&admitted);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->command, "terminal.exec");
  EXPECT_EQ(refused->reason, wiring::NotCore::kText);
  EXPECT_EQ(refused->verdict, orvex_policy::registry::Verdict::Impossible);

  orvex_desktop_permissions::PermissionRequest request;
  request.capability = "fs.read";
  auto asking = wired.ask(*host, std::move(request));
  const orvex_codemode_host::codemode::hooks::AskAnswer answered = orvex_engine::block_on(engine, std::move(asking));
  EXPECT_EQ(answered, orvex_codemode_host::codemode::hooks::AskAnswer{});

  using orvex_desktop_permissions::PermissionScope;
  EXPECT_FALSE(wired.record_grant(PermissionScope::Persistent, "fs.read", "/etc", "system", std::nullopt));
  EXPECT_FALSE(wired.allows_path("fs.read", "/etc", std::nullopt));
  EXPECT_FALSE(wired.record_host_grant(PermissionScope::Persistent, "example.com", "system", std::nullopt));
  EXPECT_FALSE(wired.allows_host("example.com", std::nullopt));
  EXPECT_FALSE(wired.record_command_grant(PermissionScope::Persistent, "cmd:x", "y", "system", std::nullopt));
  EXPECT_FALSE(wired.allows_command("cmd:x", "y", "system", std::nullopt));
  EXPECT_EQ(wired.package_for_read(*host, "notes", Value()).manifest, nullptr);
  engine.shutdown();
}

}  // namespace
}  // namespace orvex_desktop::api
