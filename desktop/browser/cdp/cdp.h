// The headless page: one Chromium browser that nobody looks at, beside the workbench's own
// windows, with one page that the `cdp.*` commands load, read, query, script and photograph.
//
// The browser starts with the first operation that needs it, with a new profile folder, and then
// stays. When it ends (it crashed, or was killed), the next operation starts a new one. One lock
// (a task lock, held across waits) covers starting the browser, making the page and navigating
// it, so two first calls never start two browsers and two navigations run one after the other;
// reading, evaluating, querying and capturing run outside it on the shared page.
//
// A page whose renderer crashed, or that went away, is replaced by a new one at the next operation.
//
// Every request of the browser is paused before it is sent and let through only when its scheme
// is http, https, data, blob or about, and its address passes the address rule (address_rule.h)
// for whoever last made the page go somewhere or run a script: the person reaches every address
// but the program's own ports, other callers only public ones (or hosts their run's policy names).
// Beyond the requests it pauses, every connection the browser opens (WebSockets, preconnects, a
// redirect's next hop) goes through an egress proxy of its own (`--proxy-server`, loopback not
// bypassed) that decides each target by the same rule and connects only to the addresses it
// checked, so a name that answers otherwise a moment later reaches nothing else. A document's
// answer is looked at before the page gets it: the proxy's own refusal or failure to connect fails
// the load with the network error the browser would have met itself (a refused connection is
// "net::ERR_CONNECTION_REFUSED", a refused address "net::ERR_BLOCKED_BY_CLIENT"; through a tunnel,
// https, "net::ERR_TUNNEL_CONNECTION_FAILED"), so a navigation there fails rather than showing the
// proxy's answer. Downloads are refused.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/browser/cdp/connection.h"
#include "desktop/browser/cdp/launch.h"
#include "desktop/browser/web/address_rule.h"
#include "desktop/windows/egress_proxy.h"
#include "desktop/windows/urls.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/async_mutex.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_browser::cdp {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// How the browser is found and how long it may take; the defaults are the program's.
struct Options {
  Environment environment = process_environment();
  // The system's temporary folder when empty (TMPDIR, else /tmp).
  std::filesystem::path temp{};
  // Tried after the program names on PATH.
  std::string debian_chromium{kDebianChromium};
  std::chrono::milliseconds launch_wait{20000};
  std::chrono::milliseconds command_wait = kCommandWait;
};

// Who the page's requests are checked for, and how their hosts are resolved.
struct Access {
  web::Reach reach{};
  // The system's resolver when null.
  std::shared_ptr<orvex_windows::urls::Resolver> resolver{};
};

// One screenshot: the PNG file written and the image as a "data:image/png;base64," URL.
struct Screenshot {
  std::filesystem::path path;
  std::string data_url;
};

// The page in use: the browser's connection and the page's target and session.
struct Page {
  std::shared_ptr<Connection> connection;
  std::string target;
  std::string session;
  // Set when the page's renderer crashed or the page went away: the next operation makes a new
  // page in the same browser.
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
};

class Router;

class Cdp {
  struct Token {};

 public:
  explicit Cdp(Token, Options options);
  ~Cdp();
  Cdp(const Cdp&) = delete;
  Cdp& operator=(const Cdp&) = delete;

  // Empty: nothing is started until an operation needs the browser.
  static std::shared_ptr<Cdp> create(Options options = {});

  // The page, started and made as needed; with a URL, navigated there and waited for (the
  // outcome of the wait is not looked at). `access` (when given) is who the page's requests are
  // checked for from now on.
  orvex_engine::Task<Result<std::shared_ptr<Page>>> ensure_page(std::optional<std::string> url,
                                                               std::optional<Access> access = std::nullopt);

  // {"url": the page's URL after going to `url`, or null}.
  orvex_engine::Task<Result<orvex_json::Value>> go_to(std::string url, Access access);
  // {"content": the doctype and the document element's markup}.
  orvex_engine::Task<Result<orvex_json::Value>> content();
  // {"value": what the script gives (a function text is called; a promise is awaited), or null}.
  orvex_engine::Task<Result<orvex_json::Value>> eval_js(std::string script, Access access);
  // {"nodes": the first 50 matches of the selector as {"tag", "text", "attrs"}}.
  orvex_engine::Task<Result<orvex_json::Value>> query_dom(std::string selector);
  // The viewport as PNG, written to "<temp>/orvex-desktop/cdp-<uuid>.png".
  orvex_engine::Task<Result<Screenshot>> screenshot();

  // Closes the browser (Browser.close) and cuts it off after 3 s; nothing starts afterwards. Safe
  // to call again.
  orvex_engine::Task<void> shutdown();

  // The running browser's process id, for tests and the diagnostics; none without one.
  std::optional<pid_t> browser_pid() const;

 private:
  struct Inner {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<Router> router;
    std::shared_ptr<Page> page;
    // Every connection of the browser goes through it; stopped when the last copy goes.
    std::shared_ptr<orvex_windows::egress_proxy::EgressProxy> proxy;
  };

  orvex_engine::Task<Result<Inner>> launch();
  orvex_engine::Task<Result<std::shared_ptr<Page>>> new_page(Inner& inner, std::optional<std::string> url);
  std::filesystem::path temp() const;

  const Options options_;
  orvex_engine::AsyncMutex lock_;
  // The held browser; set and cleared under `lock_`, read by anyone under `inner_mu_`.
  mutable std::mutex inner_mu_;
  std::optional<Inner> inner_;
  bool shut_down_ = false;  // under inner_mu_
};

// Whether the script text reads as a function (a function expression or an arrow function), which
// `eval_js` calls instead of evaluating.
bool reads_as_function(std::string_view script);

// The script `query_dom` evaluates for the selector, embedded as a JSON string literal.
std::string query_script(std::string_view selector);

}  // namespace orvex_browser::cdp
