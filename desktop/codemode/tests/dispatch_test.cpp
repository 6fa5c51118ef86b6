#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/codemode/code_mode.h"
#include "desktop/codemode/dispatch.h"
#include "desktop/codemode/fetch_fence.h"
#include "desktop/codemode/hooks.h"
#include "desktop/codemode/tests/recording_hooks.h"
#include "desktop/codemode/tests/temp_core.h"
#include "desktop/consent/policy_slot.h"
#include "desktop/consent/task_policy.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_recorder.h"
#include "desktop/wm-types/answer.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_codemode_host::codemode {
namespace {

using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_policy::PolicySlot;
using orvex_policy::TaskPolicy;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;
using PermissionScope = orvex_desktop_permissions::PermissionScope;

constexpr std::string_view kUnanswered =
    "nobody answered in time, so it was refused — ask again if it is still wanted";

// The traced refusals the default hooks logged since the last call.
std::vector<std::string> traced_refusals() {
  std::vector<std::string> out;
  for (auto& line : orvex_testing::captured_log().take()) {
    if (line.target == hooks::kTraceTarget) out.push_back(line.text);
  }
  return out;
}

// The reason a policy refuses a call with.
std::string denial_of(const TaskPolicy& policy, std::string_view command, std::string_view args) {
  auto judged = policy.allows_call(command, json(args));
  EXPECT_FALSE(judged.has_value()) << command;
  return judged ? std::string() : judged.error().reason;
}

// Calls from a task's script over a fake host: the host's commands answer what the test's
// handler makes of them, and the hooks record what code mode hands them.
class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    orvex_testing::captured_log();
    orvex_engine::Engine::install(engine_);
    host_->set_settings(settings_.get());
    host_->put_state(kept_hooks_);
    host_->set_dispatch([this](Caller caller, std::string name, Value args) {
      return answer(this, std::move(caller), std::move(name), std::move(args));
    });
    Job job;
    job.logs = ctx_.logs;
    job.result = ctx_.result;
    EXPECT_TRUE(table_->register_job(ctx_.job_id, std::move(job)).has_value());
    std::filesystem::create_directories(root_);
    orvex_testing::captured_log().take();
  }
  ~Dispatch() override { engine_.shutdown(); }

  // What the host's dispatcher answers: the arguments back, a coded error, a long text, or, for a
  // fetch, what the fence says of two redirects.
  static orvex_engine::Task<DispatchResult> answer(Dispatch* self, Caller caller, std::string name, Value args) {
    self->dispatched_.push_back(name + " as " + caller.address());
    if (name == "fail.coded") co_return std::unexpected(ApiError("not_found", "no window w-9"));
    if (name == "big") co_return Value(std::string(args.find("n")->to_u64().value(), 'x'));
    if (name == "web.fetch") {
      Object hops;
      for (const char* url : {"https://first.example/b", "https://other.example/c"}) {
        auto hop = fetch_fence::check_hop(url);
        hops.set(url, hop ? Value(true) : Value(hop.error().code + ": " + hop.error().message));
      }
      co_return Value(std::move(hops));
    }
    co_return args;
  }

  CallAnswer call(std::optional<TaskPolicy> policy, std::string command, std::string args_text) {
    auto slot = PolicySlot::create();
    std::optional<orvex_policy::PolicyGuard> guard;
    if (policy) guard.emplace(orvex_policy::install(slot, std::move(*policy)));
    return orvex_engine::block_on(engine_, dispatch(ctx_, host_, slot, calls_, table_, std::move(command),
                                                    std::move(args_text)));
  }

  // The assistant's policy over the test's workspace folder.
  TaskPolicy chat() const { return TaskPolicy::chat(root_.string(), {}); }

  std::vector<std::string> kept_paths() const { return settings_->get()->granted_paths; }

  orvex_testing::TempDir dir_{"orvex-codemode-dispatch"};
  std::filesystem::path root_ = dir_.path() / "workspace";
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  std::shared_ptr<testing::RecordingHooks> hooks_ = std::make_shared<testing::RecordingHooks>();
  std::shared_ptr<hooks::CodeHooks> kept_hooks_ = hooks_;
  std::shared_ptr<CodeMode> table_ = CodeMode::create();
  std::shared_ptr<CallLog> calls_ = std::make_shared<CallLog>();
  RunCtx ctx_ = RunCtx::for_script(std::nullopt, "run-1", Caller::Task{"t1"}, host_, 0);
  std::vector<std::string> dispatched_;
};

TEST_F(Dispatch, AnAllowedCallRunsAsTheRunsCallerAndIsRecorded) {
  EXPECT_EQ(call(TaskPolicy::root(), "echo.args", ""), "null");
  EXPECT_EQ(call(TaskPolicy::root(), "echo.args", "{}"), "{}");
  EXPECT_EQ(call(TaskPolicy::root(), "echo.args", R"({"id": "w-1", "list": [1, 2]})"), R"({"id":"w-1","list":[1,2]})");
  const std::string long_args = R"({"text": ")" + std::string(109, 'a') + "é\"}";
  EXPECT_TRUE(call(TaskPolicy::root(), "echo.args", long_args).has_value());

  EXPECT_EQ(dispatched_, std::vector<std::string>(4, "echo.args as task:t1"));
  const auto entries = calls_->entries();
  ASSERT_EQ(entries.size(), 4u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].seq, i);
    EXPECT_TRUE(entries[i].ok);
    EXPECT_EQ(entries[i].wait_ms, 0u);
  }
  EXPECT_EQ(entries[0].args_preview, "");
  EXPECT_EQ(entries[2].identifiers, std::vector<Value>{json(R"({"id": "w-1"})")});
  // The preview is cut at 120 bytes without splitting the "é" that straddles them.
  EXPECT_EQ(entries[3].args_preview, long_args.substr(0, 119));
}

TEST_F(Dispatch, CodeCommandsAndUnreadableArgumentsStopBeforeThePolicy) {
  EXPECT_EQ(call(TaskPolicy::root(), "code.run", R"({"source": "1"})").error(), kNoCodeCommands);
  EXPECT_EQ(call(std::nullopt, "code.cancel", "{").error(), kNoCodeCommands);
  const CallAnswer unreadable = call(TaskPolicy::root(), "echo.args", "{");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().starts_with("invalid args json: ")) << unreadable.error();
  EXPECT_TRUE(calls_->entries().empty());
  EXPECT_TRUE(traced_refusals().empty());
  EXPECT_TRUE(dispatched_.empty());

  // "code" without a point is an ordinary name.
  EXPECT_EQ(call(TaskPolicy::root(), "code", "{}"), "{}");
}

// The recorded pronunciations and their two readers are the person's host's: no script reaches
// them, whoever runs it and whatever its policy lets through; the voice's other commands go on.
TEST_F(Dispatch, TheHostsOwnCommandsAreNoScriptsWhoeverRunsIt) {
  struct Case {
    std::string command;
    std::string args;
    bool refused;
  };
  const Case cases[] = {
      {"voice.pronounce", R"({"word": "w1", "sayAs": "said"})", true},
      {"voice.forgetPronunciation", R"({"word": "w1"})", true},
      {"voice.lexicon", "{}", true},
      {"voice.pronunciation", R"({"text": "w1"})", true},
      {"voice.status", "{}", false},
      {"voice.configure", R"({"silenceMs": 700})", false},
      {"voice.Pronounce", "{}", false},
  };
  for (const Caller& caller : {Caller(Caller::External{}), Caller(Caller::Console{}), Caller(Caller::Task{"t1"})}) {
    ctx_.caller = caller;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.command + " in a script of " + caller.address());
      dispatched_.clear();
      const CallAnswer answered = call(TaskPolicy::root(), c.command, c.args);
      if (!c.refused) {
        EXPECT_TRUE(answered.has_value());
        EXPECT_EQ(dispatched_, std::vector<std::string>{c.command + " as " + caller.address()});
        continue;
      }
      EXPECT_EQ(answered, std::unexpected(framed(ApiError(
                              "consent_is_the_persons",
                              c.command + " is the person's to run, at the console or in Settings; a script cannot."))));
      EXPECT_TRUE(dispatched_.empty());
    }
  }
}

TEST_F(Dispatch, RefusalsSayWhyInTheirOwnWords) {
  const TaskPolicy chat = this->chat();
  const std::string outside = (dir_.path() / "elsewhere.txt").string();
  const std::string read_args = R"({"path": ")" + outside + R"("})";
  const std::string path_reason = denial_of(chat, "fs.read", read_args);
  const std::string shutdown_reason = denial_of(chat, "system.shutdown", "{}");
  struct Case {
    std::string name;
    std::optional<TaskPolicy> policy;
    std::string command;
    std::string args;
    std::optional<std::string> gate;
    std::optional<bool> person_approves;  // none: nobody answers
    std::string message;
    std::string traced;
  } cases[] = {
      {"no policy", std::nullopt, "window.list", "{}", std::nullopt, std::nullopt,
       "forbidden: not allowed by this run's policy — no policy installed (command window.list)",
       R"(codemode trace policy/refused: {"cmd":"window.list","reason":"no policy installed"})"},
      {"review gate", TaskPolicy::root(), "window.list", "{}", "held for the person's review", std::nullopt,
       "forbidden: not allowed by this run's policy — held for the person's review (command window.list)",
       R"(codemode trace policy/refused: {"cmd":"window.list","reason":"held for the person's review","tier":"gate"})"},
      {"never askable", chat, "system.shutdown", "{}", std::nullopt, std::nullopt,
       "forbidden: not allowed by this run's policy — " + shutdown_reason + " (command system.shutdown)",
       R"(codemode trace policy/refused: {"cmd":"system.shutdown","reason":")" + shutdown_reason +
           R"(","tier":"command","verdict":"impossible"})"},
      {"nobody answers", chat, "fs.read", read_args, std::nullopt, std::nullopt,
       "forbidden: not allowed by this run's policy — " + path_reason + " — " + std::string(kUnanswered) +
           " (command fs.read)",
       R"(codemode trace policy/refused: {"cmd":"fs.read","reason":")" + path_reason + " — " +
           std::string(kUnanswered) + R"(","tier":"path","verdict":"needsApproval"})"},
      {"declined", chat, "fs.read", read_args, std::nullopt, false,
       "forbidden: not allowed by this run's policy — " + path_reason + " — the person declined (command fs.read)",
       R"(codemode trace policy/refused: {"cmd":"fs.read","reason":")" + path_reason +
           R"( — the person declined","tier":"path","verdict":"needsApproval"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hooks_->gate_refusal = c.gate;
    hooks_->answer = nullptr;
    if (c.person_approves) {
      hooks_->answer = [approve = *c.person_approves](const hooks::PermissionRequest&) {
        return hooks::AskAnswer{.approved = approve, .timed_out = false, .scope = std::nullopt};
      };
    }
    const std::size_t before = calls_->entries().size();
    EXPECT_EQ(call(c.policy, c.command, c.args).error(), c.message);
    const auto entries = calls_->entries();
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_FALSE(entries.back().ok);
    EXPECT_EQ(traced_refusals(), std::vector<std::string>{c.traced});
  }
  EXPECT_TRUE(dispatched_.empty());
  EXPECT_EQ(hooks_->denied().size(), 2u);
}

TEST_F(Dispatch, APathQuestionParksTheJobAndAnApprovalIsKeptOnce) {
  const std::string outside = (dir_.path() / "notes" / "a.txt").string();
  const std::string args = R"({"path": ")" + outside + R"("})";
  std::vector<std::string> status_while_asked;
  std::vector<std::optional<PermissionScope>> scopes = {PermissionScope::Session, std::nullopt};
  hooks_->answer = [&](const hooks::PermissionRequest&) {
    status_while_asked.push_back(table_->status_word("run-1"));
    auto scope = scopes.front();
    scopes.erase(scopes.begin());
    return hooks::AskAnswer{.approved = true, .timed_out = false, .scope = scope};
  };

  EXPECT_EQ(call(chat(), "fs.read", args), orvex_json::to_string(json(args)));
  EXPECT_EQ(call(chat(), "fs.read", args), orvex_json::to_string(json(args)));

  EXPECT_EQ(status_while_asked, (std::vector<std::string>{"awaiting_permission", "awaiting_permission"}));
  EXPECT_EQ(table_->status_word("run-1"), "running");
  EXPECT_EQ(hooks_->events(), (std::vector<std::string>{"parked run-1 fs.read " + outside, "resumed run-1",
                                                        "parked run-1 fs.read " + outside, "resumed run-1"}));
  const auto asked = hooks_->asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].requester, "task:t1");
  EXPECT_EQ(asked[0].capability, "fs.read");
  EXPECT_EQ(asked[0].subject, outside);
  EXPECT_EQ(asked[0].title, "Read files here");
  EXPECT_EQ(asked[0].excludes, "This does not allow changing them.");
  EXPECT_EQ(asked[0].suggested_scopes.size(), 4u);
  EXPECT_EQ(asked[0].job_id, "run-1");
  EXPECT_EQ(hooks_->grants(),
            (std::vector<testing::RecordingHooks::Grant>{{PermissionScope::Session, "fs.read", outside, "task:t1"},
                                                         {PermissionScope::Once, "fs.read", outside, "task:t1"}}));
  EXPECT_EQ(kept_paths(), std::vector<std::string>{outside});
  EXPECT_EQ(dispatched_, (std::vector<std::string>{"fs.read as task:t1", "fs.read as task:t1"}));

  // A grant the store already holds lets the call through without a question.
  hooks_->grants_path = true;
  EXPECT_TRUE(call(chat(), "fs.read", args).has_value());
  EXPECT_EQ(hooks_->asked().size(), 2u);
}

// An approval the person chose to keep, whose settings save fails, is not passed over: the call is
// refused with why, and the settings list holds nothing.
TEST_F(Dispatch, AKeptApprovalThatCannotBeSavedRefusesTheCallAndSaysWhy) {
  orvex_testing::write_file(dir_.path() / "blocked", "a file where the settings folder would be");
  settings_ = orvex_settings::settings::SettingsStore::empty(dir_.path() / "blocked" / "settings.json");
  host_->set_settings(settings_.get());
  const std::string outside = (dir_.path() / "notes" / "a.txt").string();
  hooks_->answer = [](const hooks::PermissionRequest&) {
    return hooks::AskAnswer{.approved = true, .timed_out = false, .scope = PermissionScope::Session};
  };

  const CallAnswer answer = call(chat(), "fs.read", R"({"path": ")" + outside + R"("})");
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("the person allowed it, but their choice could not be saved (mkdir "),
            std::string::npos)
      << answer.error();
  EXPECT_NE(answer.error().find("so it is not kept — ask again"), std::string::npos) << answer.error();
  EXPECT_TRUE(kept_paths().empty());
  EXPECT_TRUE(dispatched_.empty());
}

TEST_F(Dispatch, ACommandOutsideThePolicyIsAskedForAsACommandGrant) {
  const std::string file = (root_ / "out.txt").string();
  const std::string args = R"({"path": ")" + file + R"(", "content": "x", "reason": "save the notes"})";
  ASSERT_TRUE(chat().askable_call("fs.write", json(args)).has_value());
  hooks_->answer = [](const hooks::PermissionRequest&) {
    return hooks::AskAnswer{.approved = true, .timed_out = false, .scope = PermissionScope::Persistent};
  };
  EXPECT_TRUE(call(chat(), "fs.write", args).has_value());
  EXPECT_TRUE(call(chat(), "fs.write", args).has_value());

  const auto asked = hooks_->asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].capability, "cmd:fs.write");
  EXPECT_EQ(asked[0].subject, file);
  EXPECT_EQ(asked[0].reason, "save the notes");
  // The scope is narrowed to the longest the capability offers; the file grant goes with it.
  const auto grants = hooks_->grants();
  ASSERT_EQ(grants.size(), 4u);
  EXPECT_EQ(grants[0], (testing::RecordingHooks::Grant{PermissionScope::Workspace, "cmd:fs.write", file, "system"}));
  EXPECT_EQ(grants[1], (testing::RecordingHooks::Grant{PermissionScope::Workspace, "fs.write", file, "task:t1"}));
  EXPECT_EQ(settings_->get()->granted_commands,
            (std::vector<orvex_desktop_permissions::GrantedCommand>{{"cmd:fs.write", file, "system"}}));
}

TEST_F(Dispatch, AReadOnlyRunReadsAPackageOnlyAsItsManifestDeclares) {
  const TaskPolicy diagnostics = TaskPolicy::diagnostics(root_.string(), {});
  EXPECT_EQ(call(diagnostics, "app.notes.list", "{}").error(),
            "forbidden: not allowed by this run's policy — app.notes.list is refused: no package notes is installed. "
            "(command app.notes.list)");

  auto manifest = orvex_json::from_text<orvex_wm_types::manifest::AppManifest>(
      R"({"id": "notes", "commands": {"list": {"effect": "read"}}})");
  ASSERT_TRUE(manifest.has_value());
  hooks_->package = std::make_shared<const orvex_wm_types::manifest::AppManifest>(std::move(*manifest));
  hooks_->package_running = true;
  traced_refusals();
  EXPECT_EQ(call(diagnostics, "app.notes.list", "{}"), "{}");
  EXPECT_EQ(traced_refusals(),
            std::vector<std::string>{R"(codemode trace policy/packageRead: {"cmd":"app.notes.list","claim":)"
                                     R"("declared read by notes; Orvex cannot verify it; )"
                                     R"(it may reach nothing outside Orvex"})"});
  EXPECT_EQ(dispatched_, std::vector<std::string>{"app.notes.list as task:t1"});
}

TEST_F(Dispatch, CommandErrorsCrossFramedAndAnswersStopAt8MiB) {
  EXPECT_EQ(call(TaskPolicy::root(), "fail.coded", "{}").error(), "\x01not_found\x01not_found: no window w-9");

  constexpr std::size_t kBound = orvex_wm_types::answer::kScriptAnswerBound;
  // A text of n characters is n + 2 bytes of JSON.
  const CallAnswer exact = call(TaskPolicy::root(), "big", R"({"n": )" + std::to_string(kBound - 2) + "}");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), kBound);
  const CallAnswer over = call(TaskPolicy::root(), "big", R"({"n": )" + std::to_string(kBound - 1) + "}");
  EXPECT_EQ(over.error(), framed(orvex_wm_types::answer::too_large("big", kBound + 1, kBound)));
  EXPECT_TRUE(over.error().starts_with("\x01too_large\x01too_large: big answered with 8.0 MB of JSON"));

  const auto entries = calls_->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[0].ok);
  EXPECT_TRUE(entries[1].ok);
  EXPECT_TRUE(entries[2].ok);  // the command ran; only its answer was not delivered
}

TEST_F(Dispatch, AFetchMayNotBeRedirectedToAHostTheRunWasNotAllowed) {
  const std::string refused =
      "forbidden: web.fetch was redirected to other.example, which this run may not reach without asking, so the "
      "redirect was not followed — fetch https://other.example/c itself so that it can be asked for";
  const std::string args = R"({"url": "https://first.example/a"})";
  auto expect_hops = [&](const CallAnswer& answer, bool other_followed) {
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const Value hops = json(*answer);
    EXPECT_EQ(*hops.find("https://first.example/b"), Value(true));
    EXPECT_EQ(*hops.find("https://other.example/c"), other_followed ? Value(true) : Value(refused));
  };

  // The policy names the host.
  TaskPolicy listed = chat();
  listed.net = orvex_policy::sets::NetPolicy(TaskPolicy::Names::only({"first.example"}));
  expect_hops(call(listed, "web.fetch", args), false);

  // The person allowed the host when asked.
  TaskPolicy closed = chat();
  closed.net = orvex_policy::sets::NetPolicy(TaskPolicy::Names::only({}));
  hooks_->answer = [](const hooks::PermissionRequest& request) {
    EXPECT_EQ(request.capability, "net.fetch");
    EXPECT_EQ(request.subject, "first.example");
    EXPECT_EQ(request.title, "Reach a site");
    return hooks::AskAnswer{.approved = true, .timed_out = false, .scope = PermissionScope::Session};
  };
  expect_hops(call(closed, "web.fetch", args), false);
  EXPECT_EQ(settings_->get()->granted_hosts, std::vector<std::string>{"first.example"});

  // A policy that may reach every host follows every redirect; so does a fetch outside code mode.
  expect_hops(call(TaskPolicy::root(), "web.fetch", args), true);
  EXPECT_TRUE(fetch_fence::check_hop("https://other.example/c").has_value());
}

TEST_F(Dispatch, EachCallLeavesASpanAndARefusedOneEndsDenied) {
  const std::string trace_id = orvex_telemetry::trace::fresh_id("test-call-spans");
  {
    orvex_telemetry::trace::Root root = orvex_telemetry::trace::begin(
        orvex_telemetry::trace::TraceKind::CodeRun, orvex_telemetry::trace::Name(trace_id), trace_id, {});
    ctx_.trace = root.ctx();
    EXPECT_TRUE(call(TaskPolicy::root(), "echo.args", "{}").has_value());
    EXPECT_FALSE(call(chat(), "echo.args", "{}").has_value());
  }
  const auto line = orvex_telemetry::trace::recorder::tracer().line(trace_id);
  ASSERT_NE(line, nullptr);
  const Value filed = json(*line);
  std::vector<std::string> calls;
  std::size_t policy_spans = 0;
  for (const Value& span : filed.find("spans")->as_array()) {
    const std::string name = span.find("name")->as_string();
    if (name == "policy") ++policy_spans;
    if (name != "wm.(unlisted)") continue;
    const Value* error = span.find("labels")->find("error");
    calls.push_back(span.find("outcome")->as_string() + (error != nullptr ? " " + error->as_string() : ""));
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"ok", "error denied"}));
  EXPECT_EQ(policy_spans, 2u);
}

TEST(Questions, AFileCommandAsksAboutThePathItTouches) {
  orvex_testing::TempDir dir("orvex-codemode-ask");
  const std::string path = dir.path().string();
  struct Case {
    std::string command;
    std::string args;
    std::optional<std::string> capability;
  } cases[] = {
      {"fs.read", R"({"path": ")" + path + R"("})", "fs.read"},
      {"app.devDiscover", R"({"path": ")" + path + R"("})", "fs.read"},
      {"fs.append", R"({"path": ")" + path + R"(/new.txt"})", "fs.write"},
      {"fs.find", R"({"roots": [")" + path + R"("]})", "fs.read"},
      {"fs.find", R"({"roots": [")" + path + R"(", "/tmp"]})", std::nullopt},
      {"fs.rename", R"({"path": ")" + path + R"("})", std::nullopt},
      {"fs.read", R"({"path": 7})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto asked = hooks::fs_path_ask(c.command, json(c.args));
    EXPECT_EQ(asked ? std::optional(asked->first) : std::nullopt, c.capability) << c.command << " " << c.args;
  }
}

// The same calls through a real core, whose code hooks decide: a chat-lane read outside the project
// from no known origin is refused by the review gate before anyone is asked.
class DispatchOnCore : public ::testing::Test {
 protected:
  DispatchOnCore() {
    orvex_engine::Engine::install(engine_);
    temp_.emplace();
    core_ = temp_->core;
  }
  ~DispatchOnCore() override {
    core_.reset();
    temp_.reset();
    engine_.shutdown();
  }

  CallAnswer call(TaskPolicy policy, std::string command, std::string args_text) {
    auto slot = PolicySlot::create();
    auto guard = orvex_policy::install(slot, std::move(policy));
    RunCtx ctx = RunCtx::for_script(std::nullopt, "run-core", Caller::System{}, core_, 0);
    return orvex_engine::block_on(
        engine_, dispatch(ctx, core_, slot, calls_, nullptr, std::move(command), std::move(args_text)));
  }

  const std::filesystem::path& dir() const { return temp_->dir.path(); }

  orvex_engine::Engine engine_{2};
  std::optional<testing::TempCore> temp_;
  std::shared_ptr<orvex_desktop::api::Core> core_;
  std::shared_ptr<CallLog> calls_ = std::make_shared<CallLog>();
};

TEST_F(DispatchOnCore, CommandsRunThroughTheDispatcherAndTheCoresHooksDecide) {
  EXPECT_EQ(call(TaskPolicy::root(), "system.ping", ""), R"({"pong":true})");
  const CallAnswer unknown = call(TaskPolicy::root(), "no.such", "{}");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().starts_with("\x01unknown_command\x01unknown_command: ")) << unknown.error();

  const TaskPolicy chat = TaskPolicy::chat((dir() / "workspace").string(), {});
  const std::string args = R"({"path": ")" + (dir() / "elsewhere" / "notes.txt").string() + R"("})";
  const CallAnswer refused = call(chat, "fs.read", args);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().ends_with(
      " — review gate — A request with no known origin may not read files outside the project (private data). "
      "Requests from outside are never allowed this; the host has been shown what was asked. Say it was refused; do "
      "not try another way (command fs.read)"))
      << refused.error();

  const auto entries = calls_->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ((std::vector<bool>{entries[0].ok, entries[1].ok, entries[2].ok}), (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace orvex_codemode_host::codemode
