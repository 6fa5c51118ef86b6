// A test host for the provider commands: a real settings store in a temporary folder, a real
// event bus, an environment and saved keys of the test's own, sign-in flags the test sets, and a
// ChatGPT sign-in, model catalogue and Grok sign-in of their own (nobody signed in, no Grok
// program), so nothing of the machine's own setup shows through.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/provider/chatgpt_signin.h"
#include "desktop/provider/codex_catalog.h"
#include "desktop/provider/connection_test.h"
#include "desktop/provider/grok_signin.h"
#include "desktop/provider/profiles.h"
#include "desktop/provider/tests/sources.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace orvex_provider::testing_sources {

class HostWorld {
 public:
  HostWorld() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(dir_.path() / "codex");
    std::filesystem::create_directories(dir_.path() / "empty");
    env["HOME"] = home().string();
    env["PATH"] = (dir_.path() / "empty").string();
    host->set_settings(store.get());
  }

  std::filesystem::path home() const { return dir_.path() / "home"; }
  // A ChatGPT sign-in file that the Codex auth manager reads as signed in now.
  void chatgpt_signed_in() {
    orvex_testing::write_file(dir_.path() / "codex" / "auth.json",
                              R"({"auth_mode":"chatgpt","tokens":{"id_token":{},"access_token":"a",)"
                              R"("refresh_token":"r","account_id":"acct"},"last_refresh":")" +
                                  orvex_clock::utc_seconds_text(clock->now()) + R"("})");
  }
  const std::filesystem::path& root() const { return dir_.path(); }

  Sources sources() {
    Sources made = testing_sources::sources(env, &sign_ins);
    made.saved_keys = [this] { return saved; };
    return made;
  }

  connection_test::World world() {
    connection_test::World made;
    made.from = orvexcode::BuildSources{.sources = sources(), .codex_auth = codex};
    made.clock = clock;
    made.catalog = &catalog;
    made.grok = &grok;
    return made;
  }

  // Replaces the main provider settings.
  void main(orvex_settings::provider::ProviderSettings provider) {
    ASSERT_TRUE(store->update([&](orvex_settings::settings::Settings& s) { s.provider = std::move(provider); }));
  }

 private:
  orvex_testing::TempDir dir_{"orvex-provider-host"};

 public:
  Env env;
  std::map<std::string, std::string> saved;
  FlagSignIns sign_ins;
  // A wall time well after the epoch, so that sign-in files written "now" are fresh.
  std::shared_ptr<orvex_clock::ManualClock> clock =
      std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{} + std::chrono::hours(24 * 365 * 56));
  // Token refreshes would go to a port where nothing listens.
  std::shared_ptr<codex_auth::CodexAuth> codex = codex_auth::CodexAuth::create(
      {.codex_home = dir_.path() / "codex", .manager = {.clock = clock, .issuer = "http://127.0.0.1:1"}});
  // How often the catalogue asked the account; the account never answers a list.
  std::atomic<int> catalogue_asks{0};
  codex_catalog::CatalogCache catalog{codex_catalog::CatalogCache::Options{
      .clock = clock,
      .adapter = [this] {
        ++catalogue_asks;
        return std::expected<orvexcode_provider::SharedLanguageModel, orvexcode_provider::error::ProviderError>(
            std::unexpected(orvexcode_provider::error::ProviderError::internal("no account in tests")));
      },
      .expired = [] { return std::optional<std::string>(); },
      .redact = {}}};
  grok_auth::GrokAuth grok{grok_auth::GrokAuth::Options{
      .lookup = {.path = (dir_.path() / "empty").string(), .home = dir_.path() / "home"}}};
  std::shared_ptr<orvex_settings::settings::SettingsStore> store =
      orvex_settings::settings::SettingsStore::empty(dir_.path() / "profile" / "settings.json");
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
};

}  // namespace orvex_provider::testing_sources
