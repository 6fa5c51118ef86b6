// The command port's WebSocket channel under load: one connection to the real server over a fake
// core, keeping a number of "system.ping" requests in flight. Reports the requests answered per
// second and the 99th percentile of the time from writing a request to reading its answer. Then
// a ping beside many clients hearing a burst of whole-state pushes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bench/command_port_core.h"
#include "desktop/shared/model/event.h"
#include "desktop/shell/server/server.h"
#include "libs/platform/engine/engine.h"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken = orvex_bench::kPingToken;

orvex_bench::PingServer& server() {
  static orvex_bench::PingServer instance{4};
  return instance;
}

// The id of an answer: the text of its leading "id" (the server writes it first).
std::string_view id_of(std::string_view answer) {
  constexpr std::string_view kKey = R"({"id":")";
  if (!answer.starts_with(kKey)) return {};
  const std::string_view rest = answer.substr(kKey.size());
  return rest.substr(0, rest.find('"'));
}

void BM_WebSocketPing(benchmark::State& state) {
  const auto in_flight = static_cast<std::size_t>(state.range(0));
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), server().port()));
  ws.next_layer().set_option(tcp::no_delay(true));
  ws.handshake("127.0.0.1", "/?token=" + std::string(kToken));
  ws.text(true);

  // Request k carries the id k; its slot keeps when it was written.
  std::vector<Clock::time_point> written(in_flight);
  const auto send = [&](std::size_t k) {
    const std::string request = R"({"id":")" + std::to_string(k) + R"(","cmd":"system.ping"})";
    written[k] = Clock::now();
    ws.write(asio::buffer(request));
  };
  for (std::size_t k = 0; k < in_flight; ++k) send(k);

  std::vector<double> latencies_us;
  latencies_us.reserve(1 << 20);
  boost::beast::flat_buffer buffer;
  for (auto _ : state) {
    buffer.clear();
    ws.read(buffer);
    const std::string_view answer(static_cast<const char*>(buffer.data().data()), buffer.size());
    const std::size_t k = std::stoul(std::string(id_of(answer)));
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - written[k]).count());
    send(k);
  }
  // Timing has ended: the answers still in flight are read before closing.
  for (std::size_t k = 0; k < in_flight; ++k) {
    buffer.clear();
    ws.read(buffer);
  }
  ws.close(websocket::close_code::normal);

  std::sort(latencies_us.begin(), latencies_us.end());
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (!latencies_us.empty()) {
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
    state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
  }
}
BENCHMARK(BM_WebSocketPing)->Arg(8)->Arg(32)->UseRealTime();

// A UI state of about `bytes` bytes as a state push carries it (some 190 KB at 1,000 work items).
orvex_desktop_model::WmEvent state_of(std::size_t bytes, std::size_t n) {
  orvex_desktop_model::UiState ui;
  ui.focused = std::to_string(n) + std::string(bytes, 'x');
  return orvex_desktop_model::WmEvent(orvex_desktop_model::events::StateChanged{std::move(ui)});
}

// One "system.ping" at a time over WebSocket while `clients` other connections hear every event
// and a thread pushes a state of 190 KB every millisecond, a burst far faster than they read
// (the program sends at most one every 50 ms, each the whole state). The other clients are read
// by one thread, as many slow readers are. Reports the ping's 50th and 99th percentiles and the
// bytes of state the other clients were sent.
void BM_WebSocketPingBesideStatePushes(benchmark::State& state) {
  const auto clients = static_cast<std::size_t>(state.range(0));
  auto host = orvex_bench::ping_host();
  orvex_engine::Engine engine(4);
  auto listener = *orvex_desktop::ws::bind(engine, 0);
  auto loop = orvex_engine::spawn(engine, orvex_desktop::ws::accept_connections(
                                              listener, std::string(kToken), orvex_desktop::ws::Env{host, {}, {}}));
  const std::string target = "/?token=" + std::string(kToken);
  asio::io_context io;
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> crowd;
  for (std::size_t i = 0; i < clients; ++i) {
    auto& ws = *crowd.emplace_back(std::make_unique<websocket::stream<tcp::socket>>(io));
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), listener.port()));
    ws.handshake("127.0.0.1", target);
  }
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), listener.port()));
  ws.next_layer().set_option(tcp::no_delay(true));
  ws.handshake("127.0.0.1", target);
  ws.text(true);

  std::atomic<bool> done{false};
  std::atomic<std::size_t> heard{0};
  std::thread drain([&] {
    std::vector<pollfd> fds;
    for (auto& c : crowd) fds.push_back(pollfd{c->next_layer().native_handle(), POLLIN, 0});
    std::vector<char> sink(1 << 16);
    while (!done) {
      if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
      for (auto& fd : fds) {
        if ((fd.revents & POLLIN) == 0) continue;
        const ssize_t n = ::recv(fd.fd, sink.data(), sink.size(), MSG_DONTWAIT);
        if (n > 0) heard += static_cast<std::size_t>(n);
      }
    }
  });
  std::thread pusher([&] {
    for (std::size_t n = 0; !done; ++n) {
      host->bus().emit(state_of(190'000, n));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  std::vector<double> latencies_us;
  boost::beast::flat_buffer buffer;
  std::size_t k = 0;
  for (auto _ : state) {
    const std::string id = std::to_string(++k);
    const Clock::time_point written = Clock::now();
    ws.write(asio::buffer(R"({"id":")" + id + R"(","cmd":"system.ping"})"));
    for (;;) {
      buffer.clear();
      ws.read(buffer);
      const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
      if (id_of(text) == id) break;
    }
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - written).count());
  }
  done = true;
  pusher.join();
  drain.join();
  for (auto& c : crowd) c->next_layer().close();
  ws.next_layer().close();
  listener.stop();
  loop.get();

  std::sort(latencies_us.begin(), latencies_us.end());
  if (!latencies_us.empty()) {
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
    state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
  }
  state.counters["crowd_MB_read"] = static_cast<double>(heard.load()) / 1e6;
}
BENCHMARK(BM_WebSocketPingBesideStatePushes)->Arg(50)->Arg(200)->Iterations(300)->UseRealTime();

}  // namespace
