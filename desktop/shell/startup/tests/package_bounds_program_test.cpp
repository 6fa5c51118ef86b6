// Hostile package code on the real program: `orvex-desktop` (headless, its own HOME) with an apps
// folder of the test's holding a package that floods its ArrayBuffers and one whose command never
// gives its thread back. The flood is refused as the script's error and the package goes on; the
// stuck command answers "timeout" after its time limit, its script is stopped (its isolate's
// thread ends), the end is reported, and the package, started again, answers.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/json/read.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "desktop/apps/testing/packages/package.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

constexpr std::string_view kHostile = R"(
const kept: any[] = [];
app.define({
  commands: {
    flood: () => { for (let i = 0; i < 64; i++) kept.push(new Uint8Array(64 * 1024 * 1024)); return kept.length; },
    held: () => kept.length,
    spin: () => { for (;;) {} },
    add: (p: { a: number; b: number }) => p.a + p.b,
  },
});
)";

// How many threads of the process carry the name.
std::size_t threads_named(pid_t pid, std::string_view name) {
  std::size_t count = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  ::closedir(dir);
  return count;
}

class PackageBoundsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path apps = dir_.path() / "apps";
    for (const char* id : {"flooder", "spinner"}) {
      auto written = orvex_testing::packages::write(
          apps, id, kHostile,
          orvex_json::read(R"({"commands": {"flood": {}, "held": {}, "spin": {}, "add": {}}})")->as_object());
      ASSERT_TRUE(written) << written.error().message;
    }
    orvex_testing::LaunchOptions options{.env = {{"VAVOVEZ_ER_APPS_DIR", apps.string()},
                                                 {"VAVOVEZ_ER_CONFIG_DIR", (dir_.path() / "config").string()}}};
    launch_.emplace(ORVEX_DESKTOP_BINARY, dir_.path() / "home", std::move(options));
    const auto port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = static_cast<std::uint16_t>(*port);
  }

  Value call(std::string_view name, std::string_view args = "{}") const {
    return orvex_testing::command(port_, name, args);
  }
  std::string text_of(std::string_view name, std::string_view args = "{}") const {
    return orvex_json::to_string(call(name, args));
  }

  orvex_testing::TempDir dir_{"orvex-package-bounds"};
  std::optional<orvex_testing::Launch> launch_;
  std::uint16_t port_ = 0;
};

TEST_F(PackageBoundsProgramTest, AnArrayBufferFloodIsRefusedAndThePackageGoesOn) {
  const std::string flooded = text_of("apps.flooder.flood");
  EXPECT_NE(flooded.find(R"("ok":false)"), std::string::npos) << flooded;
  EXPECT_NE(flooded.find("Array buffer allocation failed"), std::string::npos) << flooded;
  // One of the 64 MiB arrays fitted under the bound; the package answers on.
  EXPECT_EQ(text_of("apps.flooder.held"), R"({"ok":true,"result":1})");
}

TEST_F(PackageBoundsProgramTest, AStuckCommandIsStoppedAtItsTimeLimitAndThePackageStartsAgain) {
  EXPECT_EQ(text_of("apps.spinner.add", R"({"a": 1, "b": 2})"), R"({"ok":true,"result":3})");
  const std::string spun = text_of("apps.spinner.spin");
  EXPECT_NE(spun.find(R"("code":"timeout")"), std::string::npos) << spun;
  // Reported as the package's error, on the program's standard error.
  ASSERT_TRUE(orvex_testing::eventually([&] {
    return launch_->err().find(R"(app spinner isolate: the command "spin" outran its time limit)") != std::string::npos;
  })) << launch_->err();
  // Started again: it answers, and only the new isolate's thread is left.
  ASSERT_TRUE(orvex_testing::eventually([&] {
    return text_of("apps.spinner.add", R"({"a": 2, "b": 40})") == R"({"ok":true,"result":42})";
  }));
  EXPECT_TRUE(orvex_testing::eventually([&] { return threads_named(launch_->pid(), "wm-app-spinner") == 1; }));
}

}  // namespace
