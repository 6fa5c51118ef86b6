#include "desktop/apps/activity.h"

#include <cmath>
#include <utility>

#include "desktop/host/app.h"
#include "libs/platform/text/white_space.h"

namespace orvex_apps {

namespace {

// Changes the package's record, then publishes a copy of it: every change, even one that leaves
// the record as it was, is one event.
template <class Change>
void write(env::AppsEnv& env, std::string_view package_id, Change&& change) {
  const Activity copy = env.apps().change_activity(package_id, std::forward<Change>(change));
  emit_activity(env, package_id, copy);
}

std::optional<std::string> trimmed_text(const orvex_json::Value& object, std::string_view key) {
  const std::string* text = object.string_at(key);
  if (text == nullptr) return std::nullopt;
  const std::string_view kept = orvex_text::trim(*text);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

std::optional<double> finite_number(const orvex_json::Value& object, std::string_view key) {
  const orvex_json::Value* number = object.find(key);
  if (number == nullptr || !number->is_number()) return std::nullopt;
  const std::optional<double> value = number->to_f64();
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

void set_in_flight(env::AppsEnv& env, std::string_view package_id, std::int32_t delta,
                   std::optional<std::string_view> command) {
  write(env, package_id, [&](Activity& record) {
    if (delta >= 1) {
      ++record.in_flight;
      if (!record.status && command) record.status = std::string(*command);
      return;
    }
    if (record.in_flight <= 1) record.status.reset();
    if (record.in_flight > 0) --record.in_flight;
  });
}

void set_status(env::AppsEnv& env, std::string_view package_id, std::optional<std::string> status) {
  if (status && status->empty()) status.reset();
  write(env, package_id, [&](Activity& record) { record.status = std::move(status); });
}

void set_summary(env::AppsEnv& env, std::string_view package_id, std::optional<std::vector<std::string>> lines) {
  if (lines && lines->empty()) lines.reset();
  if (lines && lines->size() > kSummaryLines) lines->resize(kSummaryLines);
  write(env, package_id, [&](Activity& record) { record.summary = std::move(lines); });
}

void set_media(env::AppsEnv& env, std::string_view package_id, std::optional<orvex_desktop_model::MediaNow> media) {
  write(env, package_id, [&](Activity& record) { record.media = std::move(media); });
}

std::optional<orvex_desktop_model::MediaNow> media_of(const orvex_json::Value& now_playing) {
  const std::string* title = now_playing.string_at("title");
  if (title == nullptr || title->empty()) return std::nullopt;
  orvex_desktop_model::MediaNow media;
  media.title = *title;
  const orvex_json::Value* playing = now_playing.find("playing");
  media.playing = playing != nullptr && playing->is_bool() && playing->as_bool();
  media.artist = trimmed_text(now_playing, "artist");
  media.album = trimmed_text(now_playing, "album");
  if (std::optional<std::string> artwork = trimmed_text(now_playing, "artwork")) {
    const bool remote = artwork->starts_with("https://");
    const bool inline_image = artwork->starts_with("data:image/") && artwork->size() <= kArtworkDataBytes;
    if (remote || inline_image) media.artwork = std::move(artwork);
  }
  media.elapsed = finite_number(now_playing, "elapsed");
  media.duration = finite_number(now_playing, "duration");
  return media;
}

orvex_desktop_model::events::AppActivity activity_event(env::AppsEnv& env, std::string_view package_id,
                                                        const Activity& record) {
  orvex_desktop_model::events::AppActivity event{.app_id = std::string(package_id), .busy = record.in_flight > 0};
  if (record.status) event.status = env.redact(*record.status);
  if (record.summary) {
    std::vector<std::string> lines;
    lines.reserve(record.summary->size());
    for (const std::string& line : *record.summary) lines.push_back(env.redact(line));
    event.summary = std::move(lines);
  }
  event.media = record.media;
  return event;
}

void emit_activity(env::AppsEnv& env, std::string_view package_id, const Activity& record) {
  const orvex_desktop_model::WmEvent event(activity_event(env, package_id, record));
  orvex_host::app::App* app = env.host().app();
  if (app != nullptr) {
    const std::string payload = event.to_json();
    // A window that cannot take it is skipped; the next one is tried.
    for (const std::string& window : env.windows_of_app(package_id)) {
      (void)app->emit_to("wm-frame-" + window, "wm://event", payload);
    }
  }
  env.bus().emit(event);
}

void replay_activity(env::AppsEnv& env, std::string_view window_id) {
  std::optional<orvex_desktop_model::WindowInfo> window = env.window(window_id);
  if (!window || !window->app_id) return;
  if (std::optional<Activity> record = env.apps().activity(*window->app_id)) {
    emit_activity(env, *window->app_id, *record);
  }
  env.replay_card(window_id);
}

void replay_all_activity(env::AppsEnv& env) {
  for (const auto& [package_id, record] : env.apps().activities()) emit_activity(env, package_id, record);
}

}  // namespace orvex_apps
