#include "desktop/native-views/media.h"

namespace orvex_native_views::media {
namespace imp {

std::optional<std::string> display_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

}  // namespace imp

namespace {

std::optional<std::string> text_at(const orvex_json::Value& input, std::string_view key) {
  const std::string* text = input.string_at(key);
  if (text == nullptr) return std::nullopt;
  return imp::display_text(*text);
}

std::optional<double> number_at(const orvex_json::Value& input, std::string_view key) {
  const orvex_json::Value* member = input.find(key);
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return member->to_f64();
}

}  // namespace

NowPlaying now_playing_of(const orvex_json::Value& input) {
  NowPlaying entry;
  if (!input.is_object()) return entry;
  entry.title = text_at(input, "title");
  entry.artist = text_at(input, "artist");
  entry.album = text_at(input, "album");
  entry.duration = number_at(input, "duration");
  entry.elapsed = number_at(input, "elapsed");
  const orvex_json::Value* playing = input.find("playing");
  if (playing != nullptr && playing->is_bool() && !playing->as_bool()) {
    entry.rate = 0.0;
    entry.state = PlaybackState::paused;
  }
  return entry;
}

void set_now_playing(Center* center, const orvex_json::Value& input) {
  if (center == nullptr) return;
  center->show(now_playing_of(input));
}

void clear(Center* center) {
  if (center == nullptr) return;
  center->clear();
}

}  // namespace orvex_native_views::media
