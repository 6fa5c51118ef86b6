#include "desktop/codemode/fetch_fence.h"

#include "libs/platform/json/value.h"
#include "libs/platform/url/url.h"

namespace orvex_codemode_host::codemode::fetch_fence {

const orvex_engine::TaskLocal<Fence>& slot() {
  static const orvex_engine::TaskLocal<Fence> local;
  return local;
}

std::expected<void, orvex_wm_types::error::ApiError> check_hop(std::string_view url) {
  const Fence* fence = slot().get();
  if (fence == nullptr) return {};
  const auto parsed = orvex_url::parse(url);
  const std::string host = parsed && parsed->host() ? *parsed->host() : std::string();
  if (!host.empty() && host == fence->host) return {};
  const orvex_json::Value args(orvex_json::Object{{"url", orvex_json::Value(url)}});
  if (fence->policy.allows_call("web.fetch", args)) return {};
  std::string message = "web.fetch was redirected to ";
  message.append(host.empty() ? std::string("an address without a host") : host);
  message.append(", which this run may not reach without asking, so the redirect was not followed — fetch ");
  message.append(url);
  message.append(" itself so that it can be asked for");
  return std::unexpected(orvex_wm_types::error::ApiError(orvex_wm_types::error::code::forbidden, std::move(message)));
}

}  // namespace orvex_codemode_host::codemode::fetch_fence
