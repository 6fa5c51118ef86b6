#include "desktop/consent/terminal_admission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "desktop/consent/tests/consent_fixture.h"
#include "libs/platform/json/read.h"
#include "libs/testing/json.h"

namespace orvex_consent::grants::terminal {
namespace {

using namespace std::chrono_literals;
using orvex_consent::testing::ConsentFixture;
using orvex_desktop_model::WindowKind;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_desktop_permissions::provenance::HopKind;
using orvex_desktop_permissions::provenance::Origin;
using orvex_desktop_permissions::provenance::Surface;
using orvex_json::Value;
using orvex_testing::eventually;
using orvex_testing::FakeWorkbench;

using orvex_testing::json;

std::string g(std::string_view place) {
  return "Tell the person how to get it done: they can ask you to run it and approve the card that appears, or run it "
         "themselves in " +
         std::string(place) + ". Do not say it ran.";
}

TaskPolicy chat_policy() { return TaskPolicy::chat(std::nullopt, {}); }

// The system acting for a task is recorded as the task of the last task hop; any other caller as
// its own address; a recipient is shown by the grant store's label.
TEST(TerminalRecipient, IsTheCallerOrTheTaskTheSystemActsFor) {
  const Origin tasks = Origin::host(Surface::Chat)
                           .hop(HopKind::Task, "t1")
                           .hop(HopKind::Mail, "m")
                           .hop(HopKind::Task, "t2")
                           .hop(HopKind::Delegation, "d");
  const Origin no_tasks = Origin::host(Surface::Chat).hop(HopKind::Mail, "m");
  struct Case {
    Caller caller;
    std::optional<Origin> origin;
    std::string recipient;
    std::string label;
  } cases[] = {
      {Caller::System{}, tasks, "task:t2", "task t2"},
      {Caller::Package{"notes"}, tasks, "notes", "notes"},
      {Caller::System{}, no_tasks, "system", "the assistant"},
      {Caller::System{}, std::nullopt, "system", "the assistant"},
      {Caller::Task{"t9"}, tasks, "task:t9", "task t9"},
      {Caller::Console{}, tasks, "console", "console"},
  };
  for (const Case& c : cases) {
    const std::string recipient = recipient_of(c.caller, c.origin);
    EXPECT_EQ(recipient, c.recipient);
    EXPECT_EQ(recipient_label(recipient), c.label) << c.recipient;
  }
  EXPECT_EQ(recipient_label("task:"), "task ");
  EXPECT_EQ(recipient_label(""), "");
}

TEST(TerminalTexts, GuidanceArgumentsAndRefusals) {
  EXPECT_EQ(guidance("w7"), g("w7"));
  EXPECT_EQ(guidance(" \t\u00a0"), g("the terminal"));
  EXPECT_EQ(guidance(""), g("the terminal"));

  const Value args = json(R"({"windowId":"w1","command":7,"reason":null})");
  EXPECT_EQ(str_arg(args, "windowId"), "w1");
  EXPECT_EQ(str_arg(args, "command"), "");
  EXPECT_EQ(str_arg(args, "reason"), "");
  EXPECT_EQ(str_arg(args, "missing"), "");
  EXPECT_EQ(str_arg(json("[1]"), "windowId"), "");

  EXPECT_EQ(refusal("input.key", Verdict::UseAppCommand, "why"),
            (Denial{"input.key", "why", orvex_policy::registry::Tier::Command, Verdict::UseAppCommand}));
}

// The hook's dispatch: exact rows, the "computer." namespace, nothing else.
TEST(TerminalRoutes, EachCommandReachesItsEntry) {
  for (const Route& row : routes()) {
    if (row.command.ends_with('.')) continue;
    EXPECT_EQ(route(row.command), row) << row.command;
  }
  struct Case {
    std::string_view command;
    std::optional<Route> route;
  } cases[] = {
      {"input.key", Route{"input.key", Entry::Typing, Target::Focused}},
      {"input.type", Route{"input.type", Entry::Typing, Target::Focused}},
      {"input.chord", Route{"input.chord", Entry::Typing, Target::Focused}},
      {"computer.click", Route{"computer.", Entry::Typing, Target::TypingTarget}},
      {"computer.type", Route{"computer.", Entry::Typing, Target::TypingTarget}},
      {"terminal.exec", Route{"terminal.exec", Entry::Exec, Target::WindowIdArgument}},
      {"seat.act", Route{"seat.act", Entry::Typing, Target::TypingTarget}},
      {"seat.read", std::nullopt},
      {"computer", std::nullopt},
      {"computer.", Route{"computer.", Entry::Typing, Target::TypingTarget}},
      {"input.keys", std::nullopt},
      {"input.", std::nullopt},
      {"terminal.execute", std::nullopt},
      {"fs.read", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(route(c.command), c.route) << c.command;

  FakeWorkbench wb;
  wb.set_focused_window("w-focus");
  wb.set_typing_target([](const std::string& caller, const std::string& command, const Value&) {
    return std::optional<std::string>(caller + "|" + command);
  });
  const Value args = json(R"({"windowId":"w-arg"})");
  const Caller caller = Caller::Package{"p"};
  EXPECT_EQ(target_window(wb, *route("input.key"), caller, "input.key", args), "w-focus");
  EXPECT_EQ(target_window(wb, *route("computer.type"), caller, "computer.type", args), "p|computer.type");
  EXPECT_EQ(target_window(wb, *route("terminal.exec"), caller, "terminal.exec", args), "w-arg");
  EXPECT_EQ(target_window(wb, *route("terminal.exec"), caller, "terminal.exec", json("{}")), std::nullopt);
}

// Typing into a terminal: one approved line of the same recipient in the same terminal passes,
// with or without one line ending; everything else is refused with the exec guidance.
TEST(TerminalTyping, AllowsOnlyAnApprovedLineElseRefusesWithGuidance) {
  ConsentFixture f;
  f.wb->add_window("w-term", WindowKind::Terminal);
  f.wb->add_terminal("w-term", "tty-1");
  f.wb->add_window("w-other", WindowKind::Terminal);
  f.wb->add_terminal("w-other", "tty-2");
  f.wb->add_window("w-bare", WindowKind::Terminal);  // no terminal identity
  f.wb->add_window("w-web", WindowKind::Browser);
  f.consent->grants.terminal_grants().keep(1, "system", "tty-1", "w-term", "ls -la");
  const TaskPolicy policy = chat_policy();

  struct Case {
    std::string_view name;
    Caller caller;
    std::string command;
    std::string text;
    std::optional<std::string> target;
    Outcome expected;  // Denial: the refusal below for the target
  } cases[] = {
      {"line", Caller::System{}, "input.type", "ls -la", "w-term", Allowed{}},
      {"line+LF", Caller::System{}, "computer.type", "ls -la\n", "w-term", Allowed{}},
      {"line+CRLF", Caller::System{}, "computer.appType", "ls -la\r\n", "w-term", Allowed{}},
      {"line+CR", Caller::System{}, "input.type", "ls -la\r", "w-term", Allowed{}},
      {"two LF", Caller::System{}, "input.type", "ls -la\n\n", "w-term", Denial{}},
      {"other line", Caller::System{}, "input.type", "rm -rf /\n", "w-term", Denial{}},
      {"two lines", Caller::System{}, "input.type", "ls -la\nls -la", "w-term", Denial{}},
      {"blank", Caller::System{}, "input.type", " \n", "w-term", Denial{}},
      {"key", Caller::System{}, "input.key", "ls -la", "w-term", Denial{}},
      {"chord", Caller::System{}, "input.chord", "ls -la", "w-term", Denial{}},
      {"click", Caller::System{}, "computer.click", "ls -la", "w-term", Denial{}},
      {"other terminal", Caller::System{}, "input.type", "ls -la", "w-other", Denial{}},
      {"other recipient", Caller::Package{"p"}, "input.type", "ls -la", "w-term", Denial{}},
      {"no identity", Caller::System{}, "input.type", "ls -la", "w-bare", Denial{}},
      {"not a terminal", Caller::System{}, "input.key", "x", "w-web", NotHandled{}},
      {"unknown window", Caller::System{}, "input.key", "x", "w-gone", NotHandled{}},
      {"no target", Caller::System{}, "input.key", "x", std::nullopt, NotHandled{}},
  };
  for (Case& c : cases) {
    const Value args(orvex_json::Object{{"text", Value(c.text)}});
    if (std::holds_alternative<Denial>(c.expected)) {
      c.expected = refusal(c.command, Verdict::UseAppCommand,
                           *c.target +
                               " is a terminal, and typing into it from here would run a command nobody approved. Use "
                               "wm.terminal.exec(\"" +
                               *c.target +
                               "\", line, { reason }) instead: the person sees the exact line on a card, and you get "
                               "its exit status back. " +
                               g(*c.target));
    }
    EXPECT_EQ(typing(*f.wb, policy, c.caller, c.command, args, c.target), c.expected) << c.name;
  }

  // The system acting for task t1 is that task, not the assistant.
  const TaskPolicy for_task = chat_policy().with_origin(Origin::host(Surface::Chat).hop(HopKind::Task, "t1"));
  const Value line = json(R"({"text":"ls -la\n"})");
  EXPECT_TRUE(std::holds_alternative<Denial>(typing(*f.wb, for_task, Caller::System{}, "input.type", line, "w-term")));
  f.consent->grants.terminal_grants().keep(2, "task:t1", "tty-1", "w-term", "ls -la");
  EXPECT_EQ(typing(*f.wb, for_task, Caller::System{}, "input.type", line, "w-term"), Outcome(Allowed{}));
}

// ---- exec ----

struct ExecFixture : ConsentFixture {
  ExecFixture() {
    wb->add_window("w1", WindowKind::Terminal);
    wb->add_terminal("w1", "tty-1");
    set_active_workspace("ws-1");
  }

  orvex_engine::JoinHandle<Outcome> run(Value args, Caller caller = Caller::System{},
                                        std::optional<std::string> job = "job-1",
                                        TaskPolicy policy = chat_policy()) {
    return orvex_engine::spawn(engine, exec(*wb, std::move(policy), std::move(caller), "terminal.exec",
                                            std::move(args), std::move(job)));
  }
  Outcome run_now(Value args, Caller caller = Caller::System{}) { return run(std::move(args), caller).get(); }

  std::vector<TerminalGrant> kept() {
    std::vector<TerminalGrant> out;
    for (const Value& row : consent->grants.terminal_grants().rows(*wb)) {
      out.push_back(TerminalGrant{row.find("recipient")->as_string(), row.find("terminal")->as_string(),
                                  row.find("grantedIn")->as_string(), row.find("command")->as_string(),
                                  *row.find("id")->to_u64()});
    }
    return out;
  }
  std::vector<AuditRecord> audit() { return consent->grants.snapshot().audit; }
};

const Value kLs = json(R"({"windowId":"w1","command":"ls -la","reason":"to list the files"})");
const std::string kAsk = "terminal.exec needs the person's approval, and they can give it.";

// The card: who asks, what for, which scopes; the job is parked for the wait and resumed after.
TEST(TerminalExec, AsksOnACardAndKeepsASessionGrant) {
  ExecFixture f;
  const TaskPolicy policy = chat_policy().with_origin(Origin::host(Surface::Chat).hop(HopKind::Task, "t4"));
  auto raiser = f.run(kLs, Caller::System{}, "job-1", policy);
  ASSERT_TRUE(f.requests_waiting(1));
  const PermissionRequest card = f.broker().pending_details().front().request;
  EXPECT_EQ(card.requester, "task:t4");
  EXPECT_EQ(card.capability, "cmd:terminal.exec");
  EXPECT_EQ(card.subject, "ls -la");
  EXPECT_EQ(card.reason, "to list the files");
  EXPECT_EQ(card.title, "Let task t4 run a command in w1");
  EXPECT_EQ(card.excludes,
            "This does not allow any other command, the same command in another terminal, or anyone but the one "
            "asking.");
  EXPECT_EQ(card.suggested_scopes, (std::vector{PermissionScope::Once, PermissionScope::Session}));
  EXPECT_EQ(card.job_id, "job-1");
  EXPECT_EQ(card.window_id, std::nullopt);
  EXPECT_EQ(card.origin, policy.origin->summary());
  EXPECT_EQ(f.wb->parked(), (std::vector<FakeWorkbench::Park>{{"job-1", "cmd:terminal.exec", "ls -la"}}));
  EXPECT_TRUE(f.wb->resumed().empty());

  ASSERT_TRUE(f.broker().resolve(card.id, true, PermissionScope::Session));
  EXPECT_EQ(raiser.get(), Outcome(Allowed{}));
  EXPECT_EQ(f.wb->resumed(), (std::vector<std::string>{"job-1"}));
  std::vector<TerminalGrant> kept = f.kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].recipient, "task:t4");
  EXPECT_EQ(kept[0].terminal, "tty-1");
  EXPECT_EQ(kept[0].granted_in, "w1");
  EXPECT_EQ(kept[0].command, "ls -la");
  std::vector<AuditRecord> audit = f.audit();
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_TRUE(audit[0].granted);
  EXPECT_EQ(audit[0].workspace, "ws-1");

  // The same line again by the same recipient in the same terminal: no card.
  EXPECT_EQ(f.run(kLs, Caller::System{}, "job-2", policy).get(), Outcome(Allowed{}));
  EXPECT_TRUE(f.broker().pending_details().empty());
  EXPECT_EQ(f.wb->parked().size(), 1u);

  // Another recipient, or the same line in another terminal, is asked again.
  f.wb->add_window("w2", WindowKind::Terminal);
  f.wb->add_terminal("w2", "tty-2");
  auto other_recipient = f.run(kLs, Caller::System{}, std::nullopt);
  auto other_terminal = f.run(json(R"({"windowId":"w2","command":"ls -la","reason":"r"})"), Caller::System{},
                              std::nullopt, policy);
  ASSERT_TRUE(f.requests_waiting(2));
  for (const auto& waiting : f.broker().pending_details()) f.broker().resolve(waiting.request.id, false, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<Denial>(other_recipient.get()));
  EXPECT_TRUE(std::holds_alternative<Denial>(other_terminal.get()));
}

// Only a session answer is kept; a persistent one is clamped to session; no scope counts as once.
TEST(TerminalExec, KeepsOnlySessionGrants) {
  struct Case {
    std::optional<PermissionScope> answered;
    PermissionScope audited;
    bool kept;
  } cases[] = {
      {std::nullopt, PermissionScope::Once, false},
      {PermissionScope::Once, PermissionScope::Once, false},
      {PermissionScope::Session, PermissionScope::Session, true},
      {PermissionScope::Persistent, PermissionScope::Session, true},
  };
  for (const Case& c : cases) {
    ExecFixture f;
    auto raiser = f.run(kLs);
    ASSERT_TRUE(f.requests_waiting(1));
    ASSERT_TRUE(f.broker().resolve("perm-1", true, c.answered));
    EXPECT_EQ(raiser.get(), Outcome(Allowed{}));
    EXPECT_EQ(f.kept().size(), c.kept ? 1u : 0u);
    ASSERT_EQ(f.audit().size(), 1u);
    EXPECT_EQ(f.audit()[0].scope, c.audited);
  }
}

// Declined or unanswered: refused with needsApproval, the refusal audited, the job resumed.
TEST(TerminalExec, DeclinedOrTimedOutIsRefusedAndAudited) {
  for (const bool declined : {true, false}) {
    ExecFixture f;
    auto raiser = f.run(kLs);
    ASSERT_TRUE(f.requests_waiting(1));
    if (declined) {
      ASSERT_TRUE(f.broker().resolve("perm-1", false, std::nullopt));
    } else {
      ASSERT_TRUE(eventually([&] { return f.clock->alarms() == 1; }));
      f.clock->advance(119s);
      EXPECT_EQ(f.broker().pending_details().size(), 1u);
      f.clock->advance(1s);
    }
    const std::string word = declined ? "the person declined"
                                      : "nobody answered in time, so it was refused — ask again if it is still wanted";
    EXPECT_EQ(raiser.get(),
              Outcome(refusal("terminal.exec", Verdict::NeedsApproval, kAsk + " — " + word + ". " + g("w1"))));
    EXPECT_EQ(f.wb->resumed(), (std::vector<std::string>{"job-1"}));
    EXPECT_TRUE(f.kept().empty());
    std::vector<AuditRecord> audit = f.audit();
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].capability, "cmd:terminal.exec");
    EXPECT_EQ(audit[0].subject, "ls -la");
    EXPECT_EQ(audit[0].requester, "system");
    EXPECT_FALSE(audit[0].granted);
    EXPECT_EQ(audit[0].scope, std::nullopt);
    EXPECT_EQ(audit[0].workspace, "ws-1");
  }
}

// A terminal replaced while the card waited: the approval records nothing.
TEST(TerminalExec, TerminalReplacedWhileWaitingRecordsNothing) {
  ExecFixture f;
  auto raiser = f.run(kLs);
  ASSERT_TRUE(f.requests_waiting(1));
  f.wb->add_terminal("w1", "tty-new");
  ASSERT_TRUE(f.broker().resolve("perm-1", true, PermissionScope::Session));
  EXPECT_EQ(raiser.get(), Outcome(refusal("terminal.exec", Verdict::Impossible,
                                          "w1 closed while the card was waiting. " + g("w1"))));
  EXPECT_TRUE(f.kept().empty());
  EXPECT_TRUE(f.audit().empty());
}

// Refusals before any card: the policy's own, and no terminal to run in.
TEST(TerminalExec, RefusesBeforeAskingWhenNothingCanBeApproved) {
  struct Case {
    std::string_view name;
    std::string args;
    Outcome expected;
  } cases[] = {
      {"blank window", R"({"windowId":" ","command":"ls","reason":"r"})",
       refusal("terminal.exec", Verdict::Impossible,
               "terminal.exec did not name what it wants, so there is nothing to approve. " + g("the terminal"))},
      {"blank command", R"({"windowId":"w1","command":"","reason":"r"})",
       refusal("terminal.exec", Verdict::Impossible,
               "terminal.exec did not name what it wants, so there is nothing to approve. " + g("w1"))},
      {"no reason", R"({"windowId":"w1","command":"ls"})",
       refusal("terminal.exec", Verdict::Impossible,
               "terminal.exec needs a `reason` saying why, because the person is asked to approve it in as many "
               "words. " +
                   g("w1"))},
      {"app terminal", R"({"windowId":"app:notes","command":"ls","reason":"r"})",
       refusal("terminal.exec", Verdict::Impossible,
               "that terminal belongs to an app; ask the app, or type the command into it yourself " + g("app:notes"))},
      {"no terminal", R"({"windowId":"w9","command":"ls","reason":"r"})",
       refusal("terminal.exec", Verdict::Impossible,
               "no terminal is open as w9, so there is nothing to run it in. " + g("w9"))},
  };
  for (const Case& c : cases) {
    ExecFixture f;
    EXPECT_EQ(f.run_now(json(c.args)), c.expected) << c.name;
    EXPECT_TRUE(f.wb->parked().empty()) << c.name;
    EXPECT_TRUE(f.audit().empty()) << c.name;
  }
}

// A policy that allows the command, or another command, is not judged here.
TEST(TerminalExec, NotHandledWhenThePolicyAllowsIt) {
  ExecFixture f;
  EXPECT_EQ(f.run(kLs, Caller::System{}, "job-1", TaskPolicy::root()).get(), Outcome(NotHandled{}));
  auto other = orvex_engine::spawn(f.engine, exec(*f.wb, chat_policy(), Caller::System{}, "input.type", kLs, {}));
  EXPECT_EQ(other.get(), Outcome(NotHandled{}));
  EXPECT_TRUE(f.broker().pending_details().empty());
}

}  // namespace
}  // namespace orvex_consent::grants::terminal
