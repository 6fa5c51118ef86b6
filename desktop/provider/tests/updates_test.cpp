#include "desktop/provider/updates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "desktop/provider/testing/fake_updates.h"
#include "libs/testing/files.h"

namespace orvex_provider::updates {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_testing::FakeUpdateApp;

// An installed 1.0.0: D/bin/orvex-desktop beside D/share/orvex-desktop, with a key.
class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "D" / "bin");
    fs::create_directories(dir_.path() / "D" / "share" / "orvex-desktop");
    app_->program_path = dir_.path() / "D" / "bin" / "orvex-desktop";
    app_->settings = UpdaterSettings{.pubkey = "untrusted comment: key\nRWQ...", .first_endpoint = std::nullopt};
  }

  Value check_now() {
    auto answered = orvex_engine::block_on(engine_, check(app_, clock_));
    EXPECT_TRUE(answered.has_value());
    return answered.value_or(Value());
  }
  orvex_wm_types::error::Result<Value> install_with(Value args) {
    return orvex_engine::block_on(engine_, install(app_, std::move(args), []() -> orvex_engine::Task<void> { co_return; }));
  }
  static std::string text(const Value& reply, std::string_view key) {
    const Value* found = reply.as_object().find(key);
    return found != nullptr && found->is_string() ? found->as_string() : std::string("<none>");
  }

  orvex_testing::TempDir dir_{"orvex-updates"};
  orvex_engine::Engine engine_{2};
  orvex_clock::ManualClock clock_{orvex_clock::WallTime(std::chrono::milliseconds(1767225600123))};
  std::shared_ptr<FakeUpdateApp> app_ = std::make_shared<FakeUpdateApp>();
};

TEST_F(UpdatesTest, EveryCheckStateHasItsMessageAndTheFiveStamps) {
  const Update offered{.version = "1.1.0", .notes = "Faster.", .url = "https://example.org/1.1.0.tar.xz"};
  struct Case {
    std::string name;
    std::function<void(FakeUpdateApp&)> arrange;
    std::string state;
    std::string message;
  };
  const Case cases[] = {
      {"development", [](FakeUpdateApp& a) { a.program_path = "/nowhere/orvex-desktop"; }, "unsupported",
       "This is a development build, not an installed app, so it does not update itself. Build a new one, or download "
       "a release by hand."},
      {"no key", [](FakeUpdateApp& a) { a.settings->pubkey.reset(); }, "unverifiable",
       "This build cannot verify updates: it was packaged without an updater public key, so any download would be "
       "refused. Download a new version by hand instead."},
      {"blank key", [](FakeUpdateApp& a) { a.settings->pubkey = ""; }, "unverifiable", ""},
      {"spaces key", [](FakeUpdateApp& a) { a.settings->pubkey = "   "; }, "unverifiable", ""},
      {"no updater entry", [](FakeUpdateApp& a) { a.settings.reset(); }, "unverifiable", ""},
      {"updater fails to build", [](FakeUpdateApp& a) { a.script.build_error = "no endpoint"; }, "unavailable",
       "The updater is not available in this build: no endpoint"},
      {"service down", [](FakeUpdateApp& a) { a.script.found = std::unexpected(std::string("connection refused")); },
       "failed", "Could not reach the update service. Check your connection and try again. (connection refused)"},
      {"nothing newer", [](FakeUpdateApp&) {}, "current", "Orvex 1.0.0 is the latest version."},
      {"newer", [&](FakeUpdateApp& a) { a.script.found = std::optional<Update>(offered); }, "available",
       "Orvex 1.1.0 is available."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_ = std::make_shared<FakeUpdateApp>();
    SetUp();
    c.arrange(*app_);
    const Value reply = check_now();
    EXPECT_EQ(text(reply, "state"), c.state);
    if (!c.message.empty()) EXPECT_EQ(text(reply, "message"), c.message);
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.as_object()) keys.push_back(key);
    std::vector<std::string> want{"state"};
    if (c.state == "available") want.insert(want.end(), {"version", "notes", "url"});
    want.insert(want.end(), {"message", "currentVersion", "current", "channel", "platform", "checkedAtMs"});
    EXPECT_EQ(keys, want);
    EXPECT_EQ(text(reply, "currentVersion"), "1.0.0");
    EXPECT_EQ(reply.as_object().find("checkedAtMs")->to_u64(), std::optional<std::uint64_t>(1767225600123u));
    // Only a build that can install ever reaches the service.
    EXPECT_EQ(app_->checks, c.state == "unsupported" || c.state == "unverifiable" || c.state == "unavailable" ? 0 : 1);
  }
}

TEST_F(UpdatesTest, ACheckBeforeTheShellAndAClockBefore1970) {
  auto before = orvex_engine::block_on(engine_, check(nullptr, clock_));
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().code, "internal");
  EXPECT_EQ(before.error().message, "the app is not running yet");
  const orvex_clock::ManualClock early{orvex_clock::WallTime(std::chrono::seconds(-5))};
  EXPECT_EQ(now_ms(early), 0u);
}

TEST_F(UpdatesTest, InstallArgumentsAndWhatIsOnOffer) {
  const Update offered{.version = "1.1.0", .notes = std::nullopt, .url = "https://example.org/u"};
  struct Case {
    std::string args;
    std::optional<Update> on_offer;
    std::string code;  // empty: installed
    std::string message;
  };
  const Case cases[] = {
      {"null", offered, "", ""},
      {"{}", offered, "", ""},
      {R"({"version":null})", offered, "", ""},
      {R"({"version":"   "})", offered, "", ""},
      {R"({"version":"1.1.0"})", offered, "", ""},
      {R"({"version":3})", offered, "invalid_args", "version must be a string"},
      {R"(["1.1.0"])", offered, "invalid_args", "expected { version }"},
      {R"("1.1.0")", offered, "invalid_args", "expected { version }"},
      {R"({"version":" 1.0.9 "})", offered, "changed",
       "The update on offer is now Orvex 1.1.0, not the 1.0.9 you were shown. Nothing was installed; check for updates "
       "again."},
      {"{}", std::nullopt, "not-found", "there is no newer version to install; check again first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    app_->installed.clear();
    app_->restarts = 0;
    app_->script.found = c.on_offer;
    auto answer = install_with(*orvex_json::read(c.args));
    if (c.code.empty()) {
      ASSERT_TRUE(answer.has_value()) << answer.error().message;
      EXPECT_EQ(app_->installed, std::vector<std::string>{"1.1.0"});
      EXPECT_EQ(app_->restarts, 1);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().code, c.code);
      EXPECT_EQ(answer.error().message, c.message);
      EXPECT_TRUE(app_->installed.empty());
      EXPECT_EQ(app_->restarts, 0);
    }
  }
}

TEST_F(UpdatesTest, InstallRefusalsOfTheBuild) {
  app_->script.found = std::optional<Update>(Update{.version = "1.1.0", .notes = {}, .url = "u"});
  app_->script.install_error = "the signature does not match";
  auto failed = install_with(Value());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "the update could not be installed and nothing was changed: the signature does not match");
  app_->settings->pubkey = " ";
  EXPECT_EQ(install_with(Value()).error().code, "unverifiable");
  app_->program_path = "/nowhere/orvex-desktop";
  EXPECT_EQ(install_with(Value()).error().code, "unsupported");
  EXPECT_EQ(orvex_engine::block_on(engine_, install(nullptr, Value(), {})).error().message, "the app is not running yet");
}

}  // namespace
}  // namespace orvex_provider::updates
