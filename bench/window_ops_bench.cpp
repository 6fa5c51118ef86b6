// Window commands end to end on the real windowed program: `orvex-desktop` (a temporary HOME, port
// 0, the test frontend as its UI) under openbox, eight browser windows on nginx pages, and one
// WebSocket client of its command port sending one request at a time and timing each from writing
// it to reading its answer. In one run, interleaved so the machine's load falls on all alike:
// 2000 `window.focus` cycling through the eight windows, 2000 `window.setRect` (each window moved
// between two rectangles), 500 `window.list` and 2000 `system.ping`, the port's own floor.
//
//   cmake/xvfb-test.sh bench_window_ops
//
// Needs an X server (DISPLAY), openbox and nginx. Counters (milliseconds at the client):
// <arm>_p50_ms, <arm>_p95_ms, <arm>_p99_ms for focus, setRect, list and ping, and <arm>_to_ping,
// the arm's p50 over ping's p50. Goal: focus_p95_ms <= 12.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/window_manager.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program"
#endif
#ifndef ORVEX_TEST_FRONTEND
#error "ORVEX_TEST_FRONTEND must name the test frontend folder"
#endif

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken = "bench-token-0123456789";
constexpr std::size_t kWindows = 8;
constexpr int kFocus = 2000;
constexpr int kSetRect = 2000;
constexpr int kList = 500;
constexpr int kPing = 2000;
constexpr std::chrono::seconds kStartLimit{90};

// The program in a HOME of its own, its process group killed when it goes.
struct Program {
  orvex_testing::TempDir dir{"orvex-window-ops"};
  fs::path home = dir.path() / "home";
  pid_t pid = -1;

  Program() {
    const fs::path cwd = dir.path() / "cwd";
    fs::create_directories(home);
    fs::create_directories(cwd);
    fs::copy(ORVEX_TEST_FRONTEND, cwd / "dist", fs::copy_options::recursive);
    orvex_process::Spawn spawn{.program = ORVEX_DESKTOP_BINARY};
    spawn.own_process_group = true;
    spawn.working_dir = cwd.string();
    spawn.env = {{"HOME", home.string()},
                 {"NO_AT_BRIDGE", "1"},
                 {"VAVOVEZ_ER_PORT", "0"},
                 {"VAVOVEZ_ER_TOKEN", std::string(kToken)},
                 {"VAVOVEZ_ER_SETTINGS", ""},
                 {"VAVOVEZ_ER_LOG", (home / ".orvex-desktop" / "orvex.log").string()},
                 {"ORVEX_SECRETS_FILE", (home / "secrets.json").string()},
                 {"DOZAVUZ_IZ_ERIZE_RE", (home / "tasks.sqlite").string()}};
    auto started = orvex_process::spawn(spawn);
    if (!started) throw std::runtime_error("orvex-desktop did not start");
    pid = *started;
  }
  ~Program() {
    ::kill(-pid, SIGKILL);
    (void)orvex_process::wait_for(pid);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The port its endpoint file names, once it is written.
  std::optional<std::uint16_t> port() const {
    const Clock::time_point until = Clock::now() + kStartLimit;
    while (Clock::now() < until) {
      const auto text = orvex_fs::read_file(home / ".orvex-desktop" / "command-api.json");
      if (text) {
        auto doc = orvex_json::read(*text);
        const orvex_json::Value* port = doc ? doc->find("port") : nullptr;
        if (port != nullptr && port->to_u64().value_or(0) > 0) return static_cast<std::uint16_t>(*port->to_u64());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
};

// One WebSocket client of the port, one request at a time.
class Client {
 public:
  explicit Client(std::uint16_t port) : ws_(io_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1", "/?token=" + std::string(kToken));
    ws_.text(true);
  }
  ~Client() {
    boost::system::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }

  // Sends the command and reads until its answer comes (the bus's events on the same socket are
  // passed over): the answer, and the time from writing to reading it.
  std::pair<orvex_json::Value, std::chrono::duration<double, std::milli>> call(std::string_view cmd,
                                                                                std::string_view args) {
    const std::string id = std::to_string(++sent_);
    const std::string request = R"({"id":")" + id + R"(","cmd":)" + orvex_json::quoted(cmd) + R"(,"args":)" +
                                std::string(args) + "}";
    const Clock::time_point written = Clock::now();
    ws_.write(asio::buffer(request));
    for (;;) {
      buffer_.clear();
      ws_.read(buffer_);
      const std::string_view text(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      const std::string marker = R"("id":")" + id + '"';
      if (text.find(marker) == std::string_view::npos) continue;
      const auto took = std::chrono::duration<double, std::milli>(Clock::now() - written);
      auto answer = orvex_json::read(text);
      return {answer ? std::move(*answer) : orvex_json::Value(), took};
    }
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  boost::beast::flat_buffer buffer_;
  std::uint64_t sent_ = 0;
};

bool succeeded(const orvex_json::Value& answer) {
  const orvex_json::Value* ok = answer.find("ok");
  return ok != nullptr && ok->is_bool() && ok->as_bool();
}

struct Arm {
  std::vector<double> ms;
  void set(benchmark::State& state, const std::string& name, double ping_p50) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    const auto at = [&](std::size_t per_hundred) { return ms[std::min(ms.size() - 1, ms.size() * per_hundred / 100)]; };
    state.counters[name + "_p50_ms"] = at(50);
    state.counters[name + "_p95_ms"] = at(95);
    state.counters[name + "_p99_ms"] = at(99);
    if (ping_p50 > 0) state.counters[name + "_to_ping"] = at(50) / ping_p50;
  }
  double p50() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
};

void BM_WindowOps(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no X display: run under cmake/xvfb-test.sh");
    return;
  }
  orvex_testing::WindowManager wm;
  orvex_testing::Nginx nginx;
  for (std::size_t k = 0; k < kWindows; ++k) {
    orvex_testing::write_file(nginx.root() / ("page" + std::to_string(k) + ".html"),
                              "<!doctype html><title>page " + std::to_string(k) + "</title><p>page " + std::to_string(k));
  }
  Program program;
  const auto port = program.port();
  if (!port) {
    state.SkipWithError("the program wrote no endpoint file");
    return;
  }
  Client client(*port);

  // The windows open once the windowed shell is up.
  std::vector<std::string> ids;
  const Clock::time_point until = Clock::now() + kStartLimit;
  while (ids.size() < kWindows && Clock::now() < until) {
    const std::string url = nginx.url("/page" + std::to_string(ids.size()) + ".html");
    const auto [answer, took] = client.call("window.open", R"({"kind":"browser","url":)" + orvex_json::quoted(url) + "}");
    const orvex_json::Value* result = answer.find("result");
    const std::string* id = result != nullptr ? result->string_at("windowId") : nullptr;
    if (succeeded(answer) && id != nullptr) {
      ids.push_back(*id);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (ids.size() < kWindows) {
    state.SkipWithError("the browser windows did not open");
    return;
  }
  // Every page loaded before the clock runs.
  while (Clock::now() < until) {
    std::size_t loaded = 0;
    for (const std::string& line : nginx.access_log()) loaded += line.starts_with("GET /page") ? 1 : 0;
    if (loaded >= kWindows) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  Arm focus;
  Arm set_rect;
  Arm list;
  Arm ping;
  bool failed = false;
  const auto timed = [&](Arm& arm, std::string_view cmd, const std::string& args) {
    const auto [answer, took] = client.call(cmd, args);
    if (!succeeded(answer)) failed = true;
    arm.ms.push_back(took.count());
  };
  for (auto _ : state) {
    for (int i = 0; i < std::max({kFocus, kSetRect, kPing}); ++i) {
      const std::string& id = ids[static_cast<std::size_t>(i) % kWindows];
      const std::string window = R"({"windowId":)" + orvex_json::quoted(id);
      if (i < kFocus) timed(focus, "window.focus", window + "}");
      if (i < kSetRect) {
        const bool far = (i / static_cast<int>(kWindows)) % 2 == 1;
        timed(set_rect, "window.setRect",
              window + (far ? R"(,"x":300,"y":200,"width":700,"height":480})" : R"(,"x":80,"y":60,"width":640,"height":440})"));
      }
      if (i < kPing) timed(ping, "system.ping", "{}");
      if (i % (kFocus / kList) == 0 && static_cast<int>(list.ms.size()) < kList) timed(list, "window.list", "{}");
    }
  }
  if (failed) state.SkipWithError("a command failed");
  const double ping_p50 = ping.p50();
  focus.set(state, "focus", ping_p50);
  set_rect.set(state, "setRect", ping_p50);
  list.set(state, "list", ping_p50);
  ping.set(state, "ping", 0);
}
BENCHMARK(BM_WindowOps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
