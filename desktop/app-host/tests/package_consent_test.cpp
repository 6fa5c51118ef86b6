// The person's commands over a package's permissions and keys, over a real settings file and a
// real secret vault in a temp HOME.
#include "desktop/app-host/package_consent.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/app-host/tests/consent_home.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"

namespace orvex_app_host::package_consent {
namespace {

using orvex_json::Value;
using orvex_wm_types::caller::Caller;

constexpr std::string_view kWeather =
    R"({"name": "Weather Desk", "permissions": {"pty": true, "wm": true, "secrets": ["apiKey", "token"]}})";

class PackageConsentTest : public testing::ConsentHome {
 protected:
  void SetUp() override { install("weather", kWeather); }

  Result<Value> set_permissions(std::string_view args, Caller caller = Caller::Console{}) {
    return block(package_consent::set_permissions(env_, std::move(caller), json(args)));
  }
  Result<Value> set_secret(std::string_view args, Caller caller = Caller::Console{}) {
    return package_consent::set_secret(*env_, caller, json(args));
  }
  void approve(std::string_view keys) {
    ASSERT_TRUE(set_permissions(R"({"appId": "weather", "approved": )" + std::string(keys) + "}").has_value());
  }
};

TEST_F(PackageConsentTest, ApprovalsAreStoredInDeclaredOrderAndTheRestDeclined) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
    const char* approved;  // the stored map, null when the package has no entry
    const char* declined;
  };
  const Case cases[] = {
      {"no approved member declines every declared permission", R"({"appId": "weather"})",
       R"({"appId": "weather", "approved": [], "dropped": 0, "stopped": false})", "{}",
       R"({"weather": ["pty", "wm", "secret:apiKey", "secret:token"]})"},
      {"undeclared keys and repeats are dropped, approved keys come in declared order",
       R"({"appId": "weather", "approved": ["secret:apiKey", "camera", "wm", "camera", "wm"]})",
       R"({"appId": "weather", "approved": ["wm", "secret:apiKey"], "dropped": 3, "stopped": false})",
       R"({"weather": ["wm", "secret:apiKey"]})", R"({"weather": ["pty", "secret:token"]})"},
      {"two undeclared keys and one declared", R"({"appId": "weather", "approved": ["camera", "pty", "mic"]})",
       R"({"appId": "weather", "approved": ["pty"], "dropped": 2, "stopped": false})", R"({"weather": ["pty"]})",
       R"({"weather": ["wm", "secret:apiKey", "secret:token"]})"},
      {"everything approved leaves no declined entry",
       R"({"appId": "weather", "approved": ["secret:token", "secret:apiKey", "wm", "pty"]})",
       R"({"appId": "weather", "approved": ["pty", "wm", "secret:apiKey", "secret:token"], "dropped": 0,
           "stopped": false})",
       R"({"weather": ["pty", "wm", "secret:apiKey", "secret:token"]})", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = set_permissions(c.args);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(orvex_json::to_string(*answer), orvex_json::to_string(json(c.answer)));
    // What the settings file holds now, as a fresh read finds it.
    EXPECT_EQ(orvex_json::to_string(stored("approvedPermissions")), orvex_json::to_string(json(c.approved)));
    EXPECT_EQ(orvex_json::to_string(stored("declinedPermissions")), orvex_json::to_string(json(c.declined)));
  }
}

TEST_F(PackageConsentTest, TheRunningInstanceIsStoppedSoThatItStartsWithTheNewSet) {
  run("weather");
  auto answer = set_permissions(R"({"appId": "weather", "approved": ["pty"]})");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->find("stopped")->as_bool(), true);
  EXPECT_FALSE(running("weather"));
  EXPECT_EQ(played_.front().isolate->kinds(), std::vector<std::string>{"stop"});
  // Nothing is left to stop the second time, and the decision is stored all the same.
  answer = set_permissions(R"({"appId": "weather", "approved": ["wm"]})");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->find("stopped")->as_bool(), false);
  EXPECT_EQ(orvex_json::to_string(stored("approvedPermissions")), R"({"weather":["wm"]})");
}

TEST_F(PackageConsentTest, OnlyTheConsoleMayDecide) {
  approve(R"(["secret:apiKey"])");
  const std::string tail =
      " is the person's, from Settings \u25B8 Permissions. This caller cannot do it: anything that could would be "
      "granting a package what it asked for.";
  const Caller callers[] = {Caller::Task{"t-17"}, Caller::Package{"weather"}, Caller::External{}, Caller::System{},
                            Caller::agent("claude", std::nullopt)};
  for (const Caller& caller : callers) {
    SCOPED_TRACE(caller.address());
    auto permissions = set_permissions(R"({"appId": "weather", "approved": ["pty", "wm"]})", caller);
    ASSERT_FALSE(permissions.has_value());
    EXPECT_EQ(permissions.error(), ApiError("refused", "Changing what a package may do" + tail));
    auto secret = set_secret(R"({"appId": "weather", "name": "apiKey", "value": "k-1"})", caller);
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(secret.error(), ApiError("refused", "Saving a package's key" + tail));
  }
  // Nothing changed.
  EXPECT_EQ(orvex_json::to_string(stored("approvedPermissions")), R"({"weather":["secret:apiKey"]})");
  EXPECT_EQ(secrets_.get("app:weather", "apiKey"), std::nullopt);
}

TEST_F(PackageConsentTest, ArgumentsAndPackagesAreChecked) {
  struct Case {
    const char* name;
    bool secret;
    const char* args;
    ApiError error;
  };
  const Case cases[] = {
      {"no appId", false, R"({"approved": []})", ApiError("invalid_args", "missing field `appId`")},
      {"approved not a list", false, R"({"appId": "weather", "approved": "pty"})",
       ApiError("invalid_args", "")},
      {"not installed", false, R"({"appId": "mail\"box"})", ApiError("not_found", R"(no app "mail\"box" installed)")},
      {"no value", true, R"({"appId": "weather", "name": "apiKey"})", ApiError("invalid_args", "missing field `value`")},
      {"secret of a package not installed", true, R"({"appId": "mail", "name": "apiKey", "value": "k"})",
       ApiError("not_found", R"(no app "mail" installed)")},
      {"an undeclared credential", true, R"({"appId": "weather", "name": "api\nkey", "value": "k"})",
       ApiError("invalid_args", R"(weather declares no credential named "api\nkey")")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = c.secret ? set_secret(c.args) : set_permissions(c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, c.error.code);
    // The decoder's own wording for a wrong type is its business; the rest are ours.
    if (!c.error.message.empty()) EXPECT_EQ(answer.error().message, c.error.message);
  }
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(PackageConsentTest, AKeyIsStoredTrimmedForAnApprovedCredentialOnly) {
  // Declared but not approved: the package is named by its manifest name.
  auto refused = set_secret(R"({"appId": "weather", "name": "apiKey", "value": "k-1"})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ApiError("not_approved", "approve \u201CStore a apiKey credential\u201D for Weather Desk first"));

  approve(R"(["secret:apiKey"])");
  auto blank = set_secret(R"({"appId": "weather", "name": "apiKey", "value": " \t\n "})");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), ApiError("invalid_args", "the key is empty"));
  EXPECT_EQ(secrets_.get("app:weather", "apiKey"), std::nullopt);

  auto saved = set_secret(R"({"appId": "weather", "name": "apiKey", "value": "  sk-live 42\n"})");
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(orvex_json::to_string(*saved), R"({"appId":"weather","name":"apiKey","saved":true})");
  // The vault file a later process opens holds the trimmed key, under the package's namespace.
  orvex_host::secrets::Secrets reopened(home_.path() / ".orvex-desktop" / "secrets.json", std::nullopt,
                                        orvex_host::secrets::system_keychain());
  EXPECT_EQ(reopened.get("app:weather", "apiKey"), "sk-live 42");

  // The other credential is still not approved.
  auto other = set_secret(R"({"appId": "weather", "name": "token", "value": "t"})");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code, "not_approved");
}

TEST_F(PackageConsentTest, APackageWithoutANameIsNamedByItsId) {
  install("plain", R"({"permissions": {"secrets": ["key"]}})");
  orvex_testing::write_file(apps() / "plain" / "manifest.json",
                            R"({"id": "plain", "icon": "icon.svg", "description": "d", "version": "1.0.0", "permissions": {"secrets": ["key"]}})");
  auto loaded = orvex_wm_types::manifest::AppManifest::load(apps() / "plain");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  ASSERT_FALSE(loaded->name.has_value());
  auto refused = set_secret(R"({"appId": "plain", "name": "key", "value": "v"})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "approve \u201CStore a key credential\u201D for plain first");
}

TEST_F(PackageConsentTest, AFailingVaultFailsTheCommand) {
  approve(R"(["secret:token"])");
  env_->on_secret_set = [](std::string_view, std::string_view, std::string_view) -> env::Result<void> {
    return std::unexpected(ApiError("internal", "secrets write: No space left on device"));
  };
  auto answer = set_secret(R"({"appId": "weather", "name": "token", "value": "t"})");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), ApiError("internal", "secrets write: No space left on device"));
}

}  // namespace
}  // namespace orvex_app_host::package_consent
