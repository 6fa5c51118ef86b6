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

ApiError refused(std::string_view subject, std::string_view host, std::string_view why) {
  std::string message(subject);
  message.append(" may not reach ");
  message.append(host).append(": ").append(why);
  message.append("; a run whose policy names ").append(host).append(" may fetch it");
  return ApiError(orvex_wm_types::error::code::forbidden, std::move(message));
}

// Whether a connection to the address reaches this machine's loopback listeners.
bool reaches_this_machine(urls::HostClass host_class) {
  // On Linux a connection to the unspecified address goes to this machine.
  return host_class == urls::HostClass::ThisMachine || host_class == urls::HostClass::NotAPageAddress;
}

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

  const std::vector<std::uint16_t> own = orvex_host::loopback::own_ports().value_or(std::vector<std::uint16_t>{});
  if (std::ranges::find(own, target.port) != own.end()) {
    for (const urls::IpAddress& address : addresses) {
      if (!reaches_this_machine(urls::class_ip(address))) continue;
      std::string message = subject;
      message.append(" never fetches ");
      message.append(target.host).append(" on port ").append(std::to_string(target.port));
      message.append(": that is one of Orvex's own ports on this machine");
      co_return std::unexpected(ApiError(orvex_wm_types::error::code::forbidden, std::move(message)));
    }
  }

  if (!reach.person && !reach.names(target.host)) {
    // A name of this machine or of a metadata service counts by itself, whatever it resolves to.
    if (const urls::HostClass by_name = literal ? urls::HostClass::Public : urls::class_domain(target.host);
        by_name != urls::HostClass::Public) {
      co_return std::unexpected(refused(subject, target.host, "it is " + std::string(urls::reason_phrase(by_name))));
    }
    for (const urls::IpAddress& address : addresses) {
      const urls::HostClass host_class = urls::class_ip(address);
      if (host_class == urls::HostClass::Public) continue;
      std::string why = literal ? "it is " : "it resolves to " + address.text() + ", ";
      why.append(urls::reason_phrase(host_class));
      co_return std::unexpected(refused(subject, target.host, why));
    }
  }
  co_return addresses;
}


}  // namespace orvex_browser::web
