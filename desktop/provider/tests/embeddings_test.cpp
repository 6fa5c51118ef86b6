// Embedding models against a real server on 127.0.0.1: the request on the wire, replies in and out
// of order and broken ones, refused statuses, where the key goes (and where it never goes), and
// the factory's choices and messages.
#include "desktop/provider/embeddings.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/provider/tests/sources.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/text/ascii.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sockets.h"

namespace orvex_provider::embedding {
namespace {

using model::Embeddings;
using model::Limits;
using model::OpenAICompatibleEmbedder;
using orvex_testing::Reply;
namespace pe = orvexcode_provider::error::provider_error;

constexpr std::string_view kKey = "local-gateway-key-0123456789";

std::optional<std::string> no_env(std::string_view) { return std::nullopt; }

class EmbeddingsTest : public ::testing::Test {
 protected:
  std::shared_ptr<OpenAICompatibleEmbedder> embedder(std::optional<std::string> key = std::string(kKey),
                                                     std::string base = {}) {
    auto built = OpenAICompatibleEmbedder::custom(base.empty() ? server_.url("/v1/") : base, std::move(key),
                                                  " embed-small ", no_env);
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    return built ? *built : nullptr;
  }
  std::expected<Embeddings, model::ProviderError> embed(const model::EmbeddingModel& model,
                                                        std::vector<std::string> texts) {
    return orvex_engine::block_on(engine_, model.embed(std::move(texts)));
  }
  static std::string text_of(const std::expected<Embeddings, model::ProviderError>& got) {
    return got ? std::string("vectors") : got.error().to_string();
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
};

TEST_F(EmbeddingsTest, OneRequestOnTheWire) {
  const auto model = embedder();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->model_id(), "embed-small");
  EXPECT_EQ(model->provider_id(), "custom");
  EXPECT_EQ(model->limits(), (Limits{64, 64'000}));

  server_.reply("POST", "/v1/embeddings", orvex_testing::embeddings_reply({{0.5, -1.25}, {3.0}}));
  const auto got = embed(*model, {"first", "second \"quoted\""});
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(got->vectors, (std::vector<std::vector<float>>{{0.5F, -1.25F}, {3.0F}}));
  EXPECT_EQ(got->prompt_tokens, 0U);

  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, "/v1/embeddings");
  EXPECT_EQ(request->body, R"({"model":"embed-small","input":["first","second \"quoted\""]})");
  EXPECT_EQ(request->header("content-type"), "application/json");
  EXPECT_EQ(request->header("authorization"), "Bearer " + std::string(kKey));
}

TEST_F(EmbeddingsTest, NoTextsSendNothing) {
  const auto got = embed(*embedder(), {});
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->vectors.empty());
  EXPECT_EQ(got->prompt_tokens, std::nullopt);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(EmbeddingsTest, RepliesAreTakenInInputOrderOrRefused) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<Embeddings> want;
    std::string error = {};
  };
  const std::vector<Case> cases = {
      {"indexes in reverse order",
       R"({"data":[{"index":2,"embedding":[3]},{"index":1,"embedding":[2]},{"index":0,"embedding":[1]}],)"
       R"("usage":{"prompt_tokens":7,"total_tokens":7},"model":"m"})",
       Embeddings{{{1}, {2}, {3}}, 7}},
      {"no indexes: the items' own order, no usage",
       R"({"object":"list","data":[{"embedding":[1,1.5]},{"embedding":[2]},{"embedding":[3]}]})",
       Embeddings{{{1, 1.5}, {2}, {3}}, std::nullopt}},
      {"indexes on some items only",
       R"({"data":[{"index":1,"embedding":[2]},{"embedding":[1]},{"embedding":[3]}],"usage":null})", std::nullopt,
       "Invalid response: embeddings: vector 1 repeated or empty"},
      {"an index given twice",
       R"({"data":[{"index":0,"embedding":[1]},{"index":0,"embedding":[2]},{"index":2,"embedding":[3]}]})",
       std::nullopt, "Invalid response: embeddings: vector 0 repeated or empty"},
      {"an empty vector", R"({"data":[{"embedding":[1]},{"embedding":[]},{"embedding":[3]}]})", std::nullopt,
       "Invalid response: embeddings: vector 1 repeated or empty"},
      {"an index past the texts",
       R"({"data":[{"index":0,"embedding":[1]},{"index":3,"embedding":[2]},{"index":1,"embedding":[3]}]})",
       std::nullopt, "Invalid response: embeddings: index 3 out of range"},
      {"fewer vectors than texts", R"({"data":[{"embedding":[1]},{"embedding":[2]}]})", std::nullopt,
       "Invalid response: embeddings: asked for 3 vectors, got 2"},
      {"more vectors than texts",
       R"({"data":[{"embedding":[1]},{"embedding":[2]},{"embedding":[3]},{"embedding":[4]}]})", std::nullopt,
       "Invalid response: embeddings: asked for 3 vectors, got 4"},
      {"a negative index", R"({"data":[{"index":-1,"embedding":[1]},{"embedding":[2]},{"embedding":[3]}]})",
       std::nullopt, "Invalid response: embeddings: invalid value: integer `-1`, expected u64 at line 1 column 20"},
      {"no data", R"({"object":"list"})", std::nullopt,
       "Invalid response: embeddings: missing field `data` at line 1 column 17"},
      {"not JSON", "<html>", std::nullopt, "Invalid response: embeddings: expected value at line 1 column 1"},
  };
  const auto model = embedder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(orvex_testing::json_reply(200, c.body));
    const auto got = embed(*model, {"a", "b", "c"});
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().is<pe::InvalidResponse>());
      EXPECT_EQ(got.error().to_string(), c.error);
    }
  }
}

// A successful reply is read up to what the texts asked for can take: one byte more fails the call
// with the limit named, and a reply of exactly the limit is read whole.
TEST_F(EmbeddingsTest, RepliesLongerThanTheirTextsCanTakeFail) {
  const std::size_t limit = model::reply_limit(1);
  EXPECT_EQ(model::reply_limit(2) - limit, limit - model::reply_limit(0));  // in proportion to the texts
  const std::string head = R"({"data":[{"embedding":[1]}],"pad":")";
  const std::string tail = "\"}";
  const auto model = embedder();
  struct Case {
    const char* name;
    std::size_t size;
    std::string error;
  };
  const Case cases[] = {
      {"exactly the limit", limit, ""},
      {"one byte more", limit + 1,
       fmt::format("Invalid response: embeddings: the reply is longer than {} bytes, the most allowed for 1 text",
                   limit)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(orvex_testing::json_reply(200, head + std::string(c.size - head.size() - tail.size(), 'x') + tail));
    const auto got = embed(*model, {"a"});
    EXPECT_EQ(text_of(got), c.error.empty() ? "vectors" : c.error);
  }
}

TEST_F(EmbeddingsTest, RefusedStatuses) {
  const std::string long_body = std::string(499, 'x') + "\xC3\xA9" + "tail";  // é is the 500th character
  struct Case {
    std::string name;
    Reply reply;
    std::string want;
  };
  const auto with_header = [](Reply reply, std::string name, std::string value) {
    reply.headers.push_back({std::move(name), std::move(value)});
    return reply;
  };
  const std::vector<Case> cases = {
      {"401", orvex_testing::json_reply(401, R"({"error":"bad key"})"), "Invalid API key for provider: custom"},
      {"403", orvex_testing::json_reply(403, "{}"), "Invalid API key for provider: custom"},
      {"429 with a wait", with_header(orvex_testing::json_reply(429, "{}"), "Retry-After", " 30 "),
       "Rate limited, retry after Some(30s)"},
      {"429 with a date",
       with_header(orvex_testing::json_reply(429, "{}"), "Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"),
       "Rate limited, retry after None"},
      {"429 without a header", orvex_testing::json_reply(429, "{}"), "Rate limited, retry after None"},
      {"500: the first 500 characters", orvex_testing::json_reply(500, long_body),
       "API error (500): " + std::string(499, 'x') + "\xC3\xA9"},
      {"404 in Latin-1",
       with_header(Reply{.status = 404, .reason = "Not Found", .steps = {orvex_testing::Step::write("caf\xE9")}},
                   "Content-Type", "text/plain; charset=ISO-8859-1"),
       "API error (404): caf\xC3\xA9"},
      {"a body that echoes the key",
       orvex_testing::json_reply(400, "unknown model for key " + std::string(kKey)),
       "API error (400): unknown model for key [redacted key]"},
  };
  const auto model = embedder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(c.reply);
    const auto got = embed(*model, {"a"});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().to_string(), c.want);
  }
}

TEST_F(EmbeddingsTest, TransportFailuresAreRequestFailures) {
  const orvex_testing::LoopbackSocket closed;  // bound, never listening: connecting is refused
  const auto refused = embed(*embedder(std::string(kKey), closed.url("/v1")), {"a"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<pe::RequestFailed>()) << refused.error().to_string();

  // Without a key: one would never go to an address that cannot be told to be this machine.
  const auto unusable = embed(*embedder(std::nullopt, "http://[not a host/v1"), {"a"});
  ASSERT_FALSE(unusable.has_value());
  EXPECT_TRUE(unusable.error().is<pe::RequestFailed>()) << unusable.error().to_string();
}

// The key goes only into the authorization header: not into the URL, the body, another header or
// the log, and not to another server a redirect points at.
TEST_F(EmbeddingsTest, TheKeyStaysInItsHeader) {
  auto& log = orvex_testing::captured_log();
  log.take();
  orvex_testing::ScriptedServer elsewhere;
  elsewhere.reply("POST", "/v1/embeddings", orvex_testing::embeddings_reply({{1.0}}));
  server_.reply("POST", "/v1/embeddings",
                Reply{.status = 307,
                      .reason = "Temporary Redirect",
                      .headers = {{"Location", elsewhere.url("/v1/embeddings")}}});

  const auto got = embed(*embedder(), {"hello"});
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(got->vectors, (std::vector<std::vector<float>>{{1.0F}}));

  const auto first = server_.wait_for_request(0);
  const auto redirected = elsewhere.wait_for_request(0);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(redirected.has_value());
  EXPECT_EQ(first->header("authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(redirected->header("authorization"), std::nullopt);
  EXPECT_EQ(redirected->body, R"({"model":"embed-small","input":["hello"]})");
  for (const auto& request : {*first, *redirected}) {
    EXPECT_EQ(request.target.find(kKey), std::string::npos);
    EXPECT_EQ(request.body.find(kKey), std::string::npos);
    for (const auto& header : request.headers) {
      if (orvex_text::ascii_iequal(header.name, "authorization")) continue;
      EXPECT_EQ(header.value.find(kKey), std::string::npos) << header.name;
    }
  }
  const auto lines = log.take();
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line.text.find(kKey), std::string::npos) << line.text;
}

TEST_F(EmbeddingsTest, BuildingAnEmbedder) {
  struct Case {
    std::string name;
    std::optional<std::string> base;
    std::optional<std::string> key;
    std::string model;
    testing_sources::Env env;
    std::string want;  // the error, or "base: <base URL>"
  };
  const std::vector<Case> cases = {
      {"trailing slashes go", "http://h:1/v1///", std::nullopt, "m", {}, "base: http://h:1/v1"},
      {"a blank setting takes the variable", "  ", std::nullopt, "m", {{"ORVEX_CUSTOM_BASE_URL", " https://g/v1 "}},
       "base: https://g/v1"},
      {"no setting and no variable: the local default", std::nullopt, std::nullopt, "m", {},
       "base: http://localhost:11434/v1"},
      {"a host and port alone", "localhost:11434/v1", std::nullopt, "m", {},
       "Provider error: the endpoint must start with http:// or https:// - got localhost:11434/v1"},
      {"an upper-case scheme", "HTTP://h/v1", std::nullopt, "m", {},
       "Provider error: the endpoint must start with http:// or https:// - got HTTP://h/v1"},
      {"a blank model", "http://h/v1", std::nullopt, " \t", {}, "Provider error: no embedding model was named"},
      {"a key with a line break", "http://h/v1", "abc\ndef", "m", {}, "Invalid API key for provider: custom"},
      {"a key with a tab is a header value", "http://localhost/v1", "abc\tdef", "m", {}, "base: http://localhost/v1"},
      // A key goes over plain http only to this machine.
      {"a key over http to another machine", "http://h/v1", "key", "m", {},
       "Provider error: the custom provider sends its key only over https (or to this machine)"},
      {"a key over https", "https://h/v1", "key", "m", {}, "base: https://h/v1"},
      {"a key over http to this machine", "http://127.0.0.1:1/v1", "key", "m", {}, "base: http://127.0.0.1:1/v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = OpenAICompatibleEmbedder::custom(c.base, c.key, c.model, testing_sources::lookup_in(c.env));
    EXPECT_EQ(built ? "base: " + (*built)->base_url() : built.error().to_string(), c.want);
  }
}

TEST_F(EmbeddingsTest, ABlankKeySendsNoAuthorization) {
  server_.reply("POST", "/v1/embeddings", orvex_testing::embeddings_reply({{1.0}}));
  ASSERT_TRUE(embed(*embedder(std::string("   ")), {"a"}).has_value());
  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->header("authorization"), std::nullopt);
}

TEST(EmbeddingModels, OnlyOpenAIListsModels) {
  EXPECT_EQ(embedding_models("openai"), (std::vector<std::string>{"text-embedding-3-small", "text-embedding-3-large"}));
  EXPECT_TRUE(embedding_models("custom").empty());
  EXPECT_TRUE(embedding_models("OpenAI").empty());
}

// The factory with keys from a real credentials file and an environment of the test's own.
class EmbeddingFactoryTest : public EmbeddingsTest {
 protected:
  void SetUp() override { ::setenv("VAVOVEZ_ER_CREDENTIALS", (dir_.path() / "credentials.json").c_str(), 1); }
  void save_keys(std::string_view members) {
    orvex_testing::write_file(dir_.path() / "credentials.json", R"({"apiKeys":{)" + std::string(members) + "}}");
  }
  Sources sources() const { return testing_sources::sources(env_); }

  orvex_testing::SavedEnv saved_env_{"VAVOVEZ_ER_CREDENTIALS"};
  orvex_testing::TempDir dir_{"orvex-embeddings"};
  testing_sources::Env env_;
};

TEST_F(EmbeddingFactoryTest, ProvidersWithoutEmbeddings) {
  EXPECT_EQ(embedding_model_for("anthropic", "m", std::nullopt, sources()).error(),
            "anthropic has no embeddings endpoint");
  EXPECT_EQ(embedding_model_for("openrouter", "m", std::nullopt, sources()).error(),
            "openrouter has no embeddings endpoint");
}

TEST_F(EmbeddingFactoryTest, OpenAINeedsAKey) {
  EXPECT_EQ(embedding_model_for("openai", "text-embedding-3-small", std::nullopt, sources()).error(),
            "OpenAI needs an API key for embeddings. Add one in Settings ▸ AI.");
  save_keys(R"("openai":"  ")");
  env_["OPENAI_API_KEY"] = "sk-env-key";
  const auto made = embedding_model_for("openai", "text-embedding-3-small", std::nullopt, sources());
  ASSERT_TRUE(made.has_value()) << made.error();
  const auto* embedder = dynamic_cast<const OpenAICompatibleEmbedder*>(made->get());
  ASSERT_NE(embedder, nullptr);
  EXPECT_EQ(embedder->base_url(), "https://api.openai.com/v1");
  EXPECT_EQ(embedder->provider_id(), "openai");
  EXPECT_EQ(embedder->model_id(), "text-embedding-3-small");
  EXPECT_EQ(embedder->limits(), (Limits{2048, 300'000}));
}

TEST_F(EmbeddingFactoryTest, TheCustomEndpointUsesItsSavedKey) {
  save_keys(R"("custom":"saved-custom-key-0001","openai":"sk-other")");
  env_["ORVEX_CUSTOM_API_KEY"] = "env-custom-key";
  const auto made = embedding_model_for("custom", "nomic", server_.url("/v1"), sources());
  ASSERT_TRUE(made.has_value()) << made.error();
  server_.reply("POST", "/v1/embeddings", orvex_testing::embeddings_reply({{1.0}}));
  ASSERT_TRUE(embed(**made, {"a"}).has_value());
  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->header("authorization"), "Bearer saved-custom-key-0001");
}

TEST_F(EmbeddingFactoryTest, TheCustomKeyNeverGoesOverPlainHttpToAnotherMachine) {
  save_keys(R"("custom":"saved-custom-key-0001")");
  EXPECT_EQ(embedding_model_for("custom", "nomic", "http://far.example/v1", sources()).error(),
            "could not start embeddings: Provider error: the custom provider sends its key only over https (or to "
            "this machine)");
  EXPECT_TRUE(embedding_model_for("custom", "nomic", "https://far.example/v1", sources()).has_value());
  EXPECT_TRUE(embedding_model_for("custom", "nomic", "http://localhost:9/v1", sources()).has_value());
}

TEST_F(EmbeddingFactoryTest, AStartFailureMasksSavedKeys) {
  save_keys(R"("custom":"saved-custom-key-0001")");
  EXPECT_EQ(embedding_model_for("custom", "nomic", "gateway/saved-custom-key-0001", sources()).error(),
            "could not start embeddings: Provider error: the endpoint must start with http:// or https:// - got "
            "gateway/[redacted key]");
  EXPECT_EQ(embedding_model_for("custom", " ", "http://h/v1", sources()).error(),
            "could not start embeddings: Provider error: no embedding model was named");
}

}  // namespace
}  // namespace orvex_provider::embedding
