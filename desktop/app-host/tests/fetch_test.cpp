#include "desktop/app-host/fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "desktop/consent/grants.h"
#include "desktop/host/loopback.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

namespace orvex_app_host::fetch {
namespace {

using orvex_json::Value;
using orvex_testing::Nginx;
using Outcome = env::AppHostEnv::Outcome;
using PermissionRequest = env::AppHostEnv::PermissionRequest;
using PermissionScope = env::AppHostEnv::PermissionScope;

// Three servers: the package's listed host (reached as "localhost"), another host on 127.0.0.2,
// and a server standing where the command port would be, on 127.0.0.1. The listed host's log shows
// the request headers the tests look for.
struct Hosts {
  Nginx other{Nginx::Options{.address = "127.0.0.2", .log_format = "$request_method $uri $status $http_authorization"}};
  Nginx port{Nginx::Options{}};
  // Noted as one of the program's own ports.
  Nginx own{Nginx::Options{}};
  Nginx listed{Nginx::Options{
      .server_config = "location = /to-other { return 302 http://127.0.0.2:" + std::to_string(other.port()) +
                       "/hello.txt; } location = /to-port { return 302 http://127.0.0.1:" +
                       std::to_string(port.port()) + "/; } location = /to-self { return 302 /hello.txt; } "
                       "location = /to-own { return 302 http://localhost:" + std::to_string(own.port()) +
                       "/hello.txt; } location = /pic.png { types { image/png png; } }",
      .log_format = "$request_method $uri $status $http_authorization $http_x_one $http_x_two $http_accept"}};

  Hosts() {
    orvex_host::loopback::note_own_port(own.port());
    for (Nginx* server : {&other, &port, &own, &listed}) {
      orvex_testing::write_file(server->root() / "hello.txt", "hello\n");
      orvex_testing::write_file(server->root() / "pic.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
    }
  }
  std::string listed_url(std::string_view path) const {
    return "http://localhost:" + std::to_string(listed.port()) + std::string(path);
  }
};

class PackageFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hosts_ = new Hosts(); }
  static void TearDownTestSuite() {
    delete hosts_;
    hosts_ = nullptr;
  }

  PackageFetch() {
    env_->fake_host->set_settings(settings_.get());
    env_->on_allows_host = [this](const env::Grantee& grantee, std::string_view host) {
      return grants_.allows_host(host, grantee.workspace);
    };
    env_->on_record_host_grant = [this](const env::Grantee& grantee, std::string_view host, PermissionScope scope) {
      return grants_.record_host_grant(scope, std::string(host), grantee.requester, grantee.workspace);
    };
    env_->on_request_permission = [this](PermissionRequest request) -> orvex_engine::Task<Outcome> {
      cards_.push_back(std::move(request));
      Outcome outcome = answers_.empty() ? Outcome{} : answers_.front();
      if (!answers_.empty()) answers_.pop_front();
      co_return outcome;
    };
    env_->on_secret_get = [](std::string_view ns, std::string_view key) -> std::optional<std::string> {
      if (ns == "oauth:notes:gh" && key == "tokens") return R"({"access_token":"tok-1"})";
      return std::nullopt;
    };
    manifest_.id = "notes";
    manifest_.permissions.http = {"LocalHost "};
    manifest_.permissions.secrets = {"gh", "plain"};
    manifest_.oauth.emplace("gh", orvex_wm_types::manifest::OAuthProvider{});
  }

  // The parsed answer, or the failure's message.
  std::expected<Value, std::string> fetch(std::string url, std::string init = "{}") {
    Call call{.env = env_,
              .manifest = std::make_shared<const orvex_wm_types::manifest::AppManifest>(manifest_),
              .workspace = std::string("ws1"),
              .trace = std::nullopt,
              .url = std::move(url),
              .init = std::move(init)};
    auto answered = orvex_engine::block_on(engine_, run(std::move(call)));
    if (!answered) return std::unexpected(answered.error().message);
    return orvex_json::read(*answered).value();
  }

  static Outcome granted(PermissionScope scope) { return Outcome{.granted = true, .expired = false, .scope = scope}; }
  static std::vector<std::string> log_of(const Nginx& server) { return server.access_log(); }
  static std::string last_line(const Nginx& server) {
    std::vector<std::string> lines;
    EXPECT_TRUE(orvex_testing::eventually([&] {
      lines = server.access_log();
      return !lines.empty();
    }));
    return lines.empty() ? std::string() : lines.back();
  }

  static Hosts* hosts_;
  orvex_engine::Engine engine_{2};
  orvex_testing::TempDir dir_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  orvex_consent::grants::GrantStore grants_;
  std::deque<Outcome> answers_;
  std::vector<PermissionRequest> cards_;
  orvex_wm_types::manifest::AppManifest manifest_;
};

Hosts* PackageFetch::hosts_ = nullptr;

TEST_F(PackageFetch, AListedHostIsFetchedAsTheOptionsSay) {
  struct Case {
    std::string init;
    std::string logged;  // the listed host's log line for the request
  };
  const std::vector<Case> cases{
      {"", "GET /hello.txt 200 - - - */*"},
      {"not json", "GET /hello.txt 200 - - - */*"},
      {R"({"method":5,"headers":{"X-One":"1","X-Two":2}})", "GET /hello.txt 200 - 1 - */*"},
      {R"({"method":"post","headers":{"accept":"text/plain"}})", "POST /hello.txt 405 - - - text/plain"},
      {R"({"method":"straße"})", "STRASSE /hello.txt 405 - - - */*"},
  };
  for (const Case& c : cases) {
    const std::size_t before = log_of(hosts_->listed).size();
    auto answer = fetch(hosts_->listed_url("/hello.txt"), c.init);
    ASSERT_TRUE(answer.has_value()) << c.init << ": " << answer.error();
    ASSERT_TRUE(orvex_testing::eventually([&] { return log_of(hosts_->listed).size() == before + 1; }));
    EXPECT_EQ(last_line(hosts_->listed), c.logged) << c.init;
  }
  auto text = fetch(hosts_->listed_url("/hello.txt"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("status")->to_u64(), 200U);
  EXPECT_EQ(text->find("body")->as_string(), "hello\n");
  EXPECT_FALSE(text->find("truncated")->as_bool());
  auto missing = fetch(hosts_->listed_url("/nothing-here"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->find("status")->to_u64(), 404U);
  EXPECT_TRUE(cards_.empty());
}

TEST_F(PackageFetch, AnUnlistedHostIsFetchedOnlyAsThePersonAllows) {
  const std::string url = hosts_->other.url("/hello.txt");
  answers_ = {granted(PermissionScope::Once), granted(PermissionScope::Once), granted(PermissionScope::Session)};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fetch(url).has_value()) << i;
  EXPECT_EQ(cards_.size(), 3U) << "once asks each time; the session's answer holds";
  const PermissionRequest& card = cards_.front();
  EXPECT_EQ(card.requester, "app:notes");
  EXPECT_EQ(card.capability, "net.fetch");
  EXPECT_EQ(card.subject, "127.0.0.2");
  EXPECT_EQ(card.reason, "fetch " + url);
  EXPECT_EQ(card.suggested_scopes, (std::vector<PermissionScope>{PermissionScope::Once, PermissionScope::Session,
                                                                 PermissionScope::Workspace,
                                                                 PermissionScope::Persistent}));
  EXPECT_TRUE(settings_->get()->granted_hosts.empty());
}

TEST_F(PackageFetch, AHostAllowedForGoodJoinsTheSettingsOnce) {
  manifest_.permissions.http.clear();
  ASSERT_TRUE(settings_->update([](auto& s) { s.granted_hosts = {"127.0.0.2"}; }).has_value());
  answers_ = {granted(PermissionScope::Persistent)};
  ASSERT_TRUE(fetch(hosts_->other.url("/hello.txt")).has_value());
  ASSERT_TRUE(fetch(hosts_->other.url("/hello.txt")).has_value());
  answers_ = {granted(PermissionScope::Persistent)};
  ASSERT_TRUE(fetch(hosts_->listed_url("/hello.txt")).has_value());
  EXPECT_EQ(cards_.size(), 2U);
  EXPECT_EQ(settings_->get()->granted_hosts, (std::vector<std::string>{"127.0.0.2", "localhost"}));
}

TEST_F(PackageFetch, ARefusalIsRecordedAndNamesTheUrl) {
  const std::string url = hosts_->other.url("/hello.txt");
  EXPECT_EQ(fetch(url).error(), "fetch denied: " + url + " is not in the manifest's http allowlist");
  const std::vector<std::string> calls = env_->calls_seen();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "record_denied app:notes net.fetch 127.0.0.2"), calls.end());
  EXPECT_EQ(cards_.size(), 1U);
}

TEST_F(PackageFetch, URLsWithoutAHostAreRefusedWithoutACardAndOtherSchemesFailToSend) {
  for (const std::string url : {"mailto:someone@example.com", "not a url", "data:text/plain,hi"}) {
    EXPECT_EQ(fetch(url).error(), "fetch denied: " + url + " has no host");
  }
  EXPECT_TRUE(cards_.empty());
  answers_ = {granted(PermissionScope::Once)};
  auto ftp = fetch("ftp://127.0.0.2/hello.txt");
  ASSERT_FALSE(ftp.has_value());
  EXPECT_TRUE(ftp.error().starts_with("fetch failed: ")) << ftp.error();
  EXPECT_EQ(cards_.size(), 1U);
  auto refused = fetch("http://localhost:1/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("fetch failed: ")) << refused.error();
}

TEST_F(PackageFetch, RedirectsGoOnlyWhereThePackageMayFetch) {
  const std::size_t other_before = log_of(hosts_->other).size();
  EXPECT_EQ(fetch(hosts_->listed_url("/to-other")).error(),
            "fetch denied: a redirect to 127.0.0.2 is not allowed for this package");
  EXPECT_EQ(fetch(hosts_->listed_url("/to-port")).error(),
            "fetch denied: a redirect to 127.0.0.1 is not allowed for this package");
  EXPECT_TRUE(cards_.empty()) << "a hop raises no card";
  EXPECT_EQ(log_of(hosts_->other).size(), other_before);
  EXPECT_TRUE(log_of(hosts_->port).empty());

  auto same = fetch(hosts_->listed_url("/to-self"));
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ(same->find("body")->as_string(), "hello\n");

  // Allowed for the session, the other host may be reached by a redirect too.
  answers_ = {granted(PermissionScope::Session)};
  ASSERT_TRUE(fetch(hosts_->other.url("/hello.txt")).has_value());
  auto hop = fetch(hosts_->listed_url("/to-other"));
  ASSERT_TRUE(hop.has_value()) << hop.error();
  EXPECT_EQ(hop->find("body")->as_string(), "hello\n");
}

TEST_F(PackageFetch, TheBearerGoesOnlyToTheOriginItWasGivenFor) {
  answers_ = {granted(PermissionScope::Session)};
  ASSERT_TRUE(fetch(hosts_->other.url("/hello.txt")).has_value());
  auto direct = fetch(hosts_->listed_url("/hello.txt"), R"({"auth":"gh"})");
  ASSERT_TRUE(direct.has_value()) << direct.error();
  EXPECT_EQ(last_line(hosts_->listed), "GET /hello.txt 200 Bearer tok-1 - - */*");
  auto hop = fetch(hosts_->listed_url("/to-other"), R"({"auth":"gh","headers":{"Authorization":"mine"}})");
  ASSERT_TRUE(hop.has_value()) << hop.error();
  EXPECT_EQ(last_line(hosts_->other), "GET /hello.txt 200 -");
}

TEST_F(PackageFetch, AuthNamesADeclaredApprovedConnectionBeforeAnythingIsSent) {
  const std::size_t before = log_of(hosts_->listed).size();
  const std::string url = hosts_->listed_url("/hello.txt");
  EXPECT_EQ(fetch(url, R"({"auth":"x\"y"})").error(),
            R"(fetch auth denied: "x\"y" is not a declared, approved credential)");
  EXPECT_EQ(fetch(url, R"({"auth":"plain"})").error(), R"(fetch auth: no oauth provider named "plain")");
  env_->on_secret_get = nullptr;  // not connected
  auto unconnected = fetch(url, R"({"auth":"gh"})");
  ASSERT_FALSE(unconnected.has_value());
  EXPECT_TRUE(unconnected.error().starts_with("\x01unauthorized\x01" "fetch auth: ")) << unconnected.error();
  EXPECT_EQ(log_of(hosts_->listed).size(), before);
}

TEST_F(PackageFetch, AMethodMustBeAToken) {
  EXPECT_EQ(fetch(hosts_->listed_url("/hello.txt"), R"({"method":"ge t"})").error(), "bad method GE T");
  EXPECT_EQ(fetch(hosts_->listed_url("/hello.txt"), R"({"method":"get("})").error(), "bad method GET(");
}

TEST_F(PackageFetch, ABinaryBodyIsKeptAsABlobOfThePackage) {
  auto answer = fetch(hosts_->listed_url("/pic.png"), R"({"binary":true})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->find("bytes")->to_u64(), 12U);
  const std::string handle = answer->find("blobHandle")->as_string();
  auto kept = env_->blobs().get("app:notes", handle);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->first, "image/png");
}

// The program's own ports are never reached, whatever the manifest lists or the person allowed:
// directly, as "localhost" or an address of this machine, and by a redirect.
TEST_F(PackageFetch, TheProgramsOwnPortsAreNeverReached) {
  const std::string port = std::to_string(hosts_->own.port());
  manifest_.permissions.http = {"localhost", "127.0.0.1", "0.0.0.0"};
  for (const std::string host : {"localhost", "127.0.0.1", "0.0.0.0", "127.1.2.3"}) {
    EXPECT_EQ(fetch("http://" + host + ":" + port + "/hello.txt").error(),
              "fetch denied: app.fetch never fetches " + host + " on port " + port +
                  ": that is one of Orvex's own ports on this machine");
  }
  EXPECT_EQ(fetch(hosts_->listed_url("/to-own")).error(),
            "fetch denied: app.fetch never fetches localhost on port " + port +
                ": that is one of Orvex's own ports on this machine");
  EXPECT_TRUE(cards_.empty()) << "no card for an address never reached";
  EXPECT_TRUE(log_of(hosts_->own).empty());
}

TEST(FetchOptions, WrongTypesCountAsAbsentAndErrorsKeepTheirCauses) {
  const Options options = options_of(R"({"method":"patch","headers":{"A":"1","B":true,"a":"2"},"body":7,)"
                                     R"("auth":"gh","binary":"true"})");
  EXPECT_EQ(options.method, "PATCH");
  ASSERT_EQ(options.headers.size(), 2U);
  EXPECT_EQ(options.headers[1].name, "a");
  EXPECT_FALSE(options.body.has_value());
  EXPECT_EQ(options.auth, "gh");
  EXPECT_FALSE(options.binary);
  EXPECT_TRUE(options_of(R"({"binary":true})").binary);

  EXPECT_EQ(with_causes({orvex_http::Error::Kind::connect, "Could not connect", ECONNREFUSED}),
            "Could not connect: Connection refused");
  EXPECT_EQ(with_causes({orvex_http::Error::Kind::connect, "failed: Connection refused", ECONNREFUSED}),
            "failed: Connection refused");
}

}  // namespace
}  // namespace orvex_app_host::fetch
