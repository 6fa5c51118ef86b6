// The native model listing against a real server: where it asks, and every bound it checks.
#include "libs/agent/provider/orvexcode-provider/native_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sockets.h"

namespace orvexcode_provider::native_catalog {
namespace {

using orvex_testing::Reply;
using orvex_testing::Step;
using ::testing::ElementsAre;

constexpr std::string_view kMalformed = "Invalid response: Model catalog is malformed or too large";

std::vector<std::string> ids(std::size_t count, std::string_view prefix = "m") {
  std::vector<std::string> made;
  for (std::size_t i = 0; i < count; ++i) made.push_back(std::string(prefix) + std::to_string(i));
  return made;
}

class NativeCatalogTest : public ::testing::Test {
 protected:
  // The ids listed, or the error's text.
  std::vector<std::string> fetched(std::string base_url) {
    auto client = connectivity::client({{"authorization", "Bearer k", true}}, true);
    EXPECT_TRUE(client.has_value());
    auto got = orvex_engine::block_on(engine_, fetch_inner(*client, base_url));
    if (!got) return {got.error().to_string()};
    std::vector<std::string> listed;
    for (const auto& model : *got) listed.push_back(model.id);
    return listed;
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
};

TEST_F(NativeCatalogTest, AsksForModelsBelowTheBasePath) {
  for (const std::string path : {"/v1", "/v1/", "/v1//"}) {
    SCOPED_TRACE(path);
    server_.reply("GET", "/v1/models", orvex_testing::models_reply({"a", "b"}));
    EXPECT_THAT(fetched(server_.url(path)), ElementsAre("a", "b"));
  }
  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->header("authorization"), "Bearer k");
}

TEST_F(NativeCatalogTest, ABaseUrlThatIsNoPlainHttpUrlAsksNothing) {
  for (const std::string& base : std::vector<std::string>{server_.url("/v1?x=1"), server_.url("/v1#top"),
                                  "http://user:pw@127.0.0.1:9/v1",
                                 "ftp://127.0.0.1/v1", "not a url"}) {
    SCOPED_TRACE(base);
    EXPECT_THAT(fetched(base), ElementsAre(kMalformed));
  }
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(NativeCatalogTest, TheCatalogueBounds) {
  const std::string long_id(kMaxIdBytes, 'x');
  struct Case {
    const char* name;
    Reply reply;
    std::size_t listed;  // entries answered; 0: refused as malformed
  };
  const Case cases[] = {
      {"1024 entries", orvex_testing::models_reply(ids(kMaxEntries)), kMaxEntries},
      {"1025 entries", orvex_testing::models_reply(ids(kMaxEntries + 1)), 0},
      {"an id of 256 bytes", orvex_testing::models_reply({long_id}), 1},
      {"an id of 257 bytes", orvex_testing::models_reply({long_id + "x"}), 0},
      {"an empty id", orvex_testing::models_reply({""}), 0},
      {"an id with a space", orvex_testing::models_reply({"my model"}), 0},
      {"an id with a control byte", orvex_testing::models_reply({"m\t1"}), 0},
      {"the same id twice", orvex_testing::models_reply({"a", "b", "a"}), 0},
      {"an entry that is no model", orvex_testing::json_reply(200, R"({"object":"list","data":[{"id":"a","object":"file","created":0,"owned_by":"o"}]})"), 0},
      {"a document that is no list", orvex_testing::json_reply(200, R"({"object":"page","data":[]})"), 0},
      {"no JSON", orvex_testing::json_reply(200, "<html>"), 0},
      {"a declared length over 1 MiB", {.steps = {Step::write("{}")}, .content_length = kMaxBodyBytes + 1}, 0},
      {"a chunked body over 1 MiB",
       {.steps = {Step::write(std::string(kMaxBodyBytes, ' ')), Step::write("{}")}, .framing = Reply::Framing::chunked},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(c.reply);
    const std::vector<std::string> got = fetched(server_.url("/v1"));
    if (c.listed > 0) {
      ASSERT_EQ(got.size(), c.listed) << got.front();
      EXPECT_EQ(got.back(), c.listed == 1 ? long_id : "m" + std::to_string(c.listed - 1));
    } else {
      EXPECT_THAT(got, ElementsAre(kMalformed));
    }
  }
}

TEST_F(NativeCatalogTest, FailuresOfTheExchange) {
  server_.reply(orvex_testing::json_reply(404, "{}"));
  EXPECT_THAT(fetched(server_.url("/v1")), ElementsAre("API error (404): Model catalog access refused"));

  server_.reply({.steps = {Step::write(R"({"object":"li)"), Step::reset()}, .content_length = 100});
  EXPECT_THAT(fetched(server_.url("/v1")), ElementsAre("Invalid response: Model catalog response interrupted"));

  const orvex_testing::LoopbackSocket bound;
  EXPECT_THAT(fetched(bound.url("/v1")), ElementsAre("Invalid response: Model catalog request failed"));
}

}  // namespace
}  // namespace orvexcode_provider::native_catalog
