// Records that travel with the UI: the canvas background, what a package plays, what a viewer
// window shows, the message indicator drawn between windows, and the voice input's switches.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/shared/chrome/rect.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/tagged.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop_model {

// The background as the canvas page loads it.
struct CanvasBackground {
  std::string kind;
  std::string url;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<CanvasBackground>("CanvasBackground", field("kind", &CanvasBackground::kind),
                                                field("url", &CanvasBackground::url));
  }
  friend bool operator==(const CanvasBackground&, const CanvasBackground&) = default;
};

// What a package reports as playing.
struct MediaNow {
  std::string title;
  bool playing = false;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> artwork;
  std::optional<double> elapsed;
  std::optional<double> duration;

  static auto json_record() {
    using orvex_json::field;
    using S = MediaNow;
    return orvex_json::record<S>("MediaNow", field("title", &S::title), field("playing", &S::playing),
                                 field("artist", &S::artist), field("album", &S::album), field("artwork", &S::artwork),
                                 field("elapsed", &S::elapsed), field("duration", &S::duration));
  }
  friend bool operator==(const MediaNow&, const MediaNow&) = default;
};

// What a viewer window shows: written {"type": tag, payload, "caption"?}.
namespace viewer {

struct Image {
  std::string data_url;
  std::optional<std::string> caption;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Image>("variant ViewerContent::Image", field("data_url", &Image::data_url),
                                     field("caption", &Image::caption));
  }
  friend bool operator==(const Image&, const Image&) = default;
};

struct Text {
  std::string text;
  std::optional<std::string> caption;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Text>("variant ViewerContent::Text", field("text", &Text::text),
                                    field("caption", &Text::caption));
  }
  friend bool operator==(const Text&, const Text&) = default;
};

struct Json {
  orvex_json::Value value;
  std::optional<std::string> caption;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Json>("variant ViewerContent::Json", field("value", &Json::value),
                                    field("caption", &Json::caption));
  }
  friend bool operator==(const Json&, const Json&) = default;
};

using Content = std::variant<Image, Text, Json>;
inline auto json_tagged(std::type_identity<Content>) {
  using orvex_json::alternative;
  return orvex_json::tagged<Content>("ViewerContent", "type", alternative<Image>("image"), alternative<Text>("text"),
                                     alternative<Json>("json"));
}

}  // namespace viewer

// Written as its content alone.
struct ViewerContent {
  viewer::Content content;
  friend bool operator==(const ViewerContent&, const ViewerContent&) = default;
};

// One end of a message indicator.
struct EffectEndpoint {
  std::optional<std::string> window_id;  // absent when the end is not a window
  orvex_desktop_chrome::WindowRect rect;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<EffectEndpoint>("EffectEndpoint", field("windowId", &EffectEndpoint::window_id),
                                              field("rect", &EffectEndpoint::rect));
  }
  friend bool operator==(const EffectEndpoint&, const EffectEndpoint&) = default;
};

// A message travelling between two windows, drawn as a moving mark.
struct InboxEffect {
  std::uint64_t id = 0;
  EffectEndpoint from;
  EffectEndpoint to;
  std::string color;
  bool simulated = false;
  std::optional<std::string> event_id;
  bool global = false;  // addressed to the workbench as a whole
  std::vector<orvex_desktop_chrome::WindowRect> occluders;

  // The next indicator number of this process: 1, 2, 3, …
  static std::uint64_t next_id();

  static auto json_record() {
    using orvex_json::field;
    using S = InboxEffect;
    return orvex_json::record<S>("InboxEffect", field("id", &S::id), field("from", &S::from), field("to", &S::to),
                                 field("color", &S::color), field("simulated", &S::simulated),
                                 field("eventId", &S::event_id), field("global", &S::global),
                                 field("occluders", &S::occluders, orvex_json::defaulted).skip_if(orvex_json::if_empty));
  }
  friend bool operator==(const InboxEffect&, const InboxEffect&) = default;
};

// The advanced switches of the voice input; a switch left out reads as on.
struct VoiceAdvanced {
  bool noise_suppression = true;
  bool auto_gain_control = true;
  bool voice_gate = true;
  bool discard_short = true;
  bool barge_in = true;
  bool adaptive_echo = true;
  bool trim_silence = true;

  static auto json_record() {
    using orvex_json::field;
    using S = VoiceAdvanced;
    return orvex_json::record<S>(
        "VoiceAdvanced", field("noiseSuppression", &S::noise_suppression, true),
        field("autoGainControl", &S::auto_gain_control, true), field("voiceGate", &S::voice_gate, true),
        field("discardShort", &S::discard_short, true), field("bargeIn", &S::barge_in, true),
        field("adaptiveEcho", &S::adaptive_echo, true), field("trimSilence", &S::trim_silence, true));
  }
  friend bool operator==(const VoiceAdvanced&, const VoiceAdvanced&) = default;
};

}  // namespace orvex_desktop_model

namespace orvex_json {

template <>
struct Codec<orvex_desktop_model::ViewerContent> {
  using Content = orvex_desktop_model::viewer::Content;
  static std::string_view expecting() { return Codec<Content>::expecting(); }
  static bool decode(Value&& v, orvex_desktop_model::ViewerContent& out, Failure& f);
  template <class Sink>
  static void encode(Sink& s, const orvex_desktop_model::ViewerContent& c) {
    Codec<Content>::encode(s, c.content);
  }
};

}  // namespace orvex_json
