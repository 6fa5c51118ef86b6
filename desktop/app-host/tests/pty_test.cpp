// Package terminals through a real package isolate (V8, the bootstrap, the request pump, a thread
// of its own) whose host opens real bash sessions on real pseudo-terminals in the terminal manager:
// the limits on files and variables, the private files and what the shell sees of them, the size,
// the person's ask, ids the instance never opened, the shell's end, the agent's worktree checks,
// and the stop of an instance, also while an open is under way.
#include "desktop/app-host/pty.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app-host/isolate.h"
#include "desktop/app-host/pty_secrets_adapter.h"
#include "desktop/settings/store.h"
#include "desktop/terminal/manager.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_app_host {
namespace {

namespace fs = std::filesystem;
using orvex_apps::running::RunningApp;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

// The host of the tests: the recording fake, with a real terminal manager behind its terminal
// operations, its traces kept whole, and the desktop's release.
class TerminalEnv : public orvex_testing::FakeAppHostEnv {
 public:
  orvex_terminal::pty::PtyManager terminals;
  // Called once, after the next session opened and before the open goes on (a stop landing
  // mid-open).
  std::function<void()> after_open;

  std::expected<void, std::string> pty_open(std::string pty_id, PtySink sink, std::optional<std::string> cwd,
                                            std::optional<std::string> command, bool agent,
                                            std::vector<std::pair<std::string, std::string>> env) override {
    record("pty_open " + pty_id);
    {
      std::lock_guard lock(mu_);
      opened_.push_back(pty_id);
    }
    orvex_terminal::pty::SinkRoute route = std::move(sink);
    auto opened = terminals.open_with_env(pty_id, std::move(route), std::move(cwd), std::move(command), agent,
                                          std::move(env));
    if (std::function<void()> hook = std::exchange(after_open, nullptr); opened && hook) hook();
    return opened;
  }
  void pty_write(std::string_view pty_id, std::string_view data) override {
    record("pty_write " + std::string(pty_id));
    (void)terminals.write(pty_id, data);
  }
  void pty_resize(std::string_view pty_id, std::uint16_t cols, std::uint16_t rows) override {
    FakeAppHostEnv::pty_resize(pty_id, cols, rows);
    (void)terminals.resize(pty_id, cols, rows);
  }
  bool pty_close(std::string_view pty_id) override {
    record("pty_close " + std::string(pty_id));
    const bool open = terminals.has(pty_id);
    terminals.close(pty_id);
    return open;
  }
  void release_ptys(orvex_apps::running::Ptys& ptys) override {
    record("release_ptys");
    pty::release(*this, ptys);
  }
  void trace(std::string_view kind, std::string_view event, const Value& detail) override {
    std::lock_guard lock(mu_);
    traces_.push_back(std::string(kind) + " " + std::string(event) + " " + orvex_json::to_string(detail));
  }

  std::vector<std::string> traces(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const std::string& line : traces_) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  // Every session the host opened, in order.
  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  std::vector<std::string> seen(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : calls_seen()) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> traces_;
  std::vector<std::string> opened_;
};

// The package: commands that drive its terminals (an open answers its id, or the error's code
// and message, the message's code framing shown with "|": the terminal methods call the ops
// directly, so a coded error reaches the package framed), and handlers that keep what the terminals printed and which of them ended.
constexpr std::string_view kPackage = R"(
const out: Record<string, string> = {};
const exits: string[] = [];
app.define({
  commands: {
    open: (opts: any) => {
      try {
        return app.pty.open(opts);
      } catch (e: any) {
        return { code: e.code ?? null, message: String(e.message).replaceAll("\x01", "|") };
      }
    },
    write: (p: any) => app.pty.write(p.ptyId, p.data) ?? null,
    resize: (p: any) => app.pty.resize(p.ptyId, p.cols, p.rows) ?? null,
    close: (p: any) => app.pty.close(p.ptyId) ?? null,
    output: (p: any) => out[p.ptyId] ?? "",
    exits: () => exits,
  },
  onPtyData: ({ ptyId, data }: { ptyId: string; data: string }) => {
    out[ptyId] = (out[ptyId] ?? "") + data;
  },
  onPtyExit: ({ ptyId }: { ptyId: string }) => {
    exits.push(ptyId);
  },
});
)";

Value json(std::string_view text) { return orvex_json::read(text).value(); }

class PtyTest : public ::testing::Test {
 protected:
  PtyTest() {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("SHELL", "/bin/bash", 1);
    env_->fake_host->set_settings(settings_.get());
  }
  ~PtyTest() override {
    for (const std::shared_ptr<RunningApp>& app : running_) {
      env_->release_ptys(*app->ptys());
      app->terminate();
    }
    // Every isolate is gone before the engine its ops ran on.
    EXPECT_TRUE(orvex_testing::eventually([&] { return env_->seen("isolate_ended").size() == running_.size(); }));
  }

  // Starts the package `id`, with the `pty` grant approved when `granted`.
  std::shared_ptr<RunningApp> start(const std::string& id, bool granted = true,
                                    std::optional<orvex_desktop_model::Workspace> workspace = std::nullopt) {
    Object manifest;
    if (granted) {
      manifest.push_back("permissions", json(R"({"pty": true})"));
      EXPECT_TRUE(settings_->update([&](orvex_settings::settings::Settings& s) {
        s.approved_permissions[id] = {"pty"};
      }));
    }
    auto written = orvex_testing::packages::write(apps_.path(), id, std::string(kPackage), std::move(manifest));
    EXPECT_TRUE(written) << written.error().message;
    if (!written) return nullptr;
    auto started = orvex_engine::block_on(
        engine_, spawn(env_, written->manifest, written->folder, std::move(workspace), id + "@global"));
    EXPECT_TRUE(started) << started.error().message;
    if (!started) return nullptr;
    running_.push_back(*started);
    return *started;
  }

  Value call(RunningApp& app, std::string name, Value payload = Value()) {
    auto answer = orvex_engine::block_on(engine_, app.send("command", std::move(name), std::move(payload), std::nullopt));
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? *answer : Value();
  }
  // The terminal id an open answered; empty (and a failure) when it failed.
  std::string open(RunningApp& app, Value opts) {
    const Value answer = call(app, "open", std::move(opts));
    const Value* id = answer.is_object() ? answer.as_object().find("ptyId") : nullptr;
    EXPECT_TRUE(id != nullptr && id->is_string()) << orvex_json::to_string(answer);
    return id != nullptr && id->is_string() ? id->as_string() : std::string();
  }
  // What the package heard the terminal print.
  std::string output(RunningApp& app, const std::string& pty_id) {
    const Value text = call(app, "output", Value(Object{{"ptyId", Value(pty_id)}}));
    return text.is_string() ? text.as_string() : std::string();
  }
  bool prints(RunningApp& app, const std::string& pty_id, std::string_view text) {
    return orvex_testing::eventually([&] { return output(app, pty_id).find(text) != std::string::npos; });
  }
  void type(RunningApp& app, const std::string& pty_id, std::string data) {
    call(app, "write", Value(Object{{"ptyId", Value(pty_id)}, {"data", Value(std::move(data))}}));
  }
  std::vector<std::string> exits(RunningApp& app) {
    std::vector<std::string> ids;
    const Value list = call(app, "exits");
    if (list.is_array()) {
      for (const Value& id : list.as_array()) ids.push_back(id.as_string());
    }
    return ids;
  }
  fs::path root() const { return home_.path() / ".orvex-desktop" / "hooks" / "pty"; }

  orvex_testing::SavedEnv saved_{"HOME", "SHELL"};
  orvex_testing::TempDir home_{"orvex-pty-home"};
  orvex_testing::TempDir apps_{"orvex-pty-apps"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(apps_.path() / "settings.json");
  std::shared_ptr<TerminalEnv> env_ = std::make_shared<TerminalEnv>();
  std::vector<std::shared_ptr<RunningApp>> running_;
};

// {"files": {...}} with `count` files named f0, f1, … of `bytes` bytes each.
Value files_of(std::size_t count, std::size_t bytes) {
  Object files;
  for (std::size_t i = 0; i < count; ++i) files.push_back("f" + std::to_string(i), Value(std::string(bytes, 'x')));
  return Value(Object{{"files", Value(std::move(files))}});
}

Value env_of(std::string_view name, std::string value = "1") {
  Object env;
  env.push_back(std::string(name), Value(std::move(value)));
  return Value(Object{{"env", Value(std::move(env))}});
}

TEST_F(PtyTest, TheLimitsOnFilesAndVariablesHoldToTheByte) {
  auto app = start("limits");
  ASSERT_TRUE(app);
  Object many_env;
  for (int i = 0; i < 17; ++i) many_env.push_back("ORVEX_V" + std::to_string(100 + i), Value("1"));
  struct Case {
    const char* name;
    Value opts;
    std::string error;  // empty: the terminal opens
  };
  const std::string invalid = "|invalid_args|app.pty.open: ";
  const Case cases[] = {
      {"8 files of 262144 bytes", files_of(8, 262'144), ""},
      {"a 9th file", files_of(9, 1), invalid + "at most 8 files"},
      {"one byte more", files_of(1, 262'145), invalid + "file f0 is over 262144 bytes"},
      {"a name of 32", json(R"({"files": {"abcdefghijklmnopqrstuvwxyz_01234": "x"}})"), ""},
      {"a name of 33", json(R"({"files": {"abcdefghijklmnopqrstuvwxyz_012345": "x"}})"),
       invalid + "file name \"abcdefghijklmnopqrstuvwxyz_012345\" must be 1-32 of a-z, 0-9 and _"},
      {"an upper-case file name", json(R"({"files": {"Key": "x"}})"),
       invalid + "file name \"Key\" must be 1-32 of a-z, 0-9 and _"},
      {"a file that is no text", json(R"({"files": {"key": 1}})"), invalid + "files must be an object of strings: "},
      {"ORVEX_ alone", env_of("ORVEX_"), invalid + "env name \"ORVEX_\" must be ORVEX_ followed by A-Z, 0-9 and _"},
      {"ORVEX_ and one letter", env_of("ORVEX_A"), ""},
      {"64 characters", env_of("ORVEX_" + std::string(58, 'A')), ""},
      {"65 characters", env_of("ORVEX_" + std::string(59, 'A')),
       invalid + "env name \"ORVEX_" + std::string(59, 'A') + "\" must be ORVEX_ followed by A-Z, 0-9 and _"},
      {"another prefix", env_of("PATH_X"), invalid + "env name \"PATH_X\" must be ORVEX_ followed by A-Z, 0-9 and _"},
      {"a lower-case letter", env_of("ORVEX_a"),
       invalid + "env name \"ORVEX_a\" must be ORVEX_ followed by A-Z, 0-9 and _"},
      {"the file family alone", env_of("ORVEX_PTY_FILE_"), invalid + "ORVEX_PTY_FILE_* names belong to files"},
      {"the file family", env_of("ORVEX_PTY_FILE_KEY"), invalid + "ORVEX_PTY_FILE_* names belong to files"},
      {"a value of 8192 bytes", env_of("ORVEX_V", std::string(8192, 'v')), ""},
      {"a value of 8193 bytes", env_of("ORVEX_V", std::string(8193, 'v')),
       invalid + "env ORVEX_V is too long or holds a NUL"},
      {"a NUL", env_of("ORVEX_V", std::string("a\0b", 3)), invalid + "env ORVEX_V is too long or holds a NUL"},
      {"17 variables", Value(Object{{"env", Value(many_env)}}), invalid + "at most 16 env variables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value answer = call(*app, "open", c.opts);
    const Object& fields = answer.as_object();
    if (c.error.empty()) {
      const Value* id = fields.find("ptyId");
      ASSERT_TRUE(id != nullptr) << orvex_json::to_string(answer);
      call(*app, "close", Value(Object{{"ptyId", *id}}));
      continue;
    }
    const Value* message = fields.find("message");
    ASSERT_TRUE(message != nullptr && message->is_string()) << orvex_json::to_string(answer);
    const std::string& got = message->as_string();
    EXPECT_TRUE(got.starts_with(c.error)) << got;
  }
  // Each terminal that opened was closed, with its files.
  for (const std::string& id : env_->opened()) EXPECT_FALSE(env_->terminals.has(id)) << id;
  EXPECT_TRUE(!fs::exists(root()) || fs::is_empty(root()));
}

TEST_F(PtyTest, AFileReachesTheShellAsAPrivateFileAndTheVariablesAsTheyAre) {
  auto app = start("agent");
  ASSERT_TRUE(app);
  const std::string id = open(*app, json(R"({"files": {"settings": "theme=dark"}, "env": {"ORVEX_MODE": "fast"}})"));
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(id.starts_with("app:agent:")) << id;
  EXPECT_EQ(id.size(), std::string("app:agent:").size() + 36);

  type(*app, id, "echo \"[$ORVEX_PTY_FILE_SETTINGS]\"; echo \"<$(cat \"$ORVEX_PTY_FILE_SETTINGS\")>\"; echo \"{$ORVEX_MODE}\"\n");
  ASSERT_TRUE(prints(*app, id, "{fast}")) << output(*app, id);
  const std::string printed = output(*app, id);
  EXPECT_NE(printed.find("<theme=dark>"), std::string::npos) << printed;

  const std::optional<fs::path> folder = pty_secrets_adapter::folder_of(id);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->parent_path(), root());
  const fs::path file = *folder / "settings";
  EXPECT_NE(printed.find("[" + file.string() + "]"), std::string::npos) << printed;
  struct stat st {};
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The output reached the package as traces of byte counts, never of the text.
  const std::vector<std::string> traced = env_->traces("pty output ");
  ASSERT_FALSE(traced.empty());
  for (const std::string& line : traced) {
    EXPECT_TRUE(line.starts_with("pty output {\"ptyId\":\"" + id + "\",\"bytes\":")) << line;
    EXPECT_EQ(line.find("theme"), std::string::npos) << line;
  }

  call(*app, "close", Value(Object{{"ptyId", Value(id)}}));
  EXPECT_FALSE(env_->terminals.has(id));
  EXPECT_FALSE(fs::exists(*folder));
}

TEST_F(PtyTest, WithoutHomeAnOpenWithVariablesFailsAndOneWithoutOpens) {
  auto app = start("homeless");
  ASSERT_TRUE(app);
  unsetenv("HOME");
  const Value refused = call(*app, "open", env_of("ORVEX_A"));
  EXPECT_EQ(refused, json(R"({"code": null, "message": "pty open failed: there is no HOME for its private files"})"));
  EXPECT_TRUE(env_->opened().empty());
  const std::string id = open(*app, Value(Object{}));
  EXPECT_FALSE(id.empty());
}

TEST_F(PtyTest, ZeroColumnsKeepTheTerminalsOwnSize) {
  auto app = start("sizes");
  ASSERT_TRUE(app);
  const std::string kept = open(*app, json(R"({"cols": 0, "rows": 50})"));
  const std::string sized = open(*app, json(R"({"cols": 100, "rows": 40})"));
  ASSERT_FALSE(kept.empty());
  ASSERT_FALSE(sized.empty());
  EXPECT_TRUE(env_->seen("pty_resize " + kept).empty());
  for (const std::string& id : {kept, sized}) type(*app, id, "echo \"size:$(stty size)\"\n");
  EXPECT_TRUE(prints(*app, kept, "size:24 80")) << output(*app, kept);
  EXPECT_TRUE(prints(*app, sized, "size:40 100")) << output(*app, sized);
  // A resize of the package's own terminal reaches it.
  call(*app, "resize", Value(Object{{"ptyId", Value(sized)}, {"cols", Value(90)}, {"rows", Value(30)}}));
  type(*app, sized, "echo \"now:$(stty size)\"\n");
  EXPECT_TRUE(prints(*app, sized, "now:30 90")) << output(*app, sized);
}

TEST_F(PtyTest, WithoutTheGrantThePersonIsAskedOnceAndEveryOpenIsDeniedUntilTheyAgree) {
  std::mutex mu;
  std::optional<orvex_engine::OneShotSender<orvex_consent::security::Outcome>> answer;
  std::vector<orvex_desktop_permissions::PermissionRequest> asked;
  bool allowed = false;
  env_->on_request_permission = [&](orvex_desktop_permissions::PermissionRequest request)
      -> orvex_engine::Task<orvex_consent::security::Outcome> {
    auto [tx, rx] = orvex_engine::one_shot<orvex_consent::security::Outcome>();
    {
      std::lock_guard lock(mu);
      answer.emplace(std::move(tx));
      asked.push_back(std::move(request));
    }
    return [](orvex_engine::OneShotReceiver<orvex_consent::security::Outcome> rx)
               -> orvex_engine::Task<orvex_consent::security::Outcome> {
      const orvex_clock::SystemClock clock;
      auto got = co_await rx.wait(clock, std::nullopt);
      co_return got ? *got : orvex_consent::security::Outcome{};
    }(std::move(rx));
  };
  env_->on_permission_pending = [&](std::string_view, std::string_view) {
    std::lock_guard lock(mu);
    return answer.has_value();
  };
  env_->on_allows_literal = [&](const orvex_testing::FakeAppHostEnv::Grantee& grantee, std::string_view kind,
                                std::string_view text) {
    std::lock_guard lock(mu);
    return allowed && grantee.requester == "app:asker" && kind == "pty" && text == "asker";
  };
  auto app = start("asker", false);
  ASSERT_TRUE(app);

  const Value denied = json(
      R"({"code": null, "message": "|denied|pty: not permitted \u2014 asked the person; retry once it is allowed"})");
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(call(*app, "open", Value(Object{})), denied);
  ASSERT_TRUE(orvex_testing::eventually([&] {
    std::lock_guard lock(mu);
    return answer.has_value();
  }));
  EXPECT_EQ(call(*app, "open", Value(Object{})), denied);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].requester, "app:asker");
    EXPECT_EQ(asked[0].capability, "pty");
    EXPECT_EQ(asked[0].subject, "asker");
    EXPECT_EQ(asked[0].reason, "open a terminal");
    EXPECT_EQ(asked[0].suggested_scopes, (std::vector{orvex_desktop_permissions::PermissionScope::Session,
                                                      orvex_desktop_permissions::PermissionScope::Workspace}));
  }
  EXPECT_TRUE(env_->opened().empty());

  // The person agrees: the grant is recorded, and the next attempt opens.
  {
    std::lock_guard lock(mu);
    allowed = true;
    answer->send(orvex_consent::security::Outcome{.granted = true, .expired = false, .scope = std::nullopt});
  }
  ASSERT_TRUE(orvex_testing::eventually([&] { return !env_->seen("record_literal_grant").empty(); }));
  EXPECT_EQ(env_->seen("record_literal_grant"), std::vector<std::string>{"record_literal_grant app:asker pty asker"});
  {
    std::lock_guard lock(mu);
    answer.reset();
  }
  EXPECT_FALSE(open(*app, Value(Object{})).empty());
  std::lock_guard lock(mu);
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(PtyTest, AnIdTheInstanceNeverOpenedIsIgnoredAndTracedAsUnknown) {
  auto app = start("writer");
  ASSERT_TRUE(app);
  const std::string id = open(*app, Value(Object{}));
  ASSERT_FALSE(id.empty());
  // Another instance's terminal, alive in the same manager, is not this instance's.
  auto other = start("other");
  ASSERT_TRUE(other);
  const std::string foreign = open(*other, Value(Object{}));
  ASSERT_FALSE(foreign.empty());

  const std::size_t resized = env_->seen("pty_resize " + foreign).size();  // by its own open
  EXPECT_EQ(call(*app, "write", Value(Object{{"ptyId", Value(foreign)}, {"data", Value("exit\n")}})), Value());
  EXPECT_EQ(call(*app, "resize", Value(Object{{"ptyId", Value(foreign)}, {"cols", Value(10)}, {"rows", Value(5)}})),
            Value());
  EXPECT_EQ(call(*app, "close", Value(Object{{"ptyId", Value(foreign)}})), Value());
  EXPECT_EQ(env_->traces("isolate pty.write.unknown"),
            std::vector<std::string>{"isolate pty.write.unknown {\"app\":\"writer\",\"ptyId\":\"" + foreign +
                                     "\",\"bytes\":5}"});
  EXPECT_TRUE(env_->seen("pty_write").empty());
  EXPECT_EQ(env_->seen("pty_resize " + foreign).size(), resized);
  EXPECT_TRUE(env_->seen("pty_close").empty());
  EXPECT_TRUE(env_->terminals.has(foreign));

  // Its own: written, traced with the byte count alone.
  type(*app, id, "echo se''cret\n");
  EXPECT_TRUE(prints(*app, id, "secret"));
  EXPECT_EQ(env_->traces("isolate pty.write "),
            std::vector<std::string>{"isolate pty.write {\"app\":\"writer\",\"ptyId\":\"" + id + "\",\"bytes\":14}"});
}

TEST_F(PtyTest, TheShellsEndIsHeardOnceAndTakesItsFilesButTheIdStaysOwned) {
  auto app = start("ender");
  ASSERT_TRUE(app);
  const std::string id = open(*app, json(R"J({"command": "echo done-$((40 + 2))", "files": {"token": "t"}})J"));
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(orvex_testing::eventually([&] { return !exits(*app).empty(); }));
  EXPECT_NE(output(*app, id).find("done-42"), std::string::npos);
  EXPECT_TRUE(orvex_testing::eventually([&] { return !pty_secrets_adapter::folder_of(id); }));
  EXPECT_TRUE(!fs::exists(root()) || fs::is_empty(root()));
  // Later calls are answered null; the id is released with the rest.
  EXPECT_EQ(call(*app, "write", Value(Object{{"ptyId", Value(id)}, {"data", Value("x")}})), Value());
  EXPECT_EQ(exits(*app), std::vector<std::string>{id});
  EXPECT_EQ(env_->traces("isolate pty.write.unknown"), std::vector<std::string>{});
  {
    std::lock_guard lock((*app).ptys()->mu);
    EXPECT_EQ(app->ptys()->ids, std::vector<std::string>{id});
  }
}

TEST_F(PtyTest, StoppingTheInstanceClosesEveryTerminalAndAnOpenUnderWayClosesItsOwn) {
  auto app = start("stopper");
  ASSERT_TRUE(app);
  const std::string first = open(*app, json(R"({"files": {"a": "1"}})"));
  const std::string second = open(*app, json(R"({"files": {"b": "2"}})"));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ASSERT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 2);

  // The stop lands while a third open is under way: its terminal is already open.
  env_->after_open = [this, ptys = app->ptys()] { env_->release_ptys(*ptys); };
  const Value refused = call(*app, "open", json(R"({"files": {"c": "3"}})"));
  EXPECT_EQ(refused, json(R"({"code": null, "message": "pty open refused: this app has stopped"})"));

  const std::vector<std::string> opened = env_->opened();
  ASSERT_EQ(opened.size(), 3u);
  for (const std::string& id : opened) {
    EXPECT_FALSE(env_->terminals.has(id)) << id;
    EXPECT_FALSE(pty_secrets_adapter::folder_of(id)) << id;
  }
  EXPECT_TRUE(fs::is_empty(root()));
  {
    std::lock_guard lock(app->ptys()->mu);
    EXPECT_TRUE(app->ptys()->closed);
    EXPECT_TRUE(app->ptys()->ids.empty());
  }
  // Stopped, it opens nothing more.
  EXPECT_EQ(call(*app, "open", Value(Object{})), refused);
  EXPECT_FALSE(env_->terminals.has(env_->opened().back()));
}

TEST_F(PtyTest, AnAgentStartsOnlyInsideTheVerifiedWorktreeAndMustBeSeenThere) {
  using Gate = orvex_apps::env::AppsEnv::Gate;
  orvex_testing::TempDir worktree("orvex-pty-worktree");
  orvex_testing::TempDir elsewhere("orvex-pty-elsewhere");
  const std::string root_path = fs::canonical(worktree.path()).string();
  orvex_desktop_model::Workspace workspace;
  workspace.id = "ws-1";
  workspace.sources.push_back(orvex_desktop_model::WorkspaceSource{
      .kind = "local", .path = worktree.path().string(), .primary = true, .git = std::nullopt});
  Gate gate{.kind = Gate::Kind::passed, .passed = {.worktree = root_path, .branch = "feature"}, .message = ""};
  std::optional<std::string> confirmed;
  env_->on_workspace = [&](std::string_view id) -> std::expected<orvex_desktop_model::Workspace, ApiError> {
    if (id == "ws-1") return workspace;
    return std::unexpected(ApiError("not_found", "no workspace"));
  };
  env_->on_isolation = [&](const orvex_desktop_model::Workspace&) { return gate; };
  env_->on_confirm_isolated_launch = [&](const orvex_apps::env::AppsEnv::Passed&, std::string_view) {
    return confirmed;
  };
  auto app = start("coder", true, workspace);
  ASSERT_TRUE(app);

  struct Case {
    const char* name;
    Value opts;
    Gate::Kind kind;
    std::optional<std::string> confirm;
    std::string answer;  // the error message, or empty for an open
  };
  const std::string outside = elsewhere.path().string();
  const Case cases[] = {
      {"in the workspace folder", json(R"({"agent": true, "files": {"k": "v"}})"), Gate::Kind::passed, std::nullopt, ""},
      {"elsewhere", Value(Object{{"agent", Value(true)}, {"cwd", Value(outside)}}), Gate::Kind::passed, std::nullopt,
       "agent not started: it would start in " + outside + ", not the verified worktree " + root_path},
      {"in a folder that is not there", Value(Object{{"agent", Value(true)}, {"cwd", Value(root_path + "/gone")}}),
       Gate::Kind::passed, std::nullopt,
       "agent not started: it would start in " + root_path + "/gone, not the verified worktree " + root_path},
      {"refused by the gate", json(R"({"agent": true})"), Gate::Kind::refused, std::nullopt,
       "agent not started: not a worktree"},
      {"not seen in the worktree", json(R"({"agent": true, "files": {"k": "v"}})"), Gate::Kind::passed,
       std::string("it runs in /tmp"), "agent stopped: it runs in /tmp"},
      {"no agent: unchecked", Value(Object{{"cwd", Value(outside)}}), Gate::Kind::refused, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gate.kind = c.kind;
    gate.message = c.kind == Gate::Kind::refused ? "not a worktree" : "";
    confirmed = c.confirm;
    const std::size_t before = env_->opened().size();
    const Value answer = call(*app, "open", c.opts);
    if (c.answer.empty()) {
      EXPECT_NE(answer.as_object().find("ptyId"), nullptr) << orvex_json::to_string(answer);
      continue;
    }
    EXPECT_EQ(answer, Value(Object{{"code", Value()}, {"message", Value(c.answer)}}));
    // A terminal that opened before the refusal is closed again, with its files.
    for (std::size_t i = before; i < env_->opened().size(); ++i) {
      EXPECT_FALSE(env_->terminals.has(env_->opened()[i]));
      EXPECT_FALSE(pty_secrets_adapter::folder_of(env_->opened()[i]));
    }
  }
  // Only the refusal after the start opened a terminal.
  EXPECT_EQ(env_->opened().size(), 3u);
}

}  // namespace
}  // namespace orvex_app_host
