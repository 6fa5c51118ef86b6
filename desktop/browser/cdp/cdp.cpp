#include "desktop/browser/cdp/cdp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "desktop/host/loopback.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/white_space.h"

namespace orvex_browser::cdp {

namespace {

constexpr std::string_view kTarget = "orvex_browser::cdp";
constexpr std::string_view kCdpError = orvex_wm_types::error::code::cdp_error;
constexpr std::chrono::milliseconds kCloseGrace{3000};

using orvex_json::Object;
using orvex_json::Value;

ApiError cdp_error(std::string_view prefix, std::string_view reason) {
  std::string message(prefix);
  message.append(reason);
  return ApiError(kCdpError, std::move(message));
}

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

// What a page script threw, as the page tells it.
std::string exception_text(const Value& details) {
  if (const Value* exception = details.find("exception")) {
    if (const std::string* description = exception->string_at("description")) return *description;
    if (const Value* value = exception->find("value")) {
      return value->is_string() ? value->as_string() : orvex_json::to_string(*value);
    }
  }
  if (const std::string* text = details.string_at("text")) return *text;
  return "the script threw";
}

// Serialises the document: its doctype as markup, then the document element's outer HTML.
constexpr std::string_view kContentScript =
    "(() => { const d = document; let s = ''; "
    "if (d.doctype) s = new XMLSerializer().serializeToString(d.doctype); "
    "if (d.documentElement) s += d.documentElement.outerHTML; return s; })()";

// The schemes a request of the page may have.
bool allowed_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" || scheme == "about";
}

std::string scheme_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  return colon == std::string_view::npos ? std::string() : orvex_text::ascii_lower(url.substr(0, colon));
}

// The page's main frame finishing one navigation: the load of the navigation's own document, or
// the frame stopping after the navigation's answer once its document has shown itself (a
// navigation that another one replaced never loads its document; the frame stopping for an
// earlier document does not count).
struct LoadWatch {
  std::string session;
  std::string frame;  // the page's main frame, whose id is the target's
  std::mutex mu;
  // Under mu.
  std::set<std::string> begun;         // documents that sent any lifecycle event
  std::set<std::string> loaded;        // documents whose load event fired
  std::vector<std::uint64_t> stopped;  // when the main frame stopped loading
  std::optional<std::string> loader;   // the navigation's document, once answered
  std::uint64_t answered = 0;
  std::optional<orvex_engine::OneShotSender<bool>> done;

  // Under mu.
  void settle_if_met() {
    if (!loader || !done) return;
    const bool met = loaded.contains(*loader) ||
                     (begun.contains(*loader) &&
                      std::ranges::any_of(stopped, [&](std::uint64_t seq) { return seq > answered; }));
    if (met) std::exchange(done, std::nullopt)->send(true);
  }
};

// Whether the character may continue a script identifier (any byte of a non-ASCII character
// counts: such names are rare, and a false "function" only changes how the text is run).
bool identifier_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' || u >= 0x80;
}

}  // namespace

// What the browser's events lead to: paused requests are checked and let through or failed, and
// the navigation being waited for hears when it has finished. Events come on the connection's
// thread; checks that must resolve a name run as tasks on the engine that started the browser.
class Router : public std::enable_shared_from_this<Router> {
 public:
  explicit Router(orvex_engine::Engine* engine) : engine_(engine) {}

  void attach(std::weak_ptr<Connection> connection) {
    const std::lock_guard lock(mu_);
    connection_ = std::move(connection);
  }
  void set_access(Access access) {
    const std::lock_guard lock(mu_);
    access_ = std::move(access);
  }
  Access access() {
    const std::lock_guard lock(mu_);
    return access_;
  }
  void watch(std::shared_ptr<LoadWatch> watch) {
    const std::lock_guard lock(mu_);
    watch_ = std::move(watch);
  }
  void follow(const Page& page) {
    const std::lock_guard lock(mu_);
    page_session_ = page.session;
    page_gone_ = page.gone;
  }

  void on_event(Connection& connection, const Event& event) {
    if (event.method == "Fetch.requestPaused") {
      paused(connection, event.params);
    } else if (event.method == "Inspector.targetCrashed" || event.method == "Target.detachedFromTarget") {
      // The renderer crashed (an event of the page's session), or the browser let go of the
      // page's session (the page closed).
      const std::string* detached = event.params.string_at("sessionId");
      const std::string& session = event.method == "Inspector.targetCrashed" ? event.session
                                   : detached != nullptr                     ? *detached
                                                                             : event.session;
      const std::lock_guard lock(mu_);
      if (page_gone_ && !session.empty() && session == page_session_) {
        ORVEX_LOG_WARN(kTarget, "the headless page went away ({}); the next call makes a new one", event.method);
        page_gone_->store(true, std::memory_order_release);
      }
    } else if (event.method == "Page.lifecycleEvent" || event.method == "Page.frameStoppedLoading") {
      std::shared_ptr<LoadWatch> watch;
      {
        const std::lock_guard lock(mu_);
        watch = watch_.lock();
      }
      if (!watch || event.session != watch->session) return;
      const std::lock_guard lock(watch->mu);
      if (event.method == "Page.lifecycleEvent") {
        const std::string* name = event.params.string_at("name");
        const std::string* loader = event.params.string_at("loaderId");
        if (name == nullptr || loader == nullptr) return;
        watch->begun.insert(*loader);
        if (*name == "load") watch->loaded.insert(*loader);
      } else {
        const std::string* frame = event.params.string_at("frameId");
        if (frame == nullptr || *frame != watch->frame) return;
        watch->stopped.push_back(event.seq);
      }
      watch->settle_if_met();
    }
  }

 private:
  void paused(Connection& connection, const Value& params) {
    const std::string* id = params.string_at("requestId");
    if (id == nullptr) return;
    if (params.find("responseStatusCode") != nullptr || params.find("responseErrorReason") != nullptr) {
      answered(connection, *id, params);
      return;
    }
    const Value* request = params.find("request");
    const std::string* url = request != nullptr ? request->string_at("url") : nullptr;
    if (url == nullptr) return;
    const std::string* type = params.string_at("resourceType");
    const bool document = type != nullptr && *type == "Document";
    std::weak_ptr<Connection> weak;
    Access access;
    {
      const std::lock_guard lock(mu_);
      weak = connection_;
      access = access_;
    }
    const std::string scheme = scheme_of(*url);
    if (!allowed_scheme(scheme)) {
      refuse(connection, *id, *url, "the page may load only http, https, data, blob and about addresses");
      return;
    }
    if (scheme != "http" && scheme != "https") {
      let_through(connection, *id, false);
      return;
    }
    std::expected<orvex_http::Target, std::string> target = orvex_http::target_of(*url);
    if (!target) {
      refuse(connection, *id, *url, target.error());
      return;
    }
    // The person's requests need a look only when they go to one of the program's own ports.
    const std::vector<std::uint16_t> own = orvex_host::loopback::own_ports().value_or(std::vector<std::uint16_t>{});
    if (access.reach.person && std::ranges::find(own, target->port) == own.end()) {
      let_through(connection, *id, document);
      return;
    }
    if (engine_ == nullptr) {
      refuse(connection, *id, *url, "no runtime to check the address on");
      return;
    }
    std::shared_ptr<orvex_windows::urls::Resolver> resolver =
        access.resolver ? access.resolver : std::make_shared<orvex_windows::urls::SystemResolver>();
    orvex_engine::spawn(*engine_, check(std::move(weak), *id, document, std::move(*target), *url,
                                        std::move(access.reach), std::move(resolver)));
  }

  static orvex_engine::Task<void> check(std::weak_ptr<Connection> weak, std::string id, bool document,
                                        orvex_http::Target target, std::string url, web::Reach reach,
                                        std::shared_ptr<orvex_windows::urls::Resolver> resolver) {
    orvex_engine::Task<Result<std::vector<orvex_windows::urls::IpAddress>>> checking =
        web::addresses_of(std::move(target), url, std::move(reach), std::move(resolver), "the headless page");
    const Result<std::vector<orvex_windows::urls::IpAddress>> checked = co_await std::move(checking);
    const std::shared_ptr<Connection> connection = weak.lock();
    if (!connection) co_return;
    if (checked) {
      let_through(*connection, id, document);
    } else {
      refuse(*connection, id, url, checked.error().message);
    }
  }

  // A document's answer is paused as well (`answered`), so that the proxy's failure to reach its
  // host fails the page's load instead of showing the proxy's own answer as the page.
  static void let_through(Connection& connection, const std::string& id, bool document) {
    Object params{{"requestId", id}};
    if (document) params.push_back("interceptResponse", Value(true));
    connection.post("Fetch.continueRequest", Value(std::move(params)));
  }

  // A document's answer: the proxy's own refusal or failure (its status with `kFailureHeader`)
  // fails the load with the network error named there, the error the browser would have met
  // connecting itself (a refused connection is "net::ERR_CONNECTION_REFUSED"); a load that failed
  // goes on failing with its own error (a tunnel the proxy could not make is
  // "net::ERR_TUNNEL_CONNECTION_FAILED"); any other answer goes on to the page.
  static void answered(Connection& connection, const std::string& id, const Value& params) {
    namespace proxy = orvex_windows::egress_proxy;
    if (params.find("responseErrorReason") != nullptr) {
      connection.post("Fetch.continueRequest", Value(Object{{"requestId", id}}));
      return;
    }
    const Value* status = params.find("responseStatusCode");
    const std::optional<std::int64_t> code = status != nullptr ? status->to_i64() : std::nullopt;
    std::optional<std::string_view> failure;
    const Value* headers = params.find("responseHeaders");
    const orvex_json::Array* listed = headers != nullptr ? headers->if_array() : nullptr;
    if (listed != nullptr && (code == 403 || code == 502)) {
      for (const Value& header : *listed) {
        const std::string* name = header.string_at("name");
        const std::string* value = header.string_at("value");
        if (name == nullptr || value == nullptr || !orvex_text::ascii_iequal(*name, proxy::kFailureHeader)) continue;
        for (const std::string_view known : {proxy::kBlocked, proxy::kNameNotResolved, proxy::kConnectionRefused,
                                             proxy::kTimedOut, proxy::kAddressUnreachable, proxy::kConnectionFailed}) {
          if (*value == known) failure = known;
        }
      }
    }
    if (failure) {
      connection.post("Fetch.failRequest", Value(Object{{"requestId", id}, {"errorReason", std::string(*failure)}}));
      return;
    }
    connection.post("Fetch.continueResponse", Value(Object{{"requestId", id}}));
  }
  static void refuse(Connection& connection, const std::string& id, std::string_view url, std::string_view why) {
    ORVEX_LOG_INFO(kTarget, "a request of the headless page was refused: {} ({})", url, why);
    connection.post("Fetch.failRequest", Value(Object{{"requestId", id}, {"errorReason", "BlockedByClient"}}));
  }

  orvex_engine::Engine* const engine_;
  std::mutex mu_;
  // Under mu_.
  std::weak_ptr<Connection> connection_;
  Access access_;
  std::weak_ptr<LoadWatch> watch_;
  std::string page_session_;
  std::shared_ptr<std::atomic<bool>> page_gone_;
};

namespace {

// Goes to `url` in the page and waits at most `limit` for the navigation to finish. The error is
// the browser's: its refusal of the command, or the navigation's error text (a network error
// name) when it did not commit.
orvex_engine::Task<std::expected<void, std::string>> navigate(const Page& page, Router& router, std::string url,
                                                              std::chrono::milliseconds limit) {
  auto watch = std::make_shared<LoadWatch>();
  watch->session = page.session;
  watch->frame = page.target;
  auto [done, finished] = orvex_engine::one_shot<bool>();
  watch->done.emplace(std::move(done));
  router.watch(watch);
  const Reply reply = co_await page.connection->call("Page.navigate", Value(Object{{"url", std::move(url)}}),
                                                     page.session, limit);
  if (!reply.result) {
    router.watch(nullptr);
    co_return std::unexpected(reply.result.error());
  }
  if (const std::string* error = reply.result->string_at("errorText"); error != nullptr && !error->empty()) {
    router.watch(nullptr);
    co_return std::unexpected(*error);
  }
  const std::string* loader = reply.result->string_at("loaderId");
  const Value* download = reply.result->find("isDownload");
  // A navigation inside the document loads nothing, and a download loads no page.
  if (loader != nullptr && !(download != nullptr && download->is_bool() && download->as_bool())) {
    {
      const std::lock_guard lock(watch->mu);
      watch->loader = *loader;
      watch->answered = reply.seq;
      watch->settle_if_met();
    }
    const orvex_clock::Clock& clock = system_clock();
    (void)co_await finished.wait(clock, orvex_clock::deadline_after(clock, limit));
  }
  router.watch(nullptr);
  co_return std::expected<void, std::string>();
}

// Runtime.evaluate of an expression in the page's main world, its value returned as JSON and a
// promise awaited: the value (null when there is none), or why not (what the script threw).
orvex_engine::Task<std::expected<Value, std::string>> evaluate(const Page& page, std::string expression,
                                                               std::chrono::milliseconds limit) {
  const Reply reply = co_await page.connection->call(
      "Runtime.evaluate",
      Value(Object{{"expression", std::move(expression)}, {"returnByValue", true}, {"awaitPromise", true}}),
      page.session, limit);
  if (!reply.result) co_return std::unexpected(reply.result.error());
  if (const Value* details = reply.result->find("exceptionDetails")) co_return std::unexpected(exception_text(*details));
  const Value* result = reply.result->find("result");
  const Value* value = result != nullptr ? result->find("value") : nullptr;
  co_return value != nullptr ? *value : Value(nullptr);
}

// Writes the bytes to a new file in the folder: created O_EXCL, never through a link.
std::expected<void, std::string> write_new(const std::filesystem::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_text(errno));
  const bool written = orvex_fs::write_all(fd, bytes);
  const int error = errno;
  if (::close(fd) != 0 && written) return std::unexpected(system_text(errno));
  if (!written) return std::unexpected(system_text(error));
  return {};
}

}  // namespace

Cdp::Cdp(Token, Options options) : options_(std::move(options)) {}

Cdp::~Cdp() = default;

namespace {

// The proxy's rule for one connection of the browser: the address rule for the caller the page
// works for now, its addresses the ones connected to.
orvex_engine::Task<std::expected<std::vector<orvex_windows::urls::IpAddress>, ApiError>> proxied(
    std::weak_ptr<Router> weak, std::string host, std::uint16_t port) {
  const std::shared_ptr<Router> router = weak.lock();
  if (!router) co_return std::unexpected(ApiError(orvex_wm_types::error::code::internal, "the headless page is gone"));
  Access access = router->access();
  std::shared_ptr<orvex_windows::urls::Resolver> resolver =
      access.resolver ? std::move(access.resolver) : std::make_shared<orvex_windows::urls::SystemResolver>();
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  orvex_http::Target target{.scheme = "http", .host = std::move(host), .port = port};
  orvex_engine::Task<Result<std::vector<orvex_windows::urls::IpAddress>>> checking = web::addresses_of(
      std::move(target), shown + ":" + std::to_string(port), std::move(access.reach), std::move(resolver),
      "the headless page");
  Result<std::vector<orvex_windows::urls::IpAddress>> checked = co_await std::move(checking);
  // The rule answers a name that does not resolve (`web::cannot_fetch`) with no address.
  if (!checked && checked.error().code == web::cannot_fetch("", "").code) {
    co_return std::vector<orvex_windows::urls::IpAddress>{};
  }
  co_return checked;
}

}  // namespace

std::shared_ptr<Cdp> Cdp::create(Options options) { return std::make_shared<Cdp>(Token{}, std::move(options)); }

std::filesystem::path Cdp::temp() const {
  if (!options_.temp.empty()) return options_.temp;
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : folder;
}

std::optional<pid_t> Cdp::browser_pid() const {
  const std::lock_guard lock(inner_mu_);
  if (!inner_ || !inner_->connection->alive()) return std::nullopt;
  return inner_->connection->pid();
}

orvex_engine::Task<Result<Cdp::Inner>> Cdp::launch() {
  const std::expected<std::string, std::string> executable =
      find_executable(options_.environment, options_.debian_chromium);
  if (!executable) co_return std::unexpected(cdp_error("browser config: ", executable.error()));
  // Once a run: the profiles of earlier runs that were killed before they could remove their own.
  {
    static std::mutex mu;
    static std::set<std::filesystem::path> swept;
    const std::lock_guard lock(mu);
    if (swept.insert(temp()).second) {
      if (const std::size_t removed = sweep_profiles(temp())) {
        ORVEX_LOG_INFO(kTarget, "removed {} browser profile(s) that ended runs left in {}", removed, temp().string());
      }
    }
  }
  const std::expected<std::filesystem::path, std::string> profile = make_profile(temp());
  if (!profile) co_return std::unexpected(cdp_error("browser config: cannot make the profile folder: ", profile.error()));
  // Until the browser's connection owns it, a launch that fails removes it here.
  struct Owned {
    std::filesystem::path folder;
    ~Owned() {
      if (!folder.empty()) (void)orvex_fs::remove_tree(folder);
    }
  } owned{*profile};

  LaunchConfig config = launch_config(options_.environment, *profile, ::geteuid() == 0);
  if (config.no_sandbox) {
    ORVEX_LOG_WARN(kTarget, "running as root: the headless page's browser runs without its sandbox, which "
                            "Chromium refuses to use for root");
  }
  auto router = std::make_shared<Router>(orvex_engine::Engine::current());
  // Every connection the browser opens (WebSockets, preconnects and redirects included) goes
  // through the proxy, which connects only to the addresses the address rule checked just then.
  orvex_engine::Engine* engine = orvex_engine::Engine::current();
  if (engine == nullptr) co_return std::unexpected(cdp_error("chromium launch failed: ", "no runtime to run its proxy on"));
  std::expected<std::shared_ptr<orvex_windows::egress_proxy::EgressProxy>, std::string> proxy =
      orvex_windows::egress_proxy::EgressProxy::start(
          *engine, nullptr, std::make_shared<orvex_clock::SystemClock>(), [] { return orvex_host::loopback::own_ports(); },
          [weak = std::weak_ptr<Router>(router)](std::string host, std::uint16_t port) {
            return proxied(weak, std::move(host), port);
          });
  if (!proxy) co_return std::unexpected(cdp_error("chromium launch failed: ", proxy.error()));
  config.proxy = (*proxy)->url();
  orvex_process::Spawn spawn{.program = *executable, .args = launch_args(config)};
  std::expected<std::shared_ptr<Connection>, std::string> started =
      Connection::start(
          std::move(spawn), [router](Connection& connection, const Event& event) { router->on_event(connection, event); },
          *profile);
  if (!started) co_return std::unexpected(cdp_error("chromium launch failed: ", started.error()));
  owned.folder.clear();
  std::shared_ptr<Connection> connection = std::move(*started);
  router->attach(connection);

  const Reply version = co_await connection->call("Browser.getVersion", Value(Object{}), {}, options_.launch_wait);
  if (!version.result) {
    std::string reason = connection->alive() ? "no answer within " +
                                                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                                      options_.launch_wait)
                                                                      .count()) +
                                                   " s"
                                             : "the browser ended before answering";
    co_return std::unexpected(cdp_error("chromium launch failed: ", reason));
  }
  // Every request is paused before it is sent (the router lets it through or fails it), and no
  // download is ever written.
  const Reply fetching = co_await connection->call(
      "Fetch.enable", Value(Object{{"patterns", orvex_json::Array{Value(Object{{"urlPattern", "*"}, {"requestStage", "Request"}})}}}),
      {}, options_.command_wait);
  if (!fetching.result) co_return std::unexpected(cdp_error("chromium launch failed: ", fetching.result.error()));
  const Reply downloads = co_await connection->call("Browser.setDownloadBehavior", Value(Object{{"behavior", "deny"}}),
                                                    {}, options_.command_wait);
  if (!downloads.result) co_return std::unexpected(cdp_error("chromium launch failed: ", downloads.result.error()));
  ORVEX_LOG_INFO(kTarget, "the headless page's browser started (pid {}, profile {})", connection->pid(),
                 profile->string());
  co_return Inner{.connection = std::move(connection), .router = std::move(router), .page = nullptr,
                  .proxy = std::move(*proxy)};
}

orvex_engine::Task<Result<std::shared_ptr<Page>>> Cdp::new_page(Inner& inner, std::optional<std::string> url) {
  Connection& connection = *inner.connection;
  const std::chrono::milliseconds limit = options_.command_wait;
  const Reply created = co_await connection.call("Target.createTarget", Value(Object{{"url", "about:blank"}}), {}, limit);
  if (!created.result) co_return std::unexpected(cdp_error("new page failed: ", created.result.error()));
  const std::string* target = created.result->string_at("targetId");
  if (target == nullptr) co_return std::unexpected(cdp_error("new page failed: ", "the browser named no target"));
  const Reply attached = co_await connection.call(
      "Target.attachToTarget", Value(Object{{"targetId", *target}, {"flatten", true}}), {}, limit);
  if (!attached.result) co_return std::unexpected(cdp_error("new page failed: ", attached.result.error()));
  const std::string* session = attached.result->string_at("sessionId");
  if (session == nullptr) co_return std::unexpected(cdp_error("new page failed: ", "the browser named no session"));
  auto page = std::make_shared<Page>(Page{.connection = inner.connection, .target = *target, .session = *session});

  const std::pair<std::string_view, Value> setup[] = {
      {"Page.enable", Value(Object{})},
      {"Page.setLifecycleEventsEnabled", Value(Object{{"enabled", true}})},
      {"Emulation.setDeviceMetricsOverride",
       Value(Object{{"width", kViewportWidth}, {"height", kViewportHeight}, {"deviceScaleFactor", 0}, {"mobile", false}})},
  };
  for (const auto& [method, params] : setup) {
    const Reply done = co_await connection.call(std::string(method), params, page->session, limit);
    if (!done.result) co_return std::unexpected(cdp_error("new page failed: ", done.result.error()));
  }
  inner.page = page;
  inner.router->follow(*page);
  if (url) {
    // The first page was made on about:blank so that its own first request is checked as well;
    // an address it cannot reach shows the browser's error page, and is no failure.
    std::expected<void, std::string> went = co_await navigate(*page, *inner.router, std::move(*url), limit);
    if (!went) ORVEX_LOG_DEBUG(kTarget, "the headless page's first address did not load: {}", went.error());
  }
  co_return page;
}

orvex_engine::Task<Result<std::shared_ptr<Page>>> Cdp::ensure_page(std::optional<std::string> url,
                                                                   std::optional<Access> access) {
  orvex_engine::AsyncMutex::Guard held = co_await lock_.lock();
  std::optional<Inner> current;
  {
    const std::lock_guard lock(inner_mu_);
    if (shut_down_) co_return std::unexpected(cdp_error("chromium launch failed: ", "the program is ending"));
    current = inner_;
  }
  if (current && !current->connection->alive()) {
    const std::optional<int> status = current->connection->exit_status();
    ORVEX_LOG_WARN(kTarget, "the headless page's browser has ended ({}); starting a new one",
                   status ? orvex_process::status_text(*status) : std::string("its pipe closed"));
    current.reset();
  }
  if (!current) {
    Result<Inner> launched = co_await launch();
    if (!launched) {
      const std::lock_guard lock(inner_mu_);
      inner_.reset();
      co_return std::unexpected(std::move(launched.error()));
    }
    current = std::move(*launched);
    const std::lock_guard lock(inner_mu_);
    inner_ = current;
  }
  if (access) current->router->set_access(std::move(*access));
  if (current->page && current->page->gone->load(std::memory_order_acquire)) {
    current->connection->post("Target.closeTarget", Value(Object{{"targetId", current->page->target}}));
    current->page.reset();
  }
  if (current->page) {
    if (!url) co_return current->page;
    std::expected<void, std::string> went =
        co_await navigate(*current->page, *current->router, std::move(*url), options_.command_wait);
    if (!went) co_return std::unexpected(cdp_error("goto failed: ", went.error()));
    co_return current->page;
  }
  Result<std::shared_ptr<Page>> made = co_await new_page(*current, std::move(url));
  if (made) {
    const std::lock_guard lock(inner_mu_);
    if (inner_ && inner_->connection == current->connection) inner_->page = current->page;
  }
  co_return made;
}

orvex_engine::Task<Result<Value>> Cdp::go_to(std::string url, Access access) {
  Result<std::shared_ptr<Page>> page = co_await ensure_page(std::move(url), std::move(access));
  if (!page) co_return std::unexpected(std::move(page.error()));
  const std::expected<Value, std::string> href =
      co_await evaluate(**page, "location.href", options_.command_wait);
  co_return Value(Object{{"url", href && href->is_string() ? *href : Value(nullptr)}});
}

orvex_engine::Task<Result<Value>> Cdp::content() {
  Result<std::shared_ptr<Page>> page = co_await ensure_page(std::nullopt);
  if (!page) co_return std::unexpected(std::move(page.error()));
  std::expected<Value, std::string> text = co_await evaluate(**page, std::string(kContentScript), options_.command_wait);
  if (!text) co_return std::unexpected(cdp_error("content failed: ", text.error()));
  co_return Value(Object{{"content", text->is_string() ? std::move(*text) : Value("")}});
}

orvex_engine::Task<Result<Value>> Cdp::eval_js(std::string script, Access access) {
  Result<std::shared_ptr<Page>> page = co_await ensure_page(std::nullopt, std::move(access));
  if (!page) co_return std::unexpected(std::move(page.error()));
  std::string expression;
  if (reads_as_function(script)) {
    // Called without arguments; the line break ends a trailing line comment.
    std::string_view body = orvex_text::trim(script);
    while (!body.empty() && body.back() == ';') body = orvex_text::trim_end(body.substr(0, body.size() - 1));
    expression.append("(").append(body).append("\n)()");
  } else {
    expression = std::move(script);
  }
  std::expected<Value, std::string> value = co_await evaluate(**page, std::move(expression), options_.command_wait);
  if (!value) co_return std::unexpected(cdp_error("evaluate failed: ", value.error()));
  co_return Value(Object{{"value", std::move(*value)}});
}

orvex_engine::Task<Result<Value>> Cdp::query_dom(std::string selector) {
  Result<std::shared_ptr<Page>> page = co_await ensure_page(std::nullopt);
  if (!page) co_return std::unexpected(std::move(page.error()));
  std::expected<Value, std::string> nodes = co_await evaluate(**page, query_script(selector), options_.command_wait);
  if (!nodes) co_return std::unexpected(cdp_error("queryDom failed: ", nodes.error()));
  co_return Value(Object{{"nodes", nodes->is_array() ? std::move(*nodes) : Value(orvex_json::Array{})}});
}

orvex_engine::Task<Result<Screenshot>> Cdp::screenshot() {
  Result<std::shared_ptr<Page>> page = co_await ensure_page(std::nullopt);
  if (!page) co_return std::unexpected(std::move(page.error()));
  const Reply captured = co_await (*page)->connection->call("Page.captureScreenshot", Value(Object{{"format", "png"}}),
                                                            (*page)->session, options_.command_wait);
  if (!captured.result) co_return std::unexpected(cdp_error("screenshot failed: ", captured.result.error()));
  const std::string* data = captured.result->string_at("data");
  if (data == nullptr) co_return std::unexpected(cdp_error("screenshot failed: ", "the browser sent no image"));
  std::expected<std::string, orvex_text::Base64Error> png = orvex_text::base64_decode(*data);
  if (!png) co_return std::unexpected(cdp_error("screenshot failed: ", "the image is not Base64: " + png.error().to_string()));

  const std::filesystem::path folder = temp() / "orvex-desktop";
  const std::filesystem::path file = folder / ("cdp-" + orvex_hash::Uuid::new_v4().to_string() + ".png");
  std::string bytes = std::move(*png);
  auto write = [folder, file, bytes = std::move(bytes)]() -> Result<void> {
    if (std::expected<void, std::string> made = private_folder(folder); !made) {
      return std::unexpected(ApiError(orvex_wm_types::error::code::internal, "screenshot dir: " + made.error()));
    }
    if (std::expected<void, std::string> written = write_new(file, bytes); !written) {
      return std::unexpected(ApiError(orvex_wm_types::error::code::internal, "screenshot write: " + written.error()));
    }
    return {};
  };
  const Result<void> written = co_await orvex_engine::blocking(std::move(write));
  if (!written) co_return std::unexpected(written.error());
  co_return Screenshot{.path = file, .data_url = "data:image/png;base64," + *data};
}

orvex_engine::Task<void> Cdp::shutdown() {
  std::shared_ptr<Connection> connection;
  std::shared_ptr<orvex_windows::egress_proxy::EgressProxy> proxy;
  {
    const std::lock_guard lock(inner_mu_);
    shut_down_ = true;
    if (inner_) {
      connection = inner_->connection;
      // Taken out, so that it is let go of here: its listener's strand belongs to the engine, and
      // must go before the engine does, not whenever this page is dropped.
      proxy = std::move(inner_->proxy);
    }
  }
  if (proxy) proxy->stop();
  proxy.reset();
  if (!connection) co_return;
  co_await connection->close(kCloseGrace);
  const std::optional<int> status = connection->exit_status();
  ORVEX_LOG_INFO(kTarget, "the headless page's browser was closed ({})",
                 status ? orvex_process::status_text(*status) : std::string("not reaped"));
}

bool reads_as_function(std::string_view script) {
  std::string_view text = orvex_text::trim(script);
  // Takes the keyword off the front when it stands there as a whole word.
  const auto keyword = [&](std::string_view word) {
    if (!text.starts_with(word) || (text.size() > word.size() && identifier_char(text[word.size()]))) return false;
    text = orvex_text::trim_start(text.substr(word.size()));
    return true;
  };
  keyword("async");
  if (keyword("function")) return true;
  // An arrow function: one parameter name, or a parenthesised list, then "=>".
  std::size_t at = 0;
  if (!text.empty() && text.front() == '(') {
    for (int depth = 0; at < text.size(); ++at) {
      if (text[at] == '(') ++depth;
      if (text[at] == ')' && --depth == 0) break;
    }
    if (at == text.size()) return false;
    ++at;
  } else {
    while (at < text.size() && identifier_char(text[at])) ++at;
    if (at == 0 || (text.front() >= '0' && text.front() <= '9')) return false;
  }
  return orvex_text::trim_start(text.substr(at)).starts_with("=>");
}

std::string query_script(std::string_view selector) {
  std::string script = "(() => Array.from(document.querySelectorAll(";
  orvex_json::write_string(script, selector);
  script.append(
      ")).slice(0, 50).map((e) => { "
      "const t = (typeof e.innerText === 'string' ? e.innerText : e.textContent) || ''; "
      // The first 2000 characters (code points, so a pair of surrogates is never split); 4000
      // units always hold them.
      "const text = t.length <= 2000 ? t : Array.from(t.slice(0, 4000)).slice(0, 2000).join(''); "
      "return { tag: e.tagName.toLowerCase(), text, "
      "attrs: Object.fromEntries(Array.from(e.attributes, (a) => [a.name, a.value])) }; }))()");
  return script;
}

}  // namespace orvex_browser::cdp
