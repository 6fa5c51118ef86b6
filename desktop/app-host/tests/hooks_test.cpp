// Agent hooks on the package side: what `fired` makes of each kind of event and to which instance
// it goes, which transcripts may be read and what is read from them, the start-up script that
// hands a package its endpoint, and the relay script run by the real /bin/sh and curl.
#include "desktop/app-host/hooks.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app-host/hook_tokens.h"
#include "desktop/app-host/isolate.h"
#include "desktop/apps/running.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/agents/relay.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_app_host {
namespace {

namespace fs = std::filesystem;
namespace running = orvex_apps::running;
using orvex_json::Object;
using orvex_json::Value;

Value json(std::string_view text) { return orvex_json::read(text).value(); }

// The notification with every key null but those given, in its order.
Value note(std::string_view overrides) {
  Object out{{"name", Value()},   {"windowId", Value()}, {"sessionId", Value()},        {"cwd", Value()},
             {"text", Value()},   {"at", Value()},       {"promptId", Value()},         {"prompt", Value()},
             {"notificationType", Value()}, {"message", Value()}, {"event", Value()}, {"reason", Value()}};
  for (const auto& [key, value] : json(overrides).as_object()) {
    EXPECT_TRUE(out.contains(key)) << key;
    out.set(key, value);
  }
  return Value(std::move(out));
}

// A package manifest; an agent package when `agent`.
orvex_wm_types::manifest::AppManifest manifest(std::string id, bool agent = true) {
  orvex_wm_types::manifest::AppManifest m;
  m.id = std::move(id);
  if (agent) m.agent = orvex_wm_types::manifest::agent::AgentDeclaration{};
  return m;
}

orvex_desktop_model::Workspace workspace(std::string id) {
  orvex_desktop_model::Workspace ws;
  ws.id = std::move(id);
  return ws;
}

class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("VAVOVEZ_ER_APPS_DIR", (home_.path() / "apps").c_str(), 1);
    env_->fake_host->set_settings(settings_.get());
  }

  // A running instance of `package` registered under `key`; its end of the queue.
  std::shared_ptr<running::RequestReceiver> run(const std::string& key, const std::string& package,
                                                std::optional<std::string> ws = std::nullopt) {
    auto [sender, receiver] = running::request_queue();
    std::optional<orvex_desktop_model::Workspace> where;
    if (ws) where = workspace(*ws);
    env_->registry.insert(key, std::make_shared<running::RunningApp>(
                                   manifest(package), std::move(where), std::move(sender),
                                   std::make_shared<running::Pending>(), std::nullopt,
                                   std::make_shared<orvex_clock::SystemClock>()));
    return std::make_shared<running::RequestReceiver>(std::move(receiver));
  }

  hooks::Fired fire(std::string_view event, std::optional<std::string> window = std::nullopt,
                    std::string package = "agent") {
    return orvex_engine::block_on(engine_, hooks::fired(json(event), env_, std::move(package), std::move(window)));
  }

  fs::path projects() const { return home_.path() / ".claude" / "projects"; }

  orvex_testing::SavedEnv saved_{"HOME", "VAVOVEZ_ER_APPS_DIR", "TMPDIR"};
  orvex_testing::TempDir home_{"orvex-hooks"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(home_.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
};

constexpr std::string_view kTranscript =
    "{\"type\":\"assistant\",\"message\":{\"content\":\"an earlier answer\"},\"timestamp\":\"2025-01-01T10:00:00Z\"}\n"
    "{\"type\":\"user\",\"message\":{\"content\":\"and now?\"}}\n"
    "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\" first part\"},"
    "{\"type\":\"tool_use\",\"text\":\"not words\"},{\"type\":\"text\",\"text\":\"second part \"}]},"
    "\"timestamp\":\"2025-01-01T10:05:00Z\"}\r\n"
    "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"name\":\"Bash\"}]}}\n"
    "not json at all\n"
    "{\"type\":\"assistant\",\"message\":{\"content\":\"   \"}}\n";

// Each kind of event, as the package hears it, and the one line a refused transcript costs.
TEST_F(HooksTest, EachEventBecomesItsNotification) {
  const auto queue = run("agent@global", "agent");
  orvex_testing::write_file(projects() / "repo" / "session.jsonl", kTranscript);
  orvex_testing::write_file(projects() / "repo" / "session.json", kTranscript);
  orvex_testing::write_file(home_.path() / "elsewhere" / "session.jsonl", kTranscript);
  fs::create_symlink(home_.path() / "elsewhere" / "session.jsonl", projects() / "repo" / "link.jsonl");
  fs::create_symlink(projects() / "repo" / "session.jsonl", home_.path() / "elsewhere" / "back.jsonl");
  const std::string inside = (projects() / "repo" / "session.jsonl").string();
  const std::string refused =
      "[orvex-desktop] hook for agent: refusing to read a transcript outside ~/.claude/projects\n";
  const std::string read_text =
      R"("text":"first part\nsecond part","at":"2025-01-01T10:05:00Z")";

  struct Case {
    std::string name;
    std::string event;
    std::optional<std::string> window;
    std::string expected;  // the notification's non-null keys
    std::string log;
  };
  const Case cases[] = {
      {"notification", R"({"hook_event_name":"Notification","notification_type":"idle","message":"waiting","session_id":"s1","cwd":"/w"})",
       std::nullopt,
       R"({"name":"notified","sessionId":"s1","cwd":"/w","notificationType":"idle","message":"waiting","event":"Notification"})",
       ""},
      {"padded last message, no transcript read",
       R"({"hook_event_name":"Stop","last_assistant_message":"  done  ","transcript_path":")" +
           (home_.path() / "elsewhere" / "session.jsonl").string() + R"("})",
       "w1", R"({"name":"turnEnded","windowId":"w1","text":"done","event":"Stop"})", ""},
      {"blank last message falls back to the transcript",
       R"({"hook_event_name":"Stop","last_assistant_message":" \n ","transcript_path":")" + inside + R"("})",
       std::nullopt, R"({"name":"turnEnded",)" + read_text + R"(,"event":"Stop"})", ""},
      {"transcript inside", R"({"hook_event_name":"SubagentStop","transcript_path":")" + inside + R"("})",
       std::nullopt, R"({"name":"turnEnded",)" + read_text + R"(,"event":"SubagentStop"})", ""},
      {"link inside to a transcript inside",
       R"({"hook_event_name":"Stop","transcript_path":")" + (home_.path() / "elsewhere" / "back.jsonl").string() +
           R"("})",
       std::nullopt, R"({"name":"turnEnded",)" + read_text + R"(,"event":"Stop"})", ""},
      {"transcript ending .json",
       R"({"hook_event_name":"Stop","transcript_path":")" + (projects() / "repo" / "session.json").string() +
           R"("})",
       std::nullopt, R"({"name":"turnEnded","event":"Stop"})", refused},
      {"transcript outside",
       R"({"hook_event_name":"Stop","transcript_path":")" + (home_.path() / "elsewhere" / "session.jsonl").string() +
           R"("})",
       std::nullopt, R"({"name":"turnEnded","event":"Stop"})", refused},
      {"transcript through a link leading outside",
       R"({"hook_event_name":"Stop","transcript_path":")" + (projects() / "repo" / "link.jsonl").string() + R"("})",
       std::nullopt, R"({"name":"turnEnded","event":"Stop"})", refused},
      {"climbing out with ..",
       R"({"hook_event_name":"Stop","transcript_path":")" + (projects() / ".." / ".." / "elsewhere" / "session.jsonl").string() +
           R"("})",
       std::nullopt, R"({"name":"turnEnded","event":"Stop"})", refused},
      {"prompt submitted never reads",
       R"({"hook_event_name":"UserPromptSubmit","prompt":"fix it","prompt_id":"p7","transcript_path":")" +
           (home_.path() / "elsewhere" / "session.jsonl").string() + R"("})",
       std::nullopt, R"({"name":"promptSubmitted","promptId":"p7","prompt":"fix it","event":"UserPromptSubmit"})", ""},
      {"no event name counts as Stop", R"({"transcript_path":")" + inside + R"("})", std::nullopt,
       R"({"name":"turnEnded",)" + read_text + "}", ""},
      {"event name not a string", R"({"hook_event_name":5,"last_assistant_message":"ok"})", std::nullopt,
       R"({"name":"turnEnded","text":"ok","event":5})", ""},
      {"session start", R"({"hook_event_name":"SessionStart","session_id":"s2","reason":"startup"})", "w2",
       R"({"name":"sessionStarted","windowId":"w2","sessionId":"s2","event":"SessionStart","reason":"startup"})", ""},
      {"session end", R"({"hook_event_name":"SessionEnd","reason":"logout"})", std::nullopt,
       R"({"name":"sessionEnded","event":"SessionEnd","reason":"logout"})", ""},
      {"stop failure", R"({"hook_event_name":"StopFailure"})", std::nullopt,
       R"({"name":"turnEnded","event":"StopFailure"})", ""},
      {"unknown event", R"({"hook_event_name":"PreToolUse","transcript_path":")" + inside + R"("})", std::nullopt,
       R"({"name":"other","event":"PreToolUse"})", ""},
      {"a body that is no object", "null", std::nullopt, R"({"name":"turnEnded"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const hooks::Fired answer = fire(c.event, c.window);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
    EXPECT_EQ(answer, (hooks::Fired{.status = 200, .body = json(R"({"delivered":true})")}));
    std::optional<running::AppRequest> request = queue->try_recv();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, "hook");
    EXPECT_EQ(orvex_json::to_string(request->payload), orvex_json::to_string(note(c.expected)));
    EXPECT_FALSE(queue->try_recv());
  }
  // Each post left one trace of kind "hook", named by its notification.
  const auto calls = env_->calls_seen();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "trace hook notified"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "trace hook other"), 1);
}

// The window the post names picks the instance that serves it; without one, the instance of the
// current context; a package that does not run is told so, and nothing is queued anywhere.
TEST_F(HooksTest, GoesToTheInstanceOfTheWindowOrTheCurrentOne) {
  const auto first = run("agent@ws-1", "agent", "ws-1");
  const auto second = run("agent@ws-2", "agent", "ws-2");
  env_->on_workspace_of_window = [](std::string_view window) -> std::optional<std::string> {
    if (window == "w1") return "ws-1";
    return std::nullopt;
  };
  env_->on_active_or_default = [] { return std::optional(workspace("ws-2")); };
  const Value delivered = json(R"({"delivered":true})");

  EXPECT_EQ(fire(R"({"hook_event_name":"Stop"})", "w1").body, delivered);
  auto got = first->try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got->payload.string_at("windowId"), "w1");
  EXPECT_FALSE(second->try_recv());

  EXPECT_EQ(fire(R"({"hook_event_name":"Stop"})").body, delivered);
  got = second->try_recv();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->payload.find("windowId")->is_null());
  EXPECT_FALSE(first->try_recv());

  const Value not_running = json(R"({"delivered":false,"reason":"not running"})");
  EXPECT_EQ(fire(R"({"hook_event_name":"Stop"})", std::nullopt, "nobody"), (hooks::Fired{200, not_running}));
  EXPECT_EQ(fire(R"({"hook_event_name":"Stop"})", "w1", "nobody"), (hooks::Fired{200, not_running}));
  EXPECT_FALSE(first->try_recv());
  EXPECT_FALSE(second->try_recv());

  // An instance whose isolate has gone still counts as delivered to: the queue dropped it.
  first->close();
  EXPECT_EQ(fire(R"({"hook_event_name":"Stop"})", "w1").body, delivered);
}

// Which transcripts may be read, and what is read from one.
TEST_F(HooksTest, ReadsOnlyTranscriptsOfTheAgentsFolder) {
  const fs::path file = projects() / "repo" / "s.jsonl";
  orvex_testing::write_file(file, kTranscript);
  orvex_testing::write_file(projects() / "repo" / "s.JSONL", kTranscript);
  orvex_testing::write_file(projects() / "repo" / "jsonl", kTranscript);
  fs::create_directories(projects() / "repo" / "dir.jsonl");
  // A sibling folder whose name only begins like the agents' folder.
  orvex_testing::write_file(home_.path() / ".claude" / "projects-old" / "s.jsonl", kTranscript);

  EXPECT_TRUE(hooks::readable_transcript(file));
  EXPECT_FALSE(hooks::readable_transcript(projects() / "repo" / "s.JSONL"));
  EXPECT_FALSE(hooks::readable_transcript(projects() / "repo" / "jsonl"));
  EXPECT_FALSE(hooks::readable_transcript(projects() / "repo" / "missing.jsonl"));
  EXPECT_FALSE(hooks::readable_transcript(home_.path() / ".claude" / "projects-old" / "s.jsonl"));
  EXPECT_FALSE(hooks::readable_transcript("relative.jsonl"));
  // A folder named like a transcript resolves, and reads as nothing.
  EXPECT_EQ(hooks::last_assistant_text(projects() / "repo" / "dir.jsonl"), std::nullopt);

  EXPECT_EQ(hooks::last_assistant_text(file),
            (hooks::AssistantText{.text = "first part\nsecond part", .at = "2025-01-01T10:05:00Z"}));
  struct Case {
    std::string name;
    std::string text;
    std::optional<hooks::AssistantText> expected;
  };
  const Case cases[] = {
      {"string content, no stamp", "{\"type\":\"assistant\",\"message\":{\"content\":\" hi \"},\"timestamp\":3}",
       hooks::AssistantText{.text = "hi", .at = std::nullopt}},
      {"no assistant line", "{\"type\":\"user\",\"message\":{\"content\":\"hi\"}}\n", std::nullopt},
      {"empty file", "", std::nullopt},
      {"not UTF-8", "{\"type\":\"assistant\",\"message\":{\"content\":\"hi\"}}\n\xff\n", std::nullopt},
      {"content neither text nor parts", "{\"type\":\"assistant\",\"message\":{\"content\":{\"text\":\"x\"}}}",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvex_testing::write_file(projects() / "case.jsonl", c.text);
    EXPECT_EQ(hooks::last_assistant_text(projects() / "case.jsonl"), c.expected);
  }

  ::unsetenv("HOME");
  EXPECT_FALSE(hooks::readable_transcript(file));
}

// The start-up script: null without an agent or a command port, else the endpoint with the
// instance's token (or one minted for it) and the relay script, written 0700.
TEST_F(HooksTest, TheStartUpScriptHandsAnAgentPackageItsEndpoint) {
  EXPECT_EQ(hooks_js(*env_, manifest("plain", false), std::nullopt), "globalThis.hooks = null;");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(hooks_js(*env_, manifest("agent"), "tok"), "globalThis.hooks = null;");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[orvex-desktop] agent: no command port yet, so no hook or MCP endpoint\n");

  env_->on_ws_port = [] { return std::optional<std::uint16_t>(17872); };
  const fs::path relay = home_.path() / ".orvex-desktop" / "hooks" / "relay.sh";
  orvex_testing::write_file(relay, "an older copy");
  std::optional<std::string> minted;
  EXPECT_EQ(hooks_js(*env_, manifest("agent"), "tok", &minted),
            R"(globalThis.hooks = {"url":"http://127.0.0.1:17872/hooks/agent","mcp":"http://127.0.0.1:17872/mcp/agent",)"
            R"("token":"tok","relay":")" + relay.string() + R"(","ptyFiles":true};)");
  EXPECT_EQ(minted, std::nullopt);
  EXPECT_EQ(orvex_testing::read_file(relay), hooks::kRelayScript);
  EXPECT_EQ(std::count(hooks::kRelayScript.begin(), hooks::kRelayScript.end(), '\n'), 26);
  struct stat info{};
  ASSERT_EQ(::stat(relay.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // No token from the start: one is minted, live for the package, and handed back.
  const std::string script = hooks_js(*env_, manifest("agent"), std::nullopt, &minted);
  ASSERT_TRUE(minted);
  EXPECT_TRUE(env_->tokens.matches("agent", *minted));
  EXPECT_NE(script.find("\"token\":\"" + *minted + "\""), std::string::npos);

  // Without HOME the relay cannot be written: `relay` is null, the rest stands.
  ::unsetenv("HOME");
  EXPECT_EQ(hooks::relay_path(), std::nullopt);
  EXPECT_NE(hooks_js(*env_, manifest("agent"), "tok").find(R"("relay":null,"ptyFiles":true})"), std::string::npos);
}

// A real agent package: its `hooks` global carries the token its instance was started with, and a
// post reaches its `onHook` handler with the notification.
TEST_F(HooksTest, AStartedAgentPackageHearsItsHooks) {
  env_->on_ws_port = [] { return std::optional<std::uint16_t>(4242); };
  auto written = orvex_testing::packages::write(home_.path() / "apps", "agent", R"(
const heard: unknown[] = [];
app.define({
  commands: {
    hooks: () => globalThis.hooks,
    heard: () => heard,
  },
  onHook: (notification: unknown) => { heard.push(notification); },
});
)",
                                                Object{{"agent", Value(Object{})}});
  ASSERT_TRUE(written) << written.error().message;
  auto started = orvex_engine::block_on(
      engine_, spawn(env_, written->manifest, written->folder, std::nullopt, "agent@global"));
  ASSERT_TRUE(started) << started.error().message;
  const std::shared_ptr<running::RunningApp> app = *started;
  env_->registry.insert("agent@global", app);
  ASSERT_TRUE(app->hook_token());
  EXPECT_TRUE(env_->tokens.matches("agent", *app->hook_token()));

  const auto send = [&](std::string name) {
    return orvex_engine::block_on(engine_, app->send("command", std::move(name), Value(Object{}), std::nullopt));
  };
  auto hooks_global = send("hooks");
  ASSERT_TRUE(hooks_global) << hooks_global.error().message;
  EXPECT_EQ(orvex_json::to_string(*hooks_global),
            R"({"url":"http://127.0.0.1:4242/hooks/agent","mcp":"http://127.0.0.1:4242/mcp/agent","token":")" +
                *app->hook_token() + R"(","relay":")" + (home_.path() / ".orvex-desktop" / "hooks" / "relay.sh").string() +
                R"(","ptyFiles":true})");

  EXPECT_EQ(fire(R"({"hook_event_name":"Stop","last_assistant_message":"all done","session_id":"s9"})", "w1").body,
            json(R"({"delivered":true})"));
  std::string heard;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    auto got = send("heard");
    heard = got ? orvex_json::to_string(*got) : got.error().message;
    return heard != "[]";
  }));
  EXPECT_EQ(heard, "[" + orvex_json::to_string(note(R"({"name":"turnEnded","windowId":"w1","sessionId":"s9","text":"all done","event":"Stop"})")) + "]");

  app->terminate();
}

// A port on 127.0.0.1 that nobody listens on.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Whatever goes wrong, the relay prints "{}" and exits 0, and leaves no temporary header behind;
// a peer that never answers is given up on after 2 s.
TEST_F(HooksTest, TheRelayNeverFailsTheAgent) {
  const std::optional<fs::path> relay = hooks::relay_path();
  ASSERT_TRUE(relay);
  const orvex_testing::TempDir tmp("orvex-relay-tmp");
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const std::string down = "http://127.0.0.1:" + std::to_string(closed_port()) + "/hooks/agent";

  // Accepts connections into its backlog and never answers them.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  socklen_t length = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string stalled = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/hooks/agent";

  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> vars;
  };
  const Case cases[] = {
      {"no URL", {}},
      {"empty URL", {{"ORVEX_HOOK_URL", ""}}},
      {"port down, header file", {{"ORVEX_HOOK_URL", down}, {"ORVEX_PTY_FILE_HOOK_HEADER", "/nonexistent/header"}}},
      {"port down, token", {{"ORVEX_HOOK_URL", down}, {"ORVEX_HOOK_TOKEN", "tok"}}},
      {"port down, nothing", {{"ORVEX_HOOK_URL", down}}},
      {"no temporary file", {{"ORVEX_HOOK_URL", down}, {"ORVEX_HOOK_TOKEN", "tok"}, {"TMPDIR", "/nonexistent"}}},
      {"peer never answers", {{"ORVEX_HOOK_URL", stalled}, {"ORVEX_HOOK_TOKEN", "tok"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const orvex_testing::agents::RelayRun ran =
        orvex_testing::agents::run_relay(*relay, R"({"hook_event_name":"Stop"})", c.vars);
    // The generous limit of `run_relay` only tells a hang from an end: the relay gives up on its own.
    EXPECT_EQ(ran.exit_code(), 0);
    EXPECT_EQ(ran.out, "{}\n");
    EXPECT_EQ(ran.err, "");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
  ::close(silent);
}

}  // namespace
}  // namespace orvex_app_host
