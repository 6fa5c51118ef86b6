#include "libs/agent/provider/orvexcode-provider/native_catalog.h"

#include <charconv>
#include <string>
#include <unordered_set>
#include <utility>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/url/url.h"

namespace orvexcode_provider::native_catalog {

using error::ProviderError;
using models_api::openai_compat::OpenAIModel;
namespace pe = error::provider_error;

namespace {

struct Catalog {
  std::string object;
  std::vector<OpenAIModel> data;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Catalog>("Catalog", field("object", &Catalog::object), field("data", &Catalog::data));
  }
};

ProviderError invalid(std::string_view message) { return ProviderError{pe::InvalidResponse{std::string(message)}}; }

ProviderError timed_out() { return invalid("Model catalog request timed out"); }

// The catalogue's address: the base URL's path without its trailing "/", then "/models".
std::optional<std::string> models_url(std::string_view base_url) {
  const auto parsed = orvex_url::parse(base_url);
  if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http") || parsed->has_credentials() ||
      parsed->query() || parsed->fragment() || parsed->has_opaque_path()) {
    return std::nullopt;
  }
  const std::string& href = parsed->href();
  std::string_view path = parsed->path();
  std::string url = href.substr(0, href.size() - path.size());
  while (path.ends_with('/')) path.remove_suffix(1);
  url.append(path);
  url += "/models";
  return url;
}

// The transfer ran past the caller's limit: on a native route (no read time-out) that is the only
// time-out after connecting.
bool past_limit(const orvex_http::Error* failure, bool limited) {
  return limited && failure != nullptr && failure->kind == orvex_http::Error::Kind::timeout;
}

const orvex_http::Error* http_error_of(const ProviderError& error) {
  if (const auto* failed = error.get<pe::RequestFailed>()) return &failed->error;
  if (const auto* unavailable = error.get<pe::ConnectionUnavailable>()) return &unavailable->error;
  return nullptr;
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  for (const char c : id) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

ProviderError malformed() { return invalid("Model catalog is malformed or too large"); }

orvex_engine::Task<std::expected<std::vector<OpenAIModel>, ProviderError>> fetch_inner(
    const connectivity::Client& client, std::string_view base_url, std::optional<std::chrono::milliseconds> limit,
    std::shared_ptr<const orvexcode_util::suspend_clock::Source> source) {
  const std::optional<std::string> url = models_url(base_url);
  if (!url) co_return std::unexpected(malformed());
  orvex_http::Request request = client.request("GET", *url);
  request.max_redirects = 0;
  if (limit) request.transfer_timeout = *limit;
  auto answered = co_await connectivity::send(std::move(request), true, source);
  if (!answered) {
    if (past_limit(http_error_of(answered.error()), limit.has_value())) co_return std::unexpected(timed_out());
    co_return std::unexpected(invalid("Model catalog request failed"));
  }
  if (answered->head.status != 200) {
    co_return std::unexpected(ProviderError{
        pe::Api{static_cast<std::uint16_t>(answered->head.status), "Model catalog access refused"}});
  }
  if (const auto declared = answered->head.header("content-length")) {
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && length > kMaxBodyBytes)) {
      co_return std::unexpected(malformed());
    }
  }

  std::string body;
  orvex_http::native_watch::Body chunks = orvex_http::native_watch::bytes(std::move(answered->response), true, source);
  while (auto chunk = co_await chunks.next()) {
    if (!*chunk) {
      if (past_limit(chunk->error().http(), limit.has_value())) co_return std::unexpected(timed_out());
      co_return std::unexpected(invalid("Model catalog response interrupted"));
    }
    if ((*chunk)->size() > kMaxBodyBytes - body.size()) co_return std::unexpected(malformed());
    body.append(**chunk);
  }

  auto catalog = orvex_json::from_text<Catalog>(body);
  if (!catalog || catalog->object != "list" || catalog->data.size() > kMaxEntries) {
    co_return std::unexpected(malformed());
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(catalog->data.size());
  for (const OpenAIModel& model : catalog->data) {
    if (model.object != "model" || !valid_id(model.id) || !seen.insert(model.id).second) {
      co_return std::unexpected(malformed());
    }
  }
  co_return std::move(catalog->data);
}

}  // namespace orvexcode_provider::native_catalog
