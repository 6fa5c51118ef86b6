// The address rule as SourceBooks' gate: no person's reach, the hosts of
// ORVEX_SOURCEBOOKS_PRIVATE_HOSTS excepted, the program's own ports never. Names are resolved by a
// fake resolver; connections go to real nginx servers on loopback addresses.
#include "desktop/browser/web/address_gate.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/browser/web/tests/fake_resolver.h"
#include "desktop/host/loopback.h"
#include "libs/platform/engine/engine.h"
#include "libs/sourcebook/sb-ingest/error.h"
#include "libs/sourcebook/sb-ingest/http_client.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

namespace orvex_browser::web {
namespace {

namespace urls = orvex_windows::urls;

std::string refusal(std::string_view host, std::string_view why) {
  return "SourceBooks may not reach " + std::string(host) + ": " + std::string(why) +
         "; SourceBooks reaches it when ORVEX_SOURCEBOOKS_PRIVATE_HOSTS names it";
}

// The gate as the program makes it, with the variable set to `named` for its making.
std::shared_ptr<orvex_http::AddressGate> gate_naming(const char* named) {
  const orvex_testing::SavedEnv saved({"ORVEX_SOURCEBOOKS_PRIVATE_HOSTS"});
  ::setenv("ORVEX_SOURCEBOOKS_PRIVATE_HOSTS", named, 1);
  return sourcebooks_gate(std::make_shared<FakeResolver>(std::map<std::string, std::vector<urls::IpAddress>>{
      {"example.test", {urls::IpAddress::v4(93, 184, 216, 34)}},
      {"localhost", {urls::IpAddress::v4(127, 0, 0, 1)}},
      {"wiki.intranet.test", {urls::IpAddress::v4(10, 1, 2, 3)}},
      {"rebound.test", {urls::IpAddress::v4(93, 184, 216, 34), urls::IpAddress::v4(127, 0, 0, 1)}},
  }));
}

TEST(SourcebooksGate, TheRuleWithoutAPersonsReach) {
  orvex_engine::Engine engine{2};
  const std::shared_ptr<orvex_http::AddressGate> gate = gate_naming(" wiki.intranet.test , ,[::1]");
  const struct {
    std::string url;
    std::vector<std::string> addresses;  // empty: refused with `error`
    std::string error;
  } cases[] = {
      {"https://93.184.216.34/page", {"93.184.216.34"}, ""},
      {"https://example.test/page", {"93.184.216.34"}, ""},
      {"http://wiki.intranet.test:8080/page", {"10.1.2.3"}, ""},
      {"http://[::1]:9/", {"::1"}, ""},
      {"http://127.0.0.1/", {}, refusal("127.0.0.1", "it is this machine")},
      {"http://10.0.0.7/", {}, refusal("10.0.0.7", "it is a private network address")},
      {"http://100.64.0.1/", {}, refusal("100.64.0.1", "it is a private network address")},
      {"http://169.254.169.254/latest/meta-data", {}, refusal("169.254.169.254", "it is a cloud metadata endpoint")},
      {"http://localhost:8080/", {}, refusal("localhost", "it is this machine")},
      {"http://rebound.test/", {}, refusal("rebound.test", "it resolves to 127.0.0.1, this machine")},
      {"http://nowhere.test/", {}, "could not connect"},
      {"ftp://example.test/", {}, orvex_http::target_of("ftp://example.test/").error()},
  };
  for (const auto& c : cases) {
    const std::expected<std::vector<std::string>, std::string> got = orvex_engine::block_on(engine, gate->addresses(c.url));
    if (c.addresses.empty()) {
      ASSERT_FALSE(got.has_value()) << c.url;
      EXPECT_EQ(got.error(), c.error) << c.url;
    } else {
      ASSERT_TRUE(got.has_value()) << c.url << ": " << got.error();
      EXPECT_EQ(*got, c.addresses) << c.url;
    }
  }
}

TEST(SourcebooksGate, OwnPortsAreRefusedEvenForANamedHost) {
  orvex_testing::Nginx nginx;
  orvex_host::loopback::note_own_port(nginx.port());
  orvex_engine::Engine engine{2};
  const std::shared_ptr<orvex_http::AddressGate> gate = gate_naming("127.0.0.1");
  const std::expected<std::vector<std::string>, std::string> got =
      orvex_engine::block_on(engine, gate->addresses(nginx.url("/")));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "SourceBooks never fetches 127.0.0.1 on port " + std::to_string(nginx.port()) +
                             ": that is one of Orvex's own ports on this machine");
}

// A redirect from a named host to one that is not: the fetch fails with the rule's words, and the
// second server never sees a connection.
TEST(SourcebooksGate, ARedirectToARefusedAddressIsNeverConnected) {
  orvex_testing::Nginx other({.address = "127.0.0.2"});
  orvex_testing::write_file(other.root() / "secret", "never read");
  orvex_testing::Nginx nginx({.server_config = "location = /away { return 302 " + other.url("/secret") + "; }\n"});
  orvex_testing::write_file(nginx.root() / "page", "allowed");
  orvex_engine::Engine engine{2};
  const std::shared_ptr<sb_ingest::http_client::HttpFetcher> fetcher =
      sb_ingest::http_client::HttpFetcher::create(gate_naming("127.0.0.1"));

  const sb_ingest::http_client::FetchResult allowed = orvex_engine::block_on(engine, fetcher->get(nginx.url("/page")));
  ASSERT_TRUE(allowed.has_value()) << allowed.error();
  EXPECT_EQ(allowed->body, "allowed");

  const sb_ingest::http_client::FetchResult away = orvex_engine::block_on(engine, fetcher->get(nginx.url("/away")));
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error(), refusal("127.0.0.2", "it is this machine"));
  EXPECT_EQ(sb_ingest::IngestError::unreachable(away.error()).to_string(),
            "could not reach the page (" + refusal("127.0.0.2", "it is this machine") + ")");
  // The refusal came before any connection: nothing can reach the second server later.
  EXPECT_TRUE(other.access_log().empty());
}

}  // namespace
}  // namespace orvex_browser::web

namespace orvex_browser::web {
namespace {

// The AI media services' result downloads: public addresses only, whatever a name resolves to.
TEST(MediaResultsGate, PublicAddressesOnly) {
  orvex_engine::Engine engine{2};
  const std::shared_ptr<orvex_http::AddressGate> gate =
      media_results_gate(std::make_shared<FakeResolver>(std::map<std::string, std::vector<urls::IpAddress>>{
          {"files.example", {urls::IpAddress::v4(93, 184, 216, 34)}},
          {"inside.example", {urls::IpAddress::v4(10, 0, 0, 1)}},
          {"metadata.example", {urls::IpAddress::v4(169, 254, 169, 254)}},
      }));
  const std::string tail = "; no setting lets AI media results reach it";
  const std::pair<std::string, std::string> refused[] = {
      {"https://inside.example/a.png", "AI media results may not reach inside.example: it resolves to 10.0.0.1, a private network address" + tail},
      {"https://metadata.example/a.png", "AI media results may not reach metadata.example: it resolves to 169.254.169.254, a cloud metadata endpoint" + tail},
      {"https://127.0.0.1/a.png", "AI media results may not reach 127.0.0.1: it is this machine" + tail},
  };
  for (const auto& [url, error] : refused) {
    const auto got = orvex_engine::block_on(engine, gate->addresses(url));
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(got.error(), error) << url;
  }
  const auto allowed = orvex_engine::block_on(engine, gate->addresses("https://files.example/a.png"));
  ASSERT_TRUE(allowed.has_value()) << allowed.error();
  EXPECT_EQ(*allowed, std::vector<std::string>{"93.184.216.34"});
}

}  // namespace
}  // namespace orvex_browser::web
