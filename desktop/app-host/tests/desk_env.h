// The package host's test environment with desktop services a test hands it: a screen grabber, a
// now-playing display and a Save chooser (each none unless given), and a display that records.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/native-views/desk.h"
#include "desktop/native-views/media.h"
#include "desktop/app-host/testing/fake_app_host_env.h"

namespace orvex_app_host::testing {

class DeskEnv final : public orvex_testing::FakeAppHostEnv {
 public:
  orvex_native_views::DeskServices services;
  orvex_native_views::DeskServices desk() override { return services; }
  // The last attachment, beside the recorded call.
  orvex_chat::chat::Attachment attached;
  void attach_to_chat(std::string_view package_id, orvex_chat::chat::Attachment attachment,
                      std::string_view note) override {
    attached = attachment;
    FakeAppHostEnv::attach_to_chat(package_id, std::move(attachment), note);
  }
};

// A now-playing display that remembers what it was shown.
class RecordingCenter final : public orvex_native_views::media::Center {
 public:
  void show(const orvex_native_views::media::NowPlaying& entry) override {
    const std::scoped_lock hold(mu);
    seen.push_back("show " + entry.title.value_or("(none)"));
  }
  void clear() override {
    const std::scoped_lock hold(mu);
    seen.push_back("clear");
  }
  std::vector<std::string> taken() {
    const std::scoped_lock hold(mu);
    return std::exchange(seen, {});
  }

 private:
  std::mutex mu;
  std::vector<std::string> seen;
};

}  // namespace orvex_app_host::testing
