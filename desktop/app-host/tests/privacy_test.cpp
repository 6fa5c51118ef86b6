// Public mode, redaction and the moderation scan as package code reaches them: the bootstrap's
// `app.publicMode`, `app.redact` and `app.moderate.scan` over the real op bodies, against a real
// settings file.
#include "desktop/app-host/privacy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"

namespace orvex_app_host {
namespace {

class PrivacyTest : public ::testing::Test {
 protected:
  PrivacyTest() {
    env_->fake_host->set_settings(settings_.get());
    ctx_->manifest.id = "chat";
    ctx_->env = env_;
    app_ext::Bodies bodies;
    privacy::add_to(bodies);
    runtime_ = std::make_unique<testing::OpRuntime>(std::move(bodies), ctx_, engine_);
  }

  void set_privacy(orvex_settings::privacy::PrivacySettings chosen) {
    ASSERT_TRUE(settings_->update([&](orvex_settings::settings::Settings& next) { next.privacy = chosen; }));
  }

  // What the expression answers, as the script sees it.
  std::string outcome(const std::string& expression) { return runtime_->outcome(expression); }

  // A script string literal of the text.
  static std::string js(std::string_view text) { return orvex_json::to_string(orvex_json::Value(text)); }

  orvex_engine::Engine engine_{2};
  orvex_testing::TempDir dir_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  std::unique_ptr<testing::OpRuntime> runtime_;
};

TEST_F(PrivacyTest, PublicModeIsTheEffectiveModeOfTheSettingsNow) {
  EXPECT_EQ(outcome("JSON.stringify(app.publicMode())"),
            R"(ok {"on":false,"strictness":"standard","categories":["secrets","emails","phones","urls","financial",)"
            R"("accountIds","names","addresses","customers","notes"],"revealSeconds":10})");

  // Read afresh on each call: unknown words dropped, the rest in the fixed order, the reveal
  // time held to at most two minutes.
  set_privacy({.public_mode = true, .strictness = "STRICT", .categories = {"urls", "bogus", "emails", "urls"},
               .reveal_seconds = 900});
  EXPECT_EQ(outcome("JSON.stringify(app.publicMode())"),
            R"(ok {"on":true,"strictness":"strict","categories":["emails","urls"],"revealSeconds":120})");
}

TEST_F(PrivacyTest, RedactFollowsTheModeUnlessAlwaysAsksForIt) {
  const std::string text = "write to ann@example.com";
  const std::string hidden = "ok write to [email hidden]";
  struct Case {
    bool on;
    std::vector<std::string> categories;
    std::string call;
    std::string seen;
  } cases[] = {
      {false, orvex_settings::privacy::default_categories(), "app.redact(T)", "ok " + text},
      {false, orvex_settings::privacy::default_categories(), "app.redact(T, { always: true })", hidden},
      // only a script true counts
      {false, orvex_settings::privacy::default_categories(), "app.redact(T, { always: 1 })", "ok " + text},
      {false, orvex_settings::privacy::default_categories(), "app.redact(T, { always: 'yes' })", "ok " + text},
      {true, orvex_settings::privacy::default_categories(), "app.redact(T)", hidden},
      // always turns the mode on, but the categories stay the person's
      {false, {"phones"}, "app.redact(T, { always: true })", "ok " + text},
      {true, {"phones"}, "app.redact(T)", "ok " + text},
      {false, {}, "app.redact()", "ok "},
  };
  for (const Case& c : cases) {
    set_privacy({.public_mode = c.on, .strictness = "standard", .categories = c.categories, .reveal_seconds = 10});
    EXPECT_EQ(outcome("(() => { const T = " + js(text) + "; return " + c.call + "; })()"), c.seen)
        << c.call << " on=" << c.on;
  }
}

TEST_F(PrivacyTest, ScanOffsetsCountUtf16CodeUnits) {
  // One emoji outside the basic plane (four bytes, two code units) and a space: the address starts
  // at code unit 3, not at byte 5.
  EXPECT_EQ(outcome("JSON.stringify(app.moderate.scan('\\u{1F600} ann@example.com'))"),
            R"(ok {"findings":[{"start":3,"end":18,"category":"emails","source":"private","severity":"mask",)"
            R"("label":"[email hidden]"}],"masked":"😀 [email hidden]"})");
  // Two-byte and three-byte letters are one code unit each.
  EXPECT_EQ(outcome("app.moderate.scan('ça € ann@example.com').findings.map(f => f.start + '-' + f.end).join()"),
            "ok 5-20");
}

TEST_F(PrivacyTest, ScanOptions) {
  struct Case {
    std::string text;
    std::string options;  // JSON text handed to the op as it is
    std::string findings;
    std::string masked;
  } cases[] = {
      // public mode plays no part: personal data is always found
      {"shit, ann@example.com", "{}", "emails:private:mask", "shit, [email hidden]"},
      {"shit, ann@example.com", R"({"words":true})", "profanity:words:mask emails:private:mask",
       "***, [email hidden]"},
      // text that is not JSON, or JSON that does not fit, scans with the defaults
      {"shit, ann@example.com", "{", "emails:private:mask", "shit, [email hidden]"},
      {"shit, ann@example.com", R"({"words":"yes"})", "emails:private:mask", "shit, [email hidden]"},
      {"shit, ann@example.com", "[1]", "emails:private:mask", "shit, [email hidden]"},
      // the package's own list, less what it allows
      {"buy widgets now", R"({"block":["widget"]})", "blocklist:blocklist:block", "buy *** now"},
      {"buy widget now", R"({"block":["widget"],"allow":["widget"]})", "", "buy widget now"},
      {"", R"({"block":["x"],"words":true})", "", ""},
  };
  for (const Case& c : cases) {
    const std::string script = "(() => { const s = JSON.parse(__ops.op_app_moderate_scan(" + js(c.text) + ", " +
                               js(c.options) + ")); return s.findings.map(f => [f.category, f.source, " +
                               "f.severity].join(':')).join(' ') + '|' + s.masked; })()";
    EXPECT_EQ(outcome(script), "ok " + c.findings + "|" + c.masked) << c.text << " " << c.options;
  }
}

TEST_F(PrivacyTest, NonStringArgumentsAreConvertedToText) {
  EXPECT_EQ(outcome("__ops.op_app_redact(42, true)"), "ok 42");
  EXPECT_EQ(outcome("JSON.parse(__ops.op_app_moderate_scan(undefined, undefined)).masked"), "ok undefined");
}

}  // namespace
}  // namespace orvex_app_host
