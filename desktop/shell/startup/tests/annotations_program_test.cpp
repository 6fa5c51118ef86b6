// Comments in a web page on the real program: the windowed `orvex-desktop` on the test's X display,
// started with a saved browser window on an nginx page. A comment added through `browser.comment`
// is in the store within 2 s; resolved through `annotations.resolve`, the page's own count of open
// comments drops on the next pass; the page reloaded, the comment is placed on its element again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/nginx.h"
#include "libs/testing/pdf_fixture.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_startup_testing::kWindowDeadline;
using orvex_startup_testing::number_at;
using orvex_startup_testing::result_of;
using orvex_startup_testing::text_at;

class AnnotationsProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  // The isolated test route lets the port's client evaluate in the page.
  AnnotationsProgramTest() : PortProgramTest("orvex-annotations-program") { mark_test_profile(); }

  // Serves the page and saves one browser window showing it; starts the program, closes the
  // first-run guide and answers the browser window's id.
  std::string start(std::string_view page, std::string_view body) {
    orvex_testing::write_file(nginx_.root() / std::string(page),
                              "<!doctype html><title>" + std::string(page) + "</title>" + std::string(body));
    orvex_testing::write_file(
        home() / ".orvex-desktop" / "settings.json",
        R"({"activeWorkspace": "ws-1", "workspaces": [{"id": "ws-1", "name": "one", "sources": []}]})");
    orvex_testing::write_file(home() / ".orvex-desktop" / "session.json",
                              R"({"version": 2, "windows": [{"kind": "browser", "z": 0, )"
                              R"("rect": {"x": 40, "y": 60, "width": 900, "height": 600}, "url": )" +
                                  orvex_json::quoted(nginx_.url("/" + std::string(page))) +
                                  R"(, "workspaceId": "ws-1"}]})");
    if (!launch(true)) return {};
    std::string guide;
    std::string browser;
    EXPECT_TRUE(orvex_testing::eventually(
        [&] {
          guide = first_of_kind("onboarding");
          browser = first_of_kind("browser");
          return !guide.empty() && !browser.empty();
        },
        kWindowDeadline))
        << launch_->err() << launch_->out();
    (void)call("window.close", R"({"windowId": )" + orvex_json::quoted(guide) + "}");
    return browser;
  }

  Value windows() const {
    const Value listed = result_of(call("window.list"));
    const Value* all = listed.find("windows");
    return all != nullptr && all->is_array() ? *all : Value();
  }
  std::string first_of_kind(std::string_view kind) const {
    const Value all = windows();
    if (!all.is_array()) return {};
    for (const Value& w : all.as_array()) {
      if (text_at(w, "kind") == kind && text_at(w, "hostId").empty()) return text_at(w, "id");
    }
    return {};
  }
  // The window's count of open comments as the registry has it (0 when it keeps none).
  double open_comments(std::string_view id) const {
    const Value all = windows();
    if (!all.is_array()) return -1;
    for (const Value& w : all.as_array()) {
      if (text_at(w, "id") != id) continue;
      const Value* comments = w.find("comments");
      return comments != nullptr ? number_at(*comments, "open") : 0;
    }
    return -1;
  }
  // A script's value in the page's own world.
  Value eval(std::string_view id, std::string_view script) const {
    const Value answer =
        result_of(call("system.surfaceEval", R"({"label": )" + orvex_json::quoted("wm-content-" + std::string(id)) +
                                                 R"(, "script": )" + orvex_json::quoted(script) + "}"));
    const Value* value = answer.find("value");
    return value != nullptr ? *value : Value();
  }
  std::string comment(std::string_view id, const std::string& rest) const {
    return R"({"windowId": )" + orvex_json::quoted(id) + ", " + rest + "}";
  }

  orvex_testing::Nginx nginx_;
};

TEST_F(AnnotationsProgramTest, ACommentMadeInAPageIsStoredResolvedAndPlacedAgainAfterAReload) {
  const std::string browser = start("doc.html", R"(<h1 id="title">Title</h1><p id="body">Body</p>)");
  ASSERT_FALSE(browser.empty());
  const std::string page = nginx_.url("/doc.html");

  // The layer is in the page once it has loaded: the add is tried until the page takes it.
  Value answer;
  ASSERT_TRUE(orvex_testing::eventually(
      [&] {
        answer = call("browser.comment",
                      comment(browser, R"("action": "add", "selector": "#title", "text": "check the title")"));
        const Value added = result_of(answer);
        return added.find("ok") != nullptr && *added.find("ok") == Value(true);
      },
      kWindowDeadline))
      << orvex_json::to_string(answer) << launch_->err();

  // In the store as soon as the add has answered: the add runs a sync step before it answers, so
  // the first list holds the comment (well within the 2 s a person would wait for it).
  const Value listed =
      result_of(call("annotations.list", R"({"resource": )" + orvex_json::quoted(page) + "}"));
  const Value* notes = listed.find("annotations");
  ASSERT_TRUE(notes != nullptr && notes->is_array() && notes->as_array().size() == 1) << orvex_json::to_string(listed);
  const std::string id = text_at(notes->as_array()[0], "id");
  EXPECT_EQ(text_at(notes->as_array()[0], "text"), "check the title");
  EXPECT_TRUE(orvex_testing::eventually([&] { return open_comments(browser) == 1; }, kWindowDeadline));

  // Resolved in the store: the page's own count follows on the next pass.
  const Value resolved = result_of(call("annotations.resolve", R"({"id": )" + orvex_json::quoted(id) + "}"));
  EXPECT_EQ(text_at(resolved, "status"), "resolved") << orvex_json::to_string(resolved);
  EXPECT_TRUE(orvex_testing::eventually([&] { return open_comments(browser) == 0; }, kWindowDeadline));

  // A reload empties the page; the comment comes back onto its element, resolved.
  ASSERT_EQ(eval(browser, "window.__before_reload = 1; 1"), Value(1));
  (void)call("browser.reload", R"({"windowId": )" + orvex_json::quoted(browser) + "}");
  ASSERT_TRUE(orvex_testing::eventually(
      [&] {
        return eval(browser, "typeof window.__before_reload") == Value("undefined") &&
               eval(browser, "document.readyState") == Value("complete");
      },
      kWindowDeadline));
  Value back;
  EXPECT_TRUE(orvex_testing::eventually(
      [&] {
        back = result_of(call("browser.comment", comment(browser, R"("action": "list")")));
        if (!back.is_array() || back.as_array().size() != 1) return false;
        const Value& item = back.as_array()[0];
        return text_at(item, "id") == id && item.find("anchored") != nullptr && *item.find("anchored") == Value(true) &&
               *item.find("resolved") == Value(true);
      },
      kWindowDeadline))
      << orvex_json::to_string(back);
}

// A PDF window shows its document in the viewer and takes part like a page: a comment pinned to
// one of its pages and one made in a browser page both come out of the export of everything.
TEST_F(AnnotationsProgramTest, APdfWindowReachesReadyAndTheExportHoldsItsCommentBesideAPages) {
  const std::string browser = start("doc.html", R"(<h1 id="title">Title</h1>)");
  ASSERT_FALSE(browser.empty());
  const fs::path doc = dir_.path() / "two pages.pdf";
  ASSERT_TRUE(orvex_testing::write_pdf(doc, 2));
  const Value opened = result_of(call("window.open", R"({"kind": "pdf", "url": )" + orvex_json::quoted(doc.string()) + "}"));
  const std::string pdf = text_at(opened, "windowId");
  ASSERT_FALSE(pdf.empty()) << orvex_json::to_string(opened);
  Value state;
  ASSERT_TRUE(orvex_testing::eventually(
      [&] {
        state = eval(pdf, "return window.__wmPdf ? window.__wmPdf.state() : null;");
        return text_at(state, "state") == "ready";
      },
      kWindowDeadline))
      << orvex_json::to_string(state);
  EXPECT_EQ(number_at(state, "pages"), 2);

  const auto added = [&](const std::string& id, const std::string& rest) {
    Value answer;
    const bool ok = orvex_testing::eventually(
        [&] {
          answer = result_of(call("browser.comment", comment(id, R"("action": "add", )" + rest)));
          return answer.find("ok") != nullptr && *answer.find("ok") == Value(true);
        },
        kWindowDeadline);
    return ok ? std::string() : orvex_json::to_string(answer);
  };
  EXPECT_EQ(added(pdf, R"("selector": "2@0.25,0.75", "text": "check the figure")"), "");
  EXPECT_EQ(added(browser, R"("selector": "#title", "text": "check the title")"), "");

  const Value exported = result_of(call("annotations.export"));
  EXPECT_EQ(number_at(exported, "count"), 2) << orvex_json::to_string(exported);
  const std::string markdown = text_at(exported, "markdown");
  EXPECT_NE(markdown.find("check the figure"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("check the title"), std::string::npos) << markdown;
}

}  // namespace
