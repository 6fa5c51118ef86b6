#include "desktop/browser/web/address_rule.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "desktop/codemode/fetch_fence.h"
#include "desktop/host/loopback.h"
#include "desktop/windows/owned_nav.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_browser::web {

namespace {

namespace fetch_fence = orvex_codemode_host::codemode::fetch_fence;
namespace urls = orvex_windows::urls;
using orvex_wm_types::caller::Caller;

// What `addresses_within` waits on.
std::shared_ptr<const orvex_clock::Clock> system_clock() {
  static const std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>();
  return clock;
}

ApiError refused(std::string_view subject, std::string_view host, std::string_view why, const Reach& reach) {
  std::string message(subject);
  message.append(" may not reach ");
  message.append(host).append(": ").append(why).append("; ");
  if (reach.allowed_by.empty()) {
    message.append("a run whose policy names ").append(host).append(" may fetch it");
  } else {
    message.append(reach.allowed_by);
  }
  return ApiError(orvex_wm_types::error::code::forbidden, std::move(message));
}

// The subject of the browser tools' refusals.
constexpr std::string_view kBrowser = "the browser";

// For a caller other than the person: the refusal of a web address whose host is not public (by
// its class as written) unless the run's policy names it; nothing for other addresses.
std::optional<ApiError> reach_refusal(const Reach& reach, std::string_view url) {
  if (reach.person) return std::nullopt;
  std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(orvex_text::trim(url));
  if (!parsed || !parsed->host() || parsed->host()->empty()) return std::nullopt;
  std::string_view host = *parsed->host();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::optional<urls::IpAddress> literal = urls::IpAddress::parse(host);
  const urls::HostClass host_class = literal ? urls::class_ip(*literal) : urls::class_domain(host);
  if (host_class == urls::HostClass::Public || reach.names(host)) return std::nullopt;
  return refused(kBrowser, host, "it is " + std::string(urls::reason_phrase(host_class)), reach);
}

// Orvex's own files are refused to every caller but the person's host, whether it goes anywhere
// else or not.
std::optional<ApiError> own_file_refusal(const Caller& caller, std::string_view url) {
  if (caller.holds<Caller::Console>()) return std::nullopt;
  return orvex_windows::owned_nav::own_file_refused(url);
}

orvex_engine::Task<Result<std::string>> visit_answered(Result<std::string> answer) { co_return answer; }

}  // namespace

bool Reach::names(std::string_view host) const {
  return std::ranges::any_of(named, [&](const std::string& entry) {
    std::string_view e = entry;
    if (e.size() >= 2 && e.front() == '[' && e.back() == ']') e = e.substr(1, e.size() - 2);
    return orvex_text::ascii_iequal(e, host);
  });
}

Reach reach_of(const Caller& caller) {
  Reach reach;
  reach.person = caller.holds<Caller::Console>() || caller.holds<Caller::External>();
  if (const fetch_fence::Fence* fence = fetch_fence::slot().get()) {
    if (const auto* hosts = fence->policy.net.hosts().values()) reach.named.assign(hosts->begin(), hosts->end());
  }
  return reach;
}

ApiError cannot_fetch(std::string_view url, std::string_view reason) {
  std::string message = "cannot fetch ";
  message.append(url).append(": ").append(reason);
  return ApiError("web", std::move(message));
}


orvex_engine::Task<Result<std::vector<urls::IpAddress>>> addresses_of(orvex_http::Target target, std::string url,
                                                                      Reach reach,
                                                                      std::shared_ptr<urls::Resolver> resolver,
                                                                      std::string subject) {
  std::vector<urls::IpAddress> addresses;
  const std::optional<urls::IpAddress> literal = urls::IpAddress::parse(target.host);
  if (literal) {
    addresses.push_back(*literal);
  } else {
    orvex_engine::Task<std::vector<urls::IpAddress>> looking =
        orvex_windows::owned_nav::addresses_within(std::move(resolver), system_clock(), target.host, target.port);
    addresses = co_await std::move(looking);
    // libcurl's words for the same failure.
    if (addresses.empty()) co_return std::unexpected(cannot_fetch(url, "Could not resolve host: " + target.host));
  }

  if (std::optional<std::string> own =
          urls::own_port_refusal(subject, target.host, target.port, addresses, orvex_host::loopback::own_ports())) {
    co_return std::unexpected(ApiError(orvex_wm_types::error::code::forbidden, std::move(*own)));
  }

  if (!reach.person && !reach.names(target.host)) {
    // A name of this machine or of a metadata service counts by itself, whatever it resolves to.
    if (const urls::HostClass by_name = literal ? urls::HostClass::Public : urls::class_domain(target.host);
        by_name != urls::HostClass::Public) {
      co_return std::unexpected(
          refused(subject, target.host, "it is " + std::string(urls::reason_phrase(by_name)), reach));
    }
    for (const urls::IpAddress& address : addresses) {
      const urls::HostClass host_class = urls::class_ip(address);
      if (host_class == urls::HostClass::Public) continue;
      std::string why = literal ? "it is " : "it resolves to " + address.text() + ", ";
      why.append(urls::reason_phrase(host_class));
      co_return std::unexpected(refused(subject, target.host, why, reach));
    }
  }
  co_return addresses;
}


orvex_engine::Task<Result<std::string>> check_visit(orvex_host::host::Host& host, const Caller& caller,
                                                    std::string url) {
  const Reach reach = reach_of(caller);
  if (reach.person) {
    if (std::optional<ApiError> own = own_file_refusal(caller, url)) return visit_answered(std::unexpected(std::move(*own)));
    return visit_answered(urls::normalise_url(url));
  }
  if (std::optional<ApiError> refusal = reach_refusal(reach, urls::normalise_url(url))) {
    return visit_answered(std::unexpected(std::move(*refusal)));
  }
  return orvex_windows::owned_nav::check_url(host, std::move(url), true);
}

Result<void> check_shown(orvex_host::host::Host& host, const Caller& caller, std::string_view url) {
  namespace owned_nav = orvex_windows::owned_nav;
  const Reach reach = reach_of(caller);
  if (std::optional<ApiError> own = own_file_refusal(caller, url)) return std::unexpected(std::move(*own));
  if (reach.person || url.empty()) return {};
  if (std::optional<ApiError> refusal = reach_refusal(reach, url)) return std::unexpected(std::move(*refusal));
  const owned_nav::Judgement judgement = owned_nav::judge_now(host, url);
  if (const auto* refusal = std::get_if<owned_nav::Refuse>(&judgement)) return std::unexpected(refusal->error);
  return {};
}

}  // namespace orvex_browser::web
