// Web-view snapshots without a toolkit: the scale check, the sizes the main thread asks for, the
// cut and scale of the picture, the flat test, the texts, and `snapshot_webview` against a source
// that answers as the test says.
#include "desktop/native-views/snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace orvex_native_views::snapshot {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SnapshotScale, PassesTheBoundsAndNamesTheScaleItRefuses) {
  struct Case {
    std::optional<double> scale;
    std::optional<std::string> error;
  };
  const std::string prefix = "scale must be between 0.05 and 1 (a fraction of the view's width), got ";
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {0.05, std::nullopt},
      {1.0, std::nullopt},
      {0.5, std::nullopt},
      {0.049, prefix + "0.049"},
      {1.0001, prefix + "1.0001"},
      {1.5, prefix + "1.5"},
      {0.0, prefix + "0"},
      {-0.5, prefix + "-0.5"},
      {kNaN, prefix + "NaN"},
      {kInf, prefix + "inf"},
      {-kInf, prefix + "-inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_scale(c.scale), c.error) << (c.scale ? std::to_string(*c.scale) : "none");
  }
}

TEST(SnapshotScale, WidthIsTheRoundedProductAndAtLeastOne) {
  struct Case {
    std::optional<double> base;
    double scale;
    std::optional<double> width;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0.5, std::nullopt}, {0.0, 0.5, std::nullopt}, {-10.0, 0.5, std::nullopt},
      {kNaN, 0.5, std::nullopt},         {kInf, 0.5, std::nullopt}, {801.0, 0.5, 401.0},  // 400.5 away from zero
      {800.4, 1.0, 800.0},               {10.0, 0.05, 1.0},          {1.0, 0.05, 1.0},
      {1440.0, 0.5, 720.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snapshot_width(c.base, c.scale), c.width)
        << (c.base ? std::to_string(*c.base) : "none") << " x " << c.scale;
  }
}

TEST(SnapshotScale, PlanSetsAWidthOnlyForAScaleOrARect) {
  struct Case {
    std::optional<double> scale;
    std::optional<Rect> rect;
    Plan plan;
  };
  const Rect rect{10, 20, 300.4, 100};
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, Plan{std::nullopt, std::nullopt}},
      {0.5, std::nullopt, Plan{std::nullopt, 401.0}},
      {1.0, std::nullopt, Plan{std::nullopt, 801.0}},
      {std::nullopt, rect, Plan{rect, 300.0}},
      {0.5, rect, Plan{rect, 150.0}},
      {0.05, Rect{0, 0, 2, 2}, Plan{Rect{0, 0, 2, 2}, 1.0}},
  };
  for (const Case& c : cases) {
    SnapshotOptions options;
    options.scale = c.scale;
    options.rect = c.rect;
    EXPECT_EQ(plan_for(options, 801), c.plan) << (c.scale ? *c.scale : 0) << (c.rect ? " with rect" : "");
  }
}

TEST(SnapshotScale, FrameCutsTheRectToThePictureAndScalesItKeepingItsShape) {
  struct Case {
    std::string name;
    Plan plan;
    double device_scale;
    Frame frame;
  };
  const std::vector<Case> cases = {
      {"whole picture as drawn", {std::nullopt, std::nullopt}, 1, {0, 0, 800, 600, 800, 600}},
      {"whole picture at half width", {std::nullopt, 400.0}, 1, {0, 0, 800, 600, 400, 300}},
      {"points are device pixels at scale 2", {std::nullopt, 200.0}, 2, {0, 0, 800, 600, 400, 300}},
      {"rect edges rounded to pixels", {Rect{10.5, 20.4, 100, 50}, 100.0}, 1, {11, 20, 100, 50, 100, 50}},
      {"rect scaled down", {Rect{0, 0, 400, 300}, 100.0}, 1, {0, 0, 400, 300, 100, 75}},
      {"rect in points at scale 2", {Rect{10, 20, 100, 50}, 100.0}, 2, {20, 40, 200, 100, 200, 100}},
      {"rect cut at the edge keeps its share", {Rect{700, 500, 200, 200}, 50.0}, 1, {700, 500, 100, 100, 25, 25}},
      {"rect before the origin", {Rect{-50, -50, 100, 100}, 100.0}, 1, {0, 0, 50, 50, 50, 50}},
      {"rect off the picture", {Rect{900, 0, 10, 10}, 10.0}, 1, {0, 0, 0, 0, 0, 0}},
      {"empty rect", {Rect{0, 0, 0, 10}, 10.0}, 1, {0, 0, 0, 0, 0, 0}},
      {"a rect that is not a number", {Rect{kNaN, 0, 10, 10}, 10.0}, 1, {0, 0, 0, 0, 0, 0}},
      {"tiny width keeps one pixel of height", {std::nullopt, 1.0}, 1, {0, 0, 800, 600, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_for(c.plan, 800, 600, c.device_scale), c.frame) << c.name;
  }
  EXPECT_EQ(frame_for({}, 0, 600, 1), Frame{});
}

TEST(SnapshotScale, QualityIsClampedAndANonNumberIsTheDefault) {
  const std::vector<std::pair<double, double>> cases = {{3, 1}, {-1, 0}, {kNaN, 0.7}, {kInf, 0.7},
                                                        {-kInf, 0.7}, {0.5, 0.5}, {0, 0}, {1, 1}};
  for (const auto& [given, used] : cases) EXPECT_EQ(effective_quality(given), used) << given;
}

// A bitmap of `width` × `height` pixels of 4 bytes, rows `pad` bytes longer than the pixels, all
// of one colour.
struct Pixels {
  Pixels(std::int64_t width, std::int64_t height, std::int64_t pad = 0)
      : width(width), height(height), row(width * 4 + pad),
        bytes(static_cast<std::size_t>(row * height), std::uint8_t{0x40}) {}
  std::uint8_t* at(std::int64_t x, std::int64_t y) { return bytes.data() + y * row + x * 4; }
  Bitmap bitmap() const {
    return Bitmap{bytes.data(), bytes.size(), width, height, row, 32, false};
  }
  std::int64_t width;
  std::int64_t height;
  std::int64_t row;
  std::vector<std::uint8_t> bytes;
};

TEST(SnapshotFlat, OneColourIsFlatAndOneSampledPixelOtherwiseIsNot) {
  struct Case {
    std::string name;
    std::function<Bitmap(Pixels&)> make;
    bool flat;
  };
  const std::vector<Case> cases = {
      {"one colour", [](Pixels& p) { return p.bitmap(); }, true},
      {"last pixel differs", [](Pixels& p) { p.at(99, 99)[2] ^= 1; return p.bitmap(); }, false},
      {"a sampled pixel inside differs", [](Pixels& p) { p.at(3, 6)[0] = 0; return p.bitmap(); }, false},
      {"only the alpha of the first differs", [](Pixels& p) { p.at(0, 0)[3] = 0; return p.bitmap(); }, false},
      // (99 × 1) / 31 = 3: column 1 is never sampled.
      {"a pixel off the grid differs", [](Pixels& p) { p.at(1, 1)[0] = 0; return p.bitmap(); }, true},
      {"padding after each row differs", [](Pixels&) {
         static Pixels padded(100, 100, 12);
         for (std::int64_t y = 0; y < 100; ++y) padded.bytes[static_cast<std::size_t>(y * padded.row + 400)] = 9;
         return padded.bitmap();
       }, true},
      {"planar", [](Pixels& p) { Bitmap b = p.bitmap(); b.planar = true; return b; }, false},
      {"no data", [](Pixels& p) { Bitmap b = p.bitmap(); b.data = nullptr; return b; }, false},
      {"zero width", [](Pixels& p) { Bitmap b = p.bitmap(); b.width = 0; return b; }, false},
      {"negative height", [](Pixels& p) { Bitmap b = p.bitmap(); b.height = -1; return b; }, false},
      {"negative row", [](Pixels& p) { Bitmap b = p.bitmap(); b.bytes_per_row = -400; return b; }, false},
      {"zero bits per pixel", [](Pixels& p) { Bitmap b = p.bitmap(); b.bits_per_pixel = 0; return b; }, false},
      {"bits per pixel not whole bytes", [](Pixels& p) { Bitmap b = p.bitmap(); b.bits_per_pixel = 12; return b; }, false},
      {"rows shorter than the pixels", [](Pixels& p) { Bitmap b = p.bitmap(); b.bytes_per_row = 396; return b; }, false},
      {"buffer shorter than the last pixel", [](Pixels& p) { Bitmap b = p.bitmap(); b.size -= 1; return b; }, false},
      {"rows wider than the buffer holds", [](Pixels& p) { Bitmap b = p.bitmap(); b.height = 101; return b; }, false},
  };
  for (const Case& c : cases) {
    Pixels pixels(100, 100);
    EXPECT_EQ(is_flat(c.make(pixels)), c.flat) << c.name;
  }
}

TEST(SnapshotFlat, SmallBitmapsAreSampledWithinTheirPixels) {
  Pixels one(1, 1);
  EXPECT_TRUE(is_flat(one.bitmap()));
  Pixels two(2, 1);
  EXPECT_TRUE(is_flat(two.bitmap()));
  two.at(1, 0)[1] = 0;
  EXPECT_FALSE(is_flat(two.bitmap()));
  // Three bytes a pixel: the first pixel's three bytes are what each sample is held to.
  std::vector<std::uint8_t> rgb = {1, 2, 3, 1, 2, 3, 1, 2, 4};
  EXPECT_FALSE(is_flat(Bitmap{rgb.data(), rgb.size(), 3, 1, 9, 24, false}));
  rgb[8] = 3;
  EXPECT_TRUE(is_flat(Bitmap{rgb.data(), rgb.size(), 3, 1, 9, 24, false}));
}

TEST(SnapshotTexts, WebKitFailuresAreDescribed) {
  EXPECT_EQ(describe(std::nullopt, false), "WebKit returned no snapshot and no error");
  EXPECT_EQ(describe(std::nullopt, true), "WebKit returned an error with no description");
  EXPECT_EQ(describe("", true), "WebKit returned an error with no description");
  EXPECT_EQ(describe("view unmapped", true), "WebKit could not snapshot: view unmapped");
  EXPECT_EQ(describe("bad \xff byte", true), "WebKit could not snapshot: bad \xef\xbf\xbd byte");
}

// A source whose main thread does what the test says with each request.
class ScriptedSource final : public SnapshotSource {
 public:
  using Take = std::function<std::expected<void, std::string>(std::shared_ptr<AnswerSlot>)>;
  std::set<std::string, std::less<>> labels = {"page"};
  Take on_take;
  std::vector<SnapshotOptions> asked;

  bool has(std::string_view label) const override { return labels.contains(label); }
  std::expected<void, std::string> take(std::string, SnapshotOptions options,
                                        std::shared_ptr<AnswerSlot> slot) override {
    asked.push_back(options);
    return on_take(std::move(slot));
  }
};

Encoded encoded(std::uint32_t width, std::uint32_t height) {
  return Encoded{"picture", width, height, true};
}

// A snapshot's result in one comparable line.
std::string line_of(const std::expected<WebviewSnapshot, std::string>& got) {
  if (!got) return "error " + got.error();
  return got->mime + " " + std::to_string(got->width) + "x" + std::to_string(got->height) + " " + got->bytes +
         (got->flat ? " flat" : "");
}

class SnapshotWebview : public ::testing::Test {
 protected:
  std::string snap(std::string label, SnapshotOptions options = {}) {
    return line_of(orvex_engine::block_on(engine_, snapshot_webview(source_, clock_, std::move(label), options)));
  }
  orvex_engine::Engine engine_{1};
  orvex_clock::ManualClock clock_;
  ScriptedSource source_;
};

TEST_F(SnapshotWebview, AnswersWhatTheMainThreadHandsBackOrWhyNot) {
  struct Case {
    std::string name;
    std::string label;
    SnapshotOptions options;
    ScriptedSource::Take take;
    std::string line;
    bool asked;
  };
  SnapshotOptions jpeg;
  jpeg.format = SnapshotFormat::Jpeg;
  SnapshotOptions too_small;
  too_small.scale = 0.01;
  auto answer = [](Answer a) {
    return [a](std::shared_ptr<AnswerSlot> slot) {
      slot->send(a);
      return std::expected<void, std::string>{};
    };
  };
  const std::vector<Case> cases = {
      {"png", "page", {}, answer(encoded(40, 30)), "image/png 40x30 picture flat", true},
      {"jpeg", "page", jpeg, answer(encoded(40, 30)), "image/jpeg 40x30 picture flat", true},
      {"no width", "page", {}, answer(encoded(0, 30)), "error WebKit's snapshot has no pixels", true},
      {"no height", "page", {}, answer(encoded(40, 0)), "error WebKit's snapshot has no pixels", true},
      {"main thread's text", "page", {}, answer(std::unexpected(std::string("the webview has no native view"))),
       "error the webview has no native view", true},
      {"first answer counts", "page", {},
       [](std::shared_ptr<AnswerSlot> slot) {
         slot->send(encoded(1, 2));
         slot->send(encoded(3, 4));
         return std::expected<void, std::string>{};
       },
       "image/png 1x2 picture flat", true},
      {"dropped unanswered", "page", {}, [](std::shared_ptr<AnswerSlot>) { return std::expected<void, std::string>{}; },
       "error the snapshot was dropped before WebKit answered", true},
      {"shell refuses", "page", {},
       [](std::shared_ptr<AnswerSlot>) { return std::expected<void, std::string>(std::unexpected("loop gone")); },
       "error webview \"page\" would not hand over its view: loop gone", true},
      {"no such view", "other \"one\"", {}, answer(encoded(1, 1)),
       "error no webview labelled \"other \\\"one\\\"\"", false},
      {"scale refused before anything", "page", too_small, answer(encoded(1, 1)),
       "error scale must be between 0.05 and 1 (a fraction of the view's width), got 0.01", false},
  };
  for (const Case& c : cases) {
    source_.asked.clear();
    source_.on_take = c.take;
    EXPECT_EQ(snap(c.label, c.options), c.line) << c.name;
    EXPECT_EQ(source_.asked.size(), c.asked ? 1U : 0U) << c.name;
  }
}

TEST_F(SnapshotWebview, GivesUpAfterTenSecondsAndDropsTheLateAnswer) {
  std::shared_ptr<AnswerSlot> kept;
  source_.on_take = [&](std::shared_ptr<AnswerSlot> slot) {
    kept = std::move(slot);
    return std::expected<void, std::string>{};
  };
  const std::size_t alarms = clock_.alarms();
  std::string line;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    line = snap("page");
    done = true;
  });
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_.alarms() > alarms; }));
  clock_.advance(std::chrono::milliseconds(9999));
  EXPECT_FALSE(done.load());
  clock_.advance(std::chrono::milliseconds(1));
  waiter.join();
  EXPECT_EQ(line, "error WebKit did not produce a snapshot of \"page\" within 10s");
  ASSERT_NE(kept, nullptr);
  kept->send(encoded(5, 5));  // WebKit's late completion finds nobody waiting
}

}  // namespace
}  // namespace orvex_native_views::snapshot
