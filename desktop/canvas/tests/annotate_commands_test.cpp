// The `annotations` commands on a real registry, a real store folder and played pages: what each
// command answers and refuses, which pages are brought into the store before it reads and handed
// the new state after it changes something, and what the package host is told.
#include "desktop/canvas/annotate_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop/canvas/annotate.h"
#include "desktop/canvas/tests/comment_page.h"
#include "libs/platform/json/write.h"

namespace orvex_canvas::testing {
namespace {

namespace an = orvex_canvas::annotations;
namespace cmd = orvex_canvas::windows::annotate::commands;
namespace scripts = orvex_canvas::windows::annotate::scripts;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_windows::testing::text_of;
using orvex_wm_types::error::Result;

constexpr const char* kDoc = "https://a.test/doc";
constexpr const char* kDocKey = "url:https://a.test/doc";
constexpr const char* kFileA = "file:/srv/notes.md#sha256:aaaaaaaaaaaaaaaa";
constexpr const char* kFileB = "file:/srv/notes.md#sha256:bbbbbbbbbbbbbbbb";

cmd::Which resource(std::string r) {
  cmd::Which which;
  which.resource = std::move(r);
  return which;
}
cmd::Which window(std::string id) {
  cmd::Which which;
  which.window_id = std::move(id);
  return which;
}

std::string field(const Result<Value>& answer, std::string_view key) {
  if (!answer) return text_of(answer);
  const Value* value = answer->find(key);
  return value != nullptr ? orvex_json::to_string(*value) : "(absent)";
}

// The world every case starts from: a page with an open (n-open) and a resolved (n-done)
// annotation shown in two browser windows whose pages are in step with the store; two versions of
// one file, the older with a note; a page nobody annotated shown in a third window; a terminal.
struct Commands : CommentWorld {
  std::shared_ptr<CommentPage> b1, b2, b3;

  Commands() {
    seed({stored_page(kDoc, {note("n-open", "", "#intro", "tighten this"),
                             note("n-done", "", "#outro", "fixed", an::Status::resolved)}),
          an::Resource{kFileA,
                       an::ResourceKind::File,
                       "/srv/notes.md",
                       std::nullopt,
                       {note("n-file", kFileA, "#h1", "old version")}},
          an::Resource{kFileB,
                       an::ResourceKind::File,
                       "/srv/notes.md",
                       std::nullopt,
                       {note("n-file2", kFileB, "#h1", "new version")}}});
    b1 = browser("b1", kDoc);
    b2 = browser("b2", kDoc);
    b3 = browser("b3", "https://a.test/empty");
    window("t1", WindowKind::Terminal, std::nullopt, std::nullopt);
    // Two passes: the fresh pages are restored, then found in step.
    for (int pass = 0; pass < 2; ++pass) run(cmd::sync_views(host, kDocKey));
  }

  // The pins a page shows, "<uid>:<open|resolved>" in order.
  static std::vector<std::string> shown(const CommentPage& page) {
    std::vector<std::string> out;
    for (const CommentPage::Pin& pin : page.pins()) {
      out.push_back(pin.uid.value_or("-") + (pin.resolved ? ":resolved" : ":open"));
    }
    return out;
  }
  std::size_t statuses(std::string_view label) const {
    std::size_t n = 0;
    for (const std::string& script : scripts_of(label)) n += script == scripts::kStatus;
    return n;
  }
};

TEST(AnnotationCommands, TheEdgeCasesOfEachCommand) {
  using Run = std::function<orvex_engine::Task<Result<Value>>(Commands&)>;
  using Check = std::function<void(Commands&, const Result<Value>&)>;
  struct Case {
    std::string name;
    Run command;
    std::string answer;             // the whole answer's text, when the case gives it
    std::vector<std::string> told;  // what the package host heard
    Check check = nullptr;
    bool reads_pages = false;  // the page's two windows are synced first
  };
  const std::vector<Case> cases = {
      {"list of a page the store does not hold: blank, with the window showing it",
       [](Commands& w) { return cmd::list(w.host, resource("https://A.test/empty#top")); },
       R"({"resource":"url:https://a.test/empty","kind":"page","location":"","title":null,"windows":["b3"],)"
       R"("annotations":[],"otherVersions":[]})",
       {}},
      {"list of a package key the store does not hold: its kind from the key",
       [](Commands& w) { return cmd::list(w.host, resource("app:notes:n1")); },
       R"({"resource":"app:notes:n1","kind":"app","location":"","title":null,"windows":[],"annotations":[],)"
       R"("otherVersions":[]})",
       {}},
      {"list by a window: its page's annotations in store order and both windows",
       [](Commands& w) { return cmd::list(w.host, window("b1")); },
       "",
       {},
       [](Commands&, const Result<Value>& a) {
         EXPECT_EQ(field(a, "resource"), R"("url:https://a.test/doc")");
         EXPECT_EQ(field(a, "location"), R"("https://a.test/doc")");
         EXPECT_EQ(field(a, "windows"), R"(["b1","b2"])");
         ASSERT_TRUE(a.has_value());
         const auto& notes = a->find("annotations")->as_array();
         ASSERT_EQ(notes.size(), 2u);
         EXPECT_EQ(notes[0], cmd::to_json(note("n-open", kDocKey, "#intro", "tighten this")));
       },
       true},
      {"list of one file version names the other versions that hold annotations",
       [](Commands& w) { return cmd::list(w.host, resource(kFileB)); },
       "",
       {},
       [](Commands&, const Result<Value>& a) {
         EXPECT_EQ(field(a, "kind"), R"("file")");
         EXPECT_EQ(field(a, "otherVersions"), std::string(R"([{"resource":")") + kFileA + R"(","count":1}])");
       }},
      {"list with neither resource nor window",
       [](Commands& w) { return cmd::list(w.host, cmd::Which{}); },
       "invalid_args: name a `resource` (a URL, a file path or a key) or a `windowId`",
       {}},
      {"list by a window that shows nothing to annotate",
       [](Commands& w) { return cmd::list(w.host, window("t1")); },
       "invalid_args: window t1 shows no page, PDF or package resource to annotate (a package names one with "
       "app.annotations.setResource)",
       {}},
      {"list by a window the registry does not hold",
       [](Commands& w) { return cmd::list(w.host, window("w9")); },
       "not_found: no window w9",
       {}},
      {"get of an id the store does not hold",
       [](Commands& w) { return cmd::get(w.host, "nope"); },
       "not_found: no annotation nope",
       {}},
      {"resolve of a resolved annotation: set again, answered, nothing told",
       [](Commands& w) { return cmd::resolve(w.host, "n-done", false); },
       "",
       {},
       [](Commands& w, const Result<Value>& a) {
         EXPECT_EQ(field(a, "status"), R"("resolved")");
         EXPECT_EQ(Commands::shown(*w.b1), (std::vector<std::string>{"n-open:open", "n-done:resolved"}));
       }},
      {"reopen of a resolved annotation: open in the store and in both pages, told",
       [](Commands& w) { return cmd::resolve(w.host, "n-done", true); },
       "",
       {std::string(kDocKey) + " reopened"},
       [](Commands& w, const Result<Value>& a) {
         EXPECT_EQ(field(a, "status"), R"("open")");
         EXPECT_EQ(w.stored(kDocKey)[1].status, an::Status::open);
         for (const auto* page : {w.b1.get(), w.b2.get()}) {
           EXPECT_EQ(Commands::shown(*page), (std::vector<std::string>{"n-open:open", "n-done:open"}));
         }
         EXPECT_EQ(w.record("b1").comments.open, 2u);
       },
       true},
      {"resolve of an open annotation through the comment command: ok, told",
       [](Commands& w) { return cmd::comment_resolve_uid(w.host, "n-open"); },
       R"({"ok":true})",
       {std::string(kDocKey) + " resolved"},
       [](Commands& w, const Result<Value>&) {
         EXPECT_EQ(Commands::shown(*w.b2), (std::vector<std::string>{"n-open:resolved", "n-done:resolved"}));
       },
       true},
      {"resolve of an id the store does not hold",
       [](Commands& w) { return cmd::resolve(w.host, "nope", false); },
       "not_found: no annotation nope",
       {}},
      {"clear of an id the store does not hold",
       [](Commands& w) { return cmd::clear(w.host, "nope", cmd::Which{}); },
       "not_found: no annotation nope",
       {}},
      {"clear of a resource without annotations: none removed, nothing told",
       [](Commands& w) { return cmd::clear(w.host, std::nullopt, resource("https://a.test/empty")); },
       R"({"ok":true,"resource":"url:https://a.test/empty","removed":0})",
       {}},
      {"clear without any argument",
       [](Commands& w) { return cmd::clear(w.host, std::nullopt, cmd::Which{}); },
       "invalid_args: name a `resource` (a URL, a file path or a key) or a `windowId`",
       {}},
      {"clear with an id and a resource removes only the id, and the pages follow",
       [](Commands& w) { return cmd::clear(w.host, "n-open", resource(kFileA)); },
       R"({"ok":true,"resource":"url:https://a.test/doc","removed":1})",
       {std::string(kDocKey) + " cleared"},
       [](Commands& w, const Result<Value>&) {
         EXPECT_EQ(w.stored(kFileA).size(), 1u);
         EXPECT_EQ(Commands::shown(*w.b1), (std::vector<std::string>{"n-done:resolved"}));
         EXPECT_EQ(Commands::shown(*w.b2), (std::vector<std::string>{"n-done:resolved"}));
       },
       true},
      {"clear of a window's resource",
       [](Commands& w) { return cmd::clear(w.host, std::nullopt, window("b2")); },
       R"({"ok":true,"resource":"url:https://a.test/doc","removed":2})",
       {std::string(kDocKey) + " cleared"},
       [](Commands& w, const Result<Value>&) { EXPECT_TRUE(w.b1->pins().empty()); },
       true},
      {"export with no arguments: both windows of the page are synced first",
       [](Commands& w) {
         // The person typed a comment in each window since the last pass.
         (void)w.b1->answer(scripts::add("#intro", "from the first window"));
         (void)w.b2->answer(scripts::add("#outro", "from the second window"));
         return cmd::export_(w.host, cmd::Which{});
       },
       "",
       {std::string(kDocKey) + " page", std::string(kDocKey) + " page"},
       [](Commands& w, const Result<Value>& a) {
         EXPECT_EQ(field(a, "count"), "6");
         const std::string markdown = field(a, "markdown");
         EXPECT_NE(markdown.find("from the first window"), std::string::npos) << markdown;
         EXPECT_NE(markdown.find("from the second window"), std::string::npos) << markdown;
         EXPECT_EQ(w.stored(kDocKey).size(), 4u);
       },
       true},
      {"export of one resource",
       [](Commands& w) { return cmd::export_(w.host, resource(kFileA)); },
       "",
       {},
       [](Commands&, const Result<Value>& a) {
         EXPECT_EQ(field(a, "count"), "1");
         ASSERT_TRUE(a.has_value());
         EXPECT_EQ(a->find("resources")->as_array().size(), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Commands w;
    const std::size_t b1_before = w.statuses("wm-content-b1");
    const std::size_t b2_before = w.statuses("wm-content-b2");
    const Result<Value> answer = w.run(c.command(w));
    if (!c.answer.empty()) EXPECT_EQ(text_of(answer), c.answer);
    EXPECT_EQ(w.told(), c.told);
    if (c.check) c.check(w, answer);
    if (c.reads_pages) {
      EXPECT_GT(w.statuses("wm-content-b1"), b1_before);
      EXPECT_GT(w.statuses("wm-content-b2"), b2_before);
    }
  }
}

// A page failing to sync never reaches the caller: the store's change is answered.
TEST(AnnotationCommands, APageThatDoesNotAnswerLeavesTheStoreChangeStanding) {
  CommentWorld w;
  w.seed({stored_page(kDoc, {note("n-1", "", "#a", "one")})});
  w.window("b1", WindowKind::Browser, kDoc, std::nullopt);  // its view answers nothing
  EXPECT_EQ(text_of(w.run(cmd::clear(w.host, std::nullopt, window("b1")))),
            R"({"ok":true,"resource":"url:https://a.test/doc","removed":1})");
  EXPECT_TRUE(w.stored(kDocKey).empty());
}

}  // namespace
}  // namespace orvex_canvas::testing
