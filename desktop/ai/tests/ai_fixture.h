// What the AI calls' tests share: a temp HOME (the audit log and kept result files lie in the
// profile folder there) with a real settings store and blob store behind a fake host, an engine, a
// manual clock, and a scripted server on 127.0.0.1 standing in for the providers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ai/image.h"
#include "desktop/host/audit.h"
#include "desktop/host/blobs.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/loopback_gate.h"
#include "libs/testing/scripted_server.h"

namespace orvex_ai::testing {

inline orvex_json::Value json(std::string_view text) { return orvex_json::read(text).value(); }

class AiCallTest : public ::testing::Test {
 protected:
  AiCallTest() {
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::unsetenv("FAL_KEY");
    settings_ = orvex_settings::settings::SettingsStore::empty(dir_.path() / ".orvex-desktop" / "settings.json");
    host_->set_settings(settings_.get());
    host_->set_blobs(&blobs_);
    endpoints_.fal = {.base = server_.url(""), .poll_interval = std::chrono::seconds(1),
                      .request_timeout = std::chrono::seconds(60)};
    endpoints_.media.fal = {.base = server_.url(""), .poll_interval = std::chrono::seconds(2),
                            .request_timeout = std::chrono::seconds(60)};
    endpoints_.gate = std::make_shared<orvex_testing::LoopbackGate>();
    host_->put_state(endpoints_);
  }

  void routes(std::vector<orvex_settings::ai::AiRoute> routes) {
    ASSERT_TRUE(settings_->update([&](orvex_settings::settings::Settings& s) { s.ai.routes = std::move(routes); }));
  }
  std::vector<orvex_host::audit::Record> audits() { return orvex_host::audit::list(*host_, "ai", 5000); }
  // The audit records of three refused calls, oldest first: not permitted and an invalid request
  // (neither with a tier), then a tier without a route; none of them reached a provider.
  void expect_refusals_audited(std::string_view unrouted_tier) {
    const auto records = audits();  // newest first
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].outcome, "not_permitted");
    EXPECT_EQ(records[2].tier, std::nullopt);
    EXPECT_EQ(records[1].outcome, "invalid_input");
    EXPECT_EQ(records[1].tier, std::nullopt);
    EXPECT_EQ(records[0].outcome, "not_configured");
    EXPECT_EQ(records[0].tier, unrouted_tier);
    EXPECT_TRUE(server_.requests().empty());
  }
  std::vector<orvex_testing::RecordedRequest> requests(std::string_view method) const {
    std::vector<orvex_testing::RecordedRequest> out;
    for (auto& request : server_.requests()) {
      if (request.method == method) out.push_back(request);
    }
    return out;
  }

  orvex_testing::SavedEnv saved_env_{"HOME", "FAL_KEY", "OPENAI_API_KEY"};
  orvex_testing::TempDir dir_;
  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_;
  orvex_host::blobs::BlobStore blobs_;
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  std::shared_ptr<orvex_clock::ManualClock> clock_ =
      std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{} + std::chrono::seconds(1'798'882'200));
  image::Endpoints endpoints_;
};

}  // namespace orvex_ai::testing
