// 10,000 small WebSocket messages, sent by the scripted TLS server in one burst, drained by a
// package's socket (the connection on the engine queues them, `op_app_socket_read` answers them
// as JSON text, polled until all are read) against a bare Beast client reading them one by one on
// its own thread, and against one whose asynchronous reads run on an io_context of their own. All
// start timing once their opening handshake is done and the server is let go.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bench/fail.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/socket.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/watched_clock.h"
#include "libs/testing/ws_server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = beast::websocket;
namespace sockets = orvex_app_host::socket;
using orvex_testing::Door;
using orvex_testing::WsServer;
using orvex_testing::WsStep;
using tcp = asio::ip::tcp;

constexpr std::size_t kMessages = 10'000;

// 32 bytes each, with a mark no other part of a read answer holds.
const std::vector<std::string>& messages() {
  static const std::vector<std::string> made = [] {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kMessages; ++i) {
      std::string text = "#" + std::to_string(i);
      text.resize(32, '.');
      out.push_back(std::move(text));
    }
    return out;
  }();
  return made;
}

void trust_the_test_authority() { ::setenv("SSL_CERT_FILE", WsServer::ca_file().c_str(), 1); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PackageSocketDrain(benchmark::State& state) {
  trust_the_test_authority();
  orvex_engine::Engine engine(2);
  const auto clock = std::make_shared<orvex_clock::SystemClock>();
  const auto ctx = std::make_shared<orvex_app_host::AppCtx>();
  ctx->manifest.id = "bench-feed";
  ctx->manifest.permissions.http = {"localhost"};
  ctx->env = orvex_testing::FakeAppHostEnv::make();
  std::uint64_t dropped = 0;
  for (auto _ : state) {
    Door go;
    WsServer server({WsStep::wait(go), WsStep::burst(messages())});
    const auto opened =
        orvex_engine::block_on(engine, sockets::op_app_socket_open(ctx, server.url("/feed"), "{}", clock));
    if (!opened) {
      orvex_bench::fail(state, opened.error().message.c_str());
      break;
    }
    const std::shared_ptr<sockets::Socket> held = *sockets::owned(ctx->manifest.id, *opened);
    for (bool connected = false; !connected;) {
      const std::lock_guard lock(held->mu);
      connected = held->connected || held->error;
    }
    if (!go.wait_reached()) {
      orvex_bench::fail(state, "the server did not get to its burst");
      break;
    }

    const auto start = std::chrono::steady_clock::now();
    go.open();
    std::size_t read = 0;
    while (read < kMessages) {
      const auto answer = sockets::op_app_socket_read(*ctx, *opened);
      if (!answer) {
        orvex_bench::fail(state, answer.error().message.c_str());
        break;
      }
      read += static_cast<std::size_t>(std::count(answer->begin(), answer->end(), '#'));
      // Messages the queue let go count as drained, and are reported.
      const auto parsed = orvex_json::read(*answer);
      if (const orvex_json::Value* gone = parsed ? parsed->find("dropped") : nullptr; gone != nullptr) {
        const std::uint64_t n = gone->to_u64().value_or(0);
        read += n;
        dropped += n;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(seconds_since(start));
    sockets::op_app_socket_close(*ctx, *opened);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMessages));
  state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_PackageSocketDrain)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

using Client = websocket::stream<ssl::stream<tcp::socket>>;

// The bare client's connection, its TLS and WebSocket handshakes done.
void open(Client& ws, std::uint16_t port) {
  tcp::resolver resolver(ws.get_executor());
  asio::connect(beast::get_lowest_layer(ws), resolver.resolve("localhost", std::to_string(port)));
  SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost");
  ws.next_layer().set_verify_callback(ssl::host_name_verification("localhost"));
  ws.next_layer().handshake(ssl::stream_base::client);
  ws.handshake("localhost:" + std::to_string(port), "/feed");
}

// Read one by one on this thread with `async` false; else with asynchronous reads, each
// completion starting the next, on an io_context this thread runs: the shape of a connection that
// holds no thread of its own.
void BM_BareBeastReceive(benchmark::State& state, bool async) {
  trust_the_test_authority();
  ssl::context tls(ssl::context::tls_client);
  tls.set_default_verify_paths();
  tls.set_verify_mode(ssl::verify_peer);
  for (auto _ : state) {
    Door go;
    WsServer server({WsStep::wait(go), WsStep::burst(messages())});
    asio::io_context io;
    Client ws(io, tls);
    open(ws, server.port());
    if (!go.wait_reached()) {
      orvex_bench::fail(state, "the server did not get to its burst");
      break;
    }

    const auto start = std::chrono::steady_clock::now();
    go.open();
    beast::flat_buffer buffer;
    std::size_t read = 0;
    if (async) {
      std::function<void(beast::error_code, std::size_t)> on_read = [&](beast::error_code ec, std::size_t) {
        if (ec) return;
        benchmark::DoNotOptimize(buffer.data().data());
        buffer.consume(buffer.size());
        if (++read < kMessages) ws.async_read(buffer, on_read);
      };
      ws.async_read(buffer, on_read);
      io.run();
    } else {
      for (; read < kMessages; ++read) {
        ws.read(buffer);
        benchmark::DoNotOptimize(buffer.data().data());
        buffer.consume(buffer.size());
      }
    }
    state.SetIterationTime(seconds_since(start));
    if (read < kMessages) orvex_bench::fail(state, "the reads ended early");
    beast::get_lowest_layer(ws).close();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMessages));
}
BENCHMARK_CAPTURE(BM_BareBeastReceive, blocking, false)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_BareBeastReceive, async, true)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
