#include "desktop/shell/ipc/open_url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libs/testing/eventually.h"
#include "libs/testing/files.h"

namespace orvex_desktop::ipc_guard {
namespace {

// A stand-in for the desktop's opener: it appends its argument count and first argument to a file
// beside itself.
class OpenUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = dir_.path() / "opener";
    orvex_testing::write_file(script_, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"$0.seen\"\n");
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
  }
  Opener opener() const { return Opener{script_.string(), false}; }
  std::string seen() const { return orvex_testing::read_file(script_.string() + ".seen"); }

  orvex_testing::TempDir dir_;
  std::filesystem::path script_;
};

TEST_F(OpenUrlTest, OpensWebMailAndTelephoneLinksAsOneArgumentAndRefusesTheRest) {
  struct Case {
    std::string url;
    std::optional<std::string> opened;  // the opener's one argument; none: refused with `error`
    std::string error;
  };
  const std::string only = ": only http, https, mailto and tel links are opened";
  const std::vector<Case> cases = {
      {"https://example.com/x?q=1#top", "https://example.com/x?q=1#top", ""},
      {"HTTP://Example.COM", "http://example.com/", ""},
      {"https://example.com/a b;rm -rf ~", "https://example.com/a%20b;rm%20-rf%20~", ""},
      {"mailto:someone@example.com?subject=hi there", "mailto:someone@example.com?subject=hi there", ""},
      {"MAILTO:someone@example.com", "MAILTO:someone@example.com", ""},
      {"tel:+1-555-0100", "tel:+1-555-0100", ""},
      {"file:///etc/passwd", std::nullopt, "cannot open \"file:///etc/passwd\"" + only},
      {"javascript:alert(1)", std::nullopt, "cannot open \"javascript:alert(1)\"" + only},
      {"wm://ui/index.html", std::nullopt, "cannot open \"wm://ui/index.html\"" + only},
      {"ftp://example.com/", std::nullopt, "cannot open \"ftp://example.com/\"" + only},
      {"--help", std::nullopt, "cannot open \"--help\": relative URL without a base"},
      {"", std::nullopt, "cannot open \"\": relative URL without a base"},
      {"https://exa mple.com/", std::nullopt, "cannot open \"https://exa mple.com/\": invalid domain character"},
  };
  std::string expected_seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto opened = open_url(opener(), c.url);
    if (!c.opened) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), c.error);
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // Each opener run is waited for before the next, so the lines stand in the order of the rows
    // and a refused link that had been started would show as a line of its own.
    expected_seen += "1|" + *c.opened + "\n";
    ASSERT_TRUE(orvex_testing::eventually([&] { return seen().size() >= expected_seen.size(); }));
    EXPECT_EQ(seen(), expected_seen);
  }
}

TEST_F(OpenUrlTest, AnOpenerThatCannotStartIsAnError) {
  const auto opened = open_url(Opener{(dir_.path() / "missing").string(), false}, "https://example.com/");
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().starts_with("could not start " + (dir_.path() / "missing").string() + ": "))
      << opened.error();
}

}  // namespace
}  // namespace orvex_desktop::ipc_guard
