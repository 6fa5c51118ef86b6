#include "desktop/browser/browser_parity/page.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shared/model/window.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_browser::browser_parity::page {
namespace {

orvex_json::Value json(std::string_view text) {
  auto value = orvex_json::read(text);
  if (!value) ADD_FAILURE() << text;
  return value ? *value : orvex_json::Value();
}

TEST(BrowserPageScript, CallsTheBridgeMethodWithCompactArguments) {
  EXPECT_EQ(script("find", {orvex_json::Value("a \"b\""), orvex_json::Value(5)}),
            "const p = window.__wmParity; return p ? p.find.apply(p, [\"a \\\"b\\\"\",5]) : null");
  EXPECT_EQ(script("snapshot", {}), "const p = window.__wmParity; return p ? p.snapshot.apply(p, []) : null");
  // A line separator inside an argument must not end the script's line.
  EXPECT_EQ(script("type", {orvex_json::Value("a\u2028b")}),
            "const p = window.__wmParity; return p ? p.type.apply(p, [\"a\\u2028b\"]) : null");
}

TEST(BrowserPageError, ReadsTheRefusalInTheAnswer) {
  struct Case {
    std::string_view answer;
    std::optional<ApiError> error;
  };
  const std::string stale_tail =
      " is no longer on the page: it navigated, or the element was removed. Call wm.browser.readPage or "
      "wm.browser.find again for fresh refs.";
  const Case cases[] = {
      {"null", std::nullopt},
      {"{\"value\":1}", std::nullopt},
      {"{\"error\":null,\"message\":\"m\"}", std::nullopt},
      {"{\"error\":7}", std::nullopt},
      {"\"error\"", std::nullopt},
      {"{\"error\":\"stale_ref\",\"ref\":\"ref_12\"}", ApiError("stale_ref", "ref_12" + stale_tail)},
      {"{\"error\":\"stale_ref\"}", ApiError("stale_ref", "that ref" + stale_tail)},
      {"{\"error\":\"stale_ref\",\"ref\":12,\"message\":\"gone\"}", ApiError("stale_ref", "that ref" + stale_tail)},
      {"{\"error\":\"not_found\"}", ApiError("not_found", "the page refused the call")},
      {"{\"error\":\"not_found\",\"message\":[\"x\"]}", ApiError("not_found", "the page refused the call")},
      {"{\"error\":\"not_editable\",\"message\":\"ref_3 is not a text field\"}",
       ApiError("not_editable", "ref_3 is not a text field")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_error(json(c.answer)), c.error) << c.answer;
  }
}

// A fake host with a real window registry holding the windows the test adds.
struct Registry {
  std::shared_ptr<orvex_windows::windows::WindowRegistry> registry = orvex_windows::windows::WindowRegistry::create();
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();

  Registry() { host->put_state(registry); }

  void add(std::string id, std::optional<std::string> url) {
    orvex_desktop_model::WindowInfo w;
    w.id = std::move(id);
    w.url = std::move(url);
    registry->lock()->windows.push_back(std::move(w));
  }
};

TEST(BrowserPageIsBlank, IsTrueUntilTheWindowShowsAnAddress) {
  Registry r;
  r.add("w-none", std::nullopt);
  r.add("w-empty", "");
  r.add("w-blank", "about:blank");
  r.add("w-fragment", "about:blank#top");
  r.add("w-page", "https://a.test/");
  struct Case {
    std::string_view id;
    bool blank;
  };
  const Case cases[] = {
      {"w-none", true},      {"w-empty", true}, {"w-blank", true},
      {"w-fragment", false}, {"w-page", false}, {"w-gone", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_blank(*r.host, c.id), c.blank) << c.id;
  }
}

TEST(BrowserPageIsBlank, IsTrueWithoutARegistry) {
  auto host = orvex_testing::FakeHost::make();
  EXPECT_TRUE(is_blank(*host, "w1"));
}

// `n` matches {"ref":"ref_<i>"}.
std::string matches(int n) {
  std::string text = "[";
  for (int i = 0; i < n; ++i) text += (i ? ",{\"ref\":\"ref_" : "{\"ref\":\"ref_") + std::to_string(i) + "\"}";
  return text + "]";
}

TEST(BrowserPageLimitMatches, KeepsTheFirstTwentyAndSaysWhy) {
  struct Case {
    std::string answer;
    std::string expected;
  };
  const std::string nothing =
      R"("message":"nothing matches \"Sign \\\"in\\\"\". Try other words, or readPage with filter: \"interactive\"."})";
  const Case cases[] = {
      {"{\"total\":3,\"matches\":" + matches(3) + "}",
       "{\"tabId\":\"p1\",\"matches\":" + matches(3) + ",\"total\":3}"},
      {"{\"total\":20,\"matches\":" + matches(25) + "}",
       "{\"tabId\":\"p1\",\"matches\":" + matches(20) + ",\"total\":20}"},
      {"{\"total\":21,\"matches\":" + matches(21) + "}",
       "{\"tabId\":\"p1\",\"matches\":" + matches(20) +
           R"(,"total":21,"message":"21 elements match \"Sign \\\"in\\\"\"; these are the first 20. Make the query more specific."})"},
      {"{\"total\":0,\"matches\":[]}", "{\"tabId\":\"p1\",\"matches\":[],\"total\":0," + nothing},
      // A total that is missing or not an unsigned integer reads as 0; matches that are not an
      // array as none.
      {"{\"matches\":" + matches(2) + "}", "{\"tabId\":\"p1\",\"matches\":" + matches(2) + ",\"total\":0," + nothing},
      {"{\"total\":-4,\"matches\":{}}", "{\"tabId\":\"p1\",\"matches\":[],\"total\":0," + nothing},
      {"{\"total\":2.5}", "{\"tabId\":\"p1\",\"matches\":[],\"total\":0," + nothing},
      {"null", "{\"tabId\":\"p1\",\"matches\":[],\"total\":0," + nothing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvex_json::to_string(limit_matches("p1", "Sign \"in\"", json(c.answer))), c.expected) << c.answer;
  }
}

}  // namespace
}  // namespace orvex_browser::browser_parity::page
