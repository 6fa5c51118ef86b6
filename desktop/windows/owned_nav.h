// The navigation policy of the browser windows an agent owns: every navigation of such a window
// (its page, its frames, the pages of pop-ups it opens) is judged by the URL policy (urls.h) before
// WebKit performs it. So is every navigation of a browser window that an agent, a package or the
// command port opened through `window.open` without owning it. No other window is restricted here.
//
// A navigation to a public host name whose addresses are not known yet is held: WebKit is told to
// cancel it, the name is resolved on the blocking pool (at most 3 seconds on the registry's clock),
// and, when every address is public, the navigation is issued again: the page's frames whose source
// is that URL are pointed at it once more, or, when no frame is, the window's content view loads it.
// Verdicts per host name are kept for 60 seconds, so the issued-again navigation and later ones to
// the same name pass at once. A held pop-up navigation is never issued again: its next attempt
// passes from the kept verdict. A refusal is logged and traced through the window leaves; the page
// is told nothing.
//
// A "file" URL passes only when the file it names lies in one of the folders of the active
// workspace and in none of the places the file checks guard (Orvex's own folders and files, the
// person's private keys and credentials); every other scheme but "data", "blob" and "about" is
// refused as the URL policy says.
//
// The policy is reached through the window hooks (`hooks`, registered at start-up), through
// `allow` and `allow_in_popup` for the seat watch's hooks, and through `check_url` for the seat
// commands before they navigate a window they drive.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/host/hooks.h"
#include "desktop/host/host.h"
#include "desktop/settings/settings.h"
#include "desktop/windows/urls.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_windows::owned_nav {

using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;

inline constexpr std::string_view kLogTarget = "orvex_windows::owned_nav";
// How long a host name's verdict stands.
inline constexpr std::chrono::seconds kVerdictLife{60};
// How long a held navigation waits for its name to resolve.
inline constexpr std::chrono::seconds kResolveLimit{3};

// Whether an agent owns the window (for a tab: the window hosting it), by its ownership record;
// false without a registry or a record.
bool owned_by_agent(Host& host, std::string_view window_id);
// Whether the window's navigations pass this policy: an agent owns it, or it is (or is a tab of)
// a window an agent, a package or the command port opened (the registry's `policed`).
bool policed(Host& host, std::string_view window_id);

// Puts the window (and so every tab it hosts) under this policy: the registry's `policed`. Nothing
// without a registry.
void police(Host& host, std::string_view window_id);

// The folders of the active workspace: the paths of its sources, as stored; none without one.
std::vector<std::string> workspace_folders(const orvex_settings::settings::Settings& settings);

// The rule for a "file" URL, without the host: nothing when the file it names, resolved as the
// file checks resolve paths, lies in one of `folders` (resolved too) and in no guarded place; else
// "navigation_refused" with a sentence naming the URL. A URL of another scheme, a "file" URL with
// a host other than "localhost", or one whose path does not resolve is refused as well.
std::expected<void, ApiError> check_file_in(std::string_view url, const std::vector<std::string>& folders);
// For a caller that goes anywhere but is not the person's host (a command-port client): the
// refusal of a "file" URL whose file, resolved as `check_file_in` resolves it, lies in one of
// Orvex's own places, as the file commands refuse it ("forbidden"); none for every other address,
// a "file" URL that names no path on this machine among them.
std::optional<ApiError> own_file_refused(std::string_view url);
// `check_file_in` with the active workspace's folders.
std::expected<void, ApiError> check_file(Host& host, std::string_view url);
// Whether the URL's scheme is "file" (ASCII case ignored, blanks around it too).
bool is_file_url(std::string_view url);

// A host name's verdict: none is allowed.
using Verdict = std::optional<ApiError>;

// Verdicts by host name (lower-case, no trailing dots), each with the instant it was recorded.
class Verdicts {
 public:
  // The verdict recorded for the name less than 60 seconds before `now` (a copy), or none.
  std::optional<Verdict> fresh(std::string_view host, orvex_clock::SteadyTime now) const;
  // Drops every entry 60 seconds old or more, then records the verdict for the name.
  void keep(std::string host, Verdict verdict, orvex_clock::SteadyTime now);
  std::size_t size() const noexcept { return entries_.size(); }
  void clear() noexcept { entries_.clear(); }

 private:
  struct Entry {
    Verdict verdict;
    orvex_clock::SteadyTime at;
  };
  windows::IdMap<Entry> entries_;
};

// The process's one verdict map and its lock. Never held while waiting for anything; no other lock
// is taken while it is held.
struct VerdictCell {
  std::mutex mu;
  Verdicts map;  // guarded by mu
};
extern VerdictCell VERDICTS;

// Runs `f` on the process's verdict map under its lock and answers what `f` answers.
template <class F>
decltype(auto) with_verdicts(F&& f) {
  const std::lock_guard lock(VERDICTS.mu);
  return std::forward<F>(f)(VERDICTS.map);
}

// What `judge` answers for one navigation.
struct Allow {};
struct Refuse {
  ApiError error;
};
struct Hold {
  urls::NameToResolve name;
};
using Judgement = std::variant<Allow, Refuse, Hold>;

// The judgement of a navigation to `url`, without I/O: "data", "blob" and "about" URLs pass; the
// URL policy's refusal refuses; an IP host or a name the name rules decided passes; a public name
// passes or refuses by its fresh verdict, and without one is held.
Judgement judge(std::string_view url, const urls::OwnPorts& own_ports, const Verdicts& verdicts,
                orvex_clock::SteadyTime now);

// `judge` with the process's verdicts on the registry's clock (the system's without a registry),
// and a "file" URL judged by `check_file`.
Judgement judge_now(Host& host, std::string_view url);

// Whether the window may go to `url` now. A navigation that is held answers false and is decided
// in the background; a refused one is logged and traced. Called on the navigation handler's thread
// (the main thread): it never blocks.
bool decide(Host& host, std::string_view window_id, std::string_view url, bool in_popup);
bool allow(Host& host, std::string_view window_id, std::string_view url);
bool allow_in_popup(Host& host, std::string_view window_id, std::string_view url);

// The name's addresses from the resolver, looked up on the blocking pool and waited for at most 3
// seconds on the clock; none when the lookup fails, throws or takes longer.
orvex_engine::Task<std::vector<urls::IpAddress>> addresses_within(std::shared_ptr<urls::Resolver> resolver,
                                                                  std::shared_ptr<const orvex_clock::Clock> clock,
                                                                  std::string name, std::uint16_t port);

// The resolver registered in the host's typed state (as a `std::shared_ptr<urls::Resolver>`), else
// the system's.
std::shared_ptr<urls::Resolver> resolver_of(Host& host);

// Resolves the name on the blocking pool, waiting at most 3 seconds on the registry's clock (a
// time-out, a failed lookup and a lookup that threw count as no addresses), checks the addresses,
// records the verdict and answers it. The resolver and the clock are taken from the host before
// the task is made; the host need not outlive the call.
orvex_engine::Task<Verdict> resolve_and_judge(Host& host, std::string host_name, std::uint16_t port);

// One held navigation, owned by its task.
struct HeldNavigation {
  std::shared_ptr<Host> host;
  std::string window_id;
  std::string url;
  std::string host_name;
  std::uint16_t port = 0;
  bool in_popup = false;
};

// Decides a held navigation: refused (logged and traced), dropped (a pop-up), or issued again.
orvex_engine::Task<void> hold(HeldNavigation held);

// Issues the navigation again: the frames of the window's page whose source is the URL are
// pointed at it once more; when the script touched none (or could not run), the window's content
// view loads the URL. A window without a content view gets a warning line.
orvex_engine::Task<void> reissue(std::shared_ptr<Host> host, std::string window_id, std::string url);

// The page script of `reissue`: answers how many frames it pointed at the URL again.
std::string reissue_script(std::string_view url);

// Logs and traces a refusal ("navigation_refused" of kind "windows", with "windowId", "url" and
// "code").
void refused(Host& host, std::string_view window_id, std::string_view url, const ApiError& error);

// For the seat commands: the URL to open for the typed address, or the refusal. A public name is
// always resolved (the verdict map is not asked) and its verdict recorded, unless `kept_counts`
// lets a fresh verdict stand for it (the browser tools, whose tab's navigation would pass on that
// same verdict). The host need not outlive the call.
orvex_engine::Task<std::expected<std::string, ApiError>> check_url(Host& host, std::string url,
                                                                   bool kept_counts = false);

// The window-hooks observer of this policy: `allows_navigation` is `decide`. It holds the host
// weakly; once the host is gone it lets everything through (nothing is left to navigate).
std::shared_ptr<orvex_host::hooks::WindowHooks> hooks(Host& host);

}  // namespace orvex_windows::owned_nav
