#include "desktop/native-views/gtk/speakers_gtk.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "desktop/native-views/gtk/gtk_views.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"

namespace orvex_native_views::gtk {
namespace {

constexpr std::string_view kLogTarget = "orvex_native_views::speakers";

// How long a caller off the main thread waits for the main thread to switch the features on.
constexpr std::chrono::milliseconds kSwitchLimit{500};

// The keys switched on by a step that may run now or later, guarded; `done` once it ran.
struct Switched {
  std::mutex mu;
  std::condition_variable ran;
  bool done = false;
  std::vector<std::string> keys;
};

}  // namespace

std::vector<std::string> enable_speakers(WebKitWebView* view) {
  std::vector<std::string> keys;
  if (view == nullptr) return keys;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (settings == nullptr) return keys;
  WebKitFeatureList* features = webkit_settings_get_all_features();
  if (features == nullptr) return keys;
  static std::once_flag counted;
  std::call_once(counted, [&] {
    ORVEX_LOG_DEBUG(kLogTarget, "speakers: {} WebKit feature(s) to look through", webkit_feature_list_get_length(features));
  });
  const gsize count = webkit_feature_list_get_length(features);
  for (gsize i = 0; i < count; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* key = webkit_feature_get_identifier(feature);
    if (key == nullptr || !speakers::is_speaker_feature(key)) continue;
    webkit_settings_set_feature_enabled(settings, feature, TRUE);
    keys.emplace_back(key);
  }
  webkit_feature_list_unref(features);
  return keys;
}

GtkSpeakers::GtkSpeakers(const std::shared_ptr<GtkNativeViews>& views)
    : views_(views), main_thread_(std::this_thread::get_id()) {}

std::vector<std::string> GtkSpeakers::enable_for(std::string_view label) {
  std::shared_ptr<GtkNativeViews> views = views_.lock();
  if (views == nullptr || !views->has(label)) return {};
  auto switched = std::make_shared<Switched>();
  std::weak_ptr<GtkNativeViews> weak = views;
  auto step = [weak, switched, label = std::string(label)] {
    std::shared_ptr<GtkNativeViews> layer = weak.lock();
    if (layer == nullptr) return;
    std::vector<std::string> keys = enable_speakers(layer->view_for(label));
    std::lock_guard lock(switched->mu);
    switched->keys = std::move(keys);
    switched->done = true;
    switched->ran.notify_all();
  };
  if (std::this_thread::get_id() == main_thread_) {
    step();
  } else if (!views->post(std::move(step))) {
    std::fputs("[orvex-desktop] voice: could not reach the webview to enable speaker choice\n", stderr);
    return {};
  } else if (orvex_engine::Engine::current() != nullptr) {
    // An engine worker never waits for the main thread: the switching stays queued.
    return {};
  }
  std::unique_lock lock(switched->mu);
  switched->ran.wait_for(lock, kSwitchLimit, [&] { return switched->done; });
  return switched->keys;
}

void GtkSpeakers::route_media(std::vector<std::string> labels, std::string device_label) {
  std::shared_ptr<GtkNativeViews> views = views_.lock();
  if (views == nullptr) return;
  std::weak_ptr<GtkNativeViews> weak = views;
  views->post([weak, labels = std::move(labels), script = speakers::route_script(device_label)] {
    std::shared_ptr<GtkNativeViews> layer = weak.lock();
    if (layer == nullptr) return;
    for (const std::string& label : labels) {
      WebKitWebView* view = layer->view_for(label);
      if (view == nullptr) continue;
      // Nothing waits for the answer: a page that fails to run it keeps its output.
      webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

}  // namespace orvex_native_views::gtk
