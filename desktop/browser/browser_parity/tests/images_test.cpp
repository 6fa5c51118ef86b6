// The image store on a manual clock: ids, who gets a screenshot back, the cap of 20 and the
// expiry at 300 seconds.
#include "desktop/browser/browser_parity/images.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "desktop/browser/browser_parity/state.h"

namespace orvex_browser::browser_parity::images {
namespace {

using namespace std::chrono_literals;

struct Images {
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>();
  Store store{clock};

  std::optional<std::string> png_of(std::string_view id, std::string_view requester) {
    std::optional<Entry> entry = store.get(id, requester);
    if (!entry) return std::nullopt;
    EXPECT_EQ(entry->id, id);
    EXPECT_EQ(entry->requester, requester);
    return entry->png;
  }
};

TEST(ImageStore, OnlyTheRequesterThatTookAScreenshotGetsItBack) {
  Images t;
  EXPECT_EQ(t.store.insert("task:a", "png-a"), "img_1");
  EXPECT_EQ(t.store.insert("task:b", "png-b"), "img_2");
  EXPECT_EQ(t.png_of("img_1", "task:a"), "png-a");
  EXPECT_EQ(t.png_of("img_2", "task:b"), "png-b");
  EXPECT_EQ(t.png_of("img_1", "task:b"), std::nullopt);
  EXPECT_EQ(t.png_of("img_2", "task:a"), std::nullopt);
  EXPECT_EQ(t.png_of("img_3", "task:a"), std::nullopt);
  // A lookup takes nothing away.
  EXPECT_EQ(t.png_of("img_1", "task:a"), "png-a");
}

TEST(ImageStore, TheTwentyFirstScreenshotDropsTheOldest) {
  Images t;
  for (int i = 1; i <= 21; ++i)
    EXPECT_EQ(t.store.insert("task:a", "png-" + std::to_string(i)), "img_" + std::to_string(i));
  EXPECT_EQ(t.store.size(), kMaxEntries);
  EXPECT_EQ(t.png_of("img_1", "task:a"), std::nullopt);
  EXPECT_EQ(t.png_of("img_2", "task:a"), "png-2");
  EXPECT_EQ(t.png_of("img_21", "task:a"), "png-21");
  // The cap counts every requester's screenshots: the next one, of another requester, drops img_2.
  EXPECT_EQ(t.store.insert("task:b", "png-b"), "img_22");
  EXPECT_EQ(t.png_of("img_2", "task:a"), std::nullopt);
  EXPECT_EQ(t.png_of("img_3", "task:a"), "png-3");
}

TEST(ImageStore, AScreenshotExpiresThreeHundredSecondsAfterItWasTaken) {
  Images t;
  const std::string first = t.store.insert("task:a", "first");
  t.clock->advance(100s);
  const std::string second = t.store.insert("task:a", "second");
  // 299.999 seconds is 299 whole seconds: still there.
  t.clock->advance(199s + 999ms);
  EXPECT_EQ(t.png_of(first, "task:a"), "first");
  t.clock->advance(1ms);
  EXPECT_EQ(t.png_of(first, "task:a"), std::nullopt);
  EXPECT_EQ(t.png_of(second, "task:a"), "second");
  // Pruning on its own drops what expired.
  t.clock->advance(100s);
  t.store.prune();
  EXPECT_EQ(t.store.size(), 0U);
  // The counter goes on after everything expired.
  EXPECT_EQ(t.store.insert("task:a", "third"), "img_3");
}

TEST(ImageStore, TheBrowserToolStateKeepsOne) {
  State state;
  const std::string id = state.images.insert("console", "png");
  ASSERT_TRUE(state.images.get(id, "console"));
  EXPECT_EQ(state.images.get(id, "console")->png, "png");
}

}  // namespace
}  // namespace orvex_browser::browser_parity::images
