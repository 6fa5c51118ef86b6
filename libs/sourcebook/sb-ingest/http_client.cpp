#include "libs/sourcebook/sb-ingest/http_client.h"

#include <optional>
#include <utility>
#include <vector>

#include "libs/platform/http/body.h"
#include "libs/platform/http/media_type.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/charset.h"
#include "libs/platform/text/white_space.h"

namespace sb_ingest::http_client {

namespace {

using std::chrono::steady_clock;

constexpr std::string_view kTooLarge = "the page is larger than 200 MB";

std::string failure_text(const orvex_http::Error& error) {
  if (error.is_timeout()) return "timed out";
  if (error.is_connect()) return "could not connect";
  return error.text;
}

bool is_redirect(int status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Exchange {
  std::string method;
  std::string url;
  std::vector<orvex_http::Header> headers;
  std::optional<std::string> body;
};

// One exchange, its redirects followed here: each hop asks the gate first and is pinned to an
// address it answered. One deadline covers every hop and the body.
orvex_engine::Task<FetchResult> run(std::shared_ptr<orvex_http::AddressGate> gate, Limits limits,
                                    std::expected<orvex_http::Client, std::string> client, Exchange exchange) {
  if (!client) co_return std::unexpected(std::move(client.error()));
  // Without a gate nothing is fetched: no address may go unchecked.
  if (!gate) co_return std::unexpected(std::string("no address gate"));
  const steady_clock::time_point deadline = steady_clock::now() + limits.total;
  for (int redirects = 0;; ++redirects) {
    orvex_engine::Task<std::expected<std::vector<std::string>, std::string>> checking = gate->addresses(exchange.url);
    std::expected<std::vector<std::string>, std::string> addresses = co_await std::move(checking);
    if (!addresses) co_return std::unexpected(std::move(addresses.error()));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) co_return std::unexpected(std::string("timed out"));

    orvex_http::Request request{
        .method = exchange.method,
        .url = exchange.url,
        .headers = exchange.headers,
        .body = exchange.body,
        .transfer_timeout = left,
        .max_redirects = 0,
    };
    orvex_http::Pinned pinned = co_await orvex_http::send_pinned(*client, std::move(request), std::move(*addresses));
    if (!pinned.head) co_return std::unexpected(failure_text(pinned.head.error()));
    const orvex_http::Head& head = *pinned.head;

    if (const std::optional<std::string_view> location = head.header("Location");
        is_redirect(head.status) && location && !location->empty()) {
      if (redirects == limits.max_redirects) co_return std::unexpected(std::string("too many redirects"));
      std::expected<std::string, std::string> next = orvex_http::redirect_target(exchange.url, *location);
      if (!next) co_return std::unexpected(std::move(next.error()));
      // As browsers do: after 303, and after 301 or 302 to a POST, the request goes on as a GET
      // without its body.
      if (head.status == 303 || (exchange.method == "POST" && (head.status == 301 || head.status == 302))) {
        exchange.method = "GET";
        exchange.body.reset();
        std::erase_if(exchange.headers,
                      [](const orvex_http::Header& h) { return orvex_text::ascii_iequal(h.name, "Content-Type"); });
      }
      exchange.url = std::move(*next);
      continue;  // the redirect's body is left unread: dropping the response ends it
    }

    Fetched fetched{.url = exchange.url,
                    .content_type = orvex_text::ascii_lower(orvex_http::visible_header_value(head.header("Content-Type"))),
                    .body = {},
                    .status = static_cast<std::uint16_t>(head.status)};
    std::expected<orvex_http::BoundedBody, orvex_http::Error> body =
        co_await orvex_http::read_bounded(*pinned.response, limits.body_bytes, deadline);
    if (!body) co_return std::unexpected(failure_text(body.error()));
    if (body->cut) co_return std::unexpected(std::string(kTooLarge));
    fetched.body = std::move(body->bytes);
    co_return fetched;
  }
}

std::vector<orvex_http::Header> base_headers() { return {{"User-Agent", std::string(kUserAgent)}}; }

}  // namespace

HttpFetcher::HttpFetcher(std::shared_ptr<orvex_http::AddressGate> gate, Limits limits,
                         std::expected<orvex_http::Client, std::string> client)
    : gate_(std::move(gate)), limits_(limits), client_(std::move(client)) {}

std::shared_ptr<HttpFetcher> HttpFetcher::create(std::shared_ptr<orvex_http::AddressGate> gate, Limits limits) {
  return std::make_shared<HttpFetcher>(std::move(gate), limits, orvex_http::Client::create());
}

orvex_engine::Task<FetchResult> HttpFetcher::get(std::string url) {
  std::vector<orvex_http::Header> headers = base_headers();
  headers.push_back({"Accept-Language", std::string(kAcceptLanguage)});
  return run(gate_, limits_, client_, Exchange{"GET", std::move(url), std::move(headers), std::nullopt});
}

orvex_engine::Task<FetchResult> HttpFetcher::post_json(std::string url, orvex_json::Value value) {
  std::vector<orvex_http::Header> headers = base_headers();
  headers.push_back({"Content-Type", "application/json"});
  return run(gate_, limits_, client_, Exchange{"POST", std::move(url), std::move(headers), orvex_json::to_string(value)});
}

std::string Fetched::text() const {
  return orvex_text::decode_page(body, orvex_http::charset_of(content_type));
}

}  // namespace sb_ingest::http_client
