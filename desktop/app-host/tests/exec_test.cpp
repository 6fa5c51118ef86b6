// `app.exec` and `app.tools.path` from package code in a real runtime, running real programs: the
// run's answer (exit code, a signal, outputs decoded and capped), its input, its time limit and
// the drop of the op killing the program's whole group, the environment the program gets, the
// refusals that come before anyone is asked, the person's answer and how long it lasts, and a
// declared tool's install.
#include "desktop/app-host/exec.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/consent/grants.h"
#include "desktop/tools/tests/fixtures.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "libs/testing/processes.h"

namespace orvex_app_host {
namespace {

namespace fs = std::filesystem;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_json::Value;
using Outcome = orvex_consent::security::Outcome;

// The host environment with its literal grants kept by the real grant store, so that a grant's
// scope lasts as it does in the program, and the person's answers taken in turn (none left: a
// refusal).
class GrantingEnv : public orvex_testing::FakeAppHostEnv {
 public:
  GrantingEnv() {
    on_request_permission = [this](PermissionRequest request) { return answer(std::move(request)); };
  }

  bool allows_literal(const Grantee& grantee, std::string_view kind, std::string_view text) override {
    return grants.allows_literal(kind, text, grantee.workspace);
  }
  void record_literal_grant(const Grantee& grantee, std::string_view kind, std::string_view text,
                            PermissionScope scope) override {
    FakeAppHostEnv::record_literal_grant(grantee, kind, text, scope);
    grants.record_literal_grant(scope, std::string(kind), std::string(text), grantee.requester, grantee.workspace);
  }

  std::size_t asked() {
    const std::scoped_lock hold(lock);
    return requests.size();
  }

  orvex_consent::grants::GrantStore grants;
  std::mutex lock;
  std::deque<Outcome> answers;            // under lock
  std::vector<PermissionRequest> requests;  // under lock

 private:
  orvex_engine::Task<Outcome> answer(PermissionRequest request) {
    Outcome outcome;
    {
      const std::scoped_lock hold(lock);
      requests.push_back(std::move(request));
      if (!answers.empty()) {
        outcome = answers.front();
        answers.pop_front();
      }
    }
    co_return outcome;
  }
};

Outcome granted(PermissionScope scope) { return Outcome{.granted = true, .expired = false, .scope = scope}; }

std::string argv_json(std::vector<std::string> argv) {
  orvex_json::Array items;
  for (std::string& item : argv) items.emplace_back(std::move(item));
  return orvex_json::to_string(Value(std::move(items)));
}

// Whether a live process has the number `marker` in its arguments (not as the start of a longer one).
bool runs_with(std::string_view marker) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = orvex_testing::read_file(entry.path() / "cmdline");
    for (std::size_t at = cmdline.find(marker); at != std::string::npos; at = cmdline.find(marker, at + 1)) {
      const std::size_t after = at + marker.size();
      const bool whole = after == cmdline.size() || cmdline[after] < '0' || cmdline[after] > '9';
      if (whole && !orvex_testing::process_ended(std::stoi(name))) return true;
    }
  }
  return false;
}

class ExecTest : public ::testing::Test {
 protected:
  ExecTest() {
    ::setenv("ORVEX_TOOLS_DIR", tools_.path().c_str(), 1);
    ctx_->manifest.id = "notes";
    ctx_->manifest.permissions.exec = {"sh", "printf", "cat", "env", "true"};
    ctx_->folder = fs::canonical(folder_.path());
    ctx_->env = env_;
  }

  testing::OpRuntime& runtime() {
    if (!runtime_) {
      app_ext::Bodies bodies;
      exec::add_to(bodies);
      runtime_.emplace(std::move(bodies), ctx_, engine_);
    }
    return *runtime_;
  }

  // What `app.exec(argv, opts)` settles with: "ok " and the result's JSON, or "threw ", the error's
  // code ("-" for none) and its message.
  std::string exec(std::vector<std::string> argv, std::string_view opts = "{}") {
    return runtime().outcome("app.exec(" + argv_json(std::move(argv)) + ", " + std::string(opts) +
                             ").catch((e) => { throw new Error((e.code ?? '-') + ' ' + e.message); })");
  }

  // The result of a run that succeeded.
  Value result(std::vector<std::string> argv, std::string_view opts = "{}") {
    const std::string outcome = exec(std::move(argv), opts);
    EXPECT_TRUE(outcome.starts_with("ok ")) << outcome.substr(0, 300);
    if (!outcome.starts_with("ok ")) return Value();
    return orvex_json::read(std::string_view(outcome).substr(3)).value_or(Value());
  }

  std::string out_of(std::vector<std::string> argv, std::string_view opts = "{}") {
    const Value ran = result(std::move(argv), opts);
    const Value* out = ran.find("stdout");
    return out != nullptr && out->is_string() ? out->as_string() : "(none)";
  }

  bool asked_anyone() const {
    for (const std::string& call : env_->calls_seen()) {
      if (call.starts_with("request_permission")) return true;
    }
    return false;
  }

  orvex_testing::SavedEnv saved_{"ORVEX_TOOLS_DIR", "PATH",    "HOME",   "USER",  "LOGNAME",
                                 "TMPDIR",          "LANG",    "LC_ALL", "LC_MESSAGES", "VAVOVEZ_ER_TOKEN",
                                 "OPENAI_API_KEY",  "ANTHROPIC_API_KEY"};
  orvex_testing::TempDir folder_{"orvex-exec-package"};
  orvex_testing::TempDir tools_{"orvex-exec-tools"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<GrantingEnv> env_ = std::make_shared<GrantingEnv>();
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  std::optional<testing::OpRuntime> runtime_;
};

TEST_F(ExecTest, AnswersTheExitCodeOrNullForASignalAndBothOutputsDecoded) {
  struct Case {
    std::vector<std::string> argv;
    std::string outcome;
  };
  const Case cases[] = {
      {{"sh", "-c", "exit 3"}, R"(ok {"code":3,"stdout":"","stderr":""})"},
      {{"sh", "-c", "kill -KILL $$"}, R"(ok {"code":null,"stdout":"","stderr":""})"},
      {{"sh", "-c", "printf out; printf err >&2"}, R"(ok {"code":0,"stdout":"out","stderr":"err"})"},
      // An invalid byte reads as U+FFFD.
      {{"printf", "a\\377b"}, "ok {\"code\":0,\"stdout\":\"a\uFFFDb\",\"stderr\":\"\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    EXPECT_EQ(exec(c.argv), c.outcome);
  }
}

TEST_F(ExecTest, EachOutputIsCutAtTheCapOnACharacterBoundaryAndMarked) {
  const std::string mark(exec::kTruncatedMark);
  const std::string cap(exec::kOutputCap, 'a');
  struct Case {
    std::string script;
    std::string stdout_text;
  };
  const Case cases[] = {
      {"head -c 300000 /dev/zero | tr '\\0' a", cap + mark},
      {"head -c 262144 /dev/zero | tr '\\0' a", cap},
      // A two-byte character across the cap is left out whole.
      {"head -c 262143 /dev/zero | tr '\\0' a; printf '\\303\\251'", cap.substr(1) + mark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(out_of({"sh", "-c", c.script}), c.stdout_text);
  }
  EXPECT_EQ(mark.size(), 16u);
}

TEST_F(ExecTest, InputIsWrittenWhileBothOutputsAreRead) {
  EXPECT_EQ(out_of({"cat"}, R"({"stdin": "h\u00e9llo\n"})"), "h\u00e9llo\n");
  // The program fills its error pipe before it reads a mebibyte of input: the run reads on.
  const std::string input = orvex_json::to_string(Value(std::string(1 << 20, 'x')));
  const Value ran = result({"sh", "-c", "head -c 1000000 /dev/zero >&2; wc -c"}, "{\"stdin\": " + input + "}");
  ASSERT_TRUE(ran.is_object());
  EXPECT_EQ(ran.find("stdout")->as_string(), "1048576\n");
  EXPECT_EQ(ran.find("stderr")->as_string().size(), exec::kOutputCap + exec::kTruncatedMark.size());
  // A program that ends without reading its input still answers.
  EXPECT_EQ(exec({"true"}, "{\"stdin\": " + input + "}"), R"(ok {"code":0,"stdout":"","stderr":""})");
}

TEST_F(ExecTest, TheTimeLimitKillsTheProgramsWholeGroup) {
  // A sleep of this process's own length, so that no other run's programs are mistaken for it.
  const std::string marker = "31." + std::to_string(::getpid());
  EXPECT_EQ(exec({"sh", "-c", "sleep " + marker + " & wait"}, R"({"timeout": 50})"),
            "threw - exec \"sh\" timed out after 50ms");
  // Neither the shell nor the sleep it started in the background is left.
  EXPECT_TRUE(orvex_testing::eventually([&] { return !runs_with(marker); }));
  // No limit at all with 0.
  EXPECT_EQ(exec({"sh", "-c", "exit 0"}, R"({"timeout": 0})"), R"(ok {"code":0,"stdout":"","stderr":""})");
}

TEST_F(ExecTest, DroppingTheOpWithItsIsolateKillsTheProgramsWholeGroup) {
  const std::string marker = "32." + std::to_string(::getpid());
  const fs::path pid_file = folder_.path() / "sleeper";
  runtime().start("app.exec(" +
                  argv_json({"sh", "-c", "sleep " + marker + " & echo $! > " + pid_file.string() + ".part; mv " +
                                             pid_file.string() + ".part " + pid_file.string() + "; wait"}) +
                  ")");
  ASSERT_TRUE(orvex_testing::eventually([&] { return fs::exists(pid_file); }));
  const pid_t sleeper = std::stoi(orvex_testing::read_file(pid_file));
  EXPECT_FALSE(orvex_testing::process_ended(sleeper));
  runtime_.reset();
  EXPECT_TRUE(orvex_testing::eventually([&] { return orvex_testing::process_ended(sleeper); }));
  EXPECT_TRUE(orvex_testing::eventually([&] { return !runs_with(marker); }));
}

TEST_F(ExecTest, TheProgramSeesAFixedPathThePersonsLocaleAndNothingElseOfTheHost) {
  ::setenv("HOME", "/home/ada", 1);
  ::setenv("USER", "ada", 1);
  ::setenv("LOGNAME", "ada", 1);
  ::setenv("TMPDIR", "/tmp/ada", 1);
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
  ::setenv("VAVOVEZ_ER_TOKEN", "port-token-1234", 1);
  ::setenv("OPENAI_API_KEY", "sk-test-5678", 1);
  ::setenv("ANTHROPIC_API_KEY", "sk-ant-9012", 1);
  ::setenv("PATH", ("/opt/elsewhere:" + std::string(::getenv("PATH"))).c_str(), 1);

  const std::string printed = out_of({"env"}, R"({"env": {"LANG": "C", "ORVEX_APP_MODE": "quiet"}})");
  std::map<std::string, std::string> seen;
  for (std::size_t start = 0; start < printed.size();) {
    const std::size_t end = std::min(printed.find('\n', start), printed.size());
    const std::string line = printed.substr(start, end - start);
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) seen[line.substr(0, equals)] = line.substr(equals + 1);
    start = end + 1;
  }
  EXPECT_EQ(seen["PATH"], "/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(seen["HOME"], "/home/ada");
  EXPECT_EQ(seen["USER"], "ada");
  EXPECT_EQ(seen["LOGNAME"], "ada");
  EXPECT_EQ(seen["TMPDIR"], "/tmp/ada");
  EXPECT_EQ(seen["LANG"], "C");  // the package's own value wins over the person's
  EXPECT_EQ(seen["LC_MESSAGES"], "fr_FR.UTF-8");
  EXPECT_EQ(seen["ORVEX_APP_MODE"], "quiet");
  for (const auto& [name, value] : seen) {
    SCOPED_TRACE(name);
    const bool expected = name == "PATH" || name == "HOME" || name == "USER" || name == "LOGNAME" ||
                          name == "TMPDIR" || name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") ||
                          name == "ORVEX_APP_MODE";
    EXPECT_TRUE(expected);
    EXPECT_FALSE(name.ends_with("_API_KEY") || name.ends_with("_TOKEN"));
  }
  EXPECT_EQ(printed.find("port-token-1234"), std::string::npos);
  EXPECT_EQ(printed.find("sk-"), std::string::npos);
}

TEST_F(ExecTest, RefusalsComeBeforeTheBinaryIsChosenAndBeforeAnyoneIsAsked) {
  orvex_testing::TempDir bin{"orvex-exec-user-bin"};
  const fs::path probe = bin.path() / "orvex-probe";
  orvex_testing::write_file(probe, "#!/bin/sh\necho ran\n");
  fs::permissions(probe, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  ::setenv("PATH", (bin.path().string() + ":" + std::string(::getenv("PATH"))).c_str(), 1);
  ctx_->manifest.permissions.exec = {"true", "./tool", "/tmp/git", "orvex-probe"};

  struct Case {
    std::vector<std::string> argv;
    std::string opts;
    std::string code;
  };
  const Case cases[] = {
      {{"true"}, R"({"env": {"Path": "/tmp"}})", "exec_env_lookup"},
      // Unlisted, yet refused without a question.
      {{"sh", "-c", "exit 0"}, R"({"env": {"lang": "C"}})", "exec_env_not_allowed"},
      {{"./tool"}, "{}", "exec_program_path"},
      {{"/tmp/git"}, "{}", "exec_program_path"},
      {{"sh/x"}, "{}", "exec_program_path"},
      // Found only in a folder of the person's search path.
      {{"orvex-probe"}, "{}", "exec_program_not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.front());
    const std::string outcome = exec(c.argv, c.opts);
    EXPECT_TRUE(outcome.starts_with("threw " + c.code + " exec refused: ")) << outcome;
  }
  EXPECT_FALSE(asked_anyone());
}

TEST_F(ExecTest, ArgumentsAndOptionsMustDecode) {
  struct Case {
    std::string argv;
    std::string opts;
    std::string outcome_start;
  };
  const Case cases[] = {
      {"{}", "{}", "threw argv must be a string array: "},
      {"[1]", "{}", "threw argv must be a string array: "},
      {"", "{}", "threw argv must be a string array: "},
      {"[]", "{}", "threw argv must not be empty"},
      {R"(["true"])", "[]", "threw exec opts must be an object: "},
      {R"(["true"])", R"({"timeout": -1})", "threw exec opts must be an object: "},
      {R"(["true"])", R"({"env": {"LANG": 1}})", "threw exec opts must be an object: "},
      // White space alone is no options; unknown keys are ignored.
      {R"(["true"])", " \n\t", R"(ok {"code":0,"stdout":"","stderr":""})"},
      {R"(["true"])", R"({"shell": true})", R"(ok {"code":0,"stdout":"","stderr":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv + " " + c.opts);
    const std::string outcome =
        runtime().outcome("__ops.op_app_exec(" + orvex_json::quoted(c.argv) + ", " + orvex_json::quoted(c.opts) + ")");
    EXPECT_TRUE(outcome.starts_with(c.outcome_start)) << outcome;
    if (c.outcome_start.ends_with(": ")) EXPECT_GT(outcome.size(), c.outcome_start.size()) << outcome;
  }
}

TEST_F(ExecTest, TheProgramRunsInTheWorkspaceFolderElseThePackageFolderUnlessTold) {
  orvex_testing::TempDir workspace{"orvex-exec-workspace"};
  orvex_testing::TempDir elsewhere{"orvex-exec-elsewhere"};
  EXPECT_EQ(out_of({"sh", "-c", "pwd -P"}), ctx_->folder.string() + "\n");
  ctx_->workspace = orvex_desktop_model::Workspace{};
  ctx_->workspace->id = "ws-1";
  orvex_desktop_model::WorkspaceSource source;
  source.path = workspace.path().string();
  source.primary = true;
  ctx_->workspace->sources.push_back(std::move(source));
  EXPECT_EQ(out_of({"sh", "-c", "pwd -P"}), fs::canonical(workspace.path()).string() + "\n");
  const std::string cwd = "{\"cwd\": " + orvex_json::to_string(Value(elsewhere.path().string())) + "}";
  EXPECT_EQ(out_of({"sh", "-c", "pwd -P"}, cwd), fs::canonical(elsewhere.path()).string() + "\n");
  EXPECT_EQ(exec({"sh", "-c", "pwd"}, R"({"cwd": "/nonexistent/orvex"})"),
            "threw - spawn \"sh\" failed: No such file or directory");
}

TEST_F(ExecTest, AnUnlistedCommandLineRunsAsLongAsThePersonsAnswerLasts) {
  ctx_->manifest.permissions.exec = {"true"};
  ctx_->workspace = orvex_desktop_model::Workspace{};
  ctx_->workspace->id = "ws-1";
  const std::vector<std::string> unlisted = {"sh", "-c", "exit 0"};
  const std::string ran = R"(ok {"code":0,"stdout":"","stderr":""})";
  const std::string denied = "threw - exec denied: \"sh -c exit 0\" is not in the manifest's exec allowlist";
  struct Case {
    std::string name;
    std::vector<Outcome> answers;
    std::string first;
    std::string second;
    std::size_t asked;
  };
  const Case cases[] = {
      {"session", {granted(PermissionScope::Session)}, ran, ran, 1},
      {"workspace", {granted(PermissionScope::Workspace)}, ran, ran, 1},
      {"once", {granted(PermissionScope::Once), granted(PermissionScope::Once)}, ran, ran, 2},
      {"declined", {}, denied, denied, 2},
      {"unanswered", {Outcome{.granted = false, .expired = true, .scope = std::nullopt}}, denied, denied, 2},
      // Refused without a card: the bound's own words, then the person's answer to the next ask.
      {"past the bound of waiting cards",
       {Outcome{.granted = false, .expired = false, .scope = std::nullopt, .too_many = true}},
       "threw - exec denied: " + orvex_consent::security::too_many_text("app:notes"), denied, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_ = std::make_shared<GrantingEnv>();
    env_->answers.assign(c.answers.begin(), c.answers.end());
    ctx_->env = env_;
    EXPECT_EQ(exec(unlisted), c.first);
    EXPECT_EQ(exec(unlisted), c.second);
    EXPECT_EQ(env_->asked(), c.asked);
    // The listed command line never asks.
    EXPECT_EQ(exec({"true"}), ran);
    EXPECT_EQ(env_->asked(), c.asked);
  }
  ASSERT_FALSE(env_->requests.empty());
  PermissionRequest expected;
  expected.requester = "app:notes";
  expected.capability = "exec";
  expected.subject = "sh -c exit 0";
  expected.reason = "run sh -c exit 0";
  expected.suggested_scopes = {PermissionScope::Once, PermissionScope::Session, PermissionScope::Workspace};
  EXPECT_EQ(env_->requests.front(), expected);
  // The last round: the refusal without a card is audited as such, the person's as theirs.
  const std::vector<std::string> calls = env_->calls_seen();
  const auto audited = [&](std::string_view line) { return std::ranges::count(calls, std::string(line)); };
  EXPECT_EQ(audited("record_refused_unasked app:notes exec sh -c exit 0"), 1);
  EXPECT_EQ(audited("record_denied app:notes exec sh -c exit 0"), 1);
}

TEST_F(ExecTest, ADeclaredToolRunsFromItsInstallAndToolsPathFindsIt) {
  const fs::path install = orvex_tools::testing::write_install(
      tools_.path(), orvex_tools::testing::receipt("orvextool", "1.2.3", {{"orvextool", "bin/orvextool"}}));
  const fs::path program = install / "files" / "bin" / "orvextool";
  orvex_testing::write_file(program, "#!/bin/sh\necho \"tool $*\"\n");
  fs::permissions(program, fs::perms::owner_all);
  ctx_->manifest.tools = {{"orvextool", "^1.0.0"}};
  ctx_->manifest.permissions.exec = {"orvextool"};

  EXPECT_EQ(out_of({"orvextool", "hi"}), "tool hi\n");
  EXPECT_EQ(runtime().outcome(R"(app.tools.path("orvextool"))"), "ok " + program.string());
  EXPECT_EQ(runtime().outcome(R"(__ops.op_app_tools_path("orvextool", "orvextool"))"), "ok " + program.string());
  EXPECT_EQ(runtime().outcome(R"(__ops.op_app_tools_path("jq", ""))"),
            "threw |tool_unknown|jq is not in this package's \"tools\"; declare it there, with a version range, to run "
            "it or ask for its path");
  // A declared tool with nothing installed in range fails the run.
  ctx_->manifest.tools = {{"orvextool", "^2.0.0"}};
  EXPECT_TRUE(exec({"orvextool", "hi"}).starts_with("threw tool_missing ")) << exec({"orvextool", "hi"});
}

}  // namespace
}  // namespace orvex_app_host
