// The now-playing entry made of a package's JSON, and the calls reaching the display.
#include "desktop/native-views/media.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/json/read.h"

namespace orvex_native_views::media {
namespace {

orvex_json::Value json(std::string_view text) {
  auto value = orvex_json::read(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : orvex_json::Value();
}

NowPlaying entry(std::optional<std::string> title, std::optional<std::string> artist,
                 std::optional<std::string> album, std::optional<double> duration, std::optional<double> elapsed,
                 bool paused = false) {
  NowPlaying e{std::move(title), std::move(artist), std::move(album), duration, elapsed};
  if (paused) {
    e.rate = 0.0;
    e.state = PlaybackState::paused;
  }
  return e;
}

TEST(NowPlayingOf, TakesEachMemberOfItsTypeAndLeavesTheRestOut) {
  struct Case {
    std::string input;
    NowPlaying expected;
  };
  const std::vector<Case> cases = {
      {R"({"title":"Song","artist":"Band","album":"Record","duration":215.5,"elapsed":12,"playing":true})",
       entry("Song", "Band", "Record", 215.5, 12.0)},
      // Only the playback state: rate 0.0 and paused, nothing else.
      {R"({"playing":false})", entry(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true)},
      // Not a boolean: playing.
      {R"({"playing":"no"})", entry(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
      {R"({"playing":0})", entry(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
      {R"({})", entry(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
      // Members of another type are absent.
      {R"({"title":7,"artist":null,"album":["x"],"duration":"215","elapsed":true})",
       entry(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
      // A title holding a NUL is left out; the other members stay.
      {R"({"title":"bad\u0000title","artist":"Band","duration":3,"playing":false})",
       entry(std::nullopt, "Band", std::nullopt, 3.0, std::nullopt, true)},
      // Not an object at all.
      {R"(["title"])", entry(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
  };
  for (const Case& c : cases) {
    const NowPlaying got = now_playing_of(json(c.input));
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

class RecordingCenter final : public Center {
 public:
  void show(const NowPlaying& e) override { seen.push_back("show " + e.title.value_or("-")); }
  void clear() override { seen.push_back("clear"); }
  std::vector<std::string> seen;
};

TEST(NowPlayingCalls, ReachTheDisplayAndDoNothingWithoutOne) {
  RecordingCenter center;
  set_now_playing(&center, json(R"({"title":"Song"})"));
  clear(&center);
  EXPECT_EQ((std::vector<std::string>{"show Song", "clear"}), center.seen);
  // No display (no session bus): the calls end quietly.
  set_now_playing(nullptr, json(R"({"title":"Song"})"));
  clear(nullptr);
}

}  // namespace
}  // namespace orvex_native_views::media
