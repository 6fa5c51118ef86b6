#include "libs/agent/provider/codex-auth/browser_auth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/http/loopback_request.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/finished.h"
#include "libs/platform/thread/thread.h"
#include "libs/platform/url/url.h"

namespace orvex_codex_auth::browser_auth {
namespace {

namespace loopback = orvex_http::loopback;
using clock = std::chrono::steady_clock;
using orvex_fs::Fd;

inline constexpr std::string_view kLogTarget = "orvex_codex_auth::browser_auth";

std::string system_error(int err) { return std::system_category().message(err); }

// Every byte but the unreserved ones as "%XX" with upper-case digits; a space is "%20".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

// The text with "&", "<", ">", '"' and "'" written as character references.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&#39;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Whether the offered state is the attempt's, compared in time that does not depend on where
// the texts differ, so that a local process cannot learn the state byte by byte.
bool same_state(std::string_view offered, std::string_view expected) {
  return offered.size() == expected.size() &&
         CRYPTO_memcmp(offered.data(), expected.data(), expected.size()) == 0;
}

void send_response(int fd, int status, std::string_view body) {
  const std::string_view reason = status == 200   ? "OK"
                                  : status == 400 ? "Bad Request"
                                  : status == 404 ? "Not Found"
                                                  : "Error";
  loopback::write_all(fd, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n"
                                      "Connection: close\r\n\r\n{}",
                                      status, reason, body.size(), body));
}

void send_page(int fd, std::string_view page) {
  loopback::write_all(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                      page.size(), page));
}

// The frame both pages share: a dark window with one box centred both ways.
std::string page(std::string_view title, std::string_view extra_style, std::string_view box) {
  return fmt::format(
      R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>{}</title>
<style>
body {{ font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif; display: flex; justify-content: center; align-items: center; height: 100vh; margin: 0; background: #1a1a1a; color: #fff; }}
.container {{ text-align: center; padding: 40px;{} }}
.icon {{ font-size: 64px; margin-bottom: 20px; }}
h1 {{ margin-bottom: 10px; }}
p {{ color: #9ca3af; }}
{}</style>
</head>
<body>
<div class="container">
{}
</div>
</body>
</html>
)",
      title, extra_style, extra_style.empty() ? "h1 { color: #4ade80; }\n"
                                              : "h1 { color: #f87171; }\n"
                                                ".error-code { font-family: monospace; background: #374151; "
                                                "padding: 4px 8px; border-radius: 4px; }\n",
      box);
}

void send_success_page(int fd, std::string_view app_name) {
  std::string text = "You can close this window and return to __APP_NAME__.";
  for (std::size_t at = text.find("__APP_NAME__"); at != std::string::npos;
       at = text.find("__APP_NAME__", at + app_name.size())) {
    text.replace(at, 12, app_name);
  }
  send_page(fd, page("Sign-in Successful", "",
                     fmt::format("<div class=\"icon\">\u2713</div>\n<h1>Sign-in Successful!</h1>\n<p>{}</p>", text)));
}

void send_error_page(int fd, std::string_view description, std::string_view code) {
  send_page(fd, page("Sign-in Failed", " max-width: 500px;",
                     fmt::format("<div class=\"icon\">\u2717</div>\n<h1>Sign-in Failed</h1>\n<p>{}</p>\n"
                                 "<p><span class=\"error-code\">{}</span></p>",
                                 html_escape(description), html_escape(code))));
}

// What the server thread keeps of the attempt.
struct Attempt {
  std::string verifier;
  std::string state;
  std::string app_name;
  std::string issuer;
  std::string redirect_uri;
};

using Result = BrowserAuthResult;

// The callback steps: always a final result.
Result handle_callback(int fd, const Attempt& attempt, const oauth::OAuthClient& client, std::string_view query) {
  const auto params = loopback::parse_query(query);
  auto get = [&params](std::string_view key) -> const std::string* {
    const auto it = params.find(key);
    return it == params.end() ? nullptr : &it->second;
  };
  const std::string* state = get("state");
  if (state == nullptr || !same_state(*state, attempt.state)) {
    send_response(fd, 400, "State mismatch - possible CSRF attack");
    return {Result::Error{"State mismatch"}};
  }
  if (const std::string* error = get("error")) {
    const std::string* given = get("error_description");
    const std::string description = given != nullptr ? *given : "Unknown error";
    send_error_page(fd, description, *error);
    return {Result::Error{*error + ": " + description}};
  }
  const std::string* code = get("code");
  if (code == nullptr) {
    send_response(fd, 400, "Missing authorization code");
    return {Result::Error{"Missing authorization code"}};
  }
  std::expected<token::TokenData, std::string> exchanged;
  try {
    orvex_engine::Engine runtime(1, 1);
    exchanged = orvex_engine::block_on(
        runtime, oauth::exchange_code(client, oauth::token_endpoint(attempt.issuer), *code, attempt.redirect_uri,
                                      attempt.verifier));
  } catch (const std::exception& e) {
    ORVEX_LOG_ERROR(kLogTarget, "Failed to create the runtime for the token exchange: {}", e.what());
    send_error_page(fd, std::string("Internal error: ") + e.what(), "runtime_error");
    return {Result::Error{std::string("Failed to create async runtime: ") + e.what()}};
  }
  if (!exchanged) {
    send_error_page(fd, exchanged.error(), "token_exchange_failed");
    return {Result::Error{exchanged.error()}};
  }
  send_success_page(fd, attempt.app_name);
  return {Result::Success{std::move(*exchanged)}};
}

// One connection: a final result, or none to go on waiting.
std::optional<Result> handle_request(int fd, const Attempt& attempt, const oauth::OAuthClient& client) {
  // The request line must come within the read limit, so that a silent local client cannot keep
  // the thread past the sign-in window.
  const std::optional<std::string> target = loopback::request_target(fd);
  if (!target) return std::nullopt;
  const auto url = orvex_url::parse("http://localhost" + *target);
  if (!url) {
    send_response(fd, 400, "Bad Request");
    return std::nullopt;
  }
  if (url->path() == kCancelPath) {
    send_response(fd, 200, "Login cancelled. You can close this window.");
    return Result{Result::Cancelled{}};
  }
  if (url->path() == kCallbackPath) return handle_callback(fd, attempt, client, url->query().value_or(""));
  send_response(fd, 404, "Not Found");
  return std::nullopt;
}

// The loop of the server thread; the listeners are closed when it returns. `stop` becomes readable
// when the attempt is stopped.
Result handle_callback_server(std::vector<Fd> listeners, int stop, const Attempt& attempt,
                              const oauth::OAuthClient& client) {
  const clock::time_point start = clock::now();
  const clock::time_point deadline = start + kWaitLimit;
  std::vector<pollfd> polled;
  for (const Fd& l : listeners) polled.push_back(pollfd{l.get(), POLLIN, 0});
  polled.push_back(pollfd{stop, POLLIN, 0});
  for (clock::time_point now = start; now <= deadline; now = clock::now()) {
    for (pollfd& p : polled) p.revents = 0;
    // Waits for a pending connection at most one idle pause, as a sleep between accepts would.
    const clock::time_point wake = std::min(deadline, now + kIdlePause);
    if (::poll(polled.data(), polled.size(), loopback::poll_wait(wake, now)) < 0 && errno != EINTR) {
      return {Result::Error{"Server error: " + system_error(errno)}};
    }
    if (polled.back().revents != 0) return {Result::Cancelled{}};
    for (const Fd& listener : listeners) {
      Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || loopback::connection_error(err)) continue;
        return {Result::Error{"Server error: " + system_error(err)}};
      }
      if (std::optional<Result> result = handle_request(connection.get(), attempt, client)) return std::move(*result);
    }
  }
  return {Result::Error{"Authentication timed out"}};
}

// A non-blocking listener on the address; none with errno set when it cannot be made.
Fd listen_on(const sockaddr* address, socklen_t length, bool v6_only) {
  Fd socket(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return socket;
  const int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (v6_only) ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(socket.get(), address, length) != 0 || ::listen(socket.get(), SOMAXCONN) != 0) {
    const int err = errno;
    socket.close();
    errno = err;
  }
  return socket;
}

bool set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

error::AuthError device_code(std::string text) { return error::AuthError{error::auth::DeviceCode{std::move(text)}}; }

}  // namespace

namespace detail {

// One running attempt as the process knows it: the event that stops it, its thread, and whether
// the thread is done (its listeners closed).
struct Control {
  std::uint16_t port = 0;
  Fd stop{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  orvex_thread::Finished finished;
  std::thread thread;  // joined by whoever takes the control out of the registry

  void request_stop() const noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop.get(), &one, sizeof one);
  }
};

}  // namespace detail

namespace {

// The attempts of the process whose threads have not been joined. Never torn down: an attempt
// may still run while the process ends.
struct Running {
  std::mutex mu;
  std::vector<std::shared_ptr<detail::Control>> attempts;
};
Running& running() {
  static Running* const made = new Running();
  return *made;
}

// Stops the running attempts that `which` picks, waits up to `limit` for each and joins those
// that finished; answers whether all that were picked did.
template <class Which>
bool stop_running(Which which, std::chrono::milliseconds limit) {
  std::vector<std::shared_ptr<detail::Control>> picked;
  {
    Running& r = running();
    std::lock_guard lock(r.mu);
    for (const auto& control : r.attempts) {
      if (which(*control)) picked.push_back(control);
    }
  }
  bool all = true;
  for (const auto& control : picked) {
    control->request_stop();
    all = control->finished.wait(limit) && all;
  }
  // Finished threads are joined and forgotten, picked or not.
  std::vector<std::shared_ptr<detail::Control>> done;
  {
    Running& r = running();
    std::lock_guard lock(r.mu);
    std::erase_if(r.attempts, [&done](const std::shared_ptr<detail::Control>& control) {
      if (!control->finished.is_set()) return false;
      done.push_back(control);
      return true;
    });
  }
  for (const auto& control : done) {
    if (control->thread.joinable()) control->thread.join();
  }
  return all;
}

}  // namespace

BrowserAuthReceiver::BrowserAuthReceiver(std::future<BrowserAuthResult> future,
                                         std::shared_ptr<detail::Control> control)
    : future_(std::move(future)), control_(std::move(control)) {}

BrowserAuthReceiver::BrowserAuthReceiver(BrowserAuthReceiver&&) noexcept = default;

BrowserAuthReceiver& BrowserAuthReceiver::operator=(BrowserAuthReceiver&& other) noexcept {
  if (this != &other) {
    cancel();
    future_ = std::move(other.future_);
    control_ = std::move(other.control_);
  }
  return *this;
}

BrowserAuthReceiver::~BrowserAuthReceiver() { cancel(); }

void BrowserAuthReceiver::cancel() {
  if (control_) control_->request_stop();
}

bool stop_all(std::chrono::milliseconds limit) {
  return stop_running([](const detail::Control&) { return true; }, limit);
}

std::optional<BrowserAuthResult> BrowserAuthReceiver::receive_within(std::chrono::milliseconds limit) {
  if (!future_.valid() || future_.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future_.get();
}

BrowserAuth BrowserAuth::new_with_app_name(std::string_view app_name) {
  return BrowserAuth{.pkce = pkce::PkceCodes::generate(),
                     .state = pkce::generate_state(),
                     .app_name = std::string(app_name),
                     .port = kPort};
}

std::string BrowserAuth::redirect_uri() const { return fmt::format("http://localhost:{}{}", port, kCallbackPath); }

std::string BrowserAuth::get_auth_url() const {
  const std::pair<std::string_view, std::string> pairs[] = {
      {"response_type", "code"},
      {"client_id", std::string(oauth::kClientId)},
      {"redirect_uri", redirect_uri()},
      {"scope", std::string(kScope)},
      {"code_challenge", pkce.code_challenge},
      {"code_challenge_method", "S256"},
      {"state", state},
  };
  std::string url = issuer + "/oauth/authorize?";
  for (const auto& [key, value] : pairs) {
    if (url.back() != '?') url.push_back('&');
    url.append(key).append("=").append(percent_encode(value));
  }
  return url;
}

std::expected<std::pair<std::string, BrowserAuthReceiver>, error::AuthError> BrowserAuth::start_callback_server() && {
  std::string url = get_auth_url();
  std::promise<BrowserAuthResult> sender;
  std::future<BrowserAuthResult> result_future = sender.get_future();

  // A newer sign-in replaces an older one of this process: its listeners are closed before this
  // one binds the port.
  const std::uint16_t wanted = port;
  stop_running([wanted](const detail::Control& control) { return control.port == wanted; }, std::chrono::seconds(2));

  auto control = std::make_shared<detail::Control>();
  control->port = port;
  if (!control->stop) return std::unexpected(device_code("Failed to create the stop event: " + system_error(errno)));

  std::vector<Fd> listeners;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.sin_port = htons(port);
  listeners.push_back(listen_on(reinterpret_cast<const sockaddr*>(&v4), sizeof v4, false));
  if (!listeners.back()) {
    return std::unexpected(device_code(fmt::format("Failed to bind to port {}: {}", port, system_error(errno))));
  }
  // Browsers may resolve "localhost" to ::1 first; serve it too where the system has it.
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  v6.sin6_port = htons(port);
  if (Fd six = listen_on(reinterpret_cast<const sockaddr*>(&v6), sizeof v6, true); six) {
    listeners.push_back(std::move(six));
  }
  for (const Fd& l : listeners) {
    if (!set_non_blocking(l.get())) {
      return std::unexpected(device_code("Failed to set non-blocking: " + system_error(errno)));
    }
  }

  Attempt attempt{.verifier = pkce.code_verifier,
                  .state = state,
                  .app_name = app_name,
                  .issuer = issuer,
                  .redirect_uri = redirect_uri()};
  {
    Running& r = running();
    std::lock_guard lock(r.mu);
    control->thread = orvex_thread::start(
        "codex-sign-in", [listeners = std::move(listeners), attempt = std::move(attempt), sender = std::move(sender),
                          control = control.get()]() mutable {
          Result result = [&] {
            const oauth::OAuthClient client = oauth::build_oauth_client();
            return handle_callback_server(std::move(listeners), control->stop.get(), attempt, client);
          }();
          // The listeners are closed and the HTTP client is gone by now: the port is free when the
          // caller sees the result, and nothing of the attempt is still being torn down if the
          // caller ends the process then.
          sender.set_value(std::move(result));
          control->finished.mark();
        });
    // The registry keeps the control, and so the thread's stop event, until the thread is joined.
    r.attempts.push_back(control);
  }
  BrowserAuthReceiver receiver(std::move(result_future), std::move(control));
  return std::pair{std::move(url), std::move(receiver)};
}

}  // namespace orvex_codex_auth::browser_auth
