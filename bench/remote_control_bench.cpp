// The remote-control port end to end on the real windowed program: `orvex-desktop` (a temporary
// HOME, the test frontend as its UI) under openbox with ORVEX_SHELL_REMOTE on, one WebSocket client
// of the remote-control port and one of the command port, each sending one request at a time and
// timing it from writing to reading its answer. In one run, interleaved so the machine's load falls
// on all alike:
//   - `status` over the remote control beside `system.ping` over the command port (goal: p50 at
//     most 1.5 times ping's p50);
//   - `screenshot` of the main window beside `system.screenshot` (the same capture, written to a
//     file) (goal: p50 at most 1.2 times);
//   - a new connection: connect, the handshake with its token, then `status` answered (goal: p99
//     at most 10 ms);
//   - `click` at the middle of the window, its focus check included (goal: p99 at most 50 ms).
//
//   cmake/xvfb-test.sh bench_remote_control
#include <benchmark/benchmark.h>

#include <boost/beast/core/buffers_to_string.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "bench/fail.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/window_manager.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program"
#endif
#ifndef ORVEX_TEST_FRONTEND
#error "ORVEX_TEST_FRONTEND must name the test frontend folder"
#endif

#include "bench/program_port.h"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using orvex_bench::program_port::Arm;
using orvex_bench::program_port::Client;
using orvex_bench::program_port::Clock;
using orvex_bench::program_port::kStartLimit;
using orvex_bench::program_port::Program;

constexpr int kRounds = 300;
constexpr int kShots = 40;

// The remote control's endpoint in the program's command-api.json: its port and token.
std::optional<std::pair<std::uint16_t, std::string>> remote_of(const Program& program) {
  const Clock::time_point until = Clock::now() + kStartLimit;
  while (Clock::now() < until) {
    const auto text = orvex_fs::read_file(program.home / ".orvex-desktop" / "command-api.json");
    if (!text) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    auto doc = orvex_json::read(*text);
    const orvex_json::Value* remote = doc ? doc->find("remote") : nullptr;
    if (remote != nullptr && remote->string_at("token") != nullptr) {
      return std::pair{static_cast<std::uint16_t>(remote->find("port")->to_u64().value_or(0)),
                       *remote->string_at("token")};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

class RemoteClient {
 public:
  RemoteClient(std::uint16_t port, const std::string& token) : ws_(io_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1", "/?token=" + token);
    ws_.text(true);
  }
  // The answer, and the time from writing the request to reading it.
  std::pair<orvex_json::Value, double> ask(std::string_view command, std::string_view args = "null") {
    const std::string request = R"({"id":"b","command":")" + std::string(command) + R"(","args":)" +
                                std::string(args) + "}";
    const Clock::time_point written = Clock::now();
    ws_.write(asio::buffer(request));
    buffer_.clear();
    ws_.read(buffer_);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - written).count();
    auto answer = orvex_json::read(boost::beast::buffers_to_string(buffer_.data()));
    return {answer ? std::move(*answer) : orvex_json::Value(), ms};
  }
  static bool succeeded(const orvex_json::Value& answer) {
    const orvex_json::Value* ok = answer.find("success");
    return ok != nullptr && ok->is_bool() && ok->as_bool();
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  boost::beast::flat_buffer buffer_;
};

void BM_RemoteControl(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) orvex_bench::fail(state, "no X display: run under cmake/xvfb-test.sh");
  orvex_testing::WindowManager wm;
  Program program("orvex-remote-control-bench", {{"ORVEX_SHELL_REMOTE", "1"}, {"ORVEX_SHELL_REMOTE_PORT", "0"}});
  const auto port = program.port();
  if (!port) orvex_bench::fail(state, "the program wrote no endpoint file");
  const auto remote = remote_of(program);
  if (!remote) orvex_bench::fail(state, "the program published no remote control");
  Client command_port(*port);
  RemoteClient client(remote->first, remote->second);

  // The main window is up once the status counts it.
  const Clock::time_point until = Clock::now() + kStartLimit;
  while (client.ask("status").first.find("data")->find("window_count")->to_u64().value_or(0) == 0) {
    if (Clock::now() > until) orvex_bench::fail(state, "the main window did not come");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Each click checks that the window is in front: it is brought there, and the rounds begin once
  // the window manager has given it the focus, however long a loaded machine takes.
  if (!RemoteClient::succeeded(client.ask("focus", "{}").first)) orvex_bench::fail(state, "focus failed");
  const auto focused = [&] {
    const orvex_json::Value answer = client.ask("window_info", R"({"windowId": "main"})").first;
    const orvex_json::Value* data = answer.find("data");
    const orvex_json::Value* is = data != nullptr ? data->find("focused") : nullptr;
    return is != nullptr && is->is_bool() && is->as_bool();
  };
  while (!focused()) {
    if (Clock::now() > until) orvex_bench::fail(state, "the main window did not come to the front");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto [info, ignored] = client.ask("window_info", "{}");
  const double width = info.find("data")->find("outer_width")->to_f64().value_or(0);
  const double height = info.find("data")->find("outer_height")->to_f64().value_or(0);
  const std::string click = R"({"x":)" + std::to_string(width / 2) + R"(,"y":)" + std::to_string(height / 2) + "}";

  Arm status, ping, shot, system_shot, connect, clicks;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto [answer, ms] = client.ask("status");
      if (!RemoteClient::succeeded(answer)) orvex_bench::fail(state, "status failed");
      status.ms.push_back(ms);
      if (!ping.time(command_port, "system.ping", "{}")) orvex_bench::fail(state, "system.ping failed");
      const Clock::time_point opened = Clock::now();
      RemoteClient fresh(remote->first, remote->second);
      if (!RemoteClient::succeeded(fresh.ask("status").first)) orvex_bench::fail(state, "a new client failed");
      connect.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - opened).count());
      auto [clicked, click_ms] = client.ask("click", click);
      if (!RemoteClient::succeeded(clicked)) orvex_bench::fail(state, "click failed: " + orvex_json::to_string(clicked));
      clicks.ms.push_back(click_ms);
    }
    for (int round = 0; round < kShots; ++round) {
      auto [answer, ms] = client.ask("screenshot", "{}");
      if (!RemoteClient::succeeded(answer)) orvex_bench::fail(state, "screenshot failed");
      shot.ms.push_back(ms);
      if (!system_shot.time(command_port, "system.screenshot", "{}")) orvex_bench::fail(state, "system.screenshot failed");
    }
  }
  const double ping_p50 = ping.p50();
  status.set(state, "status", ping_p50);
  ping.set(state, "ping", 0);
  connect.set(state, "connect", 0);
  clicks.set(state, "click", 0);
  system_shot.set(state, "system_screenshot", 0);
  shot.set(state, "screenshot", 0);
  state.counters["screenshot_to_system"] = shot.p50() / system_shot.p50();
}
BENCHMARK(BM_RemoteControl)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
