#include "desktop/browser/browser_parity/site.h"

#include <libpsl.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "desktop/browser/browser_parity/errors.h"
#include "desktop/browser/seams.h"
#include "desktop/host/host.h"
#include "desktop/shared/permissions/permission.h"
#include "desktop/windows/api.h"
#include "desktop/windows/urls.h"
#include "desktop/windows/windows.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/url/url.h"

namespace orvex_browser::browser_parity::site {

namespace {

using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;

// The schemes whose origin is a (scheme, host, port) tuple; every other URL has an opaque origin.
bool has_tuple_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// The parsed URL when it has a host that is not empty. File URLs without a host and non-special
// URLs with an empty authority have none for our purposes.
std::optional<orvex_url::Url> with_host(std::string_view url) {
  std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(url);
  if (!parsed || !parsed->host() || parsed->host()->empty()) return std::nullopt;
  return std::move(*parsed);
}

// The list built into libpsl at its build, so that nothing is read from disk at run time.
const psl_ctx_t* suffix_list() {
  static const psl_ctx_t* const list = psl_builtin();
  return list;
}

// The host as the list is asked about it: lower-case, without trailing dots ("co.uk." is the
// same name as "co.uk", but the list knows only the latter).
std::string list_form(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  return orvex_text::ascii_lower(host);
}

// The length of the host's registrable domain (its public suffix and one label more, with the
// host's trailing dots), or none when the host is a public suffix itself or the list is missing.
std::optional<std::size_t> registrable_size_uncached(std::string_view host) {
  const psl_ctx_t* list = suffix_list();
  if (list == nullptr) return std::nullopt;
  const std::string name = list_form(host);
  if (name.empty()) return std::nullopt;
  const char* found = psl_registrable_domain(list, name.c_str());
  if (found == nullptr) return std::nullopt;
  return std::string_view(found).size() + (host.size() - host.find_last_not_of('.') - 1);
}

// The list's answer costs more than the grant lookups it guards, and a caller checks the same few
// hosts again and again: the answers are kept, forgotten all at once when 1024 are kept.
std::optional<std::size_t> registrable_size(std::string_view host) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::optional<std::size_t>> kept;
  constexpr std::size_t kKept = 1024;
  {
    std::lock_guard lock(mu);
    if (auto found = kept.find(std::string(host)); found != kept.end()) return found->second;
  }
  const std::optional<std::size_t> size = registrable_size_uncached(host);
  std::lock_guard lock(mu);
  if (kept.size() >= kKept) kept.clear();
  kept.emplace(std::string(host), size);
  return size;
}

std::size_t pieces_of(std::string_view host) {
  std::size_t pieces = 1;
  for (char c : host) pieces += c == '.' ? 1 : 0;
  return pieces;
}

// The card that asks the person whether `requester` may use the site `subject`.
PermissionRequest site_card(const std::string& requester, const std::string& subject) {
  PermissionRequest request;
  request.requester = requester;
  request.capability = std::string(kCapability);
  request.subject = subject;
  request.reason = requester + " wants to read and act on " + subject + " in the browser.";
  request.title = "Let " + requester + " use " + subject + " in the browser";
  request.excludes = "Other sites, and anything outside the browser tabs it opened.";
  request.suggested_scopes = {PermissionScope::Once, PermissionScope::Session};
  return request;
}

}  // namespace

std::string origin_of(std::string_view url) {
  const std::optional<orvex_url::Url> parsed = with_host(url);
  if (!parsed) return {};
  if (!has_tuple_origin(parsed->scheme())) return "null";
  std::string origin = parsed->scheme() + "://" + *parsed->host();
  if (const std::optional<std::uint16_t> port = parsed->port()) origin += ":" + std::to_string(*port);
  return origin;
}

std::optional<std::string> host_of_url(std::string_view url) {
  const std::optional<orvex_url::Url> parsed = with_host(url);
  if (!parsed) return std::nullopt;
  std::string_view host = *parsed->host();
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  return orvex_text::ascii_lower(host);
}

std::string subject_for(std::string_view host) {
  if (host.size() > 3 && host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

bool is_ip(std::string_view host) { return orvex_windows::urls::IpAddress::parse(host).has_value(); }

bool is_public_suffix(std::string_view host) {
  if (host.empty() || is_ip(host)) return false;
  const psl_ctx_t* list = suffix_list();
  if (list == nullptr) return false;
  const std::string name = list_form(host);
  if (name.empty()) return false;
  // Only the list's own rules count: with the implicit "*" rule every unknown single-label name
  // (an intranet host) would be a suffix no one could ever be asked about.
  return psl_is_public_suffix2(list, name.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

std::vector<std::string> candidates(std::string_view host) {
  std::vector<std::string> out{std::string(host)};
  if (pieces_of(host) <= 2 || is_ip(host)) return out;
  // Parents stop at the registrable domain: a grant on a public suffix would cover strangers.
  const std::optional<std::size_t> registrable = registrable_size(host);
  if (!registrable) return out;
  for (std::size_t dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', dot + 1)) {
    const std::string_view parent = host.substr(dot + 1);
    if (parent.size() < *registrable || pieces_of(parent) < 2) break;
    out.emplace_back(parent);
  }
  return out;
}

std::optional<std::string> caller_workspace(Host& host, const Caller& caller, std::string_view tab_id) {
  if (const Caller::Agent* agent = caller.get_if<Caller::Agent>()) {
    std::optional<std::string> window;
    {
      auto state = orvex_windows::api::win_state(host);
      if (!state) return std::nullopt;
      for (const orvex_windows::windows::WindowInfo& w : state->windows) {
        if (w.app_id && w.agent == agent->name) {
          window = w.id;
          break;
        }
      }
    }
    if (!window) return std::nullopt;
    return orvex_windows::windows::workspace_of_window(host, *window);
  }
  return orvex_windows::windows::workspace_of_window(host, tab_id);
}

bool permitted(Host& host, const Caller& caller, std::string_view tab_id, std::string_view site_host) {
  if (site_host.empty()) return true;
  if (caller.holds<Caller::Console>()) return true;
  if (orvex_windows::urls::is_local(site_host)) return true;
  const std::optional<std::string> workspace = caller_workspace(host, caller, tab_id);
  const std::shared_ptr<seams::BrowserLeaves> leaves = seams::leaves(host);
  if (leaves->grants_allow_host(site_host, workspace)) return true;
  const std::string requester = caller.grant_requester();
  for (const std::string& subject : candidates(site_host)) {
    if (leaves->grants_allow_command(kCapability, subject, requester, workspace)) return true;
  }
  return false;
}

orvex_engine::Task<std::expected<void, ApiError>> check(Host& host, Caller caller, std::string window_id, bool batch) {
  std::expected<orvex_windows::windows::WindowInfo, ApiError> window =
      orvex_windows::windows::find_window(host, window_id);
  if (!window) co_return std::unexpected(std::move(window).error());
  const std::optional<std::string> site_host = host_of_url(window->url.value_or(""));
  if (!site_host || permitted(host, caller, window_id, *site_host)) co_return std::expected<void, ApiError>{};

  std::string subject = subject_for(*site_host);
  // "www." alone has no subject left: a grant under "" would never cover the page, and the person
  // would be asked again on every call.
  if (subject.empty()) subject = *site_host;
  // "www.github.io" would be asked about as "github.io", which every site below it shares: ask
  // about the host itself instead. A host that is itself a public suffix cannot be granted.
  if (is_public_suffix(subject)) subject = *site_host;
  if (is_public_suffix(subject)) {
    co_return std::unexpected(ApiError(errors::code::site_refused, "acting on " + *site_host +
                                                                       " needs the person's permission (" +
                                                                       std::string(kSharedSuffix) + ")."));
  }
  if (batch) co_return std::unexpected(errors::site_refused(*site_host, false));

  const std::string requester = caller.grant_requester();
  // Taken before the wait: the tab may be gone by the time the person answers, and a grant
  // recorded without its workspace would reach further than the one asked for.
  const std::optional<std::string> workspace = caller_workspace(host, caller, window_id);
  const std::shared_ptr<seams::BrowserLeaves> leaves = seams::leaves(host);
  PermissionRequest card = site_card(requester, subject);
  const seams::PermissionAnswer answer = co_await leaves->request_permission(host, std::move(card));
  if (answer.granted) {
    leaves->grants_record_command_grant(answer.scope.value_or(PermissionScope::Once), kCapability, subject, requester,
                                        workspace);
    co_return std::expected<void, ApiError>{};
  }
  leaves->grants_record_denied(kCapability, subject, requester, workspace);
  co_return std::unexpected(errors::site_refused(*site_host, true));
}

}  // namespace orvex_browser::browser_parity::site
