#include "desktop/computer-use/seat/rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/seat/tests/seat_fixture.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace {

using namespace orvex_computer_use::seat;
using orvex_json::Value;

std::string answer(const std::optional<ApiError>& error) {
  return error ? error->code + ": " + error->message : std::string("ok");
}

actions::Action parsed(const char* json) {
  auto got = actions::action(0, orvex_testing::json(json));
  EXPECT_TRUE(got) << json << ": " << (got ? "" : got.error().message);
  return got ? *got : actions::Action{};
}

const std::string kTail =
    ": this lease is read-only (navigate, scroll, read and link clicks only), so nothing ran. Doing more needs a new "
    "lease the person allows on a card: release this one, then browser_lease { windowId, mode: \"full\" }";

TEST(SeatLinkTab, WebLinksOpenTrimmedWithTheirCaseKept) {
  struct Case {
    std::optional<std::string> link;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"  HTTPS://Example.com/A  ", "https-ok HTTPS://Example.com/A"},
      {"http://", "https-ok http://"},
      {"https:/one-slash", "not_a_link: the link there goes to a https: address, not a web page, so no tab was "
                           "opened and nothing was clicked"},
      {" MailTo:me@example.com", "not_a_link: the link there goes to a mailto: address, not a web page, so no tab was "
                                 "opened and nothing was clicked"},
      {std::nullopt, "not_a_link: a ⌘-click opens a link in another tab, and there is no link there, so nothing was "
                     "clicked; aim at the link's ref from browser_read, or click without mods"},
      {"   ", "not_a_link: a ⌘-click opens a link in another tab, and there is no link there, so nothing was "
             "clicked; aim at the link's ref from browser_read, or click without mods"},
  };
  for (const Case& c : cases) {
    const auto got = link_tab::web_link("p3", false, c.link);
    EXPECT_EQ(got ? "https-ok " + *got : got.error().code + ": " + got.error().message, c.answer) << c.link.value_or("-");
  }
  EXPECT_EQ(link_tab::web_link("p4", true, "https://a.test").error().message,
            "a ⌘-click opens a link in another tab of a browser window; p4 is not one, so nothing was clicked");

  act::Spot spot;
  spot.x = 10;
  spot.y = 20.5;
  EXPECT_EQ(orvex_json::to_string(link_tab::result("cmd_click", spot, orvex_testing::json(R"({"tabId":"p9"})"))),
            R"({"action":"cmd_click","at":{"x":10.0,"y":20.5},"on":null,"openedTab":{"tabId":"p9"},"next":"the page here is unchanged; act in the new tab with its tabId"})");
}

TEST(SeatNavigation, OnlyInTheSeatsOwnBrowserWindowAndOnlyWhereHistoryGoes) {
  EXPECT_EQ(answer(nav::allowed(false, true, "p11")), "ok");
  EXPECT_EQ(answer(nav::allowed(false, false, "p2")),
            "navigate_needs_owner: window p2 is the person's, and a seat never takes it to another page; open a "
            "window of your own with browser_open { url, reason } and navigate there");
  EXPECT_EQ(answer(nav::allowed(true, true, "p4")),
            "unsupported_target: navigate, back, forward and reload work in browser windows; p4 is not one");
  EXPECT_EQ(answer(nav::no_history(parsed(R"({"back":true})"), false)),
            "no_history: there is no page to go back to in this window's history");
  EXPECT_EQ(answer(nav::no_history(parsed(R"({"forward":true})"), false)),
            "no_history: there is no page to go forward to in this window's history");
  EXPECT_EQ(answer(nav::no_history(parsed(R"({"back":true})"), true)), "ok");
  EXPECT_EQ(answer(nav::no_history(parsed(R"({"reload":true})"), false)), "ok");
}

TEST(SeatReadOnly, AReadLeaseOnlyLooks) {
  struct Case {
    std::vector<const char*> actions;
    const char* refused;  // none: the list runs
  };
  const std::vector<Case> cases = {
      {{R"({"scroll":{"x":5,"y":5},"dy":300})", R"({"key":"PageDown"})", R"({"click":{"x":5,"y":5}})"}, nullptr},
      {{R"({"key":"ArrowDown"})", R"({"dialog":"dismiss"})", R"({"back":true})", R"({"navigate":"https://a.test"})"},
       nullptr},
      {{R"({"scroll":{"x":5,"y":5},"dy":300})", R"({"key":"Enter"})"}, "action 1 (key)"},
      {{R"({"key":"ArrowDown","mods":["shift"]})"}, "action 0 (key)"},
      {{R"({"dialog":"accept"})"}, "action 0 (dialog)"},
      {{R"({"scroll":{"x":5,"y":5},"dy":300})", R"({"click":{"x":5,"y":5},"count":2})"}, "action 1 (double_click)"},
      {{R"({"click":{"x":5,"y":5},"button":"right"})"}, "action 0 (click)"},
      {{R"({"type":"hello"})"}, "action 0 (type)"},
      {{R"({"hover":{"x":5,"y":5}})"}, "action 0 (hover)"},
  };
  for (const Case& c : cases) {
    std::vector<actions::Action> list;
    for (const char* json : c.actions) list.push_back(parsed(json));
    const auto refusal = readonly::batch_refusal(list);
    if (c.refused == nullptr) {
      EXPECT_FALSE(refusal) << answer(refusal);
    } else {
      ASSERT_TRUE(refusal) << c.refused;
      EXPECT_EQ(refusal->code, "read_only_lease");
      EXPECT_EQ(refusal->message, c.refused + kTail);
    }
  }
  EXPECT_FALSE(readonly::link_refusal(std::string("https://a.test/")));
  EXPECT_EQ(readonly::link_refusal(std::nullopt)->message,
            "the click does not land on a link (only a link can be clicked in a read lease)" + kTail);
  EXPECT_EQ(readonly::link_refusal(std::string("javascript:void(0)"))->message,
            "the link there goes to a javascript: address, not a web page" + kTail);
}

class SeatLinkTabTest : public test_support::SeatWorkbench {};

TEST_F(SeatLinkTabTest, OpeningBehindIsAuditedEitherWay) {
  // Refused: the refusal is the answer and the audit names it; opened: the new tab, in the background.
  const auto refused = link_tab::open_behind(*h.host, "system", "p2", "https://a.test/x");
  ASSERT_FALSE(refused);
  const auto records = audits();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().action, "open_tab");
  EXPECT_EQ(records.front().subject, "p2");
  EXPECT_EQ(records.front().outcome, refused.error().code);
  EXPECT_EQ(records.front().note, "https://a.test/x");

  h.leaves->open_tabs();
  const auto opened = link_tab::open_behind(*h.host, "system", "p2", "https://a.test/y");
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(orvex_json::to_string(*opened),
            R"({"tabId":"tab-1","windowId":"p2","url":"https://a.test/y","background":true})");
  EXPECT_EQ(audits().front().outcome, "ok");
  EXPECT_EQ(h.leaves->calls_starting("tab_open_behind").back(), "tab_open_behind p2 https://a.test/y");
}

}  // namespace
