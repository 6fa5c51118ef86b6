// Browser sign-in to ChatGPT: the OAuth 2.0 authorization-code flow with PKCE (S256) and a
// redirect to a small HTTP server on the loopback interface.
//
// One attempt: `BrowserAuth::new_with_app_name` draws the PKCE pair and the state;
// `start_callback_server` binds port 1455, starts a thread that waits for the browser to come
// back, and returns the authorize URL with the receiving end of a one-shot channel. The thread
// checks the state, exchanges the code for tokens, shows the browser a page and sends exactly one
// `BrowserAuthResult`. Requests for other paths, malformed requests and unreadable connections
// do not end the attempt; it ends at "/cancel", at "/auth/callback", at an accept failure, after
// 300 seconds, or when it is stopped: by its receiver (`cancel`, or dropping it, since then nobody
// could take the result), by a newer attempt of the process on the same port, or by `stop_all`
// at the end of the run. A stopped attempt closes its listeners at once and ends `Cancelled`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "libs/agent/provider/codex-auth/error.h"
#include "libs/agent/provider/codex-auth/oauth.h"
#include "libs/agent/provider/codex-auth/pkce.h"
#include "libs/agent/provider/codex-auth/token.h"

namespace orvex_codex_auth::browser_auth {

inline constexpr std::uint16_t kPort = 1455;
inline constexpr std::string_view kCallbackPath = "/auth/callback";
inline constexpr std::string_view kCancelPath = "/cancel";
inline constexpr std::string_view kScope = "openid profile email offline_access";
// How long the server waits for a final request, counted from the start of its thread.
inline constexpr std::chrono::seconds kWaitLimit{300};
// The longest pause between two looks for a pending connection.
inline constexpr std::chrono::milliseconds kIdlePause{100};

// The one value a sign-in attempt delivers.
struct BrowserAuthResult {
  // The browser came back with a code and the exchange succeeded.
  struct Success {
    token::TokenData tokens;
  };
  // The cancel path was requested.
  struct Cancelled {};
  // Every other end.
  struct Error {
    std::string text;
  };
  std::variant<Success, Cancelled, Error> value;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
};

namespace detail {
struct Control;
}  // namespace detail

// The receiving end of an attempt's one-shot channel. Dropping it stops the attempt.
class BrowserAuthReceiver {
 public:
  // A receiver of `future` alone, stopping nothing (tests and stand-ins).
  explicit BrowserAuthReceiver(std::future<BrowserAuthResult> future) : future_(std::move(future)) {}
  BrowserAuthReceiver(std::future<BrowserAuthResult> future, std::shared_ptr<detail::Control> control);
  BrowserAuthReceiver(BrowserAuthReceiver&&) noexcept;
  BrowserAuthReceiver& operator=(BrowserAuthReceiver&&) noexcept;
  ~BrowserAuthReceiver();

  // Stops the attempt if it is still waiting: its listeners close at once and its result is
  // `Cancelled`. Does not wait for that.
  void cancel();

  // The result once the attempt has ended, taken without waiting; none before that and after it
  // was taken.
  std::optional<BrowserAuthResult> try_receive() { return receive_within(std::chrono::milliseconds(0)); }
  // The same, waiting up to `limit` for it.
  std::optional<BrowserAuthResult> receive_within(std::chrono::milliseconds limit);

 private:
  std::future<BrowserAuthResult> future_;
  std::shared_ptr<detail::Control> control_;
};

// Stops every attempt of this process that is still running and waits up to `limit` for each to
// close its listeners; answers whether all of them did. For the end of the run.
bool stop_all(std::chrono::milliseconds limit = std::chrono::seconds(2));

// One sign-in attempt: made, used up by `start_callback_server`, never reused.
struct BrowserAuth {
  pkce::PkceCodes pkce;
  std::string state;
  std::string app_name;  // shown on the success page
  std::uint16_t port = kPort;
  // The sign-in service's origin, shared with the token client.
  std::string issuer = std::string(oauth::kDefaultIssuer);

  // Fresh PKCE codes and state on port 1455. Makes no request and opens nothing.
  static BrowserAuth new_with_app_name(std::string_view app_name);

  // "http://localhost:<port>/auth/callback".
  std::string redirect_uri() const;
  // The issuer, "/oauth/authorize?" and the seven query pairs of the sign-in.
  std::string get_auth_url() const;

  // Stops an earlier attempt of this process on the same port (a new sign-in replaces it), binds
  // 127.0.0.1:<port> (and [::1]:<port> where the system offers it), starts the server thread
  // and returns the authorize URL and the receiver as soon as it listens. `DeviceCode` "Failed to
  // bind to port <port>: <error>" or "Failed to set non-blocking: <error>" when it cannot.
  std::expected<std::pair<std::string, BrowserAuthReceiver>, error::AuthError> start_callback_server() &&;
};

}  // namespace orvex_codex_auth::browser_auth
