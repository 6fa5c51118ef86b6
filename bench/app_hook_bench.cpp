// A hook post reaching the package: one POST to "/hooks/<id>" with the package's hook token on a
// real command port on 127.0.0.1 (head read, the token looked up in the registry, the body read and
// parsed, the instance found, the notification queued) until the package's `onHook` has run in a
// real isolate (seen as the message it posts on the event bus), against the same POST answered by
// the "/command" route (a command that answers at once), rounds alternating, one blocking client
// for both. Counters: ours_/command_ p50 and p99 in milliseconds (goal: ours p50 under 3) and
// ratio_p50 (goal: at most 2).
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/app-host/hook_tokens.h"
#include "desktop/app-host/isolate.h"
#include "desktop/settings/store.h"
#include "desktop/shell/server/server.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/port_client.h"

namespace {

using orvex_json::Value;

constexpr std::string_view kToken = "C0mmandC0mmandC0mmandC0mmandC0mm";
constexpr std::string_view kBody = R"({"hook_event_name":"Stop","session_id":"s1","last_assistant_message":"done"})";
constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\n";

orvex_engine::Task<orvex_host::host::DispatchResult> answer_at_once(orvex_wm_types::caller::Caller, std::string,
                                                                    Value) {
  co_return Value(orvex_json::Object{{"delivered", true}});
}

void BM_HookPostToOnHook(benchmark::State& state) {
  static auto* engine = new orvex_engine::Engine(4);  // kept: its workers outlive main's return
  const orvex_testing::SavedEnv saved{"HOME", "VAVOVEZ_ER_APPS_DIR"};
  const orvex_testing::TempDir home{"orvex-bench-app-hook"};
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("VAVOVEZ_ER_APPS_DIR", (home.path() / "apps").c_str(), 1);

  // The command port, with the package host's environment the program keeps.
  auto env = orvex_testing::FakeAppHostEnv::make();
  auto settings = orvex_settings::settings::SettingsStore::empty(home.path() / "settings.json");
  env->fake_host->set_settings(settings.get());
  std::shared_ptr<orvex_app_host::env::AppHostEnv> app_host = env;
  auto host = orvex_testing::FakeHost::make();
  host->put_state(app_host);
  host->set_dispatch(answer_at_once);
  auto bound = orvex_desktop::ws::bind(*engine, 0);
  if (!bound) {
    orvex_bench::fail(state, "no port");
    return;
  }
  orvex_desktop::ws::Listener listener = std::move(*bound);
  const std::uint16_t port = listener.port();
  env->on_ws_port = [port] { return std::optional<std::uint16_t>(port); };
  auto serving = orvex_engine::spawn(
      *engine, orvex_desktop::ws::accept_connections(listener, std::string(kToken), orvex_desktop::ws::Env{host, {}, {}}));

  // The package, in a real isolate: its `onHook` posts the notification's name.
  auto written = orvex_testing::packages::write(home.path() / "apps", "agent", R"(
app.define({ commands: {}, onHook: (n: any) => { app.ui.post(n.name); } });
)",
                                                orvex_json::Object{{"agent", Value(orvex_json::Object{})}});
  std::shared_ptr<orvex_apps::running::RunningApp> app;
  if (written) {
    auto started = orvex_engine::block_on(
        *engine, orvex_app_host::spawn(env, written->manifest, written->folder, std::nullopt, "agent@global"));
    if (started) app = *started;
  }
  if (!app || !app->hook_token()) {
    orvex_bench::fail(state, "the package did not start");
    listener.stop();
    serving.get();
    return;
  }
  env->registry.insert("agent@global", app);
  orvex_host::events::EventBus::Receiver heard = env->bus().subscribe();

  const std::string hook = orvex_testing::http_request("POST", "/hooks/agent", kBody, "Bearer " + *app->hook_token());
  const std::string command = orvex_testing::http_request(
      "POST", "/command", R"({"cmd":"hook.echo","args":)" + std::string(kBody) + "}", "Bearer " + std::string(kToken));
  bool failed = false;
  const auto ours = [&] {
    failed |= !orvex_testing::http_exchange(port, hook).starts_with(kOk);
    failed |= !heard.recv_blocking().has_value();
  };
  const auto peer = [&] { failed |= !orvex_testing::http_exchange(port, command).starts_with(kOk); };

  std::vector<double> ours_ms;
  std::vector<double> peer_ms;
  bool ours_first = true;
  for (auto _ : state) orvex_bench::time_alternating_ms(ours_first, ours_ms, ours, peer_ms, peer);
  if (failed) orvex_bench::fail(state, "a post failed");
  orvex_bench::report_pair_ms(state, ours_ms, "command_", peer_ms);

  app->terminate();
  listener.stop();
  serving.get();
}
BENCHMARK(BM_HookPostToOnHook)->Iterations(400)->Unit(benchmark::kMillisecond);

}  // namespace
