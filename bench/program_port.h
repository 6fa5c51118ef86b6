// The real windowed program for the end-to-end benchmarks: `orvex-desktop` in a temporary HOME
// (port 0, a fixed token, the test frontend as its UI), one WebSocket client of its command port
// sending one request at a time and timing each from writing it to reading its answer, and the
// per-arm percentiles. Header only; the including file defines ORVEX_DESKTOP_BINARY and
// ORVEX_TEST_FRONTEND.
#pragma once

#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

namespace orvex_bench::program_port {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kToken = "bench-token-0123456789";
inline constexpr std::chrono::seconds kStartLimit{90};

// The program in a HOME of its own, its process group killed when it goes.
struct Program {
  orvex_testing::TempDir dir;
  fs::path home = dir.path() / "home";
  pid_t pid = -1;

  // `env`: variables set beside the program's own (such as a folder of the benchmark's). With
  // `test_route` the profile is marked as a test's own and the port's clients are taken for the
  // person (the isolated test route), so that they may answer cards.
  // `prepare`, when given, writes into the HOME (a settings file, say) before the program starts.
  explicit Program(std::string folder, std::vector<std::pair<std::string, std::string>> env = {},
                   bool test_route = false, const std::function<void(const fs::path& home)>& prepare = {})
      : dir(std::move(folder)) {
    const fs::path cwd = dir.path() / "cwd";
    fs::create_directories(home);
    if (prepare) prepare(home);
    if (test_route) {
      orvex_testing::write_file(home / ".orvex-desktop" / "isolated-test-profile", "");
      env.emplace_back("ORVEX_ISOLATED_TEST_ROUTE", "1");
    }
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
    for (auto& variable : env) spawn.env.push_back(std::move(variable));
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

  // Reads frames until one holds `needle` (an event of the bus, say).
  void read_until(std::string_view needle) {
    for (;;) {
      buffer_.clear();
      ws_.read(buffer_);
      const std::string_view text(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      if (text.find(needle) != std::string_view::npos) return;
    }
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

  // The id of a browser window opened on the address, once the windowed shell is up; none after
  // the start limit.
  std::optional<std::string> open_browser(const std::string& url) {
    const Clock::time_point until = Clock::now() + kStartLimit;
    while (Clock::now() < until) {
      const auto [answer, took] = call("window.open", R"({"kind":"browser","url":)" + orvex_json::quoted(url) + "}");
      const orvex_json::Value* result = answer.find("result");
      const std::string* id = result != nullptr ? result->string_at("windowId") : nullptr;
      if (succeeded(answer) && id != nullptr) return *id;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  static bool succeeded(const orvex_json::Value& answer) {
    const orvex_json::Value* ok = answer.find("ok");
    return ok != nullptr && ok->is_bool() && ok->as_bool();
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  boost::beast::flat_buffer buffer_;
  std::uint64_t sent_ = 0;
};

// The times of one arm, in milliseconds.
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
  // One command through the client, timed into this arm; whether it succeeded.
  bool time(Client& client, std::string_view cmd, std::string_view args) {
    const auto [answer, took] = client.call(cmd, args);
    ms.push_back(took.count());
    return Client::succeeded(answer);
  }
};

}  // namespace orvex_bench::program_port
