// Letting web pages choose their audio output device: the engine features that expose speakers to
// pages, switched on per web view, and the page script that sends a page's audio and video to a
// named output device.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_native_views::speakers {

// The engine features, by key, that let a page list and pick speakers.
inline constexpr std::array<std::string_view, 3> kFeatures = {"ExposeSpeakersWithoutMicrophone",
                                                              "PerElementSpeakerSelection", "ExposeSpeakers"};

bool is_speaker_feature(std::string_view key);

// The page script that sends every audio and video element of the page, and every one added
// later, to the output device whose label is `device_label` exactly (the system default for an
// empty label, and when no such device is there). A page without speaker choice is left alone.
std::string route_script(std::string_view device_label);

// The web views' side, implemented by the windowed program (`gtk/speakers_gtk.h`).
class Speakers {
 public:
  virtual ~Speakers() = default;
  // Switches the speaker features on in the view of `label`: the keys switched on (empty when no
  // view has that label, and when the switching was queued for the main thread).
  virtual std::vector<std::string> enable_for(std::string_view label) = 0;
  // Runs `route_script(device_label)` in each listed view, without waiting; a missing view or a
  // failed run is skipped.
  virtual void route_media(std::vector<std::string> labels, std::string device_label) = 0;
};

}  // namespace orvex_native_views::speakers
