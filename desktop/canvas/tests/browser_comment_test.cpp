// `browser.comment` and `browser.annotate` on a real registry, a real store folder and played
// pages: which actions go to the store and which to the page, what the window's comment flags
// become, and every refusal.
#include "desktop/canvas/browser_comment.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop/canvas/annotate.h"
#include "desktop/canvas/annotate_commands.h"
#include "desktop/canvas/tests/comment_page.h"
#include "libs/platform/json/write.h"

namespace orvex_canvas::testing {
namespace {

namespace an = orvex_canvas::annotations;
namespace annotate = orvex_canvas::windows::annotate;
namespace scripts = orvex_canvas::windows::annotate::scripts;
using orvex_canvas::windows::Comment;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_windows::testing::text_of;
using orvex_wm_types::error::Result;

constexpr const char* kDoc = "https://a.test/doc";
constexpr const char* kDocKey = "url:https://a.test/doc";
constexpr const char* kOther = "https://a.test/other";
constexpr const char* kOtherKey = "url:https://a.test/other";

Comment comment(std::string window, std::string action) {
  Comment c;
  c.window_id = std::move(window);
  c.action = std::move(action);
  return c;
}

// The world every case starts from: a stored page with an open and a resolved note and one made
// by the browser "br-1", shown in b1 (of that browser, its page in step); another stored page with
// one note of br-1 and one of nobody; b0 with no address, whose page holds two pins of its own
// (the second resolved); bn, a page where the comment layer did not load, its window's mode on;
// a terminal.
struct Comments : CommentWorld {
  std::shared_ptr<CommentPage> b1, b0;

  Comments() {
    seed({stored_page(kDoc, {note("n-open", "", "#intro", "tighten this"),
                             note("n-done", "", "#outro", "fixed", an::Status::resolved),
                             note("n-mine", "", "#aside", "mine", an::Status::open, "br-1")}),
          stored_page(kOther, {note("n-other", "", "#x", "elsewhere", an::Status::open, "br-1"),
                               note("n-kept", "", "#y", "not mine")})});
    b1 = browser("b1", kDoc);
    edit("b1", [](orvex_desktop_model::WindowInfo& r) { r.browser_id = "br-1"; });
    b0 = browser("b0", std::nullopt);
    (void)b0->answer(scripts::add("#a", "first"));
    (void)b0->answer(scripts::add("#b", "second"));
    (void)b0->answer(scripts::resolve(2));
    browser("bn", "https://a.test/bare", false);
    edit("bn", [](orvex_desktop_model::WindowInfo& r) { r.comments.enabled = true; });
    window("t1", WindowKind::Terminal, std::nullopt, std::nullopt);
    for (int pass = 0; pass < 2; ++pass) run(annotate::commands::sync_views(host, kDocKey));
  }

  static std::vector<std::string> texts(const std::vector<an::Annotation>& notes) {
    std::vector<std::string> out;
    for (const an::Annotation& a : notes) out.push_back(a.text);
    return out;
  }
};

std::string listed_note(const std::string& id, int number, const std::string& text, const std::string& status,
                        const std::string& selector, const std::string& live) {
  const an::Anchor anchor{an::ElementAnchor{selector, "the element " + selector, std::nullopt}};
  return R"({"id":")" + id + R"(","number":)" + std::to_string(number) +
         R"(,"resource":"url:https://a.test/doc","url":"https://a.test/doc","text":")" + text + R"(","status":")" +
         status + R"(","resolved":)" + (status == "resolved" ? "true" : "false") + R"(,"selector":")" + selector +
         R"(","label":"the element )" + selector + R"(","anchor":)" +
         orvex_json::to_string(an::records::to_json(anchor)) +
         R"(,"unanchored":false,"created":"2026-01-02T03:04:05Z","updated":"2026-01-02T03:04:05Z")" + live + "}";
}

TEST(BrowserComments, TheEdgeCasesOfEachAction) {
  using Run = std::function<orvex_engine::Task<Result<Value>>(Comments&)>;
  using Check = std::function<void(Comments&, const Result<Value>&)>;
  struct Case {
    std::string name;
    Run command;
    std::string answer;  // the whole answer's text, when the case gives it
    Check check = nullptr;
  };
  const auto on = [](Comment c) {
    return [c](Comments& w) { return orvex_canvas::windows::browser_comment(w.host, c); };
  };
  const auto with = [](Comment c, const std::function<void(Comment&)>& set) {
    set(c);
    return c;
  };
  const std::string no_action =
      "invalid_args: comment action must be enable|disable|add|list|resolve|clear|export, got ";
  const std::vector<Case> cases = {
      {"resolve by pin number: the page's pin, then filed",
       on(with(comment("b1", "resolve"), [](Comment& c) { c.pin = 1; })), R"({"ok":true})",
       [](Comments& w, const Result<Value>&) {
         EXPECT_TRUE(w.b1->pins()[0].resolved);
         EXPECT_EQ(w.stored(kDocKey)[0].status, an::Status::resolved) << "the step after the action files it";
       }},
      {"resolve without a pin", on(comment("b1", "resolve")), "invalid_args: comment resolve requires `id`"},
      {"resolve with a negative pin names none", on(with(comment("b1", "resolve"), [](Comment& c) { c.pin = -1; })),
       "invalid_args: comment resolve requires `id`"},
      {"list of a window's stored page: the store's notes with the live page's anchoring", on(comment("b1", "list")),
       "[" + listed_note("n-open", 1, "tighten this", "open", "#intro", R"(,"anchored":true,"rect":{"x":10})") + "," +
           listed_note("n-done", 2, "fixed", "resolved", "#outro", R"(,"anchored":true,"rect":{"x":20})") + "," +
           listed_note("n-mine", 3, "mine", "open", "#aside", R"(,"anchored":true,"rect":{"x":30})") + "]",
       [](Comments& w, const Result<Value>&) { EXPECT_EQ(w.record("b1").comments.open, 2u); }},
      {"list of another page: no live anchoring and the window's count stays",
       [](Comments& w) {
         w.edit("b1", [](orvex_desktop_model::WindowInfo& r) { r.comments.open = 7; });
         Comment c = comment("b1", "list");
         c.url = kOther;
         return orvex_canvas::windows::browser_comment(w.host, c);
       },
       "",
       [](Comments& w, const Result<Value>& a) {
         ASSERT_TRUE(a.has_value()) << text_of(a);
         ASSERT_EQ(a->as_array().size(), 2u);
         for (const Value& item : a->as_array()) {
           EXPECT_EQ(item.find("anchored"), nullptr);
           EXPECT_EQ(item.find("rect"), nullptr);
           EXPECT_EQ(*item.string_at("resource"), kOtherKey);
         }
         EXPECT_EQ(w.record("b1").comments.open, 7u);
       }},
      {"list of a page without a key: the page's own, and the count follows it", on(comment("b0", "list")), "",
       [](Comments& w, const Result<Value>& a) {
         ASSERT_TRUE(a.has_value()) << text_of(a);
         EXPECT_EQ(a->as_array().size(), 2u);
         EXPECT_EQ(*a->as_array()[0].string_at("text"), "first");
         EXPECT_EQ(w.record("b0").comments.open, 1u);
       }},
      {"clear all of a window with a browser id: what that browser made, across pages",
       on(with(comment("b1", "clear"), [](Comment& c) { c.all = true; })), R"({"ok":true,"removed":2})",
       [](Comments& w, const Result<Value>&) {
         EXPECT_EQ(Comments::texts(w.stored(kDocKey)), (std::vector<std::string>{"tighten this", "fixed"}));
         EXPECT_EQ(Comments::texts(w.stored(kOtherKey)), (std::vector<std::string>{"not mine"}));
         EXPECT_EQ(w.b1->pins().size(), 2u);
         EXPECT_EQ(w.record("b1").comments.open, 1u);
       }},
      {"clear of the window's page", on(comment("b1", "clear")), R"({"ok":true,"removed":3})",
       [](Comments& w, const Result<Value>&) {
         EXPECT_TRUE(w.b1->pins().empty());
         EXPECT_EQ(w.record("b1").comments.open, 0u);
       }},
      {"clear of a page without a key: the page clears its own", on(comment("b0", "clear")), R"({"ok":true})",
       [](Comments& w, const Result<Value>&) { EXPECT_TRUE(w.b0->pins().empty()); }},
      {"disable on a page without the layer: ok, and the window's mode goes off", on(comment("bn", "disable")),
       R"({"ok":true})", [](Comments& w, const Result<Value>&) { EXPECT_FALSE(w.record("bn").comments.enabled); }},
      {"enable: the page and the window", on(comment("b1", "enable")), R"({"ok":true})",
       [](Comments& w, const Result<Value>&) {
         EXPECT_TRUE(w.b1->enabled());
         EXPECT_TRUE(w.record("b1").comments.enabled);
       }},
      {"add: the page's answer, then filed",
       on(with(comment("b1", "add"),
               [](Comment& c) {
                 c.selector = "#intro";
                 c.text = "one more";
               })),
       R"({"ok":true,"id":4})",
       [](Comments& w, const Result<Value>&) {
         EXPECT_EQ(Comments::texts(w.stored(kDocKey)),
                   (std::vector<std::string>{"tighten this", "fixed", "mine", "one more"}));
       }},
      {"add at an element the page does not have: the page's refusal",
       [](Comments& w) {
         w.b1->set_elements({"#intro"});
         Comment c = comment("b1", "add");
         c.selector = "#gone";
         c.text = "lost";
         return orvex_canvas::windows::browser_comment(w.host, c);
       },
       R"({"ok":false,"error":"selector not found: #gone"})"},
      {"add without text is refused before anything is evaluated",
       on(with(comment("b1", "add"), [](Comment& c) { c.selector = "#intro"; })),
       "invalid_args: comment add requires `text`"},
      {"add without a selector", on(with(comment("b1", "add"), [](Comment& c) { c.text = "t"; })),
       "invalid_args: comment add requires `selector`"},
      {"an action with a capital letter", on(comment("b1", "List")), no_action + "List"},
      {"an unknown action", on(comment("b0", "pin")), no_action + "pin"},
      {"export of a window without a key", on(comment("b0", "export")),
       "invalid_args: window b0 shows no page or PDF; name a resource with annotations.export"},
      {"export of the window's page", on(comment("b1", "export")), "",
       [](Comments&, const Result<Value>& a) {
         ASSERT_TRUE(a.has_value()) << text_of(a);
         EXPECT_EQ(orvex_json::to_string(*a->find("count")), "3");
       }},
      {"a window the registry does not hold", on(comment("w9", "list")), "not_found: no window w9"},
      {"annotate without on turns a mode that is on off, in the page too",
       [](Comments& w) {
         (void)w.b1->answer(scripts::kOn);
         w.edit("b1", [](orvex_desktop_model::WindowInfo& r) { r.comments.enabled = true; });
         return annotate::toggle(w.host, "b1", std::nullopt);
       },
       R"({"windowId":"b1","enabled":false,"open":2})",
       [](Comments& w, const Result<Value>&) { EXPECT_FALSE(w.b1->enabled()); }},
      {"annotate on a terminal", [](Comments& w) { return annotate::toggle(w.host, "t1", true); },
       "invalid_args: window t1 shows no web page, PDF or annotatable package to annotate"},
      {"annotate with no window named and none focused",
       [](Comments& w) { return annotate::toggle(w.host, std::nullopt, std::nullopt); },
       "invalid_args: no window to annotate: focus a browser, PDF or annotatable package window, or name one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Comments w;
    const std::size_t before = w.scripts_of("wm-content-b1").size();
    const Result<Value> answer = w.run(c.command(w));
    if (!c.answer.empty()) EXPECT_EQ(text_of(answer), c.answer);
    if (c.check) c.check(w, answer);
    if (!answer && answer.error().code == "invalid_args") {
      EXPECT_EQ(w.scripts_of("wm-content-b1").size(), before) << "a refused call evaluates nothing";
    }
  }
}

}  // namespace
}  // namespace orvex_canvas::testing
