// The browser tools that read and fill pages, on the real program over its port: a tab of the
// caller's group sent to an nginx page and waited for, its text, a field set, the tree showing the
// value, the console it wrote and an agent script's value.
#include <gtest/gtest.h>

#include <string>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_json::Value;
using orvex_startup_testing::text_at;

class BrowserReadingProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  BrowserReadingProgramTest() : PortProgramTest("orvex-browser-reading-program") { mark_test_profile(); }
};

TEST_F(BrowserReadingProgramTest, NavigateReadTheTextSetAFieldAndReadItBack) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "form.html",
                            std::string("<!doctype html><html><head><title>Form page</title></head><body><main>"
                                        "<h1>Sign up</h1><p>Fill in the form below to sign up for the letter.</p>"
                                        "<label>Name <input id=name></label><button>Send</button></main>"
                                        "<script>console.warn('form ready')</script></body></html>"));
  ASSERT_TRUE(launch(true));

  const Value went = ok("browser.navigate", R"({"url": )" + orvex_json::quoted(nginx.url("/form.html")) + "}");
  const std::string tab = text_at(went, "tabId");
  ASSERT_FALSE(tab.empty()) << orvex_json::to_string(went);
  EXPECT_EQ(text_at(went, "url"), nginx.url("/form.html"));
  EXPECT_EQ(text_at(went, "title"), "Form page");
  EXPECT_TRUE(went.find("tabs") != nullptr) << "without a tab the group is reported";
  const std::string at = R"("tabId": )" + orvex_json::quoted(tab);

  const Value text = ok("browser.getPageText", "{" + at + "}");
  EXPECT_EQ(text_at(text, "source"), "main");
  EXPECT_TRUE(text_at(text, "text").starts_with("Sign up\n")) << orvex_json::to_string(text);

  const Value found = ok("browser.find", "{" + at + R"(, "query": "name field"})");
  const Value* matches = found.find("matches");
  ASSERT_TRUE(matches != nullptr && matches->is_array() && !matches->as_array().empty()) << orvex_json::to_string(found);
  const std::string ref = text_at(matches->as_array()[0], "ref");

  const Value set = ok("browser.formInput", "{" + at + R"(, "ref": )" + orvex_json::quoted(ref) +
                                                R"(, "value": "Ada", "actionSummary": "Fills in the name"})");
  EXPECT_EQ(set.find("submitted") != nullptr ? *set.find("submitted") : Value(), Value(false)) << orvex_json::to_string(set);
  const Value tree = ok("browser.readPage", "{" + at + R"(, "filter": "interactive"})");
  EXPECT_NE(text_at(tree, "tree").find(R"(value="Ada")"), std::string::npos) << text_at(tree, "tree");

  const Value console = ok("browser.readConsoleMessages", "{" + at + R"(, "pattern": "warn"})");
  EXPECT_NE(orvex_json::to_string(console).find("form ready"), std::string::npos) << orvex_json::to_string(console);
  const Value value = ok("browser.javascript", "{" + at + R"(, "text": "await new Promise((r) => setTimeout(r, 50)); return document.getElementById('name').value"})");
  EXPECT_EQ(text_at(value, "value"), "Ada");
  EXPECT_EQ(refusal("browser.javascript", "{" + at + R"js(, "text": "alert(1)"})js").substr(0, 15), "dialog_refused:");
}

// A password is set on a page of the person's own machine, its value answered masked. Console
// entries from before the tab left its origin (for another port, another origin) and came back are
// not answered.
TEST_F(BrowserReadingProgramTest, APasswordAtHomeAndLogsOnlySinceTheOriginWasReached) {
  const std::string page =
      "<!doctype html><html><head><title>Login</title></head><body><label>Password <input type=password id=pw>"
      "</label><script>console.log('loaded ' + location.host)</script></body></html>";
  orvex_testing::Nginx home;
  orvex_testing::Nginx other;
  orvex_testing::write_file(home.root() / "login.html", page);
  orvex_testing::write_file(other.root() / "login.html", page);
  ASSERT_TRUE(launch(true));

  const Value went = ok("browser.navigate", R"({"url": )" + orvex_json::quoted(home.url("/login.html")) + "}");
  const std::string at = R"("tabId": )" + orvex_json::quoted(text_at(went, "tabId"));
  const Value found = ok("browser.find", "{" + at + R"(, "query": "password"})");
  const Value* matches = found.find("matches");
  ASSERT_TRUE(matches != nullptr && matches->is_array() && !matches->as_array().empty()) << orvex_json::to_string(found);
  const Value set = ok("browser.formInput", "{" + at + R"(, "ref": )" + orvex_json::quoted(text_at(matches->as_array()[0], "ref")) +
                                                R"(, "value": "hunter2", "actionSummary": "Types the password"})");
  EXPECT_EQ(text_at(set, "value"), "\u2022\u2022\u2022") << orvex_json::to_string(set);

  // Away and back: what the first visit logged is not answered, the second visit's is.
  (void)ok("browser.navigate", "{" + at + R"(, "url": )" + orvex_json::quoted(other.url("/login.html")) + "}");
  (void)ok("browser.navigate", "{" + at + R"(, "url": )" + orvex_json::quoted(home.url("/login.html")) + "}");
  const Value logs = ok("browser.readConsoleMessages", "{" + at + R"(, "pattern": "loaded"})");
  EXPECT_EQ(logs.find("total") != nullptr ? *logs.find("total") : Value(), Value(1)) << orvex_json::to_string(logs);
}

}  // namespace
