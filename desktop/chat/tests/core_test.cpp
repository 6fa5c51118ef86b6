#include "desktop/chat/core.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "libs/platform/json/json.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_chat::core {
namespace {

using orvex_host::ports::Dispatched;
using orvex_wm_types::error::ApiError;

// An environment whose only working operation is `host`: enough for the provided default.
class HostOnly final : public ChatCore {
 public:
  explicit HostOnly(std::shared_ptr<orvex_testing::FakeHost> host) : host_(std::move(host)) {}

  orvex_host::host::Host& host() override { return *host_; }
  std::shared_ptr<ChatCore> arc() override { throw std::logic_error("unused"); }
  chat::Chat& chat() override { throw std::logic_error("unused"); }
  chat::interrupt::Interrupt& interrupt() override { throw std::logic_error("unused"); }
  orvex_telemetry::latency::Log& latency() override { throw std::logic_error("unused"); }
  TasksResult tasks() override { throw std::logic_error("unused"); }
  orvex_settings::settings::SettingsStore& settings() override { throw std::logic_error("unused"); }
  orvex_host::events::EventBus& bus() override { return host_->bus(); }
  std::vector<std::pair<orvex_desktop_model::WindowInfo, bool>> windows() override { return {}; }
  std::vector<orvex_wm_types::manifest::AppManifest> installed_apps() override { return {}; }
  std::vector<std::string> running_app_ids() override { return {}; }
  orvex_json::Value jobs_context() override { return {}; }
  JobStatus live_job_status(const std::string&) override { return orvex_json::Value(); }
  orvex_json::Value memory_context() override { return {}; }
  std::optional<std::uint64_t> voice_silent_ms() override { return std::nullopt; }
  std::optional<std::uint64_t> voice_carry_fired() override { return std::nullopt; }
  bool voice_call_up() override { return false; }
  bool voice_hush() override { return false; }

 private:
  std::shared_ptr<orvex_testing::FakeHost> host_;
};

orvex_json::Value json(const char* text) { return *orvex_json::read(text); }

TEST(KnownPackagesTest, DefaultAsksThePackagePort) {
  struct Case {
    const char* name;
    bool port;
    std::optional<Dispatched> answer;  // none: the port keeps its own default
    std::vector<KnownPackage> packages;
  } cases[] = {
      {"rows", true, Dispatched(json(R"([{"id":"a"},{"name":"x"},{"id":"b","name":"B","description":"d"}])")),
       {{"a", "a", ""}, {"b", "B", "d"}}},
      {"an object", true, Dispatched(json(R"({"id":"a"})")), {}},
      {"an error", true, Dispatched(std::unexpected(ApiError("internal", "registry down"))), {}},
      {"not handled", true, Dispatched(std::nullopt), {}},
      {"no port", false, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = orvex_testing::FakeHost::make();
    std::vector<std::string> asked;
    if (c.port) {
      auto apps = std::make_shared<orvex_testing::FakeAppsPort>();
      apps->on_dispatch([&](orvex_host::host::Host&, const orvex_wm_types::caller::Caller& caller, std::string_view verb,
                            orvex_json::Value args) -> Dispatched {
        EXPECT_TRUE(caller.holds<orvex_wm_types::caller::Caller::System>());
        EXPECT_TRUE(args.is_null());
        asked.emplace_back(verb);
        return *c.answer;
      });
      host->set_apps(apps);
    }
    HostOnly core(host);
    EXPECT_EQ(core.known_packages(), c.packages);
    EXPECT_EQ(asked, c.port ? std::vector<std::string>{"registry.builtInEntries"} : std::vector<std::string>{});
  }
}

// The registry rows a package list is read from.
TEST(KnownPackageTest, FromRows) {
  struct Case {
    const char* name;
    const char* rows;
    std::vector<KnownPackage> packages;
  } cases[] = {
      {"rows", R"([{"id":"a"},{"name":"only a name"},{"id":"b","name":"B","description":"d"}])",
       {{"a", "a", ""}, {"b", "B", "d"}}},
      {"members of other types", R"([{"id":"c","name":7,"description":null},{"id":3}])", {{"c", "c", ""}}},
      {"an object", R"({"id":"a"})", {}},
      {"null", "null", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = orvex_json::read(c.rows);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(KnownPackage::from_rows(*rows), c.packages);
  }
}

}  // namespace
}  // namespace orvex_chat::core
