#include "libs/agent/provider/codex-client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "libs/agent/provider/codex-client/tests/codex_home.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/scripted_server.h"

namespace orvex_codex_client {
namespace {

using namespace std::chrono_literals;
using orvex_codex_auth::CodexAuth;
using orvex_engine::block_on;
using orvex_http::Header;
using provider::Endpoints;
using provider::Headers;
using provider::Provider;
using test_support::CodexHome;
using ::testing::ElementsAre;
using ::testing::Pair;
using transport::HttpTransport;

std::vector<std::pair<std::string, std::string>> pairs(const Headers& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Header& h : headers) out.emplace_back(h.name, h.value);
  return out;
}

CodexAuth api_key_auth(std::string key = "sk-test") { return CodexAuth{CodexAuth::ApiKey{std::move(key)}}; }

CodexAuth chatgpt_auth() {
  return CodexAuth{CodexAuth::Chatgpt::with_tokens({.access_token = "access", .account_id = "acct"}, std::nullopt)};
}

TEST(Provider, UrlForPath) {
  using Query = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string base;
    std::optional<Query> query;
    std::string path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one slash between", "https://h/v1/", {}, "/responses", "https://h/v1/responses"},
      {"slash added", "https://h/v1", {}, "responses", "https://h/v1/responses"},
      {"every trailing and leading slash", "https://h/v1///", {}, "//models", "https://h/v1/models"},
      {"only slashes", "https://h/v1//", {}, "///", "https://h/v1"},
      {"empty path", "https://h/v1/", {}, "", "https://h/v1"},
      {"inner slashes kept", "https://h/v1", {}, "a//b/", "https://h/v1/a//b/"},
      {"query after ?", "https://h/v1", Query{{"api-version", "2"}}, "responses",
       "https://h/v1/responses?api-version=2"},
      {"query after &", "https://h/v1?x=1", Query{{"k", "v"}}, "", "https://h/v1?x=1&k=v"},
      {"query of the path", "https://h/v1", Query{{"k", "v"}}, "models?client_version=1",
       "https://h/v1/models?client_version=1&k=v"},
      {"pairs in map order, unescaped", "https://h", Query{{"b", "x y"}, {"a", "1&2"}}, "p", "https://h/p?a=1&2&b=x y"},
      {"empty map adds nothing", "https://h/v1", Query{}, "models", "https://h/v1/models"},
  };
  for (const Case& c : cases) {
    const Provider p{.headers = {}, .name = "custom", .base_url = c.base, .query_params = c.query};
    EXPECT_EQ(p.url_for_path(c.path), c.want) << c.name;
  }
}

TEST(Provider, BuiltInEndpoints) {
  const Endpoints local{.chatgpt_origin = "http://127.0.0.1:1", .api_origin = "http://127.0.0.1:2"};
  const Provider chatgpt = Provider::chatgpt(local);
  EXPECT_EQ(chatgpt.name, "chatgpt");
  EXPECT_EQ(chatgpt.url_for_path("responses"), "http://127.0.0.1:1/backend-api/codex/responses");
  EXPECT_THAT(pairs(chatgpt.headers),
              ElementsAre(Pair("openai-beta", "responses=experimental"), Pair("origin", "http://127.0.0.1:1"),
                          Pair("referer", "http://127.0.0.1:1/"), Pair("user-agent", "orvex-codex-client/0.1.0"),
                          Pair("originator", "orvex"), Pair("version", "0.165.0")));
  EXPECT_EQ(Provider::chatgpt().base_url, "https://chatgpt.com/backend-api/codex");
  EXPECT_EQ(Provider::chatgpt().headers[1].value, "https://chatgpt.com");

  const Provider api = Provider::openai(local);
  EXPECT_EQ(api.name, "openai");
  EXPECT_TRUE(api.headers.empty());
  EXPECT_EQ(api.url_for_path("models"), "http://127.0.0.1:2/v1/models");
  EXPECT_EQ(Provider::openai().base_url, "https://api.openai.com/v1");
}

TEST(Headers, MergeReplacesByNameAndKeepsTheFirstExtraValue) {
  Headers target = {{"a", "1"}, {"b", "2"}, {"v", "old-1"}, {"v", "old-2"}};
  merge_headers(target, {{"B", "x"}, {"c", "y"}, {"b", "dropped"}, {"V", "new"}});
  EXPECT_THAT(pairs(target), ElementsAre(Pair("a", "1"), Pair("b", "x"), Pair("v", "new"), Pair("c", "y")));
}

TEST(Headers, ControlBytesAreInvalidValues) {
  for (int byte = 0; byte < 256; ++byte) {
    const bool control = (byte < 32 && byte != '\t') || byte == 127;
    const std::string value = "Bearer a" + std::string(1, static_cast<char>(byte)) + "b";
    EXPECT_EQ(is_valid_header_value(value), !control) << "byte " << byte;
  }
  EXPECT_TRUE(is_valid_header_value(""));
}

TEST(Headers, FactsOfAResponse) {
  struct Case {
    const char* name;
    std::vector<Header> headers;
    std::optional<std::string> request_id;
  };
  const std::vector<Case> cases = {
      {"x-request-id before request-id", {{"request-id", "r"}, {"X-Request-Id", "x"}}, "x"},
      {"openai-request-id second", {{"request-id", "r"}, {"openai-request-id", "o"}}, "o"},
      {"neither", {{"content-type", "text/plain"}}, std::nullopt},
      {"non-printable passed over", {{"x-request-id", "a\x01"}, {"request-id", "r"}}, "r"},
      {"byte above 126 passed over", {{"x-request-id", "caf\xc3\xa9"}}, std::nullopt},
      {"tab is printable", {{"x-request-id", "a\tb"}}, "a\tb"},
      {"first value of a name", {{"x-request-id", "one"}, {"x-request-id", "two"}}, "one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto facts = header_facts(429, c.headers);
    ASSERT_FALSE(facts.empty());
    EXPECT_EQ(facts[0], (std::pair<std::string_view, std::string>("status", "429")));
    if (c.request_id) {
      ASSERT_EQ(facts.size(), 2u);
      EXPECT_EQ(facts[1], (std::pair<std::string_view, std::string>("requestId", *c.request_id)));
    } else {
      EXPECT_EQ(facts.size(), 1u);
    }
  }
}

TEST(Client, ChoosesTheEndpointForTheCredentials) {
  CodexHome home;
  const auto manager = home.manager();
  const Endpoints local{.chatgpt_origin = "http://127.0.0.1:1", .api_origin = "http://127.0.0.1:2"};
  const Provider custom{
      .headers = {{"x-custom", "1"}}, .name = "azure", .base_url = "http://127.0.0.1:3/openai", .query_params = {}};
  Provider named_openai = custom;
  named_openai.name = "openai";
  struct Case {
    const char* name;
    CodexClient client;
    CodexAuth auth;
    Provider want;
  };
  const std::vector<Case> cases = {
      {"API key on the built-in", CodexClient::create(manager, local), api_key_auth(), Provider::openai(local)},
      {"ChatGPT on the built-in", CodexClient::create(manager, local), chatgpt_auth(), Provider::chatgpt(local)},
      {"API key on a custom one", CodexClient::with_provider(manager, custom, local), api_key_auth(), custom},
      {"ChatGPT on a custom one", CodexClient::with_provider(manager, custom, local), chatgpt_auth(), custom},
      {"ChatGPT on a custom one named openai", CodexClient::with_provider(manager, named_openai, local), chatgpt_auth(),
       Provider::chatgpt(local)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.client.provider_for_auth(c.auth), c.want) << c.name;
}

TEST(Client, PrepareRequestDropsTheOutputLimitForTheChatgptBackend) {
  const Provider custom{.headers = {}, .name = "azure", .base_url = "http://h", .query_params = {}};
  struct Case {
    const char* name;
    Provider provider;
    CodexAuth auth;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"API key on the OpenAI API", Provider::openai(), api_key_auth(), true},
      {"API key on a custom endpoint", custom, api_key_auth(), true},
      {"API key on the ChatGPT backend", Provider::chatgpt(), api_key_auth(), false},
      {"ChatGPT tokens on a custom endpoint", custom, chatgpt_auth(), false},
      {"ChatGPT tokens on the ChatGPT backend", Provider::chatgpt(), chatgpt_auth(), false},
  };
  for (const Case& c : cases) {
    auto request = requests::ResponsesApiRequest::text("gpt", "hi");
    request.max_output_tokens = 512;
    auto want = request;
    if (!c.kept) want.max_output_tokens.reset();
    EXPECT_EQ(prepare_request_for_provider(request, c.provider, c.auth), want) << c.name;
  }
}

class ClientTest : public ::testing::Test {
 protected:
  Endpoints local() const { return {.chatgpt_origin = server_.url(""), .api_origin = server_.url("")}; }
  CodexClient client() const { return CodexClient::create(home_.manager(server_.url("")), local()); }

  std::expected<AuthenticatedHeaders, error::ApiError> headers(const CodexClient& client, Headers extra = {}) {
    return block_on(engine_, client.authenticated_headers(std::move(extra)));
  }

  CodexHome home_;
  orvex_testing::ScriptedServer server_;
  orvex_engine::Engine engine_{2};
};

TEST_F(ClientTest, KeepsTheLongDurationForResponses) {
  EXPECT_EQ(client().timeout(), transport::kCodexTimeout);
  EXPECT_FALSE(client().transport().native_recovery());
  const auto recovering = CodexClient::with_native_recovery(client());
  ASSERT_TRUE(recovering);
  EXPECT_TRUE(recovering->transport().native_recovery());
  EXPECT_EQ(recovering->provider(), client().provider());
  EXPECT_EQ(recovering->timeout(), transport::kCodexTimeout);
}

TEST_F(ClientTest, ApiKeyHeadersCarryAuthorizationOnly) {
  home_.write_api_key("sk-test\tkey");
  const auto got = headers(client(), {{"Authorization", "Bearer stolen"}, {"X-Trace", "t"}});
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->provider.name, "openai");
  ASSERT_TRUE(got->auth.api_key());
  EXPECT_THAT(pairs(got->headers), ElementsAre(Pair("authorization", "Bearer sk-test\tkey"), Pair("x-trace", "t")));
}

TEST_F(ClientTest, ChatgptHeadersCarryTheBackendsAndTheAccount) {
  home_.write_chatgpt("access-1", "acct-7");
  const auto got = headers(client(), {{"Chatgpt-Account-Id", "someone-else"}, {"version", "9"}, {"x-extra", "e"}});
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->provider, Provider::chatgpt(local()));
  ASSERT_TRUE(got->auth.chatgpt());
  const std::string origin = server_.url("");
  EXPECT_THAT(pairs(got->headers),
              ElementsAre(Pair("openai-beta", "responses=experimental"), Pair("origin", origin),
                          Pair("referer", origin + "/"), Pair("user-agent", "orvex-codex-client/0.1.0"),
                          Pair("originator", "orvex"), Pair("version", "9"), Pair("chatgpt-account-id", "acct-7"),
                          Pair("x-extra", "e"), Pair("authorization", "Bearer access-1")));
}

TEST_F(ClientTest, ChatgptOnACustomEndpointStillNamesTheAccount) {
  home_.write_chatgpt("access-1", "acct-7");
  const Provider custom{
      .headers = {{"api-key-name", "x"}}, .name = "azure", .base_url = server_.url("/az"), .query_params = {}};
  const auto got = headers(CodexClient::with_provider(home_.manager(), custom, local()));
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->provider, custom);
  EXPECT_THAT(pairs(got->headers), ElementsAre(Pair("api-key-name", "x"), Pair("authorization", "Bearer access-1"),
                                               Pair("chatgpt-account-id", "acct-7")));
}

TEST_F(ClientTest, CredentialFailures) {
  enum class Want { credentials, unauthorized, invalid_header };
  struct Case {
    const char* name;
    std::optional<std::string> file;
    Want want;
    std::string text;
  };
  const std::string no_account =
      R"({"auth_mode":"chatgpt","tokens":{"id_token":{},"access_token":"opaque","refresh_token":"r"}})";
  const std::vector<Case> cases = {
      {"no auth.json", std::nullopt, Want::unauthorized, "Unauthorized: Not authenticated"},
      {"auth.json not JSON", "{", Want::credentials, ""},
      {"API key with a line break", R"({"auth_mode":"api_key","openai_api_key":"sk-a\nInjected: 1"})",
       Want::invalid_header, "Invalid header value"},
      {"API key with DEL", R"({"auth_mode":"api_key","openai_api_key":"sk-a\u007f"})", Want::invalid_header,
       "Invalid header value"},
      {"access token with a control byte",
       R"({"auth_mode":"chatgpt","tokens":{"id_token":{},"access_token":"a\u0001","refresh_token":"r","account_id":"x"}})",
       Want::invalid_header, "Invalid header value"},
      {"account id with a line break",
       R"({"auth_mode":"chatgpt","tokens":{"id_token":{},"access_token":"a","refresh_token":"r","account_id":"x\ny"}})",
       Want::invalid_header, "Invalid header value"},
      {"ChatGPT without an account id", no_account, Want::unauthorized,
       "Unauthorized: ChatGPT account ID is missing from Codex auth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home_.path() / "auth.json");
    if (c.file) home_.write(*c.file);
    const CodexClient codex = client();
    const auto got = headers(codex);
    ASSERT_FALSE(got);
    switch (c.want) {
      case Want::credentials: {
        ASSERT_TRUE(got.error().is<error::api::Credentials>()) << got.error().to_string();
        const auto direct = block_on(engine_, home_.manager()->auth());
        ASSERT_FALSE(direct);
        EXPECT_EQ(got.error().to_string(), "Authentication error: " + direct.error().to_string());
        break;
      }
      case Want::unauthorized:
        EXPECT_TRUE(got.error().is<error::api::Unauthorized>());
        break;
      case Want::invalid_header:
        EXPECT_TRUE(got.error().is<error::api::InvalidHeaderValue>());
        break;
    }
    if (!c.text.empty()) {
      EXPECT_EQ(got.error().to_string(), c.text);
    }
    // current_auth answers the same for the first two.
    if (c.want != Want::invalid_header && c.file != no_account) {
      const auto current = block_on(engine_, codex.current_auth());
      ASSERT_FALSE(current);
      EXPECT_EQ(current.error().to_string(), got.error().to_string());
    }
  }
  EXPECT_TRUE(server_.requests().empty());
}

// The token refresh of ChatGPT credentials goes through the auth manager alone: one refresh per
// attempt, in flight once for concurrent callers, its answer saved to auth.json (the refresh
// tokens rotate: a refresh token spent without saving its successor leaves a sign-in that the
// next start cannot renew), and a stale access token is never sent.
class ClientRefreshTest : public ClientTest {
 protected:
  static constexpr std::chrono::hours kNineDays{24 * 9};

  // A successful answer of the token endpoint; with `gate`, written only once it opens.
  static orvex_testing::Reply refreshed(const orvex_testing::Gate* gate = nullptr) {
    orvex_testing::Reply reply = orvex_testing::json_reply(
        200, R"({"access_token":"access-2","refresh_token":"refresh-2","token_type":"Bearer"})");
    if (gate != nullptr) reply.steps.insert(reply.steps.begin(), orvex_testing::Step::wait(*gate));
    return reply;
  }
  static std::string bearer(const std::expected<AuthenticatedHeaders, error::ApiError>& got) {
    if (!got) return "error: " + got.error().to_string();
    for (const Header& header : got->headers) {
      if (header.name == "authorization") return header.value;
    }
    return "";
  }
  // The refresh tokens the token endpoint was sent, in order.
  std::vector<std::string> spent() const {
    std::vector<std::string> tokens;
    for (const auto& request : server_.requests()) {
      if (request.path() == "/oauth/token") tokens.push_back(request.form_field("refresh_token").value_or(""));
    }
    return tokens;
  }
  std::string saved_refresh_token() const {
    const auto text = orvex_fs::read_file(home_.path() / "auth.json");
    if (!text) return "";
    const auto value = orvex_json::read(*text);
    if (!value) return "";
    return std::string(value->find("tokens")->find("refresh_token")->as_string());
  }
  std::shared_ptr<orvex_codex_auth::manager::AuthManager> manager() const { return home_.manager(server_.url("")); }
};

TEST_F(ClientRefreshTest, StaleFileAtStartIsRefreshedOnceAndSaved) {
  home_.write_chatgpt("access-1", "acct-7", test_support::kNow - kNineDays);
  server_.reply("POST", "/oauth/token", refreshed());
  const CodexClient codex = CodexClient::create(manager(), local());
  EXPECT_EQ(bearer(headers(codex)), "Bearer access-2");
  EXPECT_EQ(spent(), std::vector<std::string>{"refresh-1"});
  EXPECT_EQ(saved_refresh_token(), "refresh-2");
  // The next start takes the saved tokens as they are.
  EXPECT_EQ(bearer(headers(CodexClient::create(manager(), local()))), "Bearer access-2");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ClientRefreshTest, FailedThenPassedRefreshSendsOneRefreshPerAttempt) {
  home_.write_chatgpt("access-1", "acct-7", test_support::kNow - kNineDays);
  server_.reply("POST", "/oauth/token",
                orvex_testing::json_reply(500, R"({"error":"server_error","error_description":"try later"})"));
  server_.reply("POST", "/oauth/token", refreshed());
  const auto m = manager();
  // Loaded as they are, before anything asks for a token.
  ASSERT_TRUE(block_on(engine_, m->load()));
  const CodexClient codex = CodexClient::create(m, local());

  const auto failed = headers(codex);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<error::api::Credentials>()) << failed.error().to_string();
  EXPECT_EQ(failed.error().to_string(),
            "Authentication error: Failed to refresh token: Unknown refresh error: try later");
  EXPECT_EQ(spent(), std::vector<std::string>{"refresh-1"});
  EXPECT_EQ(saved_refresh_token(), "refresh-1");

  EXPECT_EQ(bearer(headers(codex)), "Bearer access-2");
  EXPECT_EQ(spent(), (std::vector<std::string>{"refresh-1", "refresh-1"}));
  EXPECT_EQ(saved_refresh_token(), "refresh-2");
  EXPECT_EQ(bearer(headers(codex)), "Bearer access-2");
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(ClientRefreshTest, ConcurrentCallersShareOneRefresh) {
  home_.write_chatgpt("access-1", "acct-7", test_support::kNow - kNineDays);
  orvex_testing::Gate gate;
  server_.reply("POST", "/oauth/token", refreshed(&gate));
  const CodexClient codex = CodexClient::create(manager(), local());

  Headers none_first;
  Headers none_second;
  auto first = orvex_engine::spawn(engine_, codex.authenticated_headers(std::move(none_first)));
  ASSERT_TRUE(gate.wait_reached());
  auto second = orvex_engine::spawn(engine_, codex.authenticated_headers(std::move(none_second)));
  EXPECT_TRUE(orvex_testing::eventually(
      [&] { return orvex_codex_auth::manager::refresh_waiters(home_.path()) == 1; }));
  gate.open();
  EXPECT_EQ(bearer(first.get()), "Bearer access-2");
  EXPECT_EQ(bearer(second.get()), "Bearer access-2");
  EXPECT_EQ(spent(), std::vector<std::string>{"refresh-1"});
  EXPECT_EQ(saved_refresh_token(), "refresh-2");
}

TEST(Transport, BuildFallbacks) {
  struct Case {
    const char* name;
    int failures;
    std::vector<std::string> logs;
    std::chrono::milliseconds connect_timeout;
  };
  const std::vector<Case> cases = {
      {"built at once", 0, {}, 30s},
      {"defaults after one failure", 1, {"Failed to build HTTP client with custom config: no thread 1"}, 0s},
      {"plain after two",
       2,
       {"Failed to build HTTP client with custom config: no thread 1",
        "Failed to build default HTTP client: no thread 2"},
       0s},
      {"none after three",
       3,
       {"Failed to build HTTP client with custom config: no thread 1",
        "Failed to build default HTTP client: no thread 2"},
       0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvex_testing::captured_log().take();
    int calls = 0;
    std::vector<orvex_http::ClientOptions> asked;
    const auto transport = HttpTransport::with_timeout(
        5s, [&](orvex_http::ClientOptions options) -> std::expected<orvex_http::Client, std::string> {
          asked.push_back(options);
          if (++calls <= c.failures) return std::unexpected("no thread " + std::to_string(calls));
          return orvex_http::Client::create(options);
        });
    std::vector<std::string> logs;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target == transport::kLogTarget) logs.push_back(line.text);
    }
    EXPECT_EQ(logs, c.logs);
    EXPECT_EQ(transport.timeout(), 5s);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].idle_keep, 90s);
    EXPECT_EQ(asked[0].max_idle_connections, 10u);
    for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(asked[i].idle_keep, 0s);
    const orvex_http::Request request = transport.request_for(false);
    EXPECT_EQ(request.connect_timeout, c.connect_timeout);
    EXPECT_EQ(request.max_redirects, 10);
    const auto sent = transport.send(request, false);
    EXPECT_EQ(sent.has_value(), c.failures < 3);
    if (!sent) {
      EXPECT_EQ(sent.error().text, "no thread 3");
    }
  }
}

TEST(Transport, RecoveryAndDiscoveryClientsNeverFollowRedirects) {
  orvex_testing::ScriptedServer server;
  orvex_testing::Reply redirect{.status = 302, .reason = "Found", .headers = {{"Location", "/moved"}}};
  server.always("GET", "/start", redirect);
  server.always("GET", "/moved", orvex_testing::json_reply(200, "{}"));
  orvex_engine::Engine engine{2};
  const auto status_of = [&](const HttpTransport& transport, bool recovery) {
    orvex_http::Request request = transport.request_for(recovery);
    request.url = server.url("/start");
    auto sent = transport.send(std::move(request), recovery);
    if (!sent) return -1;
    auto head = block_on(engine, [](orvex_http::Response response) -> orvex_engine::Task<int> {
      auto got = co_await response.head();
      co_return got ? got->status : -1;
    }(std::move(*sent)));
    return head;
  };

  const HttpTransport plain = HttpTransport::with_timeout(transport::kCodexTimeout);
  EXPECT_EQ(status_of(plain, false), 200);
  // Asked for without one, the main client serves.
  EXPECT_EQ(status_of(plain, true), 200);

  const auto recovering = HttpTransport::with_native_recovery(plain);
  ASSERT_TRUE(recovering);
  EXPECT_EQ(status_of(*recovering, true), 302);
  EXPECT_EQ(status_of(*recovering, false), 200);
  EXPECT_EQ(recovering->request_for(true).connect_timeout, 30s);
  EXPECT_EQ(recovering->timeout(), transport::kCodexTimeout);

  const auto discovery = HttpTransport::for_discovery();
  ASSERT_TRUE(discovery);
  EXPECT_EQ(status_of(*discovery, false), 302);
  EXPECT_EQ(discovery->timeout(), 30s);
  EXPECT_EQ(discovery->request_for(false).transfer_timeout, 30s);
}

TEST(Transport, ClientsThatCannotBeBuiltAreNetworkErrors) {
  const auto failing = [](orvex_http::ClientOptions) -> std::expected<orvex_http::Client, std::string> {
    return std::unexpected(std::string("out of threads"));
  };
  const auto recovering = HttpTransport::with_native_recovery(HttpTransport::with_timeout(1s), failing);
  ASSERT_FALSE(recovering);
  EXPECT_EQ(recovering.error().to_string(), "Network error: out of threads");
  const auto discovery = HttpTransport::for_discovery(failing);
  ASSERT_FALSE(discovery);
  EXPECT_TRUE(discovery.error().is<error::api::Network>());
}

}  // namespace
}  // namespace orvex_codex_client
