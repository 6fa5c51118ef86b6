// The hook endpoints of the command port, served for real on 127.0.0.1 with the package host's
// environment the program keeps: which tokens open which paths, and the real relay script run by
// /bin/sh with the system's curl, its posts reaching the instances they should.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app-host/hook_tokens.h"
#include "desktop/app-host/hooks.h"
#include "desktop/apps/running.h"
#include "desktop/shell/server/server.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/agents/relay.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "libs/testing/port_client.h"

namespace orvex_desktop::ws {
namespace {

namespace fs = std::filesystem;
namespace running = orvex_apps::running;
using orvex_json::Value;

const std::string kToken = "C0mmandC0mmandC0mmandC0mmandC0mm";

std::string answer(int status, std::string_view body) { return http::answer_bytes(status, orvex_json::read(body).value()); }

orvex_desktop_model::Workspace workspace(std::string id) {
  orvex_desktop_model::Workspace ws;
  ws.id = std::move(id);
  return ws;
}

class HookRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("VAVOVEZ_ER_APPS_DIR", (home_.path() / "apps").c_str(), 1);
    host_->put_state(app_host_);
    // "agent-a" runs in two workspaces, ws-2 the current one, and its window w1 is in ws-1;
    // "agent-b" runs in the current one.
    env_->on_workspace_of_window = [](std::string_view window) -> std::optional<std::string> {
      if (window == "w1") return "ws-1";
      return std::nullopt;
    };
    env_->on_active_or_default = [] { return std::optional(workspace("ws-2")); };
    a1_ = run("agent-a", "ws-1");
    a2_ = run("agent-a", "ws-2");
    b_ = run("agent-b", "ws-2");

    auto bound = bind(engine_, 0);
    ASSERT_TRUE(bound.has_value());
    listener_ = std::make_unique<Listener>(std::move(*bound));
    loop_ = orvex_engine::spawn(engine_, accept_connections(*listener_, kToken, Env{host_, {}, {}}));
    port_ = listener_->port();
  }

  void TearDown() override {
    if (listener_) listener_->stop();
    if (loop_) loop_->get();
  }

  std::shared_ptr<running::RequestReceiver> run(const std::string& package, const std::string& ws) {
    auto [sender, receiver] = running::request_queue();
    orvex_wm_types::manifest::AppManifest manifest;
    manifest.id = package;
    manifest.agent = orvex_wm_types::manifest::agent::AgentDeclaration{};
    env_->registry.insert(running::instance_key(package, ws),
                          std::make_shared<running::RunningApp>(std::move(manifest), workspace(ws), std::move(sender),
                                                                std::make_shared<running::Pending>(), std::nullopt,
                                                                std::make_shared<orvex_clock::SystemClock>()));
    return std::make_shared<running::RequestReceiver>(std::move(receiver));
  }

  // The queues that hold a request now, by name, each request's windowId noted.
  std::vector<std::string> deliveries() {
    std::vector<std::string> got;
    const std::pair<std::string, std::shared_ptr<running::RequestReceiver>*> queues[] = {
        {"a@ws-1", &a1_}, {"a@ws-2", &a2_}, {"b", &b_}};
    for (const auto& [name, queue] : queues) {
      while (std::optional<running::AppRequest> request = (*queue)->try_recv()) {
        const std::string* window = request->payload.string_at("windowId");
        got.push_back(name + " " + request->kind + " " + (window != nullptr ? *window : "-"));
      }
    }
    return got;
  }

  std::string post(std::string_view method, std::string_view target, std::string_view body,
                   std::optional<std::string> token) {
    std::optional<std::string> authorization;
    if (token) authorization = "Bearer " + *token;
    return orvex_testing::http_exchange(port_, orvex_testing::http_request(method, target, body, authorization));
  }

  orvex_testing::SavedEnv saved_{"HOME", "VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir home_{"orvex-hook-route"};
  orvex_engine::Engine engine_{4};
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<orvex_app_host::env::AppHostEnv> app_host_ = env_;
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  std::shared_ptr<running::RequestReceiver> a1_, a2_, b_;
  std::unique_ptr<Listener> listener_;
  std::optional<orvex_engine::JoinHandle<void>> loop_;
  std::uint16_t port_ = 0;
};

// A hook token opens its own package's hook path (and MCP routes) only; anything else it is
// offered for falls back to the command token and is refused as a stranger's. The command token
// opens every package's hook path.
TEST_F(HookRouteTest, AHookTokenOpensOnlyItsOwnPackage) {
  const std::string a = env_->tokens.mint("agent-a");
  const std::string b = env_->tokens.mint("agent-b");
  const std::string retired = env_->tokens.mint("agent-a");
  env_->tokens.forget("agent-a", retired);
  const std::string stop = R"({"hook_event_name":"Stop"})";
  const std::string delivered = answer(200, R"({"delivered":true})");
  const std::string refused = answer(401, R"({"error":"invalid token"})");
  const std::string stranger = ": the token is not one we minted\n";

  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::string body;
    std::optional<std::string> token;
    std::string answer;
    std::string log;
    std::vector<std::string> delivered;
  };
  const Case cases[] = {
      {"own path", "POST", "/hooks/agent-a", stop, a, delivered, "", {"a@ws-2 hook -"}},
      {"own path, a window", "POST", "/hooks/agent-a?window=w1", stop, a, delivered, "", {"a@ws-1 hook w1"}},
      {"own path, an empty window", "POST", "/hooks/agent-a?window=", stop, a, delivered, "", {"a@ws-2 hook -"}},
      {"another package's path", "POST", "/hooks/agent-b", stop, a, refused,
       "[orvex-desktop] refused POST /hooks/agent-b" + stranger, {}},
      {"the other way round", "POST", "/hooks/agent-a", stop, b, refused,
       "[orvex-desktop] refused POST /hooks/agent-a" + stranger, {}},
      {"the command route", "POST", "/command", R"({"cmd":"system.ping"})", a, refused,
       "[orvex-desktop] refused POST /command" + stranger, {}},
      {"a further segment", "POST", "/hooks/agent-a/more", stop, a, refused,
       "[orvex-desktop] refused POST /hooks/agent-a/more" + stranger, {}},
      {"the hooks folder alone", "POST", "/hooks/", stop, a, refused,
       "[orvex-desktop] refused POST /hooks/" + stranger, {}},
      {"own MCP route", "POST", "/mcp/agent-a/tools", "{}", a,
       answer(404, R"({"error":"no route /mcp/agent-a/tools"})"), "", {}},
      {"another package's MCP route", "POST", "/mcp/agent-b", "{}", a, refused,
       "[orvex-desktop] refused POST /mcp/agent-b" + stranger, {}},
      {"a retired token", "POST", "/hooks/agent-a", stop, retired, refused,
       "[orvex-desktop] refused POST /hooks/agent-a" + stranger, {}},
      {"no token", "POST", "/hooks/agent-a", stop, std::nullopt, refused,
       "[orvex-desktop] refused POST /hooks/agent-a: no token offered\n", {}},
      {"own path, GET", "GET", "/hooks/agent-a", "", a, answer(405, R"({"error":"GET is not accepted here"})"), "",
       {}},
      {"own path, not JSON", "POST", "/hooks/agent-a", "{", a,
       answer(400, orvex_json::to_string(Value(orvex_json::Object{
                       {"error", "body must be JSON: " + orvex_json::read("{").error().to_string()}}))),
       "", {}},
      {"command token, any package", "POST", "/hooks/agent-b?window=w9", stop, kToken, delivered, "", {"b hook w9"}},
      {"command token, not running", "POST", "/hooks/nobody", stop, kToken,
       answer(200, R"({"delivered":false,"reason":"not running"})"), "", {}},
      {"command token, a further segment", "POST", "/hooks/agent-a/more", stop, kToken,
       answer(404, R"({"error":"no route /hooks/agent-a/more"})"), "", {}},
      {"command token, the hooks folder alone", "POST", "/hooks/", stop, kToken,
       answer(404, R"({"error":"no route /hooks/"})"), "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(post(c.method, c.target, c.body, c.token), c.answer);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
    EXPECT_EQ(deliveries(), c.delivered);
  }
}

// The relay script as an agent runs it, /bin/sh and curl, posting to the real port: the header
// file (or the token itself) opens the package's path, the window in the URL picks its instance,
// and whatever the port answers the agent reads "{}".
TEST_F(HookRouteTest, TheRelayPostsThroughTheRealPort) {
  const std::optional<fs::path> relay = orvex_app_host::hooks::relay_path();
  ASSERT_TRUE(relay);
  const std::string a = env_->tokens.mint("agent-a");
  const std::string retired = env_->tokens.mint("agent-a");
  env_->tokens.forget("agent-a", retired);
  const auto header_file = [&](const std::string& name, const std::string& token) {
    const fs::path file = home_.path() / "headers" / name;
    orvex_testing::write_file(file, "Authorization: Bearer " + token + "\n");
    return file.string();
  };
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);

  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> vars;
    std::vector<std::string> delivered;
  };
  const Case cases[] = {
      {"own header file",
       {{"ORVEX_HOOK_URL", origin + "/hooks/agent-a"}, {"ORVEX_PTY_FILE_HOOK_HEADER", header_file("a", a)}},
       {"a@ws-2 hook -"}},
      {"a window", {{"ORVEX_HOOK_URL", origin + "/hooks/agent-a?window=w1"}, {"ORVEX_PTY_FILE_HOOK_HEADER", header_file("a", a)}},
       {"a@ws-1 hook w1"}},
      {"the token itself", {{"ORVEX_HOOK_URL", origin + "/hooks/agent-a?window=w1"}, {"ORVEX_HOOK_TOKEN", a}},
       {"a@ws-1 hook w1"}},
      {"A's token at B's path",
       {{"ORVEX_HOOK_URL", origin + "/hooks/agent-b"}, {"ORVEX_PTY_FILE_HOOK_HEADER", header_file("a", a)}}, {}},
      {"the command token at B's path",
       {{"ORVEX_HOOK_URL", origin + "/hooks/agent-b"}, {"ORVEX_PTY_FILE_HOOK_HEADER", header_file("c", kToken)}},
       {"b hook -"}},
      {"a retired token",
       {{"ORVEX_HOOK_URL", origin + "/hooks/agent-a"}, {"ORVEX_PTY_FILE_HOOK_HEADER", header_file("r", retired)}},
       {}},
      {"no token", {{"ORVEX_HOOK_URL", origin + "/hooks/agent-a"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const orvex_testing::agents::RelayRun ran = orvex_testing::agents::run_relay(
        *relay, R"({"hook_event_name":"Stop","session_id":"s1","last_assistant_message":"done"})", c.vars);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran.exit_code(), 0);
    EXPECT_EQ(ran.out, "{}\n");
    EXPECT_EQ(ran.err, "");
    // The relay returns once the port has answered, so what was delivered is queued by now.
    EXPECT_EQ(deliveries(), c.delivered);
  }
}

// What the relay delivers is the notification built from the event it was given.
TEST_F(HookRouteTest, TheRelayedEventArrivesWhole) {
  const std::optional<fs::path> relay = orvex_app_host::hooks::relay_path();
  ASSERT_TRUE(relay);
  const std::string a = env_->tokens.mint("agent-a");
  const orvex_testing::agents::RelayRun ran = orvex_testing::agents::run_relay(
      *relay, R"({"hook_event_name":"Notification","notification_type":"idle","message":"waiting","cwd":"/w"})",
      {{"ORVEX_HOOK_URL", "http://127.0.0.1:" + std::to_string(port_) + "/hooks/agent-a?window=w1"},
       {"ORVEX_HOOK_TOKEN", a}});
  EXPECT_EQ(ran.out, "{}\n");
  const std::optional<running::AppRequest> request = a1_->try_recv();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, "hook");
  EXPECT_EQ(orvex_json::to_string(request->payload),
            R"({"name":"notified","windowId":"w1","sessionId":null,"cwd":"/w","text":null,"at":null,"promptId":null,)"
            R"("prompt":null,"notificationType":"idle","message":"waiting","event":"Notification","reason":null})");
}

}  // namespace
}  // namespace orvex_desktop::ws
