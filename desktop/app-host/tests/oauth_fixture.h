// What the OAuth tests share: a secret store in memory behind the fake package environment, a
// provider declaration pointing at the stand-in authorization server, and records to store.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/app-host/oauth.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/oauth_server.h"

namespace orvex_app_host::testing {

// The secret store of a fake environment, kept in memory; a failure of `set` or `delete` can be
// scripted.
class MemorySecrets {
 public:
  void serve(orvex_testing::FakeAppHostEnv& env) {
    env.on_secret_get = [this](std::string_view ns, std::string_view key) { return get(ns, key); };
    env.on_secret_set = [this](std::string_view ns, std::string_view key, std::string_view value) -> env::Result<void> {
      std::lock_guard lock(mu_);
      if (refuse_) return std::unexpected(*refuse_);
      items_[{std::string(ns), std::string(key)}] = std::string(value);
      return {};
    };
    env.on_secret_delete = [this](std::string_view ns, std::string_view key) -> env::Result<void> {
      std::lock_guard lock(mu_);
      if (refuse_) return std::unexpected(*refuse_);
      items_.erase({std::string(ns), std::string(key)});
      return {};
    };
  }
  std::optional<std::string> get(std::string_view ns, std::string_view key) const {
    std::lock_guard lock(mu_);
    const auto found = items_.find({std::string(ns), std::string(key)});
    if (found == items_.end()) return std::nullopt;
    return found->second;
  }
  void put(std::string_view ns, std::string_view key, std::string value) {
    std::lock_guard lock(mu_);
    items_[{std::string(ns), std::string(key)}] = std::move(value);
  }
  // Every later write and delete fails with `error`.
  void refuse(orvex_wm_types::error::ApiError error) {
    std::lock_guard lock(mu_);
    refuse_ = std::move(error);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<orvex_wm_types::error::ApiError> refuse_;
};

// A provider of the stand-in server: its three endpoints, the server's client id and the base
// scopes "openid" and "email".
inline oauth::OAuthProvider provider_of(const orvex_testing::OAuthServer& server) {
  oauth::OAuthProvider provider;
  provider.authorize_url = server.url("/authorize");
  provider.token_url = server.url("/token");
  provider.revoke_url = server.url("/revoke");
  provider.client_id = "test-client";
  provider.scopes = {"openid", "email"};
  return provider;
}

// The record's JSON text as the store keeps it.
inline std::string record_text(const oauth::Tokens& tokens) { return orvex_json::to_json(tokens); }

}  // namespace orvex_app_host::testing
