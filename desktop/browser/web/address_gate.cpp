#include "desktop/browser/web/address_gate.h"

#include <utility>

#include "libs/platform/fs/profile.h"
#include "libs/platform/text/white_space.h"

namespace orvex_browser::web {

namespace urls = orvex_windows::urls;

RuleGate::RuleGate(std::string subject, std::vector<std::string> private_hosts, std::string allowed_by,
                   std::shared_ptr<urls::Resolver> resolver)
    : subject_(std::move(subject)),
      reach_(Reach{.person = false, .named = std::move(private_hosts), .allowed_by = std::move(allowed_by)}),
      resolver_(std::move(resolver)) {}

orvex_engine::Task<std::expected<std::vector<std::string>, std::string>> RuleGate::addresses(std::string url) {
  std::expected<orvex_http::Target, std::string> target = orvex_http::target_of(url);
  if (!target) co_return std::unexpected(std::move(target.error()));
  orvex_engine::Task<Result<std::vector<urls::IpAddress>>> checking =
      addresses_of(std::move(*target), url, reach_, resolver_, subject_);
  Result<std::vector<urls::IpAddress>> checked = co_await std::move(checking);
  if (!checked) {
    if (checked.error().code == orvex_wm_types::error::code::forbidden) {
      co_return std::unexpected(std::move(checked.error().message));
    }
    co_return std::unexpected(std::string("could not connect"));
  }
  std::vector<std::string> addresses;
  addresses.reserve(checked->size());
  for (const urls::IpAddress& address : *checked) addresses.push_back(address.text());
  co_return addresses;
}

std::vector<std::string> host_list(std::string_view list) {
  std::vector<std::string> hosts;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = orvex_text::trim(list.substr(0, comma));
    if (!entry.empty()) hosts.emplace_back(entry);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return hosts;
}

std::shared_ptr<orvex_http::AddressGate> sourcebooks_gate(std::shared_ptr<urls::Resolver> resolver) {
  if (!resolver) resolver = std::make_shared<urls::SystemResolver>();
  const std::optional<std::string_view> named = orvex_fs::env_text(kSourcebooksPrivateHosts.data());
  std::string allowed_by = "SourceBooks reaches it when ";
  allowed_by.append(kSourcebooksPrivateHosts).append(" names it");
  return std::make_shared<RuleGate>("SourceBooks", host_list(named.value_or("")), std::move(allowed_by),
                                    std::move(resolver));
}

std::shared_ptr<orvex_http::AddressGate> media_results_gate(std::shared_ptr<urls::Resolver> resolver) {
  if (!resolver) resolver = std::make_shared<urls::SystemResolver>();
  return std::make_shared<RuleGate>("AI media results", std::vector<std::string>{},
                                    "no setting lets AI media results reach it", std::move(resolver));
}

}  // namespace orvex_browser::web
