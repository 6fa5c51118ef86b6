// A stand-in OAuth 2.0 authorization server on 127.0.0.1, for the tests of sign-ins and token
// refreshes: the authorization endpoint (RFC 6749 4.1), the token endpoint with the
// authorization-code and refresh-token grants, client authentication by HTTP Basic or by the PKCE
// verifier (RFC 7636, S256), refresh tokens that rotate, and token revocation (RFC 7009). It speaks
// the real wire format over the scripted server, which records every request.
//
//   orvex_testing::OAuthServer server({.client_id = "cid"});
//   provider.authorize_url = server.url("/authorize");   // also "/token" and "/revoke"
//   orvex_testing::Browser browser;                      // the person's browser
//   env->on_open_link = [&](std::string_view url) { browser.visit(std::string(url)); };
//   ... sign in ...
//   server.token_posts();                                // how many token requests came
//
// A visit to "/authorize" with the right client id answers 302 to the request's redirect URI with
// a fresh code and the request's state (or, as `set_consent` says, an error, another state or no
// code). The token endpoint checks the client (the Basic credentials when the server has a client
// secret, else the client id of the form and, for a code issued with a challenge, the verifier) and
// answers a token set in JSON, or the OAuth error with status 400 or 401. Every token and code is
// long and unique, so that tests can look for them in files and logs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/testing/scripted_server.h"

namespace orvex_testing {

class OAuthServer {
 public:
  struct Options {
    std::string client_id = "test-client";
    // Set: the token endpoint takes this client only with HTTP Basic credentials.
    std::optional<std::string> client_secret{};
    // What token answers carry; none leaves the member out.
    std::optional<std::uint64_t> expires_in = 3600;
    std::optional<std::string> scope = std::string("openid email");
    // A code is answered with a refresh token.
    bool offline = true;
    // A refresh answers a new refresh token and spends the one it was given; false: it answers no
    // refresh token and the one given stays good.
    bool rotate = true;
  };

  // How the authorization endpoint answers a visit.
  enum class Consent : unsigned char {
    grant,        // code and state
    deny,         // error=access_denied and the state
    wrong_state,  // a code with a state that is not the request's
    no_code,      // the state alone
  };

  OAuthServer() : OAuthServer(Options{}) {}
  explicit OAuthServer(Options options);
  OAuthServer(const OAuthServer&) = delete;
  OAuthServer& operator=(const OAuthServer&) = delete;

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const { return server_.url(path); }

  void set_consent(Consent consent);
  // The next token request is answered with this status and body (JSON), whatever it asks.
  void refuse_next_token(int status, std::string body);
  // Token answers stall at `gate` until the test opens it.
  void hold_tokens(const Gate& gate);
  // The status the revocation endpoint answers (200 unless set).
  void set_revoke_status(int status);

  // A refresh token the server will honour once (with `rotate`), as if issued by an earlier
  // sign-in.
  std::string issue_refresh_token();

  // The query parameters of the last visit to the authorization endpoint, by name.
  std::map<std::string, std::string> last_authorize() const;
  // How many requests reached the token endpoint, and those requests in order.
  std::size_t token_posts() const;
  std::vector<RecordedRequest> token_requests() const;
  // The token given to each revocation request, in order.
  std::vector<std::string> revoked() const;
  // Every access token, refresh token and code issued so far.
  std::vector<std::string> issued() const;

 private:
  struct Code {
    std::string redirect_uri;
    std::optional<std::string> challenge;
    bool used = false;
  };

  Reply authorize(const RecordedRequest& request);
  Reply token(const RecordedRequest& request);
  Reply revoke(const RecordedRequest& request);
  // A JSON answer, stalled at the held gate when there is one.
  Reply answer(int status, std::string body) const;
  std::string fresh(std::string_view kind);  // under mu_
  Reply tokens_answer(bool with_refresh);    // under mu_

  Options options_;
  mutable std::mutex mu_;
  Consent consent_ = Consent::grant;
  std::optional<std::pair<int, std::string>> refusal_;
  std::optional<Gate> held_;
  int revoke_status_ = 200;
  std::size_t counter_ = 0;
  std::map<std::string, Code, std::less<>> codes_;
  std::map<std::string, bool, std::less<>> refresh_tokens_;  // token -> still good
  std::map<std::string, std::string> last_authorize_;
  std::vector<std::string> revoked_;
  std::vector<std::string> issued_;
  std::vector<RecordedRequest> token_requests_;
  ScriptedServer server_;
};

// The person's browser in sign-in tests: each visit runs on a thread of its own with libcurl,
// following redirects (the authorization server's 302 to the loopback callback), and keeps what
// the last page answered.
class Browser {
 public:
  struct Visit {
    std::string url{};        // as handed over
    long status = 0;          // of the last response; 0 when none came
    std::string body{};       // of the last response
    std::string final_url{};  // where the redirects ended
    std::string error{};      // libcurl's, when the visit failed
  };

  Browser() = default;
  // Waits for the visits still running.
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Starts the visit and returns at once.
  void visit(std::string url);
  // The visits that ended, in the order they ended; waits up to `kScriptedWait` for `count` of
  // them (fewer after that).
  std::vector<Visit> visits(std::size_t count = 1);
  // Every URL handed over so far, in order.
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> opened_;
  std::vector<Visit> ended_;
  std::vector<std::thread> threads_;
};

}  // namespace orvex_testing
