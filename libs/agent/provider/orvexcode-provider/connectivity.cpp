#include "libs/agent/provider/orvexcode-provider/connectivity.h"

#include <fmt/format.h>

#include <utility>

#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"
#include "libs/platform/log/log.h"

namespace orvexcode_provider::connectivity {

using error::ProviderError;
using orvex_http::native_watch::Answered;
using orvex_http::native_watch::WatchError;
namespace pe = error::provider_error;

namespace {

constexpr std::string_view kLogTarget = "orvexcode_provider::connectivity";

// The one HTTP client of the process, started on first use.
const std::expected<orvex_http::Client, std::string>& shared_http() {
  static const std::expected<orvex_http::Client, std::string> made = orvex_http::Client::create();
  return made;
}

}  // namespace

orvex_http::Request Client::request(std::string method, std::string url) const {
  orvex_http::Request made{.method = std::move(method), .url = std::move(url)};
  made.headers.reserve(headers_.size());
  for (const DefaultHeader& header : headers_) made.headers.push_back({header.name, header.value});
  if (native_) {
    made.max_redirects = 0;
    made.connect_timeout = kNativeConnectTimeout;
  } else {
    made.read_timeout = kReadTimeout;
  }
  return made;
}

std::string Client::debug_string() const {
  std::string text = fmt::format("native={} headers=[", native_);
  bool first = true;
  for (const DefaultHeader& header : headers_) {
    if (!first) text += ", ";
    first = false;
    text += fmt::format("{}: {}", header.name, header.sensitive ? std::string_view("Sensitive") : header.value);
  }
  text += ']';
  return text;
}

std::expected<Client, ProviderError> client(std::vector<DefaultHeader> headers, bool native) {
  const std::expected<orvex_http::Client, std::string>& http = shared_http();
  if (!http) return std::unexpected(ProviderError::internal(http.error()));
  Client made(std::move(headers), native);
  ORVEX_LOG_DEBUG(kLogTarget, "Provider HTTP client ready {}", made.debug_string());
  return made;
}

orvex_engine::Task<std::expected<Answered, ProviderError>> send(
    orvex_http::Request request, bool native, std::shared_ptr<const orvexcode_util::suspend_clock::Source> source) {
  const std::expected<orvex_http::Client, std::string>& http = shared_http();
  if (!http) {
    co_return std::unexpected(ProviderError{pe::RequestFailed{orvex_http::Error::other_error(http.error())}});
  }
  orvex_http::Response response = http->send(std::move(request));
  std::expected<Answered, WatchError> answered =
      co_await orvex_http::native_watch::patient(std::move(response), native, std::move(source));
  if (answered) co_return std::move(*answered);
  const orvex_http::Error* failure = answered.error().http();
  if (failure == nullptr) {
    co_return std::unexpected(ProviderError{pe::Io{chat_completion_wire::io_error(answered.error())}});
  }
  if (orvex_http::native_watch::definitely_unsent(*failure, native)) {
    co_return std::unexpected(ProviderError{pe::ConnectionUnavailable{*failure}});
  }
  co_return std::unexpected(ProviderError{pe::RequestFailed{*failure}});
}

}  // namespace orvexcode_provider::connectivity
