#include "desktop/provider/embeddings.h"

#include <fmt/format.h>

#include <span>
#include <utility>

#include "libs/agent/provider/codex-client/client.h"
#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"
#include "libs/agent/provider/orvexcode-provider/openai.h"
#include "libs/platform/http/body.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/text/redact.h"
#include "libs/platform/text/white_space.h"

namespace orvex_provider::embedding {

namespace model {

namespace {

namespace pe = orvexcode_provider::error::provider_error;
namespace connectivity = orvexcode_provider::connectivity;

// How much of a refused reply's body its error carries, in characters.
constexpr std::size_t kRefusalChars = 500;

// What a reply may spend on one vector: its numbers at their longest ("-1.2345678901234567e-05",
// and the comma) and the item around them, and on the rest of the reply.
constexpr std::size_t kMaxDimensions = 8192;
constexpr std::size_t kNumberBytes = 25;
constexpr std::size_t kItemBytes = 256;
constexpr std::size_t kReplyBytes = 64 * 1024;

struct Request {
  std::string model;
  std::vector<std::string> input;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Request>("Request", field("model", &Request::model), field("input", &Request::input));
  }
};

struct Item {
  std::vector<float> embedding;
  std::optional<std::uint64_t> index;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Item>("Item", field("embedding", &Item::embedding), field("index", &Item::index));
  }
};

struct ReplyUsage {
  std::optional<std::uint64_t> prompt_tokens;
  static auto json_record() {
    return orvex_json::record<ReplyUsage>("ReplyUsage",
                                          orvex_json::field("prompt_tokens", &ReplyUsage::prompt_tokens));
  }
};

struct Reply {
  std::vector<Item> data;
  std::optional<ReplyUsage> usage;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Reply>("Reply", field("data", &Reply::data), field("usage", &Reply::usage));
  }
};

ProviderError invalid(std::string_view what) {
  return ProviderError{pe::InvalidResponse{fmt::format("embeddings: {}", what)}};
}

// The first `count` characters of UTF-8 text.
std::string first_chars(std::string text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (seen == count) {
      text.resize(at);
      break;
    }
    ++seen;
  }
  return text;
}

// The vectors of a decoded reply in the order of the `count` texts asked for.
std::expected<Embeddings, ProviderError> in_input_order(Reply reply, std::size_t count) {
  if (reply.data.size() != count) {
    return std::unexpected(invalid(fmt::format("asked for {} vectors, got {}", count, reply.data.size())));
  }
  std::vector<std::vector<float>> vectors(count);
  for (std::size_t position = 0; position < reply.data.size(); ++position) {
    Item& item = reply.data[position];
    const std::uint64_t slot = item.index.value_or(position);
    if (slot >= count) return std::unexpected(invalid(fmt::format("index {} out of range", slot)));
    if (!vectors[slot].empty() || item.embedding.empty()) {
      return std::unexpected(invalid(fmt::format("vector {} repeated or empty", slot)));
    }
    vectors[slot] = std::move(item.embedding);
  }
  Embeddings out{.vectors = std::move(vectors), .prompt_tokens = std::nullopt};
  if (reply.usage) out.prompt_tokens = reply.usage->prompt_tokens;
  return out;
}

orvex_engine::Task<std::expected<Embeddings, ProviderError>> run_embed(
    std::shared_ptr<const OpenAICompatibleEmbedder> self, connectivity::Client client, std::vector<std::string> texts,
    std::span<const std::string> secrets) {
  if (texts.empty()) co_return Embeddings{};
  const std::size_t count = texts.size();
  orvex_http::Request request = client.request("POST", self->base_url() + "/embeddings");
  request.transfer_timeout = kRequestTimeout;
  request.body = orvex_json::to_json(Request{std::string(self->model_id()), std::move(texts)});
  auto sent = co_await connectivity::send(std::move(request), false);
  if (!sent) {
    // Not native, so a failure is never `ConnectionUnavailable`; keep it the request failure.
    if (const auto* unsent = sent.error().get<pe::ConnectionUnavailable>()) {
      co_return std::unexpected(ProviderError{pe::RequestFailed{unsent->error}});
    }
    co_return std::unexpected(std::move(sent.error()));
  }
  const int status = sent->head.status;
  if (status == 401 || status == 403) {
    co_return std::unexpected(ProviderError{pe::InvalidApiKey{std::string(self->provider_id())}});
  }
  if (status == 429) {
    co_return std::unexpected(ProviderError::from_status(
        429, orvexcode_provider::chat_completion_wire::retry_after_of(sent->head), {},
        orvexcode_provider::error::fallback::response_check(429)));
  }
  if (status < 200 || status > 299) {
    auto read = co_await orvex_http::read_bounded(sent->response,
                                                  orvexcode_provider::chat_completion_wire::kRefusalBodyLimit);
    // A server may echo the key: it is masked before the text is cut, so no part of it stays.
    std::string body = orvex_crash_reports::redact::redact_with(
        read ? orvex_http::body_text(read->bytes, sent->head.header("content-type")) : std::string(), secrets);
    co_return std::unexpected(
        ProviderError{pe::Api{static_cast<std::uint16_t>(status), first_chars(std::move(body), kRefusalChars)}});
  }
  const std::size_t limit = reply_limit(count);
  auto body = co_await orvex_http::read_bounded(sent->response, limit);
  if (!body) co_return std::unexpected(invalid(body.error().text));
  if (body->cut) {
    co_return std::unexpected(
        invalid(fmt::format("the reply is longer than {} bytes, the most allowed for {} {}", limit, count,
                            count == 1 ? "text" : "texts")));
  }
  std::expected<Reply, orvex_json::Error> reply = orvex_json::from_text<Reply>(body->bytes);
  if (!reply) co_return std::unexpected(invalid(reply.error().to_string()));
  co_return in_input_order(std::move(*reply), count);
}

}  // namespace

std::size_t reply_limit(std::size_t texts) {
  return kReplyBytes + texts * (kItemBytes + kMaxDimensions * kNumberBytes);
}

OpenAICompatibleEmbedder::OpenAICompatibleEmbedder(std::string base_url, std::string model, std::string provider_id,
                                                   connectivity::Client client, std::vector<std::string> secrets,
                                                   Limits limits)
    : base_url_(std::move(base_url)),
      model_(std::move(model)),
      provider_id_(std::move(provider_id)),
      client_(std::move(client)),
      secrets_(std::move(secrets)),
      limits_(limits) {}

OpenAICompatibleEmbedder::Built OpenAICompatibleEmbedder::create(std::string base_url,
                                                                 std::optional<std::string> api_key,
                                                                 std::string_view model, std::string provider_id,
                                                                 std::size_t max_texts, std::size_t max_characters) {
  const std::string_view trimmed = orvex_text::trim(model);
  if (trimmed.empty()) return std::unexpected(ProviderError::internal("no embedding model was named"));
  std::vector<connectivity::DefaultHeader> headers{{"content-type", "application/json", false}};
  std::vector<std::string> secrets;
  if (api_key) {
    std::string bearer = "Bearer " + *api_key;
    if (!orvex_codex_client::is_valid_header_value(bearer)) {
      return std::unexpected(ProviderError{pe::InvalidApiKey{provider_id}});
    }
    headers.push_back({"authorization", std::move(bearer), true});
    secrets.push_back(std::move(*api_key));
  }
  auto client = connectivity::client(std::move(headers), false);
  if (!client) return std::unexpected(std::move(client.error()));
  while (base_url.ends_with('/')) base_url.pop_back();
  return std::make_shared<OpenAICompatibleEmbedder>(std::move(base_url), std::string(trimmed), std::move(provider_id),
                                                    std::move(*client), std::move(secrets),
                                                    Limits{max_texts, max_characters});
}

OpenAICompatibleEmbedder::Built OpenAICompatibleEmbedder::custom(std::optional<std::string_view> base_url_setting,
                                                                 std::optional<std::string> api_key,
                                                                 std::string_view model,
                                                                 const orvexcode_provider::registry::EnvLookup& env) {
  std::optional<std::string> base = orvexcode_provider::registry::resolve_base_url("custom", base_url_setting, env);
  if (!base) return std::unexpected(ProviderError::internal("the custom provider has no endpoint configured"));
  if (!base->starts_with("http://") && !base->starts_with("https://")) {
    return std::unexpected(
        ProviderError::internal("the endpoint must start with http:// or https:// - got " + *base));
  }
  if (api_key && orvex_text::trim(*api_key).empty()) api_key.reset();
  const std::optional<std::string> refused = api_key ? key_refused_for(*base) : std::nullopt;
  Built made = create(std::move(*base), std::move(api_key), model, "custom", 64, 64'000);
  if (made && refused) return std::unexpected(ProviderError::internal(*refused));
  return made;
}

orvex_engine::Task<std::expected<Embeddings, ProviderError>> OpenAICompatibleEmbedder::embed(
    std::vector<std::string> texts) const {
  return run_embed(shared_from_this(), client_, std::move(texts), secrets_);
}

}  // namespace model

std::vector<std::string> embedding_models(std::string_view provider_id) {
  if (provider_id == "openai") return {"text-embedding-3-small", "text-embedding-3-large"};
  return {};
}

std::expected<std::shared_ptr<model::EmbeddingModel>, std::string> embedding_model_for(
    std::string_view provider_id, std::string_view model, std::optional<std::string_view> custom_base_url,
    const Sources& sources) {
  using model::OpenAICompatibleEmbedder;
  if (provider_id != "openai" && provider_id != "custom") {
    return std::unexpected(fmt::format("{} has no embeddings endpoint", provider_id));
  }
  const std::optional<ProviderProfile> found = profile(provider_id, sources);
  if (!found) return std::unexpected(fmt::format("this workbench does not know the provider {}", provider_id));
  std::optional<ResolvedKey> key = resolve_key(*found, sources);
  std::optional<std::string> key_text = key ? std::optional<std::string>(std::move(key->key)) : std::nullopt;
  OpenAICompatibleEmbedder::Built built;
  if (provider_id == "openai") {
    if (!key_text) {
      return std::unexpected(std::string("OpenAI needs an API key for embeddings. Add one in Settings ▸ AI."));
    }
    built = OpenAICompatibleEmbedder::create(std::string(orvexcode_provider::openai::kBaseUrl), std::move(key_text),
                                             model, "openai", 2048, 300'000);
  } else {
    built = OpenAICompatibleEmbedder::custom(custom_base_url, std::move(key_text), model, sources.env);
  }
  if (!built) return std::unexpected(redact("could not start embeddings: " + built.error().to_string(), sources));
  return std::shared_ptr<model::EmbeddingModel>(std::move(*built));
}

}  // namespace orvex_provider::embedding
