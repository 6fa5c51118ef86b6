// Updates and the factory reset against the tools that do the same work alone, in one run:
//   - the update check (an in-process client, a 2 KiB manifest from nginx on this machine) beside
//     `curl -s` of the same manifest; goal: at most 1.5 times;
//   - the install of a signed 50 MiB tar.xz up to the swap of the install folder beside `curl -o`,
//     `minisign -V` and `tar xJf` of the same archive; goal: at most 1.3 times;
//   - `reset::plan` of a profile of 20,000 files beside `du -sb` of the same items; goal: at most
//     1.5 times.
// Times in milliseconds; "ratio" is ours over the tools'.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/paired.h"
#include "desktop/diagnostics/reset.h"
#include "desktop/provider/linux_updater.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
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
  static World* made = new World();  // kept for the process: nginx and the engine outlive main's return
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

}  // namespace
