// The address rule as an `orvex_http::AddressGate`, for readers of addresses that come from outside
// the program and that no person's reach covers: SourceBooks' pages, videos and media.
//
// Such a reader never reaches the program's own ports, and reaches an address that is not public
// (this machine, private, link-local, shared and metadata addresses) only for a host named in its
// list of private hosts. A refusal is the rule's sentence ("SourceBooks may not reach 10.0.0.7: it
// is a private network address; ..."); a name that does not resolve answers "could not connect",
// the words the client uses for the same failure.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/browser/web/address_rule.h"
#include "desktop/windows/urls.h"
#include "libs/platform/http/address_gate.h"

namespace orvex_browser::web {

// The variable that names SourceBooks' private hosts: comma-separated, for an intranet wiki or a
// test server.
inline constexpr std::string_view kSourcebooksPrivateHosts = "ORVEX_SOURCEBOOKS_PRIVATE_HOSTS";

class RuleGate final : public orvex_http::AddressGate {
 public:
  // `subject` names the reader in refusals; `private_hosts` are the hosts it may reach when they
  // are not public (a bracketed IPv6 entry names its address); `allowed_by` says in a refusal how a
  // host comes to be named.
  RuleGate(std::string subject, std::vector<std::string> private_hosts, std::string allowed_by,
           std::shared_ptr<orvex_windows::urls::Resolver> resolver);

  orvex_engine::Task<std::expected<std::vector<std::string>, std::string>> addresses(std::string url) override;

 private:
  const std::string subject_;
  const Reach reach_;
  const std::shared_ptr<orvex_windows::urls::Resolver> resolver_;
};

// The hosts of a comma-separated list, each trimmed, empty ones left out.
std::vector<std::string> host_list(std::string_view list);

// SourceBooks' gate: the private hosts from ORVEX_SOURCEBOOKS_PRIVATE_HOSTS as it is now, names
// looked up by `resolver` (the system's when none).
std::shared_ptr<orvex_http::AddressGate> sourcebooks_gate(std::shared_ptr<orvex_windows::urls::Resolver> resolver = nullptr);

// The gate of the AI media services' result downloads: public addresses only (no private host can
// be named), looked up by `resolver` (the system's when none).
std::shared_ptr<orvex_http::AddressGate> media_results_gate(std::shared_ptr<orvex_windows::urls::Resolver> resolver = nullptr);

}  // namespace orvex_browser::web
