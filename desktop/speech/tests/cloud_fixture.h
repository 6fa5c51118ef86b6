// The cloud side a speech test talks to: a scripted speech service on 127.0.0.1 named by
// ORVEX_SPEECH_BASE_URL, a key in the environment, and a host whose settings come from a real
// settings file.
#pragma once

#include <stdlib.h>

#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "desktop/host/secrets.h"
#include "desktop/settings/store.h"
#include "desktop/speech/cloud.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/scripted_server.h"

namespace orvex_speech {

class CloudSpeechTest : public ::testing::Test {
 protected:
  // Points the speech service at the scripted server and loads `settings` as the host's.
  void use_settings(std::string_view settings) {
    ::setenv("VAVOVEZ_ER_CREDENTIALS", (dir_.path() / "credentials.json").c_str(), 1);
    ::setenv("ORVEX_SPEECH_BASE_URL", server_.url("/v1").c_str(), 1);
    ::setenv("OPENAI_API_KEY", "sk-test-environment-key-123", 1);
    ::unsetenv("OPENAI_REALTIME_API_KEY");
    orvex_testing::write_file(dir_.path() / "settings.json", settings);
    auto store = orvex_settings::settings::SettingsStore::load(dir_.path() / "settings.json", secrets_);
    ASSERT_TRUE(store) << store.error().message;
    store_ = *store;
    host_->set_settings(store_.get());
  }

  orvex_testing::SavedEnv env_{"VAVOVEZ_ER_CREDENTIALS", "ORVEX_SPEECH_BASE_URL", "OPENAI_API_KEY",
                               "OPENAI_REALTIME_API_KEY", "ORVEX_STT_SIDECAR"};
  orvex_testing::TempDir dir_{"orvex-speech-cloud"};
  orvex_host::secrets::Secrets secrets_{dir_.path() / "secrets.json", std::nullopt, nullptr};
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_;
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  orvex_testing::ScriptedServer server_;
  orvex_engine::Engine engine_{2};
  cloud::SpeechClient client_;
};

}  // namespace orvex_speech
