// The MCP client's cost, against what it stands beside:
//   - echo over stdio: "mcp.call" of the reference server's echo, in process on a real core,
//     beside the MCP SDK's own client calling the same server in the same run; goal ≤ 1.3×;
//   - echo over streamable HTTP: the same against the server's HTTP form; goal ≤ 1.3×;
//   - a 4 MiB event-stream answer read as it arrives (64 KiB pieces, the reply looked for after
//     each) beside reading the same reply as one JSON body (its pieces gathered, then parsed);
//     goal ≤ 1.2×;
//   - "tools/list" for an agent given three servers whose tools are remembered, beside the same
//     list for an agent given none; goal: at most 2 ms more.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/mcp_profile.h"
#include "bench/paired.h"
#include "desktop/mcp-server/client.h"
#include "desktop/mcp-server/commands.h"
#include "desktop/mcp-server/lib.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/ported_child.h"
#include "libs/testing/programs.h"
#include "libs/testing/sockets.h"

#ifndef ORVEX_MCP_PEERS
#error "ORVEX_MCP_PEERS must name the folder of the MCP peers"
#endif

namespace {

using orvex_json::Value;
using orvex_wm_types::caller::Caller;

const std::string kPeers = ORVEX_MCP_PEERS;
const std::string kSdk = kPeers + "/node_modules/@modelcontextprotocol/sdk";
const std::string kEverything = kPeers + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

Value json(std::string_view text) { return orvex_json::read(text).value(); }

// One command timed inside the engine, so the hand-over to the engine and back is not counted.
orvex_engine::Task<double> timed(std::shared_ptr<orvex_desktop::api::Core> core, std::string name, Value args) {
  const auto start = std::chrono::steady_clock::now();
  auto answer = co_await orvex_mcp_server::commands::command(std::move(core), Caller::Console{}, std::move(name),
                                                             std::move(args));
  if (!answer) std::abort();
  benchmark::DoNotOptimize(answer);
  co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The SDK client's mean microseconds per echo, or none when it did not run.
std::optional<double> sdk_echo_us(std::string_view kind, const std::string& target) {
  const auto out = orvex_testing::run_capture("node " + orvex_testing::shell_quoted(std::string(ORVEX_MCP_SCRIPTS) + "/sdk_timing.mjs") +
                                              " " + orvex_testing::shell_quoted(kSdk) + " " + std::string(kind) + " " +
                                              orvex_testing::shell_quoted(target) + " 500");
  if (!out) return std::nullopt;
  try {
    return std::stod(*out);
  } catch (...) {
    return std::nullopt;
  }
}

void echo_beside_sdk(benchmark::State& state, orvex_bench::McpProfile& profile, double sdk_us) {
  const Value echo = json(R"({"server": "everything", "tool": "echo", "args": {"message": "hello"}})");
  for (int i = 0; i < 20; ++i) orvex_engine::block_on(profile.engine, timed(profile.core, "mcp.call", echo));
  double total = 0;
  for (auto _ : state) {
    const double seconds = orvex_engine::block_on(profile.engine, timed(profile.core, "mcp.call", echo));
    state.SetIterationTime(seconds);
    total += seconds;
  }
  const double ours_us = total * 1e6 / static_cast<double>(state.iterations());
  state.counters["ours_us"] = ours_us;
  state.counters["sdk_us"] = sdk_us;
  state.counters["ratio"] = ours_us / sdk_us;
}

void BM_EchoOverStdioBesideTheSdk(benchmark::State& state) {
  const std::optional<double> sdk = sdk_echo_us("stdio", kEverything);
  if (!sdk) {
    orvex_bench::fail(state, "the SDK client did not run");
    return;
  }
  orvex_bench::McpProfile profile;
  const std::string save = R"({"server": {"id": "everything", "transport": {"kind": "stdio", "command": "node", "args": [)" +
                           orvex_json::to_string(Value(kEverything)) + R"(, "stdio"]}}})";
  orvex_engine::block_on(profile.engine, timed(profile.core, "mcp.save", json(save)));
  echo_beside_sdk(state, profile, *sdk);
}
BENCHMARK(BM_EchoOverStdioBesideTheSdk)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_EchoOverHttpBesideTheSdk(benchmark::State& state) {
  std::uint16_t port = 0;
  {
    const orvex_testing::LoopbackSocket probe;
    port = probe.port();
  }
  orvex_testing::PortedChild server("sh", {"-c", "echo " + std::to_string(port) + "; exec node " + kEverything + " streamableHttp"},
                                    {{"PORT", std::to_string(port)}});
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  // The server is up once the SDK client has reached it.
  std::optional<double> sdk;
  for (int attempt = 0; attempt < 50 && !sdk; ++attempt) sdk = sdk_echo_us("http", url);
  if (!sdk) {
    orvex_bench::fail(state, "the SDK client did not run");
    return;
  }
  orvex_bench::McpProfile profile;
  const std::string save = R"({"server": {"id": "everything", "transport": {"kind": "http", "url": ")" + url + R"("}}})";
  orvex_engine::block_on(profile.engine, timed(profile.core, "mcp.save", json(save)));
  echo_beside_sdk(state, profile, *sdk);
}
BENCHMARK(BM_EchoOverHttpBesideTheSdk)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_EventStreamBesideOneJsonBody(benchmark::State& state) {
  // One reply of just under 4 MiB: a result holding many small tools.
  std::string tools;
  while (tools.size() < 4 * 1024 * 1024 - 4096) {
    tools += std::string(tools.empty() ? "" : ",") + R"({"name":"tool)" + std::to_string(tools.size()) +
             R"(","description":"A tool of the benchmark","inputSchema":{"type":"object"}})";
  }
  const std::string body = R"({"jsonrpc":"2.0","id":7,"result":{"tools":[)" + tools + "]}}";
  const std::string stream = "event: message\ndata: " + body + "\n\n";
  constexpr std::size_t kPiece = 64 * 1024;
  double streamed = 0;
  double whole = 0;
  const auto seconds_of = [](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  orvex_bench::alternating(
      state,
      [&] {
        streamed += seconds_of([&] {
          orvex_mcp_server::client::SseReader reader;
          for (std::size_t at = 0; at < stream.size(); at += kPiece) {
            reader.feed(std::string_view(stream).substr(at, kPiece));
            if (orvex_mcp_server::client::has_reply(reader.messages(), 7)) break;
          }
          benchmark::DoNotOptimize(reader.messages());
        });
      },
      [&] {
        whole += seconds_of([&] {
          // As a JSON body is read: its pieces gathered, then parsed once.
          std::string gathered;
          for (std::size_t at = 0; at < body.size(); at += kPiece) gathered.append(std::string_view(body).substr(at, kPiece));
          auto parsed = orvex_json::read(gathered);
          benchmark::DoNotOptimize(parsed);
        });
      });
  const double n = static_cast<double>(state.iterations());
  state.counters["stream_ms"] = streamed * 1e3 / n;
  state.counters["json_ms"] = whole * 1e3 / n;
  state.counters["ratio"] = streamed / whole;
}
BENCHMARK(BM_EventStreamBesideOneJsonBody)->Unit(benchmark::kMillisecond);

orvex_engine::Task<double> timed_list(std::shared_ptr<orvex_desktop::api::Core> core, std::string package) {
  const auto start = std::chrono::steady_clock::now();
  Value message = json(R"({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})");
  auto answer = co_await orvex_mcp_server::serve(std::move(core), std::move(message), std::move(package), std::nullopt,
                                                 orvex_mcp_server::Sender::CommandPort);
  benchmark::DoNotOptimize(answer);
  co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ToolsListWithThreeRememberedServers(benchmark::State& state) {
  orvex_bench::McpProfile profile;
  std::vector<Value> tools;
  for (int i = 0; i < 20; ++i) {
    tools.push_back(json(R"({"name": "tool)" + std::to_string(i) +
                         R"(", "description": "One of the tools", "inputSchema": {"type": "object", "properties": {"q": {"type": "string"}}}})"));
  }
  for (std::string id : {"one", "two", "three"}) {
    const std::string save = R"({"server": {"id": ")" + id + R"(", "transport": {"kind": "http", "url": "https://)" + id +
                             R"(.example/mcp"}, "access": {"agents": {"kind": "only", "targets": [{"kind": "package", "value": "claude"}]}}}})";
    orvex_engine::block_on(profile.engine, timed(profile.core, "mcp.save", json(save)));
    const auto server = profile.core->settings().get()->mcp.server(id);
    profile.core->mcp().update(*server, [&](orvex_mcp_server::client::Known& known) { known.tools = tools; });
  }
  double with = 0;
  double without = 0;
  orvex_bench::alternating(
      state, [&] { with += orvex_engine::block_on(profile.engine, timed_list(profile.core, "claude")); },
      [&] { without += orvex_engine::block_on(profile.engine, timed_list(profile.core, "codex")); });
  const double n = static_cast<double>(state.iterations());
  state.counters["with_us"] = with * 1e6 / n;
  state.counters["without_us"] = without * 1e6 / n;
  state.counters["more_us"] = (with - without) * 1e6 / n;
}
BENCHMARK(BM_ToolsListWithThreeRememberedServers)->Unit(benchmark::kMillisecond);

}  // namespace
