// The real program over the wire: `orvex-desktop` started in a temporary HOME with port 0, driven
// with libcurl, raw sockets and a WebSocket client, then ended by SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "libs/platform/engine/workers.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/launch.h"
#include "libs/testing/port_client.h"
#include "libs/testing/programs.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sqlite_cli.h"
#include "desktop/settings/store.h"
#include "desktop/shell/startup/tests/fake_provider.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_testing::json;

constexpr const char* kToken = orvex_testing::kLaunchToken;

std::string read_text(const fs::path& file) { return orvex_fs::read_file(file).value_or(std::string()); }

// One launch of the program under test in its own HOME, headless.
struct Launch : orvex_testing::Launch {
  explicit Launch(const fs::path& home, std::vector<std::pair<std::string, std::string>> extra = {})
      : orvex_testing::Launch(ORVEX_DESKTOP_BINARY, home, {.env = std::move(extra)}) {}
};

struct Reply {
  long status = 0;
  std::string body;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* into) {
  static_cast<std::string*>(into)->append(data, size * n);
  return size * n;
}

// One request with libcurl.
Reply request(int port, const std::string& method, const std::string& path, const std::string& body,
              std::optional<std::string> authorization) {
  CURL* curl = curl_easy_init();
  Reply reply;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_slist* headers = nullptr;
  if (authorization) headers = curl_slist_append(headers, ("Authorization: " + *authorization).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

Reply command(int port, const std::string& body) { return request(port, "POST", "/command", body, std::string("Bearer ") + kToken); }

// Raw bytes, for requests libcurl would not send: written whole (or cut short), then the answer read
// to the end.
Reply raw(int port, const std::string& bytes, bool close_after = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (close_after) ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  Reply reply;
  if (answer.size() > 12) reply.status = std::stol(answer.substr(9, 3));
  const std::size_t blank = answer.find("\r\n\r\n");
  if (blank != std::string::npos) reply.body = answer.substr(blank + 4);
  return reply;
}

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new orvex_testing::TempDir("orvex-program");
    launch_ = new Launch(dir_->path() / "home");
    const auto port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = *port;
  }
  static void TearDownTestSuite() {
    delete launch_;
    delete dir_;
  }

  static inline orvex_testing::TempDir* dir_ = nullptr;
  static inline Launch* launch_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(ProgramTest, AnswersCommandsOnTheCommandPort) {
  Reply reply = command(port_, R"({"cmd": "system.ping"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json(reply.body), json(R"({"ok": true, "result": {"pong": true}})"));

  reply = command(port_, R"({"cmd": "no.such", "args": {}})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json(reply.body),
            json(R"({"ok": false, "error": {"code": "unknown_command", "message": "unknown command no.such"}})"));

  // Person-only: refused to a command-port client.
  reply = command(port_, R"({"cmd": "ask.answer", "args": {"id": "ask-9", "answer": 1}})");
  EXPECT_EQ(reply.status, 200);
  const Value refused = json(reply.body);
  EXPECT_EQ(refused.as_object().find("ok")->as_bool(), false);

  reply = command(port_, R"({"cmd": "system.about"})");
  const Value about = json(reply.body);
  EXPECT_EQ(*about.as_object().find("result")->as_object().find("wsPort"), Value(port_));
  // Headless, there is no shell of windows to report.
  EXPECT_EQ(about.as_object().find("result")->as_object().find("shell"), nullptr) << reply.body;
  reply = command(port_, R"({"cmd": "system.version"})");
  EXPECT_EQ(json(reply.body).as_object().find("result")->as_object().find("shell"), nullptr) << reply.body;
}

// A client of the port runs TypeScript as a code-mode job, and the script's own wm calls come back
// through the dispatcher.
TEST_F(ProgramTest, RunsScriptsSubmittedOnTheCommandPort) {
  Reply reply = command(port_, R"({"cmd": "code.run", "args": {"source": "return 1+1", "runId": "sum"}})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json(reply.body), json(R"({"ok": true, "result": {"runId": "sum", "result": 2, "logs": []}})"));

  reply = command(port_, R"({"cmd": "code.run", "args": {"source": "const p: { pong: boolean } = await wm.system.ping(); console.log('pong', p.pong); return p;"}})");
  const Value ran = json(reply.body);
  ASSERT_TRUE(ran.as_object().find("ok")->as_bool()) << reply.body;
  EXPECT_EQ(*ran.as_object().find("result")->as_object().find("result"), json(R"({"pong": true})"));
  EXPECT_EQ(*ran.as_object().find("result")->as_object().find("logs"), json(R"(["pong true"])"));
}

TEST_F(ProgramTest, RefusesMissingAndWrongTokens) {
  struct Case {
    std::optional<std::string> authorization;
    const char* reason;
  };
  const Case cases[] = {
      {std::nullopt, "no token offered"},
      {std::string("Bearer wrong"), "the token is not one we minted"},
      {std::string("bearer ") + kToken, "the token is not one we minted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const Reply reply = request(port_, "POST", "/command", R"({"cmd": "system.ping"})", c.authorization);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, R"({"error":"invalid token"})");
    EXPECT_TRUE(orvex_testing::eventually([&] {
      return launch_->err().find(std::string("[orvex-desktop] refused POST /command: ") + c.reason) != std::string::npos;
    }));
  }
  // The bare token is a token too.
  EXPECT_EQ(request(port_, "POST", "/command", R"({"cmd": "system.ping"})", std::string(kToken)).status, 200);
}

TEST_F(ProgramTest, MalformedRequestsGetTheirExactAnswers) {
  const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool close_after;
    long status;
    const char* body;
  };
  const Case cases[] = {
      {"get", "GET /command HTTP/1.1\r\n" + auth + "\r\n", false, 405, R"({"error":"GET is not accepted here"})"},
      {"no cmd", "POST /command HTTP/1.1\r\n" + auth + "Content-Length: 0\r\n\r\n", false, 400,
       R"({"ok":false,"error":"no cmd"})"},
      {"empty cmd", "POST /command HTTP/1.1\r\n" + auth + "Content-Length: 10\r\n\r\n{\"cmd\":\"\"}", false, 400,
       R"({"ok":false,"error":"no cmd"})"},
      {"length abc", "POST /command HTTP/1.1\r\n" + auth + "Content-Length: abc\r\n\r\n", false, 400,
       R"({"error":"content-length \"abc\" is not a number"})"},
      {"head too long", "POST /command HTTP/1.1\r\n" + std::string(20'000, 'x'), false, 400,
       R"({"error":"headers are too long"})"},
      {"closed early", "POST /command HTTP/1.1\r\n", true, 400, R"({"error":"malformed request"})"},
      {"too large", "POST /command HTTP/1.1\r\n" + auth + "Content-Length: 8388609\r\n\r\n" + std::string(8'388'609, ' '),
       false, 413, R"j({"error":"body is too large (8388609 bytes; the limit is 8388608)"})j"},
      {"stalled body", "POST /command HTTP/1.1\r\n" + auth + "Content-Length: 100\r\n\r\n{", false, 408,
       R"({"error":"the request did not finish arriving"})"},
      {"no route", "POST /elsewhere HTTP/1.1\r\n" + auth + "Content-Length: 0\r\n\r\n", false, 404,
       R"({"error":"no route /elsewhere"})"},
  };
  // The cases run side by side: the stalled one waits out the body's ten seconds.
  std::vector<std::thread> threads;
  std::vector<Reply> replies(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    threads.emplace_back([&, i] { replies[i] = raw(port_, cases[i].bytes, cases[i].close_after); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(replies[i].status, cases[i].status);
    EXPECT_EQ(replies[i].body, cases[i].body);
  }
}

// Hostile local clients without the token leave the port serving: connections past the cap that
// send nothing are closed for new ones, a body without the token is refused from its head, two
// lengths are refused, and a WebSocket client that never reads is cut off once the answers
// waiting for it pass the queue's bytes (64 MiB) though far fewer than its 4,096 texts.
TEST_F(ProgramTest, HostileLocalClientsLeaveThePortServing) {
  const auto port = static_cast<std::uint16_t>(port_);
  std::vector<orvex_testing::PortConnection> idle;
  for (int i = 0; i < 260; ++i) idle.emplace_back(port);  // the cap is 256
  const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";
  const std::string ping = R"({"cmd":"system.ping"})";
  const std::string length = "Content-Length: " + std::to_string(ping.size()) + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    long status;
    const char* body;
  };
  const Case cases[] = {
      {"a ping past the cap", "POST /command HTTP/1.1\r\n" + auth + length + "\r\n" + ping, 200,
       R"({"ok":true,"result":{"pong":true}})"},
      {"an MCP body without the token", "POST /mcp/leafsmith HTTP/1.1\r\nContent-Length: 40000000\r\n\r\n", 401,
       R"({"error":"invalid token"})"},
      {"two lengths", "POST /command HTTP/1.1\r\n" + auth + length + length + "\r\n" + ping, 400,
       R"({"error":"more than one content-length header"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = raw(port_, c.bytes);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }

  orvex_testing::PortConnection ws(port, 64 << 10);
  ws.send(orvex_testing::websocket_upgrade(std::string("/?token=") + kToken));
  ASSERT_TRUE(ws.read_head().starts_with("HTTP/1.1 101 "));
  for (int i = 0; i < 12; ++i) {  // 96 MiB of answers
    ws.send(orvex_testing::websocket_text_frame(R"({"id":")" + std::to_string(i) +
                                                R"j(","cmd":"code.run","args":{"source":"return 'x'.repeat(8388608)"}})j"));
  }
  EXPECT_TRUE(orvex_testing::eventually([&] {
    return launch_->err().find("[orvex-desktop] ws connection ended: the client stopped reading (") != std::string::npos;
  })) << launch_->err();
  EXPECT_TRUE(orvex_testing::eventually([&] { return ws.closed_by_peer(); })) << launch_->err();
  EXPECT_EQ(command(port_, ping).status, 200);
}

TEST_F(ProgramTest, WebSocketCarriesCommandsAndBusEvents) {
  namespace beast = boost::beast;
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  beast::websocket::stream<asio::ip::tcp::socket> ws(io);
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port_)));
  ws.handshake("127.0.0.1", std::string("/?token=") + kToken);
  const auto send = [&](const std::string& text) { ws.write(asio::buffer(text)); };
  const auto next = [&] {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return json(beast::buffers_to_string(buffer.data()));
  };
  // The answer with `id`, skipping the events before it; the events seen are kept.
  std::vector<Value> events;
  const auto answer_of = [&](const std::string& id) {
    for (;;) {
      Value message = next();
      const Value* got = message.as_object().find("id");
      if (message.as_object().contains("ok") && got != nullptr && got->is_string() && got->as_string() == id) {
        return message;
      }
      events.push_back(std::move(message));
    }
  };

  send(R"({"id": "1", "cmd": "system.ping"})");
  EXPECT_EQ(answer_of("1"), json(R"({"id": "1", "ok": true, "result": {"pong": true}})"));
  send(R"({"cmd": "system.ping"})");
  EXPECT_EQ(answer_of("").as_object().find("error")->as_object().find("code")->as_string(), "invalid_request");

  // A question raised over the socket waits for its answer; the bus announces it, and cancelling
  // it over HTTP ends the wait with no answer.
  send(R"({"id": "2", "cmd": "ask.raise", "args": {"title": "Proceed?"}})");
  std::string ask_id;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const Value pending = json(command(port_, R"({"cmd": "ask.pending"})").body);
    const auto& list = pending.as_object().find("result")->as_object().find("pending")->as_array();
    if (list.empty()) return false;
    ask_id = list[0].as_object().find("id")->as_string();
    return true;
  }));
  command(port_, R"({"cmd": "ask.cancel", "args": {"id": ")" + ask_id + R"("}})");
  EXPECT_EQ(answer_of("2"),
            json(R"({"id": "2", "ok": true, "result": {"answered": false, "reason": "the question was cancelled"}})"));
  bool announced = false;
  for (const Value& event : events) {
    if (orvex_json::to_string(event).find(ask_id) != std::string::npos) announced = true;
  }
  EXPECT_TRUE(announced) << "no bus event named the question " << ask_id;
  ws.close(beast::websocket::close_code::normal);
}

// A launch on the isolated test route, in a home whose profile is marked as a test profile.
Launch isolated_launch(const orvex_testing::TempDir& dir) {
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / ".orvex-desktop");
  std::ofstream(home / ".orvex-desktop" / "isolated-test-profile") << "";
  return Launch(home, {{"ORVEX_ISOLATED_TEST_ROUTE", "1"}});
}

TEST(Program, PersonOnlyCommandsPassOnlyThroughTheIsolatedTestRoute) {
  orvex_testing::TempDir dir("orvex-program-route");
  Launch launch = isolated_launch(dir);
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const Reply reply = command(*port, R"({"cmd": "ask.answer", "args": {"id": "ask-9", "answer": 1}})");
  EXPECT_EQ(json(reply.body), json(R"({"ok": true, "result": {"answered": false}})")) << reply.body;
}

// The name the kernel gives a process or thread (its `comm`, at most 15 bytes), from its folder
// under /proc; empty when it is gone.
std::string comm_in(const fs::path& folder) {
  std::string name = read_text(folder / "comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The names of the threads of `pid`.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    names.push_back(comm_in(task.path()));
  }
  return names;
}

// The names of the live processes whose parent is `parent` (from the field after the name in each
// /proc/<pid>/stat, the name being the one that may hold spaces).
std::vector<std::string> child_names(pid_t parent) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    char state = 0;
    int ppid = -1;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && state != 'Z' && state != 'X') names.push_back(comm_in(entry.path()));
  }
  return names;
}

// How many esbuild services `pid` runs (other children, such as a resource sample's `ps`, may come
// and go).
long esbuild_children(pid_t pid) {
  const std::vector<std::string> names = child_names(pid);
  return std::count(names.begin(), names.end(), "esbuild");
}

// Code mode is warmed up shortly after start, before any script: the esbuild service that
// transpiled the bootstrap is running, and the first script reuses it.
TEST(Program, CodeModeIsWarmedUpBeforeItsFirstScript) {
  orvex_testing::TempDir dir("orvex-program-warm-code");
  Launch launch(dir.path() / "home");
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  EXPECT_TRUE(orvex_testing::eventually([&] { return esbuild_children(launch.pid()) == 1; }))
      << "no esbuild service after the warm-up";

  Reply reply = command(*port, R"({"cmd": "code.run", "args": {"source": "const n: number = 1; return n + 1", "runId": "first"}})");
  EXPECT_EQ(json(reply.body), json(R"({"ok": true, "result": {"runId": "first", "result": 2, "logs": []}})"));
  EXPECT_EQ(esbuild_children(launch.pid()), 1);
  EXPECT_TRUE(launch.stop());
}

// The program's engine runs the process's number of workers, whatever the machine's cores: more
// make every request on the port hop between more threads.
TEST_F(ProgramTest, RunsTheProcessNumberOfEngineWorkers) {
  const std::vector<std::string> threads = thread_names(launch_->pid());
  EXPECT_EQ(static_cast<std::size_t>(std::count(threads.begin(), threads.end(), "orvex-engine")),
            orvex_engine::kProcessWorkers);
}

// A model connected over the command port of the real program, as a person would on the isolated
// test route: choose a self-hosted endpoint, save its key, test it, list its models and talk to
// it; the key goes out only to the endpoint and lies in no file but the credentials file. Then
// the key is cleared and the status says so.
TEST(Program, AModelIsConnectedOverTheCommandPort) {
  orvex_testing::TempDir dir("orvex-program-provider");
  orvex_testing::ScriptedServer server;
  server.always("GET", "/v1/models", orvex_testing::models_reply({"local-model", "other-model"}));
  server.always("POST", "/v1/chat/completions", orvex_testing::chat_completions_reply("<say>Connected.</say><stop/>"));
  Launch launch = isolated_launch(dir);
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const auto run = [&](const std::string& cmd, const std::string& args) {
    const Value answer = json(command(*port, R"({"cmd": ")" + cmd + R"(", "args": )" + args + "}").body);
    EXPECT_TRUE(answer.as_object().find("ok")->as_bool()) << cmd << ": " << orvex_json::to_string(answer);
    const Value* result = answer.as_object().find("result");
    return result != nullptr ? *result : Value();
  };
  constexpr std::string_view kKey = "sk-program-e2e-0123456789";

  run("providers.select", R"({"providerId": "custom", "baseUrl": ")" + server.url("/v1") +
                              R"(", "modelId": "local-model", "demo": false})");
  EXPECT_EQ(*run("providers.saveKey", R"({"key": ")" + std::string(kKey) + R"("})").find("keySource"),
            json(R"({"kind": "saved"})"));
  EXPECT_EQ(*run("providers.test", "{}").find("ok"), Value(true));
  EXPECT_EQ(*run("providers.discoverModels", "{}").find("models"), json(R"(["local-model", "other-model"])"));
  const Value sent = run("chat.send", R"({"message": "hello"})");
  EXPECT_EQ(*sent.find("answer"), Value("Connected.")) << orvex_json::to_string(sent);
  bool keyed = false;
  for (const auto& request : server.requests()) {
    if (request.method == "POST") keyed = keyed || request.header("authorization") == "Bearer " + std::string(kKey);
  }
  EXPECT_TRUE(keyed);
  EXPECT_EQ(*run("providers.status", "{}").find("ready"), Value(true));

  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file() || entry.path().filename() == "provider-credentials.json") continue;
    EXPECT_EQ(read_text(entry.path()).find(kKey), std::string::npos) << entry.path();
  }
  EXPECT_EQ(launch.err().find(kKey), std::string::npos);

  run("providers.clearKey", "{}");
  EXPECT_EQ(*run("providers.status", "{}").find("keySource"), json(R"({"kind": "none"})"));
}

// The chat's commands over the command port of the real program. The launch is on the isolated
// test route, so that its client may change the person's settings as the person would.
TEST(Program, ChatCommandsAnswerOverTheCommandPort) {
  orvex_testing::TempDir dir("orvex-program-chat");
  Launch launch = isolated_launch(dir);
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  // The result of a command that succeeds, or "code: message" of one that does not.
  const auto run = [&](const std::string& cmd, const std::string& args) {
    const Value answer = json(command(*port, R"({"cmd": ")" + cmd + R"(", "args": )" + args + "}").body);
    if (answer.as_object().find("ok")->as_bool()) return *answer.as_object().find("result");
    const auto& error = answer.as_object().find("error")->as_object();
    return Value(error.find("code")->as_string() + ": " + error.find("message")->as_string());
  };

  EXPECT_EQ(run("chat.setMode", R"({"mode": " Verbose "})"), json(R"({"mode": "debug"})"));
  EXPECT_EQ(run("chat.mode", "{}"), json(R"({"mode": "debug"})"));

  const std::string full(4000, 'x');
  EXPECT_EQ(run("chat.setInstructions", R"({"text": ")" + full + R"(y"})"),
            Value("invalid_args: instructions are limited to 4000 characters; they are sent with every message, so "
                  "a long one costs on every turn"));
  EXPECT_EQ(run("chat.setInstructions", R"({"text": ")" + full + R"("})"),
            json(R"({"instructions": ")" + full + R"("})"));

  struct Limit {
    std::string args;
    std::string refusal;  // empty: saved
  };
  const Limit limits[] = {
      {R"({"assistantTurns": 0})",
       "invalid_args: assistantTurns must be a whole number of turns from 1 to 500; 0 was not saved"},
      {R"({"assistantTurns": 1})", ""},
      {R"({"subagentTurns": 500})", ""},
      {R"({"subagentTurns": 501})",
       "invalid_args: subagentTurns must be a whole number of turns from 1 to 500; 501 was not saved"},
      {R"({"turns": 5})", R"(invalid_args: "turns" is not a turn limit; use assistantTurns or subagentTurns)"},
  };
  for (const Limit& l : limits) {
    const Value got = run("chat.setTurnLimits", l.args);
    if (l.refusal.empty()) {
      EXPECT_TRUE(got.is_object()) << l.args << ": " << orvex_json::to_string(got);
    } else {
      EXPECT_EQ(got, Value(l.refusal)) << l.args;
    }
  }
  const Value now = run("chat.turnLimits", "{}");
  EXPECT_EQ(*now.as_object().find("assistantTurns"), Value(1));
  EXPECT_EQ(*now.as_object().find("subagentTurns"), Value(500));

  EXPECT_EQ(*run("system.setPublicMode", R"({"on": true})").as_object().find("on"), Value(true));
  EXPECT_EQ(*run("system.publicMode", "{}").as_object().find("on"), Value(true));

  run("op.begin", R"({"id": "op-1", "kind": "import", "items": [{"key": "a"}]})");
  run("op.step", R"({"id": "op-1", "key": "a", "step": "read", "outcome": "ok"})");
  const Value resumed = run("op.begin", R"({"id": "op-1", "kind": "import", "items": [{"key": "a"}]})");
  EXPECT_NE(orvex_json::to_string(resumed).find(R"("step":"read")"), std::string::npos)
      << orvex_json::to_string(resumed);
  run("op.begin", R"({"id": "op-2", "kind": "import"})");
  EXPECT_EQ(run("op.list", R"({"limit": 1})").as_object().find("operations")->as_array().size(), 1u);
  EXPECT_EQ(run("op.list", R"({"limit": 1000})").as_object().find("operations")->as_array().size(), 2u);

  EXPECT_EQ(run("log.write", R"({"level": "warn", "from": "notes-page", "text": "slow paint"})"),
            json(R"({"written": true})"));
  ASSERT_TRUE(orvex_testing::eventually([&] { return launch.log().find("slow paint") != std::string::npos; }));
  const std::string log = launch.log();
  const std::size_t line_start = log.rfind('\n', log.find("slow paint")) + 1;
  const std::string line = log.substr(line_start, log.find('\n', line_start) - line_start);
  EXPECT_TRUE(line.ends_with(" warn notes-page slow paint")) << line;

  EXPECT_EQ(run("chat.send", R"({"message": "  "})"), Value("invalid_args: the message is empty"));
  EXPECT_TRUE(launch.stop()) << launch.err();
}

// The whole road of a message: the person's chat.send reaches the fast lane at a chat-completions
// server on 127.0.0.1, whose reply hands off a task; the task lane's script pings the system in
// V8 through the dispatcher; its checked report comes back as a workbench turn, whose say lands in
// the conversation after the first.
TEST(Program, AMessageGoesThroughATaskAndComesBackAsAWorkbenchTurn) {
  orvex_testing::ScriptedServer server;
  orvex_testing::TempDir dir("orvex-program-road");
  const fs::path home = dir.path() / "home";
  {
    const std::string unsaved = orvex_desktop::testing::use_fake_provider(
        home / ".orvex-desktop", server, [](orvex_settings::settings::Settings& s) {
          s.lanes.task = orvex_settings::lanes::ModelChoice{"custom", "task-model", std::nullopt};
        });
    ASSERT_TRUE(unsaved.empty()) << unsaved;
  }
  // The long-term memory learns from the conversation on the same lane: its stage requests, each
  // with a response schema, are refused and left out of the road's requests.
  orvex_testing::FakeModelEndpoint endpoint(server);
  endpoint.queue_chat(orvex_testing::chat_completions_reply(
      "<say>On it.</say><task>Ping the system and report what it answers.</task><stop/>"));
  endpoint.queue_chat(orvex_testing::chat_completions_reply("<run>return await wm.system.ping()</run>"));
  endpoint.queue_chat(orvex_testing::chat_completions_reply(
      R"(<report>{"status":"done","claims":[{"text":"The system answered.","evidence":"r1.pong"}]}</report>)"));
  endpoint.queue_chat(orvex_testing::chat_completions_reply("<say>The system answered the ping.</say><stop/>"));

  Launch launch(home);
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const Value sent = json(command(*port, R"({"cmd": "chat.send", "args": {"message": "ping the system for me"}})").body);
  ASSERT_TRUE(sent.as_object().find("ok")->as_bool()) << orvex_json::to_string(sent);
  EXPECT_EQ(*sent.as_object().find("result")->as_object().find("answer"), Value("On it."));

  std::string history;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    history = command(*port, R"({"cmd": "chat.history", "args": {}})").body;
    return history.find("The system answered the ping.") != std::string::npos;
  })) << history << "\n" << launch.err();
  EXPECT_LT(history.find("On it."), history.find("The system answered the ping."));
  const std::vector<orvex_testing::RecordedRequest> road = orvex_testing::FakeModelEndpoint::chat_requests(server);
  ASSERT_GE(road.size(), 4u);
  EXPECT_NE(road[2].body.find("pong"), std::string::npos);   // the run's record, read back
  EXPECT_NE(road[3].body.find("task-report"), std::string::npos);  // the report, told
  EXPECT_TRUE(launch.stop()) << launch.err();
}

TEST(Program, ASecondLaunchHandsOverAndSigtermEndsTheFirst) {
  orvex_testing::TempDir dir("orvex-program-life");
  const fs::path home = dir.path() / "home";
  Launch first(home);
  ASSERT_TRUE(first.port().has_value()) << first.err();

  Launch second(home);
  const int second_status = second.wait_exit();
  ASSERT_TRUE(WIFEXITED(second_status));
  EXPECT_EQ(WEXITSTATUS(second_status), 0);

  ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
  const int status = first.wait_exit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = first.log();
  EXPECT_NE(log.find("cleanup: started"), std::string::npos) << log << first.err();
  EXPECT_NE(log.find("cleanup: the chat was flushed"), std::string::npos) << log;
  EXPECT_NE(log.find("cleanup: done"), std::string::npos) << log;
}

// An orderly end closes the task database: after SIGTERM no write-ahead log is left beside it, and
// another program reads what the run wrote.
TEST(Program, SigtermClosesTheTaskDatabase) {
  orvex_testing::TempDir dir("orvex-program-close");
  const fs::path home = dir.path() / "home";
  const fs::path tasks = home / "tasks.sqlite";
  const fs::path wal = tasks.string() + "-wal";
  Launch launch(home);
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  // The task database is opened for the listing; a script run leaves its record there.
  EXPECT_EQ(json(command(*port, R"({"cmd": "jobs.recent"})").body), json(R"({"ok": true, "result": {"jobs": []}})"));
  command(*port, R"({"cmd": "code.run", "args": {"source": "return 40 + 2", "runId": "answer"}})");
  ASSERT_TRUE(orvex_testing::eventually([&] {
    return orvex_testing::sqlite3_run(tasks, "SELECT state FROM job_results WHERE id = 'answer';") == "done\n";
  })) << launch.err();
  ASSERT_TRUE(fs::exists(wal));

  ASSERT_TRUE(launch.stop()) << launch.err();
  EXPECT_NE(launch.log().find("cleanup: the task store was closed"), std::string::npos) << launch.log();
  EXPECT_FALSE(fs::exists(wal));
  EXPECT_EQ(orvex_testing::sqlite3_run(tasks, "PRAGMA integrity_check; SELECT id, state FROM job_results;"),
            "ok\nanswer|done\n");
}

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A script run is recorded durably; a job record left running by a process that died is settled
// once, at the next start, as interrupted; an expired record is deleted at the start after it expired. Standard output is kept
// across the launches of one HOME, so each line is counted over all of them.
TEST(Program, StartUpSettlesInterruptedJobsAndDropsExpiredOnes) {
  orvex_testing::TempDir dir("orvex-program-jobs");
  const fs::path home = dir.path() / "home";
  const fs::path tasks = home / "tasks.sqlite";
  const auto sql = [&](const std::string& statement) {
    return orvex_testing::run_capture("sqlite3 " + orvex_testing::shell_quoted(tasks.string()) + " " +
                                      orvex_testing::shell_quoted(statement));
  };
  constexpr std::string_view kSettled = "[orvex-desktop] jobs: 1 interrupted job(s) settled";
  constexpr std::string_view kEvicted = "[orvex-desktop] jobs: evicted 1 expired result(s)";

  {
    // The first start makes the task database.
    Launch first(home);
    const auto port = first.port();
    ASSERT_TRUE(port.has_value()) << first.err();
    const Value recent = json(command(*port, R"({"cmd": "jobs.recent"})").body);
    EXPECT_EQ(recent, json(R"({"ok": true, "result": {"jobs": []}})"));
    // A script run leaves its durable record, written as it starts and settles.
    command(*port, R"({"cmd": "code.run", "args": {"source": "return 40 + 2", "runId": "answer"}})");
    Value answer;
    EXPECT_TRUE(orvex_testing::eventually([&] {
      answer = json(command(*port, R"({"cmd": "jobs.result", "args": {"id": "answer"}})").body);
      const Value* result = answer.as_object().find("result");
      return result != nullptr && result->is_object() && *result->as_object().find("settled") == Value(true);
    })) << orvex_json::to_string(answer);
    const orvex_json::Object& settled = answer.as_object().find("result")->as_object();
    EXPECT_EQ(*settled.find("state"), Value("done"));
    EXPECT_EQ(*settled.find("result"), Value(42));
    EXPECT_EQ(*settled.find("ok"), Value(true));
    ASSERT_TRUE(first.stop());
  }
  ASSERT_TRUE(sql("INSERT INTO job_results (id, run_id, owner, state, source_preview, started_at) VALUES "
                  "('orphan', 'orphan', 'console', 'running', 'return 1', '2026-12-01T10:00:00+00:00');"))
      << "sqlite3 could not plant the record";
  {
    Launch second(home);
    const auto port = second.port();
    ASSERT_TRUE(port.has_value()) << second.err();
    EXPECT_TRUE(orvex_testing::eventually([&] { return second.out().find(kSettled) != std::string::npos; }))
        << second.out() << second.err();
    const Value got = json(command(*port, R"({"cmd": "jobs.get", "args": {"id": "orphan"}})").body);
    ASSERT_TRUE(got.as_object().find("ok")->as_bool()) << orvex_json::to_string(got);
    const orvex_json::Object& record = got.as_object().find("result")->as_object();
    EXPECT_EQ(*record.find("state"), Value("failed"));
    EXPECT_EQ(*record.find("settled"), Value(true));
    EXPECT_EQ(*record.find("error"),
              json(R"({"code": "interrupted", "message": "the workbench restarted before this job finished"})"));
    EXPECT_NE(record.find("expiresAt"), nullptr);
    ASSERT_TRUE(second.stop());
  }
  ASSERT_TRUE(sql("INSERT INTO job_results (id, run_id, owner, state, started_at, finished_at, expires_at) VALUES "
                  "('old', 'old', 'console', 'done', '2026-11-01T10:00:00+00:00', '2026-11-01T10:00:01+00:00', "
                  "'2026-11-15T10:00:01+00:00');"));
  {
    // The third start has nothing left running: it only drops the expired record.
    Launch third(home);
    const auto port = third.port();
    ASSERT_TRUE(port.has_value()) << third.err();
    EXPECT_TRUE(orvex_testing::eventually([&] { return third.out().find(kEvicted) != std::string::npos; }))
        << third.out() << third.err();
    const Value old = json(command(*port, R"({"cmd": "jobs.get", "args": {"id": "old"}})").body);
    EXPECT_EQ(old, json(R"({"ok": true, "result": null})"));
    ASSERT_TRUE(third.stop());
  }
  const std::string out = read_text(home / "stdout.txt");
  EXPECT_EQ(occurrences(out, kSettled), 1U) << out;
  EXPECT_EQ(occurrences(out, kEvicted), 1U) << out;
}

}  // namespace
