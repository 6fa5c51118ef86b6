#include "desktop/browser/browser_parity/forms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "desktop/browser/browser_parity/errors.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/json/read.h"

namespace orvex_browser::browser_parity::forms {
namespace {

orvex_json::Value json(std::string_view text) {
  auto value = orvex_json::read(text);
  if (!value) ADD_FAILURE() << text;
  return value ? *value : orvex_json::Value();
}

TEST(BrowserFormsFieldRefusal, ByThePagesReason) {
  struct Case {
    std::string_view answer;
    ApiError error;
  };
  const Case cases[] = {
      {R"({"reason":"password"})",
       ApiError("password_refused",
                "typing into a password field is refused outside the person's own machine (localhost, *.test). Ask "
                "the person to type it themselves.")},
      {R"({"reason":"file_input","tag":"input"})",
       ApiError("invalid_args", "e12 is a file input; use wm.browser.fileUpload with its ref")},
      {R"({"reason":"stale_ref"})", errors::stale_ref("e12")},
      {R"({"reason":"no_option","options":["a","b"]})",
       ApiError("no_option", "no option of e12 matches that value; its options are [\"a\",\"b\"]")},
      {R"({"reason":"no_option"})", ApiError("no_option", "no option of e12 matches that value; its options are null")},
      {R"({"reason":"no_option","options":{"x": [1, 2.50]}})",
       ApiError("no_option", "no option of e12 matches that value; its options are {\"x\":[1,2.50]}")},
      {R"({"reason":"readonly","role":"button","tag":"div"})",
       ApiError("not_a_field", "e12 is a button and holds no value to set; click it with computer instead")},
      {R"({"role":7,"tag":"div"})",
       ApiError("not_a_field", "e12 is a div and holds no value to set; click it with computer instead")},
      {R"({})", ApiError("not_a_field", "e12 is a element and holds no value to set; click it with computer instead")},
      {R"({"reason":5})",
       ApiError("not_a_field", "e12 is a element and holds no value to set; click it with computer instead")},
      {R"("password")",
       ApiError("not_a_field", "e12 is a element and holds no value to set; click it with computer instead")},
      {"null", ApiError("not_a_field", "e12 is a element and holds no value to set; click it with computer instead")},
  };
  for (const Case& c : cases) EXPECT_EQ(field_refusal("e12", json(c.answer)), c.error) << c.answer;
}

TEST(BrowserFormsFilesRefusal, ByThePagesReason) {
  const std::string not_input_tail =
      ", not a file input. Find the <input type=file> (find({ query: \"file upload\" })), hidden ones included.";
  struct Case {
    std::optional<std::string_view> ref;
    std::string_view answer;
    ApiError error;
  };
  const Case cases[] = {
      {"e4", R"({"reason":"not_file_input","tag":"button"})",
       ApiError("not_file_input", "e4 is a <button>" + not_input_tail)},
      {std::nullopt, R"({"reason":"not_file_input","tag":"div"})",
       ApiError("not_file_input", "the target is a <div>" + not_input_tail)},
      {"e4", R"({"reason":"not_file_input"})", ApiError("not_file_input", "e4 is a <?>" + not_input_tail)},
      {"e4", R"({"reason":"stale_ref"})", errors::stale_ref("e4")},
      {std::nullopt, R"({"reason":"stale_ref"})", errors::stale_ref("the target")},
      {std::nullopt, R"({"reason":"nothing_at_point"})",
       ApiError("invalid_args", "nothing is at that coordinate to drop the file on")},
      {"e4", R"({"reason": "blocked", "count": 2})",
       ApiError("upload_failed", "the page did not take the files: {\"reason\":\"blocked\",\"count\":2}")},
      {"e4", "null", ApiError("upload_failed", "the page did not take the files: null")},
  };
  for (const Case& c : cases) EXPECT_EQ(files_refusal(c.ref, json(c.answer)), c.error) << c.answer;
}

TEST(BrowserFormsOnLocalSite, OnlyThisMachinesPages) {
  orvex_windows::testing::RegistryHost registry;
  struct Case {
    std::string id;
    std::optional<std::string> url;
    bool local;
  };
  const Case cases[] = {
      {"p1", "http://localhost:3000/login", true},
      {"p2", "http://127.0.0.1/", true},
      {"p3", "http://[::1]:8080/", true},
      {"p4", "https://WWW.Shop.Test/", true},
      {"p5", "http://app.localhost/", true},
      {"p6", "https://example.com/login", false},
      {"p7", "https://localhost.example.com/", false},
      {"p8", "about:blank", false},
      {"p9", std::nullopt, false},
  };
  for (const Case& c : cases) {
    registry.add(c.id, orvex_desktop_model::WindowKind::Browser);
    registry.registry->lock()->find(c.id)->url = c.url;
  }
  for (const Case& c : cases) EXPECT_EQ(on_local_site(*registry.host, c.id), c.local) << c.url.value_or("(none)");
  EXPECT_FALSE(on_local_site(*registry.host, "p404"));
  orvex_windows::testing::RegistryHost bare(false);
  EXPECT_FALSE(on_local_site(*bare.host, "p1"));
}

}  // namespace
}  // namespace orvex_browser::browser_parity::forms
