#include "desktop/native-views/ui_pages.h"

#include <gtest/gtest.h>

namespace {

TEST(UiPages, TheFirstModeItemChoosesThePage) {
  struct Case {
    const char* query;
    const char* page;
  };
  const Case cases[] = {
      {"mode=window", "frame.html"},
      {"a=1&mode=window", "frame.html"},
      {"mode=windows", "index.html"},
      {"mode=window&mode=x", "frame.html"},
      {"mode=x&mode=window", "index.html"},
      {"", "index.html"},
      {"a=1&b=2", "index.html"},
      {"xmode=window", "index.html"},
      {"mode=window&", "frame.html"},
      {"&mode=window", "frame.html"},
      {"mode=", "index.html"},
      {"mode=effects", "index.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvex_native_views::frame_page::page_for(c.query), c.page) << c.query;
  }
}

TEST(UiPages, TheAddressIsThePageUnderTheUiSchemeWithTheQuery) {
  EXPECT_EQ(orvex_native_views::ui_url::url_for("mode=effects"), "wm://ui/index.html?mode=effects");
  EXPECT_EQ(orvex_native_views::ui_url::url_for("mode=window&id=7"), "wm://ui/frame.html?mode=window&id=7");
  EXPECT_EQ(orvex_native_views::ui_url::url_for(""), "wm://ui/index.html?");
}

}  // namespace
