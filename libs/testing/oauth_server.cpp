#include "libs/testing/oauth_server.h"

#include <curl/curl.h>

#include <chrono>
#include <utility>

#include "libs/platform/hash/pkce.h"
#include "libs/platform/hash/random.h"
#include "libs/platform/http/loopback_request.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/url/url.h"

namespace orvex_testing {
namespace {

using orvex_json::Object;
using orvex_json::Value;

std::string error_body(std::string_view error) {
  return orvex_json::to_string(Value(Object{{"error", Value(error)}}));
}

std::string random_hex(std::size_t bytes) {
  std::vector<std::byte> raw(bytes);
  orvex_hash::random_bytes(raw);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::byte b : raw) {
    out.push_back(kHex[std::to_integer<unsigned>(b) >> 4]);
    out.push_back(kHex[std::to_integer<unsigned>(b) & 0x0F]);
  }
  return out;
}

std::optional<std::string> field(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [key, value] : pairs) {
    if (key == name) found = value;
  }
  return found;
}

}  // namespace

OAuthServer::OAuthServer(Options options) : options_(std::move(options)) {
  server_.answer("GET", "/authorize", [this](const RecordedRequest& request) { return authorize(request); });
  server_.answer("POST", "/token", [this](const RecordedRequest& request) { return token(request); });
  server_.answer("POST", "/revoke", [this](const RecordedRequest& request) { return revoke(request); });
}

void OAuthServer::set_consent(Consent consent) {
  std::lock_guard lock(mu_);
  consent_ = consent;
}

void OAuthServer::refuse_next_token(int status, std::string body) {
  std::lock_guard lock(mu_);
  refusal_.emplace(status, std::move(body));
}

void OAuthServer::hold_tokens(const Gate& gate) {
  std::lock_guard lock(mu_);
  held_ = gate;
}

void OAuthServer::set_revoke_status(int status) {
  std::lock_guard lock(mu_);
  revoke_status_ = status;
}

std::string OAuthServer::issue_refresh_token() {
  std::lock_guard lock(mu_);
  std::string token = fresh("refresh");
  refresh_tokens_.emplace(token, true);
  return token;
}

std::map<std::string, std::string> OAuthServer::last_authorize() const {
  std::lock_guard lock(mu_);
  return last_authorize_;
}

std::size_t OAuthServer::token_posts() const {
  std::lock_guard lock(mu_);
  return token_requests_.size();
}

std::vector<RecordedRequest> OAuthServer::token_requests() const {
  std::lock_guard lock(mu_);
  return token_requests_;
}

std::vector<std::string> OAuthServer::revoked() const {
  std::lock_guard lock(mu_);
  return revoked_;
}

std::vector<std::string> OAuthServer::issued() const {
  std::lock_guard lock(mu_);
  return issued_;
}

std::string OAuthServer::fresh(std::string_view kind) {
  std::string token = std::string(kind) + "-" + std::to_string(++counter_) + "-" + random_hex(16);
  issued_.push_back(token);
  return token;
}

Reply OAuthServer::answer(int status, std::string body) const {
  Reply reply = json_reply(status, std::move(body));
  if (status != 200) reply.reason = status == 400 ? "Bad Request" : status == 401 ? "Unauthorized" : "Error";
  reply.headers.push_back({"Cache-Control", "no-store"});
  if (held_) reply.steps.insert(reply.steps.begin(), Step::wait(*held_));
  return reply;
}

Reply OAuthServer::authorize(const RecordedRequest& request) {
  const std::string_view target = request.target;
  const std::size_t mark = target.find('?');
  const auto query = orvex_http::loopback::form_pairs(mark == std::string_view::npos ? "" : target.substr(mark + 1));
  std::lock_guard lock(mu_);
  last_authorize_.clear();
  for (const auto& [key, value] : query) last_authorize_[key] = value;
  const std::optional<std::string> redirect_uri = field(query, "redirect_uri");
  if (field(query, "response_type") != "code" || field(query, "client_id") != options_.client_id || !redirect_uri) {
    return {.status = 400, .reason = "Bad Request", .steps = {Step::write("unknown client or bad request")}};
  }
  const std::string state = field(query, "state").value_or("");
  std::vector<std::pair<std::string_view, std::string>> back;
  switch (consent_) {
    case Consent::grant:
    case Consent::wrong_state: {
      std::string code = fresh("code");
      std::optional<std::string> challenge;
      if (field(query, "code_challenge_method") == "S256") challenge = field(query, "code_challenge");
      codes_.emplace(code, Code{*redirect_uri, std::move(challenge)});
      back.emplace_back("code", std::move(code));
      back.emplace_back("state", consent_ == Consent::grant ? state : state + "-not");
      break;
    }
    case Consent::deny:
      back.emplace_back("error", "access_denied");
      back.emplace_back("state", state);
      break;
    case Consent::no_code:
      back.emplace_back("state", state);
      break;
  }
  std::string location = *redirect_uri;
  location.push_back(location.find('?') == std::string::npos ? '?' : '&');
  for (std::size_t i = 0; i < back.size(); ++i) {
    if (i > 0) location.push_back('&');
    location.append(back[i].first).append("=").append(orvex_url::form_encode(back[i].second));
  }
  return {.status = 302, .reason = "Found", .headers = {{"Location", location}}, .steps = {}};
}

Reply OAuthServer::token(const RecordedRequest& request) {
  const auto form = request.form();
  std::lock_guard lock(mu_);
  token_requests_.push_back(request);
  if (refusal_) {
    auto [status, body] = std::move(*refusal_);
    refusal_.reset();
    return answer(status, std::move(body));
  }
  // The client: HTTP Basic when the server has a secret (never a secret in the form), else the
  // form's client id alone.
  const std::optional<std::string_view> basic = request.header("Authorization");
  if (options_.client_secret) {
    const std::string expected =
        "Basic " + orvex_text::base64_encode(options_.client_id + ":" + *options_.client_secret);
    if (basic != std::optional<std::string_view>(expected) || field(form, "client_secret")) {
      return answer(401, error_body("invalid_client"));
    }
  } else if (basic || field(form, "client_id") != options_.client_id) {
    return answer(401, error_body("invalid_client"));
  }
  const std::optional<std::string> grant = field(form, "grant_type");
  if (grant == "authorization_code") {
    const auto found = codes_.find(field(form, "code").value_or(""));
    if (found == codes_.end() || found->second.used || field(form, "redirect_uri") != found->second.redirect_uri) {
      return answer(400, error_body("invalid_grant"));
    }
    found->second.used = true;
    if (found->second.challenge) {
      const std::optional<std::string> verifier = field(form, "code_verifier");
      if (!verifier || orvex_hash::pkce::PkceCodes::from_verifier(*verifier).code_challenge != *found->second.challenge) {
        return answer(400, error_body("invalid_grant"));
      }
    }
    return tokens_answer(options_.offline);
  }
  if (grant == "refresh_token") {
    const auto found = refresh_tokens_.find(field(form, "refresh_token").value_or(""));
    if (found == refresh_tokens_.end() || !found->second) return answer(400, error_body("invalid_grant"));
    if (options_.rotate) found->second = false;
    return tokens_answer(options_.rotate);
  }
  return answer(400, error_body("unsupported_grant_type"));
}

Reply OAuthServer::tokens_answer(bool with_refresh) {
  Object body{{"access_token", Value(fresh("access"))}, {"token_type", Value("Bearer")}};
  if (options_.expires_in) body.push_back("expires_in", Value(*options_.expires_in));
  if (with_refresh) {
    std::string refresh = fresh("refresh");
    refresh_tokens_.emplace(refresh, true);
    body.push_back("refresh_token", Value(std::move(refresh)));
  }
  if (options_.scope) body.push_back("scope", Value(*options_.scope));
  return answer(200, orvex_json::to_string(Value(std::move(body))));
}

Reply OAuthServer::revoke(const RecordedRequest& request) {
  std::lock_guard lock(mu_);
  revoked_.push_back(request.form_field("token").value_or(""));
  const int status = revoke_status_;
  return {.status = status, .reason = status == 200 ? "OK" : "", .steps = {}};
}

// ---- the browser ----

namespace {

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

Browser::Visit run_visit(std::string url) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  Browser::Visit visit{.url = url};
  CURL* curl = initialised ? curl_easy_init() : nullptr;
  if (curl == nullptr) {
    visit.error = "curl could not start";
    return visit;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(kScriptedWait.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &visit.body);
  const CURLcode done = curl_easy_perform(curl);
  if (done != CURLE_OK) visit.error = curl_easy_strerror(done);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &visit.status);
  char* final_url = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url != nullptr) {
    visit.final_url = final_url;
  }
  curl_easy_cleanup(curl);
  return visit;
}

}  // namespace

Browser::~Browser() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads = std::move(threads_);
  }
  for (std::thread& t : threads) t.join();
}

void Browser::visit(std::string url) {
  std::lock_guard lock(mu_);
  opened_.push_back(url);
  threads_.emplace_back([this, url = std::move(url)] {
    Visit visit = run_visit(url);
    {
      std::lock_guard hold(mu_);
      ended_.push_back(std::move(visit));
    }
    changed_.notify_all();
  });
}

std::vector<Browser::Visit> Browser::visits(std::size_t count) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, kScriptedWait, [&] { return ended_.size() >= count; });
  return ended_;
}

std::vector<std::string> Browser::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

}  // namespace orvex_testing
