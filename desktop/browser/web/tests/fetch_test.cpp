// web.fetch against real servers on this machine's loopback: nginx for pages, redirects and slow
// bodies, the scripted server for heads nginx does not send. Names are resolved by a fake resolver
// in the host's state, so that a name can stand for any address; connections still go to the
// address it gave.
#include "desktop/browser/web/fetch.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/browser/web/tests/fake_resolver.h"
#include "desktop/codemode/fetch_fence.h"
#include "desktop/consent/task_policy.h"
#include "desktop/host/loopback.h"
#include "desktop/windows/urls.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/scripted_server.h"

namespace orvex_browser::web {
namespace {

using namespace std::chrono_literals;
using orvex_codemode_host::codemode::fetch_fence::Fence;
using orvex_policy::TaskPolicy;
using orvex_wm_types::args::web::FetchArgs;
using orvex_wm_types::caller::Caller;
namespace urls = orvex_windows::urls;
namespace fetch_fence = orvex_codemode_host::codemode::fetch_fence;

const urls::IpAddress kLoopback = urls::IpAddress::v4(127, 0, 0, 1);

// A host whose names resolve as given, and an engine to run fetches on.
struct Fixture {
  explicit Fixture(std::map<std::string, std::vector<urls::IpAddress>> names = {})
      : resolver(std::make_shared<FakeResolver>(std::move(names))) {
    host->put_state(resolver);
  }

  // The fetch for the caller, inside the fence when there is one.
  Result<orvex_json::Value> run(Caller caller, FetchArgs args, std::optional<Fence> fence = std::nullopt,
                                FetchLimits limits = {}) {
    return orvex_engine::block_on(
        engine, fetch_fence::fenced(std::move(fence), fetch(*host, std::move(caller), std::move(args), limits)));
  }

  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  std::shared_ptr<urls::Resolver> resolver;
  orvex_engine::Engine engine{2};
};

// A run's fence: the call admitted for `admitted`, the run's policy naming `hosts` (none: any).
Fence fence(std::string admitted, std::optional<std::set<std::string, std::less<>>> hosts) {
  TaskPolicy policy;
  policy.commands = orvex_policy::sets::CommandSet::any();
  policy.net = orvex_policy::sets::NetPolicy(hosts ? TaskPolicy::Names::only(std::move(*hosts))
                                                   : TaskPolicy::Names::any());
  return Fence{.host = std::move(admitted), .policy = std::move(policy)};
}

const Caller kTask = Caller::Task{"t1"};

FetchArgs at(std::string url) { return {.url = std::move(url), .raw = std::nullopt, .max_bytes = std::nullopt}; }

std::string text_of(const orvex_json::Value& answer) { return answer.find("text")->as_string(); }

TEST(WebFetch, AnswersStatusContentTypeAndTextByKind) {
  orvex_testing::Nginx nginx({.server_config = "location /html/ { types { } default_type text/html; charset utf-8; }\n"
                                               "location /plain/ { types { } default_type text/plain; }\n"
                                               "location /json/ { types { } default_type application/json; }\n"});
  const std::string page = "<html><head><title>T</title></head><body><p>Hello <b>world</b></p></body></html>";
  orvex_testing::write_file(nginx.root() / "html" / "page", page);
  orvex_testing::write_file(nginx.root() / "plain" / "doc",
                            " \n\t <!DocType HTML><html><body><p>Hi there</p></body></html>");
  orvex_testing::write_file(nginx.root() / "plain" / "two", "éééééééé");  // 8 characters of two bytes
  orvex_testing::write_file(nginx.root() / "plain" / "ascii25", "abcdefghijklmnopqrstuvwxy");
  orvex_testing::write_file(nginx.root() / "plain" / "ascii10", "abcdefghij");
  orvex_testing::write_file(nginx.root() / "json" / "data", R"({"a": "<b>x</b>"})");
  Fixture f;

  struct Case {
    const char* name;
    std::string path;
    std::optional<bool> raw;
    std::optional<std::uint64_t> max_bytes;
    int status;
    std::string content_type;
    std::optional<std::string> text;  // none: readable text holding `holds`, without markup
    std::string holds;
    bool truncated;
  };
  const Case cases[] = {
      {"an HTML page is its readable text", "/html/page", std::nullopt, std::nullopt, 200, "text/html; charset=utf-8",
       std::nullopt, "world", false},
      {"raw: the markup", "/html/page", true, std::nullopt, 200, "text/html; charset=utf-8", page, "", false},
      {"plain text that begins like HTML", "/plain/doc", std::nullopt, std::nullopt, 200, "text/plain", std::nullopt,
       "Hi there", false},
      {"JSON as it came", "/json/data", std::nullopt, std::nullopt, 200, "application/json", R"({"a": "<b>x</b>"})", "",
       false},
      {"a 404 is answered", "/missing", std::nullopt, std::nullopt, 404, "text/html", std::nullopt, "404", false},
      {"10 bytes of two-byte characters", "/plain/two", std::nullopt, 10, 200, "text/plain", "ééééé", "", true},
      {"11 bytes would split the sixth", "/plain/two", std::nullopt, 11, 200, "text/plain", "ééééé", "", true},
      {"25 ASCII characters capped at 10", "/plain/ascii25", std::nullopt, 10, 200, "text/plain", "abcdefghij", "",
       true},
      {"exactly the cap", "/plain/ascii10", std::nullopt, 10, 200, "text/plain", "abcdefghij", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<orvex_json::Value> answer =
        f.run(Caller::Console{}, {.url = nginx.url(c.path), .raw = c.raw, .max_bytes = c.max_bytes});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const orvex_json::Object& object = answer->as_object();
    ASSERT_EQ(object.size(), 4U);
    EXPECT_EQ(object.members()[0].first, "status");
    EXPECT_EQ(object.members()[1].first, "contentType");
    EXPECT_EQ(object.members()[2].first, "text");
    EXPECT_EQ(object.members()[3].first, "truncated");
    EXPECT_EQ(answer->find("status")->to_u64(), static_cast<std::uint64_t>(c.status));
    EXPECT_EQ(answer->find("contentType")->as_string(), c.content_type);
    EXPECT_EQ(answer->find("truncated")->as_bool(), c.truncated);
    const std::string text = text_of(*answer);
    if (c.text) {
      EXPECT_EQ(text, *c.text);
    } else {
      EXPECT_NE(text.find(c.holds), std::string::npos) << text;
      EXPECT_EQ(text.find('<'), std::string::npos) << text;
    }
  }
}

// Heads nginx does not send: the content type is kept only when it is plain ASCII, and the HTML
// test on it is case-sensitive, so the body alone decides otherwise.
TEST(WebFetch, ContentTypeAsSentOrEmpty) {
  orvex_testing::ScriptedServer server;
  struct Case {
    const char* name;
    std::vector<orvex_testing::Header> headers;
    std::string body;
    std::string content_type;
    std::string text;  // or, for readable text, what it holds
    bool readable = false;
  };
  const Case cases[] = {
      {"no content type: HTML by its body", {}, "<!doctype html><p>only words</p>", "", "only words", true},
      {"capitals: not HTML by the type", {{"Content-Type", "TEXT/HTML"}}, "<p>kept</p>", "TEXT/HTML", "<p>kept</p>"},
      {"a byte beyond ASCII", {{"Content-Type", "text/plain; x=\xc3\xa9"}}, "as is", "", "as is"},
      {"decoded by its charset", {{"Content-Type", "text/plain; charset=iso-8859-1"}}, "caf\xe9",
       "text/plain; charset=iso-8859-1", "café"},
      {"a tab is kept", {{"Content-Type", "text/plain;\tcharset=utf-8"}}, "as is", "text/plain;\tcharset=utf-8",
       "as is"},
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply({.headers = c.headers, .steps = {orvex_testing::Step::write(c.body)}});
    const Result<orvex_json::Value> answer = f.run(Caller::External{}, at(server.url("/odd")));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->find("contentType")->as_string(), c.content_type);
    const std::string text = text_of(*answer);
    if (c.readable) {
      EXPECT_NE(text.find(c.text), std::string::npos) << text;
      EXPECT_EQ(text.find('<'), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
  // The one header sent of the fetch's own.
  const std::vector<orvex_testing::RecordedRequest> requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().header("User-Agent"), kUserAgent);
}

// Redirects are followed one by one, each checked: the fence of a script's fetch first, then the
// address rule, which for a run counts only the hosts its policy names itself.
TEST(WebFetch, RedirectsAreCheckedHopByHop) {
  orvex_testing::Nginx other({.address = "127.0.0.2"});
  orvex_testing::write_file(other.root() / "x", "from the other host");
  orvex_testing::Nginx nginx({.server_config = "location = /same { return 302 /y; }\n"
                                               "location = /away { return 302 " + other.url("/x") + "; }\n"});
  orvex_testing::write_file(nginx.root() / "y", "from the same host");
  Fixture f;

  struct Case {
    const char* name;
    Caller caller;
    std::optional<Fence> fence;
    std::string path;
    std::string text;  // or the error's message
    std::string code;  // empty: answered
  };
  const std::string refused_by_rule =
      "web.fetch may not reach 127.0.0.2: it is this machine; a run whose policy names 127.0.0.2 may fetch it";
  const std::string refused_by_fence =
      "web.fetch was redirected to 127.0.0.2, which this run may not reach without asking, so the redirect was not "
      "followed — fetch " +
      other.url("/x") + " itself so that it can be asked for";
  const Case cases[] = {
      {"within the host, for a run naming it", kTask, fence("127.0.0.1", {{"127.0.0.1"}}), "/same",
       "from the same host", ""},
      {"to another host, for the console", Caller::Console{}, std::nullopt, "/away", "from the other host", ""},
      {"to another host the fence refuses", kTask, fence("127.0.0.1", {{"127.0.0.1"}}), "/away", refused_by_fence,
       "forbidden"},
      // The fence lets the hop by (the call was admitted for it), the policy does not name it.
      {"to another host the policy does not name", kTask, fence("127.0.0.2", {{"127.0.0.1"}}), "/away",
       refused_by_rule, "forbidden"},
      {"to another host the policy names", kTask, fence("127.0.0.1", {{"127.0.0.1", "127.0.0.2"}}), "/away",
       "from the other host", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<orvex_json::Value> answer = f.run(c.caller, at(nginx.url(c.path)), c.fence);
    if (c.code.empty()) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(text_of(*answer), c.text);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().code, c.code);
      EXPECT_EQ(answer.error().message, c.text);
    }
  }
}

TEST(WebFetch, AtMostTenRedirects) {
  orvex_testing::ScriptedServer server;
  server.always("GET", "/loop",
                {.status = 302, .reason = "Found", .headers = {{"Location", "/loop"}}, .steps = {}});
  Fixture f;
  const std::string url = server.url("/loop");
  const Result<orvex_json::Value> answer = f.run(Caller::Console{}, at(url));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), ApiError("web", "cannot fetch " + url + ": too many redirects"));
  EXPECT_EQ(server.requests().size(), 11U);
}

// Who reaches what beyond the public network, by the address each name resolves to.
TEST(WebFetch, AddressRule) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "x", "here");
  const std::string port = std::to_string(nginx.port());
  Fixture f({{"localhost", {kLoopback}},
             {"named.test", {kLoopback}},
             {"intranet.test", {urls::IpAddress::v4(10, 1, 2, 3)}},
             {"mixed.test", {urls::IpAddress::v4(93, 184, 216, 34), kLoopback}},
             {"several.test", {*urls::IpAddress::parse("::1"), urls::IpAddress::v4(127, 0, 0, 3), kLoopback}}});

  struct Case {
    const char* name;
    Caller caller;
    std::optional<Fence> fence;
    std::string url;
    std::string error;  // empty: answered "here"
  };
  const auto refused = [](std::string_view host, std::string_view why) {
    return "web.fetch may not reach " + std::string(host) + ": " + std::string(why) + "; a run whose policy names " +
           std::string(host) + " may fetch it";
  };
  const Case cases[] = {
      {"a policy allowing any host does not count", kTask, fence("localhost", std::nullopt),
       "http://localhost:" + port + "/x", refused("localhost", "it is this machine")},
      {"a name resolving to a private address", kTask, fence("intranet.test", std::nullopt),
       "http://intranet.test:" + port + "/x",
       refused("intranet.test", "it resolves to 10.1.2.3, a private network address")},
      {"every address counts", kTask, fence("mixed.test", std::nullopt), "http://mixed.test:" + port + "/x",
       refused("mixed.test", "it resolves to 127.0.0.1, this machine")},
      {"a subdomain is not the name", kTask, fence("named.test", {{"test"}}), "http://named.test:" + port + "/x",
       refused("named.test", "it resolves to 127.0.0.1, this machine")},
      {"no run: never", Caller::Package{"notes"}, std::nullopt, nginx.url("/x"),
       refused("127.0.0.1", "it is this machine")},
      {"the metadata address", kTask, fence("169.254.169.254", std::nullopt), "http://169.254.169.254/latest",
       refused("169.254.169.254", "it is a cloud metadata endpoint")},
      // The name resolves nowhere but here; the connection goes to the address the resolver gave.
      {"a name the policy names", kTask, fence("named.test", {{"named.test"}}), "http://named.test:" + port + "/x",
       ""},
      {"the console reaches this machine", Caller::Console{}, std::nullopt, "http://localhost:" + port + "/x", ""},
      // Nothing listens on the first two: each refuses the connection in turn.
      {"the next address when one refuses", Caller::Console{}, std::nullopt, "http://several.test:" + port + "/x",
       ""},
      {"a name that does not resolve", Caller::Console{}, std::nullopt, "http://nowhere.test/x",
       "cannot fetch http://nowhere.test/x: Could not resolve host: nowhere.test"},
      {"not a URL", Caller::Console{}, std::nullopt, "http://", "cannot fetch http://: the URL is not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<orvex_json::Value> answer = f.run(c.caller, at(c.url), c.fence);
    if (c.error.empty()) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(text_of(*answer), "here");
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().message, c.error);
    }
  }
}

// The program's own listener ports are refused for everyone, the person included.
TEST(WebFetch, OwnPortsAreNeverFetched) {
  orvex_testing::Nginx nginx;
  orvex_host::loopback::note_own_port(nginx.port());
  Fixture f({{"localhost", {kLoopback}}});
  const std::string port = std::to_string(nginx.port());
  for (const std::string& url : {nginx.url("/"), "http://localhost:" + port + "/", "http://0.0.0.0:" + port + "/"}) {
    SCOPED_TRACE(url);
    const Result<orvex_json::Value> answer = f.run(Caller::Console{}, at(url));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, "forbidden");
    EXPECT_NE(answer.error().message.find("one of Orvex's own ports"), std::string::npos) << answer.error();
  }
}

// A body is read up to 16 MiB; the answer then says it was cut.
TEST(WebFetch, BodySizeLimit) {
  orvex_testing::Nginx nginx({.server_config = "location /plain/ { types { } default_type text/plain; }"});
  orvex_testing::write_file(nginx.root() / "plain" / "big", std::string(20 << 20, 'a'));
  Fixture f;
  const Result<orvex_json::Value> big =
      f.run(Caller::Console{},
            {.url = nginx.url("/plain/big"), .raw = std::nullopt, .max_bytes = std::uint64_t{30} << 20});
  ASSERT_TRUE(big.has_value()) << big.error();
  EXPECT_EQ(text_of(*big).size(), std::size_t{16} << 20);
  EXPECT_TRUE(big->find("truncated")->as_bool());
}

// A body that comes too slowly, or stops coming, fails within the limits.
TEST(WebFetch, BodyTimeLimits) {
  Fixture f;
  // 1,000 bytes a second of 100,000, within half a second.
  orvex_testing::Nginx slow({.limit_rate = 1000});
  orvex_testing::write_file(slow.root() / "slow", std::string(100000, 'b'));
  const std::string slow_url = slow.url("/slow");
  const Result<orvex_json::Value> trickled =
      f.run(Caller::Console{}, at(slow_url), std::nullopt, {.transfer = 500ms});
  ASSERT_FALSE(trickled.has_value());
  EXPECT_EQ(trickled.error().code, "web");
  EXPECT_TRUE(trickled.error().message.starts_with("cannot read the body of " + slow_url + ": "))
      << trickled.error();

  // The head, then no byte of the body for longer than the stall limit.
  orvex_testing::ScriptedServer stalled;
  orvex_testing::Gate gate;
  stalled.reply({.steps = {orvex_testing::Step::wait(gate)}, .content_length = 100});
  const std::string stalled_url = stalled.url("/stall");
  const Result<orvex_json::Value> stall = f.run(Caller::Console{}, at(stalled_url), std::nullopt, {.stall = 1s});
  gate.open();
  ASSERT_FALSE(stall.has_value());
  EXPECT_TRUE(stall.error().message.starts_with("cannot read the body of " + stalled_url + ": ")) << stall.error();
}

}  // namespace
}  // namespace orvex_browser::web
