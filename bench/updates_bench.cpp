// Updates and the factory reset against the tools that do the same work alone, in one run:
//   - the update check (an in-process client, a 2 KiB manifest from nginx on this machine) beside
//     `curl -s` of the same manifest; goal: at most 1.5 times;
//   - the install of a signed 50 MiB tar.xz up to the swap of the install folder beside `curl -o`,
//     `minisign -V` and `tar xJf` of the same archive; goal: at most 1.3 times;
//   - `reset::plan` of a profile of 20,000 files beside `du -sb` of the same items; goal: at most
//     1.5 times;
//   - the hand-over of the real program in an install folder, from the relaunch (the old process's
//     "restart: started" line) to the new program answering `system.ping`, beside a plain start of
//     the same program to its port answering `system.ping`; goal: at most 1.2 times.
// Times in milliseconds; "ratio" is ours over the tools'.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <optional>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/kept.h"
#include "bench/paired.h"
#include "desktop/diagnostics/reset.h"
#include "desktop/provider/linux_updater.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/minisign.h"
#include "libs/testing/nginx.h"

namespace {

namespace fs = std::filesystem;
namespace linux_updater = orvex_provider::updates::linux_updater;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::write_file;

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// An install folder of 1.0.0 at `folder` (its program a copy of /bin/true).
void make_install(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder / "bin");
  fs::copy_file("/bin/true", folder / "bin" / "orvex-desktop");
  write_file(folder / "share" / "orvex-desktop" / "orvex.conf.json", R"({"version": "1.0.0"})");
}

struct World {
  orvex_testing::TempDir dir{"orvex-bench-updates"};
  orvex_testing::Nginx nginx;
  orvex_testing::Minisign signer{dir.path()};
  orvex_testing::MinisignKey key = signer.key("release");
  orvex_engine::Engine engine{2};
  fs::path install = dir.path() / "apps" / "orvex";
  std::string archive_bytes;

  // A manifest of about 2 KiB (long notes) offering `archive` (served under its name).
  void publish(const std::string& archive_name, const std::string& bytes) {
    write_file(nginx.root() / archive_name, bytes);
    const Value entry(Object{{"url", Value(nginx.url("/" + archive_name))},
                             {"size", Value(static_cast<std::uint64_t>(bytes.size()))},
                             {"sha256", Value(orvex_hash::sha256_hex(bytes))},
                             {"signature", Value(signer.sign(key, bytes))}});
    const Value manifest(Object{{"version", Value("1.1.0")},
                                {"notes", Value(std::string(1400, 'n'))},
                                {"platforms", Value(Object{{"linux-x86_64", entry}})}});
    std::string text;
    orvex_json::write_value(text, manifest);
    write_file(nginx.root() / "stable" / "latest.json", text);
    write_file(dir.path() / "archive.minisig", signer.sign(key, bytes));
    write_file(dir.path() / "key.pub", key.public_key);
  }

  linux_updater::Config config() const {
    return {.pubkey = key.public_key,
            .endpoint = nginx.url("/stable/latest.json"),
            .current_version = "1.0.0",
            .platform = "linux-x86_64",
            .program = install / "bin" / "orvex-desktop",
            .settings_file = dir.path() / "profile" / "settings.json",
            .command_api_file = dir.path() / "profile" / "command-api.json"};
  }
};

World& world() {
  // Kept for the process: nginx and the engine outlive main's return. Their folders, which hold
  // the archives, go at the exit all the same.
  static World* made = [] {
    auto* w = orvex_bench::kept<World>([](World& made) { return made.dir.path(); });
    orvex_bench::remove_at_exit(w->nginx.root().parent_path());
    return w;
  }();
  return *made;
}

void BM_UpdateCheckBesideCurl(benchmark::State& state) {
  World& w = world();
  make_install(w.install);
  w.publish("small.tar.xz", "x");
  auto updater = linux_updater::build(w.config());
  if (!updater) orvex_bench::fail(state, updater.error());
  const std::string curl = "curl -s -o /dev/null " + w.nginx.url("/stable/latest.json");
  bool ok = true;
  const double ratio = orvex_bench::paired_ratio(
      state,
      [&] {
        auto found = orvex_engine::block_on(w.engine, (*updater)->check());
        ok &= found.has_value() && found->has_value();
      },
      [&] { ok &= shell(curl); });
  if (!ok) orvex_bench::fail(state, "a check or curl failed");
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_UpdateCheckBesideCurl)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstallBesideCurlMinisignTar(benchmark::State& state) {
  World& w = world();
  // 50 MiB of a release tree whose payload does not compress, packed once.
  const fs::path tree = w.dir.path() / "pack" / "orvex-1.1.0";
  fs::create_directories(tree / "bin");
  fs::copy_file("/bin/true", tree / "bin" / "orvex-desktop", fs::copy_options::overwrite_existing);
  write_file(tree / "share" / "orvex-desktop" / "orvex.conf.json", R"({"version": "1.1.0"})");
  write_file(tree / "share" / "orvex-desktop" / "payload.bin", orvex_testing::random_bytes(50u << 20, 7));
  const fs::path archive = w.dir.path() / "update.tar.xz";
  if (!shell("tar -C " + tree.parent_path().string() + " -cf - orvex-1.1.0 | xz -0 -T0 > " + archive.string())) {
    orvex_bench::fail(state, "the archive could not be packed");
  }
  w.publish("update.tar.xz", orvex_testing::read_file(archive));
  const fs::path tools = w.dir.path() / "tools-side";
  const std::string tools_run = "rm -rf " + tools.string() + " && mkdir -p " + tools.string() + " && curl -s -o " +
                                (tools / "a.tar.xz").string() + " " + w.nginx.url("/update.tar.xz") +
                                " && minisign -Vq -p " + (w.dir.path() / "key.pub").string() + " -x " +
                                (w.dir.path() / "archive.minisig").string() + " -m " + (tools / "a.tar.xz").string() +
                                " && tar -C " + tools.string() + " -xJf " + (tools / "a.tar.xz").string();
  bool ok = true;
  const double ratio = orvex_bench::paired_ratio(
      state,
      [&] {
        make_install(w.install);
        auto updater = linux_updater::build(w.config());
        if (!updater) {
          ok = false;
          return;
        }
        auto found = orvex_engine::block_on(w.engine, (*updater)->check());
        if (!found || !*found) {
          ok = false;
          return;
        }
        auto installed = orvex_engine::block_on(w.engine, (*updater)->download_and_install(**found, [] {}));
        ok &= installed.has_value();
      },
      [&] { ok &= shell(tools_run); });
  if (!ok) orvex_bench::fail(state, "an install or the tools' run failed");
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_InstallBesideCurlMinisignTar)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResetPlanBesideDu(benchmark::State& state) {
  World& w = world();
  const fs::path home = w.dir.path() / "reset-home";
  const fs::path profile = home / ".orvex-desktop";
  orvex_testing::SavedEnv saved{"HOME", "VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_CREDENTIALS", "VAVOVEZ_ER_LOG",
                                "VAVOVEZ_ER_DIAGNOSTICS", "VAVOVEZ_ER_LAYOUTS", "ORVEX_STT_MODEL", "ORVEX_TTS_MODEL",
                                "ORVEX_TOOLS_DIR"};
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_CREDENTIALS", "VAVOVEZ_ER_LOG", "VAVOVEZ_ER_DIAGNOSTICS",
                           "VAVOVEZ_ER_LAYOUTS", "ORVEX_STT_MODEL", "ORVEX_TTS_MODEL", "ORVEX_TOOLS_DIR"}) {
    ::unsetenv(name);
  }
  // 20,000 files spread over the packages' data, the agents' state and the web data.
  for (int i = 0; i < 20000; ++i) {
    const char* where = i % 3 == 0 ? "apps" : (i % 3 == 1 ? "state" : "webkit");
    write_file(profile / where / ("d" + std::to_string(i % 50)) / ("f" + std::to_string(i)), std::string(i % 97, 'x'));
  }
  write_file(profile / "settings.json", "{}");
  std::string du = "du -sb";
  const orvex_diagnostics::reset::Plan shown = orvex_diagnostics::reset::plan();
  for (const auto* list : {&shown.items, &shown.models}) {
    for (const auto& item : *list) {
      if (item.exists) du += " " + item.path.string();
    }
  }
  du += " > /dev/null";
  bool ok = true;
  const double ratio = orvex_bench::paired_ratio(
      state, [&] { benchmark::DoNotOptimize(orvex_diagnostics::reset::plan()); }, [&] { ok &= shell(du); });
  if (!ok) orvex_bench::fail(state, "du failed");
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_ResetPlanBesideDu)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Milliseconds since midnight UTC now, the clock of the log's "HH:MM:SS.mmm" stamps.
double day_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(since).count();
  return std::fmod(ms, 86'400'000.0);
}

// The stamp of the log line holding `text`, in milliseconds since midnight; none without one.
std::optional<double> stamp_of(const std::string& log, std::string_view text) {
  const std::size_t at = log.find(text);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t line = log.rfind('\n', at);
  const std::string head = log.substr(line == std::string::npos ? 0 : line + 1, 12);
  int h = 0, m = 0, sec = 0, milli = 0;
  if (std::sscanf(head.c_str(), "%d:%d:%d.%d", &h, &m, &sec, &milli) != 4) return std::nullopt;
  return ((h * 60.0 + m) * 60.0 + sec) * 1000.0 + milli;
}

constexpr std::string_view kToken = "bench-token-0123456789";

// One command to a program's port: its answer, or null when none came.
Value post(std::uint16_t port, std::string_view cmd, std::string_view args) {
  World& w = world();
  static auto client = orvex_http::Client::create();
  if (!client) return Value();
  orvex_http::Request request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/command";
  request.headers = {{"Authorization", "Bearer " + std::string(kToken)}, {"Content-Type", "application/json"}};
  request.body = R"({"cmd":")" + std::string(cmd) + R"(","args":)" + std::string(args) + "}";
  request.transfer_timeout = std::chrono::seconds(60);
  return orvex_engine::block_on(w.engine, [](orvex_http::Request request) -> orvex_engine::Task<Value> {
    orvex_http::Response response = client->send(std::move(request));
    auto head = co_await response.head();
    if (!head || head->status != 200) co_return Value();
    auto body = co_await orvex_http::read_bounded(response, 1 << 20);
    if (!body) co_return Value();
    auto parsed = orvex_json::read(body->bytes);
    co_return parsed ? std::move(*parsed) : Value();
  }(std::move(request)));
}

// The program at `program` in `home`, headless, in a process group of its own; its pid.
pid_t start(const fs::path& program, const fs::path& home, bool test_route) {
  fs::create_directories(home / ".orvex-desktop");
  orvex_process::Spawn spawn{.program = program.string()};
  spawn.own_process_group = true;
  spawn.env = {{"HOME", home.string()}, {"VAVOVEZ_ER_PORT", "0"}, {"VAVOVEZ_ER_TOKEN", std::string(kToken)},
               {"DISPLAY", ""}, {"PATH", "/usr/bin:/bin"}};
  if (test_route) {
    write_file(home / ".orvex-desktop" / "isolated-test-profile", "");
    spawn.env.emplace_back("ORVEX_ISOLATED_TEST_ROUTE", "1");
  }
  auto started = orvex_process::spawn(spawn);
  return started ? *started : -1;
}

// Polls the endpoint file until a program other than `old` answers "system.ping"; its pid and port.
std::optional<std::pair<pid_t, std::uint16_t>> answering(const fs::path& profile, pid_t old) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    auto document = orvex_json::read(orvex_testing::read_file(profile / "command-api.json"));
    if (document && document->is_object()) {
      const Value* pid = document->as_object().find("pid");
      const Value* port = document->as_object().find("port");
      if (pid != nullptr && port != nullptr && pid->to_u64() && port->to_u64() &&
          static_cast<pid_t>(*pid->to_u64()) != old) {
        const auto p = static_cast<std::uint16_t>(*port->to_u64());
        const Value answer = post(p, "system.ping", "{}");
        if (answer.is_object() && answer.as_object().find("result") != nullptr) {
          return std::pair{static_cast<pid_t>(*pid->to_u64()), p};
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return std::nullopt;
}

void BM_HandOverBesidePlainStart(benchmark::State& state) {
  World& w = world();
  // The install of 1.0.0 (a copy of the program), kept pristine, and 1.1.0 packed once.
  const fs::path pristine = w.dir.path() / "handover" / "pristine";
  const fs::path installed = w.dir.path() / "handover" / "apps" / "orvex";
  const std::string endpoint = w.nginx.url("/handover/latest.json");
  const auto make_program_install = [&](const fs::path& folder, std::string_view version) {
    fs::create_directories(folder / "bin");
    fs::copy_file(ORVEX_DESKTOP_BINARY, folder / "bin" / "orvex-desktop", fs::copy_options::overwrite_existing);
    const Value config(Object{{"productName", Value("Orvex")},
                              {"version", Value(std::string(version))},
                              {"plugins", Value(Object{{"updater", Value(Object{{"pubkey", Value(w.key.public_key)},
                                                                                {"endpoints", Value(orvex_json::Array{
                                                                                                  Value(endpoint)})}})}})}});
    std::string text;
    orvex_json::write_value(text, config);
    write_file(folder / "share" / "orvex-desktop" / "orvex.conf.json", text);
    write_file(folder / "share" / "orvex-desktop" / "build.json", R"({"revision":"0123456789abcdef"})");
  };
  make_program_install(pristine, "1.0.0");
  const fs::path packing = w.dir.path() / "handover" / "pack" / "orvex-1.1.0";
  make_program_install(packing, "1.1.0");
  const fs::path archive = w.dir.path() / "handover" / "orvex-1.1.0.tar.gz";
  if (!shell("tar -C " + packing.parent_path().string() + " -czf " + archive.string() + " orvex-1.1.0")) {
    orvex_bench::fail(state, "the hand-over archive could not be packed");
  }
  const std::string bytes = orvex_testing::read_file(archive);
  write_file(w.nginx.root() / "handover" / "orvex-1.1.0.tar.gz", bytes);
  const Value entry(Object{{"url", Value(w.nginx.url("/handover/orvex-1.1.0.tar.gz"))},
                           {"size", Value(static_cast<std::uint64_t>(bytes.size()))},
                           {"sha256", Value(orvex_hash::sha256_hex(bytes))},
                           {"signature", Value(w.signer.sign(w.key, bytes))}});
  std::string manifest;
  orvex_json::write_value(manifest, Value(Object{{"version", Value("1.1.0")},
                                                 {"notes", Value()},
                                                 {"platforms", Value(Object{{"linux-x86_64", entry}})}}));
  write_file(w.nginx.root() / "handover" / "latest.json", manifest);

  std::vector<double> handover_ms;
  std::vector<double> plain_ms;
  for (auto _ : state) {
    state.PauseTiming();
    orvex_testing::TempDir home("orvex-bench-handover");
    fs::remove_all(installed);
    fs::create_directories(installed.parent_path());
    if (!shell("cp -a " + pristine.string() + " " + installed.string())) orvex_bench::fail(state, "cp failed");
    // A plain start of the same program, to its port answering.
    {
      orvex_testing::TempDir plain_home("orvex-bench-plain");
      const double begun = day_ms_now();
      const pid_t plain = start(installed / "bin" / "orvex-desktop", plain_home.path(), false);
      const auto up = answering(plain_home.path() / ".orvex-desktop", -1);
      if (!up) orvex_bench::fail(state, "the plain start did not answer");
      plain_ms.push_back(day_ms_now() - begun);
      ::kill(-plain, SIGKILL);
      (void)orvex_process::wait_for(plain);
    }
    const pid_t old = start(installed / "bin" / "orvex-desktop", home.path(), true);
    const auto up = answering(home.path() / ".orvex-desktop", -1);
    if (!up) orvex_bench::fail(state, "the installed program did not answer");
    state.ResumeTiming();
    // The install's answer comes only once the hand-over is over, so it is awaited on a thread of
    // its own while the new program is looked for.
    std::thread installing([port = up->second] { (void)post(port, "system.installUpdate", R"({"version":"1.1.0"})"); });
    const auto successor = answering(home.path() / ".orvex-desktop", old);
    const double answered = day_ms_now();
    state.PauseTiming();
    installing.join();
    if (!successor) orvex_bench::fail(state, "the new program did not answer");
    (void)orvex_process::wait_for(old);
    const auto relaunched =
        stamp_of(orvex_testing::read_file(home.path() / ".orvex-desktop" / "orvex.log"), "restart: started");
    if (!relaunched) orvex_bench::fail(state, "no relaunch line in the log");
    handover_ms.push_back(answered - *relaunched);
    ::kill(-successor->first, SIGKILL);
    ::kill(successor->first, SIGKILL);
    state.ResumeTiming();
  }
  std::sort(handover_ms.begin(), handover_ms.end());
  std::sort(plain_ms.begin(), plain_ms.end());
  const double handover = handover_ms[handover_ms.size() / 2];
  const double plain = plain_ms[plain_ms.size() / 2];
  state.counters["handover_p50_ms"] = handover;
  state.counters["plain_start_p50_ms"] = plain;
  state.counters["ratio"] = handover / plain;
}
BENCHMARK(BM_HandOverBesidePlainStart)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
