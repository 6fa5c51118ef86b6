#include "desktop/browser/web/fetch.h"
#include "desktop/browser/web/address_rule.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/codemode/fetch_fence.h"
#include "desktop/windows/owned_nav.h"
#include "desktop/windows/urls.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/http/address_gate.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/client.h"
#include "libs/platform/http/media_type.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/utf8_cut.h"

namespace orvex_browser::web {

namespace {

namespace fetch_fence = orvex_codemode_host::codemode::fetch_fence;
namespace urls = orvex_windows::urls;
using orvex_wm_types::caller::Caller;

constexpr std::string_view kWeb = "web";

ApiError cannot_read(std::string_view url, std::string_view reason) {
  std::string message = "cannot read the body of ";
  message.append(url).append(": ").append(reason);
  return ApiError(kWeb, std::move(message));
}

bool followed_status(int status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}


}  // namespace

orvex_engine::Task<Result<std::vector<urls::IpAddress>>> checked_addresses(orvex_host::host::Host& host,
                                                                           Caller caller, std::string url) {
  std::expected<orvex_http::Target, std::string> target = orvex_http::target_of(url);
  if (!target) co_return std::unexpected(cannot_fetch(url, target.error()));
  orvex_engine::Task<Result<std::vector<urls::IpAddress>>> checking = addresses_of(
      std::move(*target), url, reach_of(caller), orvex_windows::owned_nav::resolver_of(host), "web.fetch");
  co_return co_await std::move(checking);
}

orvex_engine::Task<Result<orvex_json::Value>> fetch(orvex_host::host::Host& host, Caller caller,
                                                    orvex_wm_types::args::web::FetchArgs args) {
  return fetch(host, std::move(caller), std::move(args), FetchLimits{});
}

orvex_engine::Task<Result<orvex_json::Value>> fetch(orvex_host::host::Host& host, Caller caller,
                                                    orvex_wm_types::args::web::FetchArgs args, FetchLimits limits) {
  // Taken before the first wait: the host need not outlive the call.
  const std::shared_ptr<urls::Resolver> resolver = orvex_windows::owned_nav::resolver_of(host);
  const Reach reach = reach_of(caller);
  const std::string& url = args.url;

  std::expected<orvex_http::Client, std::string> client = orvex_http::Client::create();
  if (!client) co_return std::unexpected(cannot_fetch(url, client.error()));

  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    std::expected<orvex_http::Target, std::string> target = orvex_http::target_of(current);
    if (!target) co_return std::unexpected(cannot_fetch(url, target.error()));
    orvex_engine::Task<Result<std::vector<urls::IpAddress>>> checking = addresses_of(*target, url, reach, resolver, "web.fetch");
    Result<std::vector<urls::IpAddress>> addresses = co_await std::move(checking);
    if (!addresses) co_return std::unexpected(std::move(addresses.error()));

    // Redirects are followed here, each checked before it is, and the request is pinned to an
    // address just checked.
    std::vector<std::string> pins;
    for (const urls::IpAddress& address : *addresses) pins.push_back(address.text());
    orvex_http::Request request{
        .url = current,
        .headers = {{"User-Agent", std::string(kUserAgent)}},
        .read_timeout = limits.stall,
        .transfer_timeout = limits.transfer,
        .max_redirects = 0,
    };
    orvex_http::Pinned pinned = co_await orvex_http::send_pinned(*client, std::move(request), std::move(pins));
    std::optional<orvex_http::Response>& response = pinned.response;
    std::expected<orvex_http::Head, orvex_http::Error>& head = pinned.head;
    if (!head) co_return std::unexpected(cannot_fetch(url, head.error().text));

    if (const std::optional<std::string_view> location = head->header("Location");
        followed_status(head->status) && location && !location->empty()) {
      if (redirects == kMaxRedirects) co_return std::unexpected(cannot_fetch(url, "too many redirects"));
      std::expected<std::string, std::string> next = orvex_http::redirect_target(current, *location);
      if (!next) co_return std::unexpected(cannot_fetch(url, next.error()));
      if (std::expected<void, ApiError> fenced = fetch_fence::check_hop(*next); !fenced) {
        co_return std::unexpected(std::move(fenced.error()));
      }
      current = std::move(*next);
      continue;  // the redirect's body is left unread: dropping the response ends it
    }

    const std::string content_type = orvex_http::visible_header_value(head->header("Content-Type"));
    std::expected<orvex_http::BoundedBody, orvex_http::Error> body =
        co_await orvex_http::read_bounded(*response, limits.body_bytes);
    if (!body) co_return std::unexpected(cannot_read(url, body.error().text));

    std::string text = orvex_http::body_text(
        body->bytes, content_type.empty() ? std::nullopt : std::optional<std::string_view>(content_type));
    const bool html = content_type.find("text/html") != std::string::npos || looks_like_html(text);
    if (html && !args.raw.value_or(false)) text = readable_text(text);

    const std::uint64_t cap = args.max_bytes.value_or(kDefaultCap);
    const bool cut = orvex_text::truncate_bytes_on_char_boundary(text, static_cast<std::size_t>(cap));

    co_return orvex_json::Value(orvex_json::Object{
        {"status", orvex_json::Value(head->status)},
        {"contentType", orvex_json::Value(content_type)},
        {"text", orvex_json::Value(std::move(text))},
        {"truncated", orvex_json::Value(cut || body->cut)},
    });
  }
}

}  // namespace orvex_browser::web
