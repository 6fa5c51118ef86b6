// The "wmpdf" scheme on a real registry with PDF windows over real files (cairo's PDFs): the answer
// for each kind of request, the viewer page with its description put in, the document streamed
// through the native handler in chunks, the renderer's files, and a file the reader may not open.
#include "desktop/canvas/pdf_viewer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/canvas/tests/as_nobody.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/json/read.h"
#include "libs/testing/files.h"
#include "libs/testing/pdf_fixture.h"

namespace orvex_canvas::pdf {
namespace {

namespace fs = std::filesystem;
using orvex_desktop_model::WindowKind;

// The body of a response as text: the bytes, or the whole stream read out.
std::string body_of(Response response) {
  orvex_native_views::SchemeResponse native = scheme::to_native(std::move(response));
  std::string out;
  if (!native.body) return out;
  for (;;) {
    auto next = native.body();
    if (!next || next->empty()) break;
    out += *next;
  }
  return out;
}

// What the description block of a viewer page holds, read back as JSON.
std::optional<orvex_json::Value> description_in(const std::string& html) {
  const std::string open = R"(<script type="application/json" id="pdf-description">)";
  const std::size_t from = html.find(open);
  if (from == std::string::npos) return std::nullopt;
  const std::size_t start = from + open.size();
  const std::size_t end = html.find("</script>", start);
  if (end == std::string::npos) return std::nullopt;
  auto value = orvex_json::read(std::string_view(html).substr(start, end - start));
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A real registry with windows of these sources; `files` holds the documents.
struct Viewer : orvex_windows::testing::RegistryHost {
  orvex_testing::TempDir files{"orvex-pdf-viewer"};

  void window(std::string id, WindowKind kind, std::optional<std::string> url) {
    add(id, kind);
    auto state = registry->lock();
    state->find(id)->url = std::move(url);
  }

  Response get(const std::string& url) { return serve(*host, {url}); }
};

TEST(PdfViewer, EachRequestIsAnsweredAsTheSchemeSays) {
  Viewer v;
  const fs::path doc = v.files.path() / "Report.pdf";
  ASSERT_TRUE(orvex_testing::write_pdf(doc, 3));
  const fs::path gone = v.files.path() / "gone.pdf";
  v.window("p1", WindowKind::Pdf, doc.string());
  v.window("p2", WindowKind::Pdf, "https://example.com/files/paper.pdf");
  v.window("p3", WindowKind::Pdf, gone.string());
  v.window("b1", WindowKind::Browser, doc.string());
  const std::string pdf = orvex_testing::read_file(doc);
  const std::string html = "text/html; charset=utf-8";
  const std::string text = "text/plain; charset=utf-8";
  const fs::path pdfjs = fs::path(ORVEX_SOURCE_DIR) / "tools/pdfjs/node_modules/pdfjs-dist";

  struct Case {
    std::string url;
    int status;
    std::string type;
    std::optional<std::string> body;       // the whole body, when the case knows it
    std::optional<std::string> contains;   // else a part of it
  };
  const Case cases[] = {
      {"wmpdf://nope/", 404, text, "no PDF window nope", {}},
      {"wmpdf://b1/", 404, text, "no PDF window b1", {}},
      {"wmpdf://p1", 200, html, {}, "\"name\":\"Report.pdf\""},
      {"wmpdf://p1/", 200, html, {}, "\"documentUrl\":\"wmpdf://p1/document.pdf\""},
      {"wmpdf://p1/index.html?x", 200, html, {}, "\"size\":" + std::to_string(pdf.size())},
      {"wmpdf://p1/document.pdf?v=2", 200, "application/pdf", pdf, {}},
      {"wmpdf://p2/", 200, html, {}, "\"path\":null"},
      {"wmpdf://p2/document.pdf", 404, text, "not a local PDF", {}},
      {"wmpdf://p3/document.pdf", 422, text, gone.string() + " does not exist.", {}},
      {"wmpdf://p3/", 200, html, {}, "\"kind\":\"missing_file\""},
      {"wmpdf://p1/viewer.html", 404, text, "not found", {}},
      {"wmpdf://p1/pdfjs/../viewer.html", 404, text, "not found", {}},
      {"wmpdf://p1/pdfjs/nothing.js", 404, text, "not found", {}},
      {"wmpdf://p1/elsewhere", 404, text, "not found", {}},
      {"wmpdf://p1/viewer.js", 200, "text/javascript; charset=utf-8", {}, "window.__wmPdf"},
      {"wmpdf://p1/pdf_comments.js", 200, "text/javascript; charset=utf-8", {}, "__wmComment"},
      {"wmpdf://p1/pdfjs/build/pdf.min.js", 200, "text/javascript; charset=utf-8",
       orvex_testing::read_file(pdfjs / "build/pdf.min.js"), {}},
      {"wmpdf://p1/pdfjs/build/pdf.worker.min.js", 200, "text/javascript; charset=utf-8",
       orvex_testing::read_file(pdfjs / "build/pdf.worker.min.js"), {}},
      {"wmpdf://p1/pdfjs/cmaps/UniJIS-UTF16-H.bcmap", 200, "application/octet-stream",
       orvex_testing::read_file(pdfjs / "cmaps/UniJIS-UTF16-H.bcmap"), {}},
      {"wmpdf://p1/pdfjs/standard_fonts/LiberationSans-Regular.ttf", 200, "font/ttf",
       orvex_testing::read_file(pdfjs / "standard_fonts/LiberationSans-Regular.ttf"), {}},
      {"wmpdf://p1/pdfjs/LICENSE", 200, text, {}, "Apache License"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Response r = v.get(c.url);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Type").value_or(""), c.type);
    EXPECT_EQ(r.header("Cache-Control").value_or(""), "no-store");
    const std::string body = body_of(std::move(r));
    if (c.body) EXPECT_EQ(body, *c.body);
    if (c.contains) EXPECT_NE(body.find(*c.contains), std::string::npos) << body.substr(0, 400);
  }
}

TEST(PdfViewer, WithoutARegistryNoWindowIsAPdfWindow) {
  orvex_windows::testing::RegistryHost bare(false);
  Response r = serve(*bare.host, {"wmpdf://p1/"});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body_of(std::move(r)), "no PDF window p1");
}

TEST(PdfViewer, ALargeDocumentStreamsThroughTheHandlerInChunks) {
  Viewer v;
  const fs::path doc = v.files.path() / "large.pdf";
  // The read-ahead, two whole stream chunks and a few bytes more.
  std::string bytes = "%PDF-1.7\n";
  bytes += orvex_testing::random_bytes(scheme::kChunk + 2 * scheme::kStreamChunk + 17 - bytes.size(), 3);
  orvex_testing::write_file(doc, bytes);
  v.window("p1", WindowKind::Pdf, doc.string());
  orvex_native_views::SchemeHandler handler = scheme_handler(v.host);
  orvex_native_views::SchemeResponse answer = handler({"wmpdf://p1/document.pdf", std::nullopt, "wm-content-p1"});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.reason, "OK");
  EXPECT_EQ(answer.content_type, "application/pdf");
  EXPECT_EQ(answer.length, bytes.size());
  std::string read;
  std::vector<std::size_t> sizes;
  for (;;) {
    auto next = answer.body();
    ASSERT_TRUE(next.has_value()) << next.error();
    if (next->empty()) break;
    sizes.push_back(next->size());
    read += *next;
  }
  EXPECT_TRUE(read == bytes) << read.size() << " bytes read of " << bytes.size();
  EXPECT_EQ(sizes, (std::vector<std::size_t>{scheme::kChunk, scheme::kStreamChunk, scheme::kStreamChunk, 17}));

  // Once the host is gone every request is "not found".
  std::weak_ptr<orvex_host::host::Host> gone;
  EXPECT_EQ(scheme_handler(gone)({"wmpdf://p1/", std::nullopt, ""}).status, 404);
}

TEST(PdfViewer, ANameThatClosesTheScriptElementIsEscaped) {
  PdfDescription d;
  d.url = "file:///tmp/a%3C/script%3E.pdf";
  d.name = "a</script><script>alert(1)</script>.pdf";
  d.path = "/tmp/a</script>.pdf";
  const std::string page = viewer_html(d);
  EXPECT_EQ(page.find("\"__PDF_DESCRIPTION__\""), std::string::npos);
  EXPECT_NE(page.find(R"(a<\/script><script>alert(1)<\/script>.pdf)"), std::string::npos);
  // The name did not end the description block: it reads back whole.
  const std::optional<orvex_json::Value> read = description_in(page);
  ASSERT_TRUE(read.has_value());
  ASSERT_NE(read->find("name"), nullptr);
  EXPECT_EQ(read->find("name")->as_string(), d.name);
  EXPECT_EQ(read->find("path")->as_string(), *d.path);
}

TEST(PdfViewer, ADocumentTheReaderMayNotOpenIsAServerError) {
  const auto user = orvex_canvas::testing::nobody();
  ASSERT_TRUE(user) << "no user nobody";
  orvex_testing::TempDir files{"orvex-pdf-locked"};
  orvex_canvas::testing::open_to_others(files.path());
  const fs::path locked = files.path() / "locked.pdf";
  ASSERT_TRUE(orvex_testing::write_pdf(locked));
  ::chmod(locked.c_str(), 0600);
  const fs::path open = files.path() / "open.pdf";
  ASSERT_TRUE(orvex_testing::write_pdf(open));
  ::chmod(open.c_str(), 0644);
  const auto lines = orvex_canvas::testing::probe_as_nobody(*user, {"document", locked.string(), "document", open.string()});
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{
                        "500 Orvex is not allowed to read " + locked.string() + ". Check the file's permissions.",
                        "200 " + std::to_string(fs::file_size(open))}));
}

}  // namespace
}  // namespace orvex_canvas::pdf
