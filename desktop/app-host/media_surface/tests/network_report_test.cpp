// The network report listener of a media surface: what it records in the package's network
// record, the one console line per newly refused host (none for reached hosts or repeats), and
// a listener that outlives the package environment.
#include "desktop/app-host/media_surface/network_report.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/apps/dev.h"
#include "desktop/apps/media_surface_network.h"
#include "desktop/apps/testing/fake_apps_env.h"
#include "libs/testing/json.h"

namespace orvex_app_host::media_surface::network_report {
namespace {

using namespace std::chrono_literals;
using orvex_native_views::rule_reports::Origin;
using orvex_testing::json;

constexpr std::chrono::milliseconds kStart{1'700'000'000'000};

std::string refusal_line(std::string_view origin) {
  return "media surface: the network allowlist refused " + std::string(origin) +
         " — not under permissions.mediaSurface.hosts. Add it only if the surface needs it; app.inspect lists every "
         "refused host as mediaSurface.refused.";
}

struct NetworkReportListenerTest : ::testing::Test {
  std::shared_ptr<orvex_clock::ManualClock> clock =
      std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime(kStart));
  orvex_apps::dev::LogLog console{clock};
  std::shared_ptr<orvex_testing::FakeAppsEnv> env = [this] {
    auto made = orvex_testing::FakeAppsEnv::make();
    made->console_log = &console;
    return made;
  }();
};

TEST_F(NetworkReportListenerTest, ARefusedHostIsCountedEachTimeAndWrittenToTheConsoleOnce) {
  orvex_apps::media_surface_network::lock()->erase("net-listen");
  const auto hear = listener("net-listen", "net-listen@w", env, clock);
  for (int i = 0; i < 3; ++i) {
    (*hear)(false, Origin{.scheme = "https", .host = "ads.test"});
    clock->advance(1500ms);
  }
  (*hear)(true, Origin{.scheme = "https", .host = "cdn.test"});
  (*hear)(false, Origin{.scheme = "wss", .host = "live.test"});

  const std::string first = std::to_string(kStart.count());
  const std::string last = std::to_string(kStart.count() + 3000);
  EXPECT_EQ(orvex_apps::media_surface_network::snapshot("net-listen"),
            json(R"({"allowlist":"enforced","refused":[
                {"host":"live.test","scheme":"wss","count":1,"firstAt":)" + std::to_string(kStart.count() + 4500) +
                 R"(,"lastAt":)" + std::to_string(kStart.count() + 4500) + R"(},
                {"host":"ads.test","scheme":"https","count":3,"firstAt":)" + first + R"(,"lastAt":)" + last + "}]}"));
  const std::vector<orvex_apps::dev::LogLine> lines = console.recent("net-listen@w");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].stream, "stderr");
  EXPECT_EQ(lines[0].message, refusal_line("https://ads.test"));
  EXPECT_EQ(lines[1].message, refusal_line("wss://live.test"));
}

TEST_F(NetworkReportListenerTest, AListenerThatOutlivesTheEnvironmentStillRecords) {
  orvex_apps::media_surface_network::lock()->erase("net-orphan");
  const auto hear = listener("net-orphan", "net-orphan@w", env, clock);
  env.reset();
  (*hear)(false, Origin{.scheme = "https", .host = "ads.test"});
  auto taken = orvex_apps::media_surface_network::snapshot("net-orphan");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->find("refused")->as_array().size(), 1u);
  EXPECT_TRUE(console.recent("net-orphan@w").empty());
}

}  // namespace
}  // namespace orvex_app_host::media_surface::network_report
