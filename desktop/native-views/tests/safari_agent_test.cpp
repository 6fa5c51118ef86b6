#include "desktop/native-views/safari_agent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace sa = orvex_native_views::safari_agent_adapter;

std::string plist(const std::string& version) {
  return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>ProductName</key>\n\t<string>macOS</string>\n"
         "\t<key>ProductVersion</key>\n\t<string>" +
         version + "</string>\n</dict>\n</plist>\n";
}

TEST(SafariVersion, FollowsTheSystemFrom26On) {
  struct Case {
    std::string text;
    std::optional<std::string> safari;
  };
  const Case cases[] = {
      {plist("26.0.1"), "26.0"},
      {plist("26.1"), "26.1"},
      {plist("27"), "27.0"},
      {plist(" 26.2 "), "26.2"},
      {plist("+26.3"), "26.3"},
      {plist("26.x"), "26.0"},
      {plist("26."), "26.0"},
      {plist("25.9"), std::nullopt},
      {plist("15.7"), std::nullopt},
      {plist("-26.1"), std::nullopt},
      {plist("x26"), std::nullopt},
      {plist("4294967296.1"), std::nullopt},
      {plist(""), std::nullopt},
      {"<key>ProductVersion</key>26.1", std::nullopt},
      {"<key>ProductVersion</key><string>26.1", std::nullopt},
      {"<string>26.1</string>", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sa::os_to_safari(c.text), c.safari) << c.text;
    EXPECT_EQ(sa::safari_version_of(c.text), c.safari.value_or("26.0")) << c.text;
  }
}

TEST(SafariVersion, TheFirstProductVersionKeyCounts) {
  EXPECT_EQ(sa::os_to_safari("<string>30.1</string><key>ProductVersion</key><string>26.4</string>"
                             "<key>ProductVersion</key><string>28.0</string>"),
            "26.4");
}

TEST(UserAgent, PresentsSafariOnLinux) {
  EXPECT_EQ(sa::user_agent_for("26.1"),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/26.1 Safari/605.1.15");
  // This system has no SystemVersion.plist: the version is the default one.
  EXPECT_EQ(sa::safari_version(), "26.0");
  EXPECT_EQ(sa::user_agent(), sa::user_agent_for("26.0"));
}

}  // namespace
