// The command port's WebSocket channel under load: one connection to the real server over a fake
// core, keeping a number of "system.ping" requests in flight. Reports the requests answered per
// second and the 99th percentile of the time from writing a request to reading its answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bench/command_port_core.h"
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

}  // namespace
