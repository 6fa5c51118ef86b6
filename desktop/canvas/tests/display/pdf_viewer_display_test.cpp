// The PDF viewer end to end under the test's X server: real WebKitGTK views load "wmpdf://<id>/"
// through the views' scheme handler, which the PDF viewer answers from a real registry holding PDF
// windows over real files (cairo's PDFs, one encrypted by qpdf, a damaged one, an empty one) and
// remote documents that nginx serves with and without CORS headers. The page's own state, its
// error panel, zoom and pages, and its comment layer are read back through script evaluation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/canvas/pdf_viewer.h"
#include "desktop/canvas/tests/display/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/pdf_fixture.h"
#include "libs/testing/programs.h"

namespace orvex_canvas::testing {
namespace {

namespace fs = std::filesystem;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;

class PdfViewerDisplayTest : public CanvasStageTest {
 protected:
  void SetUp() override {
    CanvasStageTest::SetUp();
    if (HasFatalFailure()) return;
    host_->put_state(registry_);
    views_->set_pdf_handler(pdf::scheme_handler(host_));
  }

  // A PDF window `id` of this source, shown in a content view of its own; waits until the viewer
  // left "loading" and answers its state.
  Value open(const std::string& id, const std::string& source, bool ipc = false) {
    {
      auto state = registry_->lock();
      orvex_desktop_model::WindowInfo w;
      w.id = id;
      w.kind = WindowKind::Pdf;
      w.url = source;
      state->windows.push_back(std::move(w));
    }
    const std::string label = "wm-content-" + id;
    orvex_native_views::ViewSpec s = spec(label, "wmpdf://" + id + "/", orvex_native_views::Rect{0, 0, 800, 600});
    s.ipc = ipc;
    EXPECT_TRUE(views_->add_child(s).has_value());
    Value state;
    const bool settled = until([&] {
      state = eval(label, "window.__wmPdf ? window.__wmPdf.state() : null");
      const Value* s = state.find("state");
      return s != nullptr && s->as_string() != "loading";
    });
    EXPECT_TRUE(settled) << orvex_json::to_string(state);
    return state;
  }

  // The JSON value of `expression` in the page of `label` (its JSON text parsed back); null when
  // the evaluation answered nothing.
  Value eval(const std::string& label, const std::string& expression) {
    auto answer = run(views_->evaluate(label, "JSON.stringify(" + expression + ")", std::nullopt,
                                       orvex_native_views::Gesture::Without));
    if (!answer || !answer->has_value() || !(*answer)->is_string()) return Value();
    auto parsed = orvex_json::read((*answer)->as_string());
    return parsed ? std::move(*parsed) : Value();
  }

  std::string text_of(const std::string& label, const std::string& expression) {
    const Value v = eval(label, expression);
    return v.is_string() ? v.as_string() : orvex_json::to_string(v);
  }

  std::shared_ptr<orvex_windows::windows::WindowRegistry> registry_ = orvex_windows::windows::WindowRegistry::create();
};

std::string field(const Value& v, std::string_view key) {
  const Value* f = v.find(key);
  if (f == nullptr) return "(absent)";
  return f->is_string() ? f->as_string() : orvex_json::to_string(*f);
}

TEST_F(PdfViewerDisplayTest, ADocumentOpensAndItsPagesZoomFitAndTurn) {
  const fs::path doc = home_.path() / "three.pdf";
  ASSERT_TRUE(orvex_testing::write_pdf(doc, 3));
  const Value state = open("p1", doc.string());
  EXPECT_EQ(field(state, "state"), "ready") << orvex_json::to_string(state);
  EXPECT_EQ(field(state, "pages"), "3");
  EXPECT_EQ(field(state, "page"), "1");
  EXPECT_EQ(field(state, "name"), "three.pdf");
  EXPECT_EQ(field(state, "zoom"), "1");
  const std::string l = "wm-content-p1";
  // The renderer runs without eval, its data from the program's own scheme.
  const Value options = eval(l, "window.__wmPdf.documentOptions()");
  EXPECT_EQ(field(options, "isEvalSupported"), "false");
  EXPECT_EQ(field(options, "cMapUrl"), "wmpdf://p1/pdfjs/cmaps/");
  EXPECT_EQ(field(options, "standardFontDataUrl"), "wmpdf://p1/pdfjs/standard_fonts/");
  EXPECT_TRUE(until([&] { return text_of(l, "document.querySelectorAll('.page[data-drawn]').length > 0") == "true"; }));
  EXPECT_EQ(text_of(l, "document.getElementById('page-count').textContent"), "/ 3");

  struct Case {
    std::string call;
    std::string zoom;
  };
  const Case zooms[] = {
      {"__wmPdf.zoom(2)", "2"},   {"__wmPdf.zoom(100)", "6"}, {"__wmPdf.zoom(0.01)", "0.1"},
      {"__wmPdf.zoom(1.234)", "1.23"},
  };
  for (const Case& c : zooms) {
    SCOPED_TRACE(c.call);
    eval(l, c.call);
    EXPECT_EQ(field(eval(l, "__wmPdf.state()"), "zoom"), c.zoom);
  }
  EXPECT_EQ(text_of(l, "document.getElementById('zoom-label').textContent"), "123%");
  // Fit: the first page's width fills the view less 48 pixels.
  const Value fitted = eval(l,
                            "(() => { const z = __wmPdf.fit(); const w = document.getElementById('scroller').clientWidth;"
                            " const p = document.querySelector('.page').getBoundingClientRect().width;"
                            " return Math.abs(p - (w - 48)) <= 1 && z > 0; })()");
  EXPECT_EQ(orvex_json::to_string(fitted), "true");
  EXPECT_EQ(text_of(l, "[__wmPdf.goTo(3), __wmPdf.state().page]"), "[true,3]");
  EXPECT_EQ(text_of(l, "[__wmPdf.goTo(99), __wmPdf.state().page]"), "[true,3]");
  EXPECT_EQ(text_of(l, "[__wmPdf.goTo(-4), __wmPdf.state().page]"), "[true,1]");
}

TEST_F(PdfViewerDisplayTest, EachDocumentThatCannotBeShownGetsItsPanel) {
  const fs::path good = home_.path() / "good.pdf";
  ASSERT_TRUE(orvex_testing::write_pdf(good, 2));
  const fs::path locked = home_.path() / "locked.pdf";
  ASSERT_TRUE(orvex_testing::run_capture("qpdf --encrypt secret owner 256 -- " + orvex_testing::shell_quoted(good.string()) +
                                         " " + orvex_testing::shell_quoted(locked.string()))
                  .has_value());
  ASSERT_TRUE(fs::exists(locked)) << "qpdf made no encrypted copy";
  const fs::path damaged = home_.path() / "damaged.pdf";
  orvex_testing::write_file(damaged, "%PDF-1.7\nthese bytes are no objects, no xref and no trailer\n%%EOF\n");
  const fs::path empty = home_.path() / "empty.pdf";
  orvex_testing::write_file(empty, "");
  const fs::path gone = home_.path() / "gone.pdf";

  struct Case {
    std::string id;
    fs::path path;
    std::string kind;
    std::string message;
  };
  const Case cases[] = {
      {"e1", locked, "password_protected", "This PDF is password protected, and the viewer cannot unlock it."},
      {"e2", damaged, "not_pdf", "The file is damaged or is not a valid PDF."},
      {"e3", empty, "empty_file", empty.string() + " is empty (0 bytes), so there is nothing to show."},
      {"e4", gone, "missing_file", gone.string() + " does not exist."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.kind);
    const Value state = open(c.id, c.path.string());
    EXPECT_EQ(field(state, "state"), "error");
    const Value* error = state.find("error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(field(*error, "kind"), c.kind);
    EXPECT_EQ(field(*error, "message"), c.message);
    const std::string l = "wm-content-" + c.id;
    EXPECT_EQ(text_of(l, "document.getElementById('error').hidden"), "false");
    EXPECT_EQ(text_of(l, "document.querySelector('#error h1').textContent"), "This PDF could not be shown.");
    EXPECT_EQ(text_of(l, "document.getElementById('error-message').textContent"), c.message);
    EXPECT_EQ(text_of(l, "document.getElementById('error-detail').textContent"),
              c.path.string() + "  \u00b7  " + c.kind);
  }
}

TEST_F(PdfViewerDisplayTest, PinsSitOnPagesAndRestoredOnesOnMissingPagesAreKept) {
  const fs::path doc = home_.path() / "pins.pdf";
  ASSERT_TRUE(orvex_testing::write_pdf(doc, 3));
  ASSERT_EQ(field(open("p1", doc.string()), "state"), "ready");
  const std::string l = "wm-content-p1";
  const auto c = [&](const std::string& call) { return text_of(l, "window.__wmComment." + call); };

  EXPECT_EQ(c("status()"), R"({"enabled":false,"open":0,"rev":0,"key":null,"href":"wmpdf://p1/"})");
  EXPECT_EQ(c("add('2@0.5,0.5', 'middle of two')"), R"({"ok":true,"id":1})");
  EXPECT_EQ(c("add('9@0.1,0.1', 'nowhere')"), R"({"ok":false,"error":"no page 9"})");
  EXPECT_EQ(c("add('top of the first', 'default')"), R"({"ok":true,"id":2})");
  EXPECT_EQ(text_of(l, "document.querySelectorAll('.page[data-page-number=\"2\"] .wm-pin').length"), "1");
  const Value listed = eval(l, "window.__wmComment.list().map((p) => [p.id, p.page, p.xf, p.yf, p.label, p.text])");
  EXPECT_EQ(orvex_json::to_string(listed), R"([[1,2,0.5,0.5,"page 2","middle of two"],[2,1,0.5,0.15,"page 1","default"]])");
  EXPECT_EQ(c("resolve(1).ok"), "true");
  EXPECT_EQ(field(eval(l, "window.__wmComment.status()"), "rev"), "3");
  EXPECT_EQ(field(eval(l, "window.__wmComment.status()"), "open"), "1");

  // The store's set replaces the page's: a pin on page 7 of a three-page document stays listed.
  const std::string items =
      R"([{"id":1,"uid":"u-7","text":"seventh","resolved":false,"page":7,"xf":0.2,"yf":0.3,"wf":null,"hf":null},)"
      R"({"id":2,"uid":"u-1","text":"first","resolved":true,"page":1,"xf":0.25,"yf":0.75,"wf":null,"hf":null}])";
  EXPECT_EQ(c("restore(" + items + ", \"file:/pins.pdf\")"), R"({"anchored":2,"missing":0})");
  EXPECT_EQ(text_of(l, "window.__wmComment.list().map((p) => p.uid + '@' + p.page).join(' ')"), "u-7@7 u-1@1");
  EXPECT_EQ(text_of(l, "document.querySelectorAll('.wm-pin').length"), "1");
  const Value status = eval(l, "window.__wmComment.status()");
  EXPECT_EQ(field(status, "key"), "file:/pins.pdf");
  EXPECT_EQ(field(status, "open"), "1");
  EXPECT_EQ(field(status, "rev"), "4");
  // Zoom lays the pages out again; the pins stay.
  eval(l, "__wmPdf.zoom(2)");
  EXPECT_EQ(text_of(l, "document.querySelectorAll('.wm-pin').length"), "1");
  EXPECT_EQ(c("clear().ok"), "true");
  EXPECT_EQ(c("removed()"), R"(["u-7","u-1"])");
  EXPECT_EQ(c("enable()"), "true");
  EXPECT_EQ(c("enabled()"), "true");
}

TEST_F(PdfViewerDisplayTest, ANameThatClosesAScriptElementStillParses) {
  orvex_testing::Nginx nginx;
  const std::string url = nginx.url("/a%3C%2Fscript%3E%3Cb%3Ebold.pdf");
  const Value state = open("n1", url);
  EXPECT_EQ(field(state, "name"), "a</script><b>bold.pdf") << orvex_json::to_string(state);
  EXPECT_EQ(text_of("wm-content-n1", "document.getElementById('name').textContent"), "a</script><b>bold.pdf");
  EXPECT_EQ(text_of("wm-content-n1", "document.querySelectorAll('b').length"), "0");
}

TEST_F(PdfViewerDisplayTest, RemoteDocumentsOpenOnlyWhenServedWithCors) {
  orvex_testing::Nginx nginx(orvex_testing::Nginx::Options{
      .server_config = "location /open/ { add_header Access-Control-Allow-Origin * always; }"});
  fs::create_directories(nginx.root() / "open");
  fs::create_directories(nginx.root() / "closed");
  ASSERT_TRUE(orvex_testing::write_pdf(nginx.root() / "open" / "four.pdf", 4));
  ASSERT_TRUE(orvex_testing::write_pdf(nginx.root() / "closed" / "four.pdf", 4));

  const Value opened = open("r1", nginx.url("/open/four.pdf"));
  EXPECT_EQ(field(opened, "state"), "ready") << orvex_json::to_string(opened);
  EXPECT_EQ(field(opened, "pages"), "4");
  EXPECT_EQ(field(opened, "path"), "null");

  const Value refused = open("r2", nginx.url("/closed/four.pdf"));
  EXPECT_EQ(field(refused, "state"), "error");
  const Value* error = refused.find("error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(field(*error, "kind"), "unreadable");
  EXPECT_NE(field(*error, "message").find("Remote PDFs must be served with permissive CORS"), std::string::npos)
      << field(*error, "message");
}

// Ctrl with "§" or "±" asks the desktop for its console through the page's bridge; a bare "§" is
// left to the page.
TEST_F(PdfViewerDisplayTest, TheConsoleKeyGoesToTheDesktop) {
  std::mutex mu;
  std::vector<std::string> invoked;
  views_->set_invoke_handler([&](orvex_native_views::Invocation& invocation) {
    {
      std::lock_guard lock(mu);
      invoked.push_back(invocation.command + " " + invocation.args_json);
    }
    invocation.answer("null");
    return true;
  });
  const fs::path doc = home_.path() / "keys.pdf";
  ASSERT_TRUE(orvex_testing::write_pdf(doc, 1));
  ASSERT_EQ(field(open("k1", doc.string(), true), "state"), "ready");
  const auto press = [&](const std::string& init) {
    return text_of("wm-content-k1", "(() => { const e = new KeyboardEvent('keydown', Object.assign({cancelable: true}, " +
                                        init + ")); window.dispatchEvent(e); return e.defaultPrevented; })()");
  };
  EXPECT_EQ(press("{key: '\u00a7'}"), "false");
  EXPECT_EQ(press("{key: '\u00a7', ctrlKey: true}"), "true");
  EXPECT_EQ(press("{key: '\u00b1', metaKey: true}"), "true");
  EXPECT_TRUE(until([&] {
    std::lock_guard lock(mu);
    return invoked.size() >= 2;
  }));
  std::lock_guard lock(mu);
  EXPECT_EQ(invoked, (std::vector<std::string>{"toggle_console {}", "toggle_console {}"}));
}

}  // namespace
}  // namespace orvex_canvas::testing
