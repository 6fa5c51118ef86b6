// The MCP endpoint's own cost, against what it stands on:
//   - ping: `serve` of a "ping" message on a real core, in process, timed inside the engine's task;
//     goal under 20 µs;
//   - read_inbox: 20 among 10,000 events beside the store's two pages alone; goal ≤ 1.3×;
//   - signature: `schema::signature` of a 50-property schema; goal under 30 µs;
//   - app tools: the app-command tools of 50 packages of 5 commands beside reading their manifests
//     alone; goal ≤ 1.5×;
//   - tools/list: a "tools/list" POST on the real program's port with 5, 50 and 500 packages of 5
//     commands installed, one connection each, beside the same POST of a "ping"; goal: p99 under
//     10 ms with 50;
//   - package_reload: the tool through the MCP route beside "app.reload" on the command route, on
//     the real program, of a package linked from a folder the person approved; goal ≤ 1.2×.
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/mcp_profile.h"
#include "bench/percentile.h"
#include "bench/program_port.h"
#include "desktop/mcp-server/inbox.h"
#include "desktop/mcp-server/lib.h"
#include "desktop/mcp-server/package_scope.h"
#include "desktop/mcp-server/schema.h"
#include "desktop/wm-types/post.h"
#include "libs/execution/rurodi/store.h"
#include "desktop/shell/core/core.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/port_client.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_desktop::api::Core;

using Profile = orvex_bench::McpProfile;

// `count` packages of 5 commands each in `apps`.
void write_packages(const std::filesystem::path& apps, int count) {
  for (int p = 0; p < count; ++p) {
    orvex_json::Object commands;
    for (int c = 0; c < 5; ++c) {
      commands.push_back("cmd" + std::to_string(c),
                         orvex_json::read(R"({"help": "Does a thing.", "args": {"a": {}, "b": {}}, "effect": "read",
                                              "returns": {"x": "the x \\u2014 in full", "y": 1}})")
                             .value());
    }
    if (!orvex_testing::packages::write(apps, "pkg-" + std::to_string(p), "app.define({});",
                                        orvex_json::Object{{"commands", orvex_json::Value(std::move(commands))}})) {
      std::abort();
    }
  }
}

// One POST on the port as the program's own token, its answer's body.
std::string post(std::uint16_t port, std::string_view path, const std::string& body) {
  const std::string answer = orvex_testing::http_exchange(
      port, orvex_testing::http_request("POST", path, body, "Bearer " + std::string(orvex_bench::program_port::kToken)));
  const std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// One serve timed inside the engine, so the hand-over to the engine and back is not counted.
orvex_engine::Task<double> timed_serve(std::shared_ptr<Core> core, orvex_json::Value message) {
  const auto start = std::chrono::steady_clock::now();
  auto answer = co_await orvex_mcp_server::serve(std::move(core), std::move(message), "claude", std::nullopt,
                                                 orvex_mcp_server::Sender::CommandPort);
  benchmark::DoNotOptimize(answer);
  co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ServePingInProcess(benchmark::State& state) {
  Profile profile;
  std::shared_ptr<Core>& core = profile.core;
  const orvex_json::Value ping = orvex_json::read(R"({"jsonrpc": "2.0", "id": 1, "method": "ping"})").value();
  for (auto _ : state) state.SetIterationTime(orvex_engine::block_on(profile.engine, timed_serve(core, ping)));
}
BENCHMARK(BM_ServePingInProcess)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_ToolsListOverThePortBesidePing(benchmark::State& state) {
  const int packages = static_cast<int>(state.range(0));
  orvex_testing::TempDir apps("orvex-mcp-bench-apps");
  write_packages(apps.path(), packages);
  orvex_bench::program_port::Program program("orvex-mcp-bench", {{"VAVOVEZ_ER_APPS_DIR", apps.path().string()}});
  const auto port = program.port();
  if (!port) {
    orvex_bench::fail(state, "the program did not start");
    return;
  }
  const std::string bearer = "Bearer " + std::string(orvex_bench::program_port::kToken);
  const auto post = [&](std::string_view method) {
    return orvex_testing::http_request(
        "POST", "/mcp/claude", R"({"jsonrpc": "2.0", "id": 1, "method": ")" + std::string(method) + R"("})", bearer);
  };
  const std::string list = post("tools/list");
  const std::string ping = post("ping");
  std::vector<double> listed, pinged;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, listed, [&] { benchmark::DoNotOptimize(orvex_testing::http_exchange(*port, list)); }, pinged,
        [&] { benchmark::DoNotOptimize(orvex_testing::http_exchange(*port, ping)); });
  }
  state.counters["list_p50_ms"] = orvex_bench::percentile(listed, 50);
  state.counters["list_p99_ms"] = orvex_bench::percentile(listed, 99);
  state.counters["ping_p50_ms"] = orvex_bench::percentile(pinged, 50);
  state.counters["ping_p99_ms"] = orvex_bench::percentile(pinged, 99);
  // What one package of 5 commands adds to a list: the median list less the median ping.
  state.counters["per_package_us"] =
      (orvex_bench::percentile(listed, 50) - orvex_bench::percentile(pinged, 50)) * 1000.0 / packages;
}
// 5, 50 and 500 packages; the goal is for 50.
BENCHMARK(BM_ToolsListOverThePortBesidePing)->Arg(5)->Arg(50)->Arg(500)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// `read_inbox` of 20 among 10,000 events (5,000 to the agent, 5,000 to its package), beside the
// store's two pages alone; goal: ratio_median at most 1.3.
void BM_ReadInboxBesideTheStoresPages(benchmark::State& state) {
  Profile profile;
  std::shared_ptr<Core>& core = profile.core;
  auto store = core->rurodi();
  if (!store) {
    orvex_bench::fail(state, "no task database");
    return;
  }
  for (int i = 0; i < 10'000; ++i) {
    orvex_wm_types::post::PostArgs post;
    post.to = i % 2 == 0 ? "birch" : "claude";
    post.body = "message " + std::to_string(i);
    if (!core->inbox_post("system", post, std::nullopt)) std::abort();
  }
  const orvex_wm_types::caller::Caller caller = orvex_mcp_server::caller_of("claude", std::string_view("birch"));
  const orvex_json::Value arguments = orvex_json::read("{}").value();
  const std::vector<rurodi_inbox::inbox::InboxState> open = {rurodi_inbox::inbox::InboxState::Pending,
                                                             rurodi_inbox::inbox::InboxState::Claimed,
                                                             rurodi_inbox::inbox::InboxState::Deferred};
  std::vector<double> ours, pages;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours,
        [&] {
          auto read = orvex_mcp_server::inbox::read_inbox(*core, caller, arguments);
          if (!read) std::abort();
        },
        pages,
        [&] {
          for (const char* address : {"birch", "claude"}) {
            rurodi_inbox::inbox::InboxQuery query;
            query.recipient = address;
            query.limit = 20;
            if (!(*store)->list_inbox_page(query, open, 0)) std::abort();
          }
        });
  }
  orvex_bench::report_pair_spread_ms(state, ours, "pages_", pages);
}
BENCHMARK(BM_ReadInboxBesideTheStoresPages)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

// `schema::signature` of a 50-property schema; goal under 30 µs.
void BM_SignatureOfFiftyProperties(benchmark::State& state) {
  orvex_json::Object properties;
  for (int i = 0; i < 50; ++i) {
    properties.push_back("field" + std::to_string(i),
                         i % 2 == 0 ? orvex_json::read(R"({"type": "string"})").value()
                                    : orvex_json::read(R"({"type": "array", "items": {"enum": ["a", "b"]}})").value());
  }
  const orvex_json::Value schema(orvex_json::Object{{"type", orvex_json::Value("object")},
                                                    {"properties", orvex_json::Value(std::move(properties))}});
  for (auto _ : state) benchmark::DoNotOptimize(orvex_mcp_server::schema::signature(schema));
}
BENCHMARK(BM_SignatureOfFiftyProperties)->Unit(benchmark::kMicrosecond);

// The app-command tools of 50 installed packages of 5 commands each, beside reading the 50
// manifests alone; goal: ratio_median at most 1.5.
void BM_AppToolsBesideTheManifestsAlone(benchmark::State& state) {
  Profile profile;
  std::shared_ptr<Core>& core = profile.core;
  const std::filesystem::path apps = profile.home.path() / "apps";
  setenv("VAVOVEZ_ER_APPS_DIR", apps.c_str(), 1);
  write_packages(apps, 50);
  std::vector<double> ours, manifests;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours,
        [&] {
          if (orvex_mcp_server::app_command_tools(*core).tools.size() != 250) std::abort();
        },
        manifests, [&] { benchmark::DoNotOptimize(core->installed_apps()); });
  }
  orvex_bench::report_pair_spread_ms(state, ours, "manifests_", manifests);
}
BENCHMARK(BM_AppToolsBesideTheManifestsAlone)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// `Scope::in_approved` of a folder 12 levels below the one approved, walking up to it; goal
// under 50 µs.
void BM_InApprovedWalkingUpTwelveLevels(benchmark::State& state) {
  Profile profile;
  std::shared_ptr<Core>& core = profile.core;
  std::filesystem::path deep = std::filesystem::path("/approved");
  for (int i = 0; i < 12; ++i) deep /= "level" + std::to_string(i);
  orvex_mcp_server::package_scope::approve_folder(*core, "birch", std::nullopt, "/approved");
  const auto scope = orvex_mcp_server::package_scope::Scope::of_workspace(*core, "birch", std::nullopt);
  for (auto _ : state) {
    if (!scope.in_approved(*core, deep)) std::abort();
  }
}
BENCHMARK(BM_InApprovedWalkingUpTwelveLevels)->Unit(benchmark::kMicrosecond);

// package_reload through the MCP route beside app.reload on the command route, each a POST on its
// own connection, of a package linked from a folder outside any workspace that the person
// approved (the folder card and the reload card answered "session" once, before timing), so that
// the tool's checks, its look-up of the earlier answer and its decision record are what is
// measured; goal: ratio_median at most 1.2.
void BM_PackageReloadThroughMcpBesideCommand(benchmark::State& state) {
  orvex_testing::TempDir apps("orvex-mcp-bench-apps");
  orvex_testing::TempDir outside("orvex-mcp-bench-src");
  if (!orvex_testing::packages::write(outside.path(), "tiny", "app.define({ commands: { ping: () => ({}) } });")) {
    std::abort();
  }
  orvex_bench::program_port::Program program("orvex-mcp-bench", {{"VAVOVEZ_ER_APPS_DIR", apps.path().string()}}, true);
  const auto port = program.port();
  if (!port) {
    orvex_bench::fail(state, "the program did not start");
    return;
  }
  const auto tool = [](std::string_view name, const std::string& arguments) {
    return R"({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": ")" + std::string(name) +
           R"(", "arguments": )" + arguments + "}}";
  };
  // A call that raises a card, the card answered "session" over the command route.
  const auto answered = [&](const std::string& body) {
    std::string result;
    std::thread caller([&] { result = post(*port, "/mcp/claude", body); });
    for (bool done = false; !done;) {
      const auto pending = orvex_json::read(post(*port, "/command", R"({"cmd": "security.pending", "args": {}})"));
      const orvex_json::Value* cards = pending ? pending->find("result") : nullptr;
      cards = cards != nullptr ? cards->find("pending") : nullptr;
      if (cards == nullptr || !cards->is_array() || cards->as_array().empty()) continue;
      const std::string* id = cards->as_array()[0].string_at("id");
      (void)post(*port, "/command", R"({"cmd": "security.resolve", "args": {"id": ")" + *id +
                                        R"(", "granted": true, "scope": "session"}})");
      done = true;
    }
    caller.join();
    return result;
  };
  const std::string folder = std::filesystem::canonical(outside.path() / "tiny").string();
  if (answered(tool("package_link", R"({"path": ")" + folder + R"("})")).find(R"(\"linked\": \"tiny\")") ==
      std::string::npos) {
    orvex_bench::fail(state, "the package did not link");
    return;
  }
  const std::string reload = tool("package_reload", R"({"id": "tiny"})");
  if (answered(reload).find("\"isError\":false") == std::string::npos) {
    orvex_bench::fail(state, "the package did not reload");
    return;
  }
  const std::string command = R"({"cmd": "app.reload", "args": {"appId": "tiny", "report": true}})";
  std::vector<double> ours, commanded;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { benchmark::DoNotOptimize(post(*port, "/mcp/claude", reload)); }, commanded,
        [&] { benchmark::DoNotOptimize(post(*port, "/command", command)); });
  }
  orvex_bench::report_pair_spread_ms(state, ours, "command_", commanded);
}
BENCHMARK(BM_PackageReloadThroughMcpBesideCommand)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

}  // namespace
