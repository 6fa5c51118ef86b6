#include "desktop/canvas/pdf_sources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "desktop/canvas/tests/as_nobody.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/platform/url/url.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/pdf_fixture.h"

namespace orvex_canvas::pdf {
namespace {

namespace fs = std::filesystem;
using orvex_testing::json;

// "remote <url>", "local <path>" or "<kind>: <message>".
std::string spelled(const std::expected<Source, PdfProblem>& source) {
  if (!source) return source.error().kind + ": " + source.error().message;
  if (const auto* remote = std::get_if<RemoteSource>(&*source)) return "remote " + remote->url;
  return "local " + std::get<LocalSource>(*source).path.string();
}

std::string spelled(const std::expected<std::uint64_t, PdfProblem>& size) {
  if (!size) return size.error().kind + ": " + size.error().message;
  return std::to_string(*size);
}

class PdfSources : public ::testing::Test {
 protected:
  PdfSources() { ::setenv("HOME", home.path().c_str(), 1); }

  orvex_testing::SavedEnv env{"HOME"};
  orvex_testing::TempDir home{"orvex-pdf-home"};
  orvex_testing::TempDir files{"orvex-pdf-files"};
};

TEST_F(PdfSources, SourcesAreReadAsRemoteUrlsLocalPathsOrProblems) {
  const std::string h = home.path().string();
  const std::string bad_host = "http://exa mple.com/a.pdf";
  const std::string bad_host_error = orvex_url::parse(bad_host).error();
  struct Case {
    std::string source;
    std::string expected;
  };
  const Case cases[] = {
      {"  ~/notes/a.pdf  ", "local " + h + "/notes/a.pdf"},
      {"~//a.pdf", "local " + h + "/a.pdf"},
      {"~a.pdf", "local /work/root/~a.pdf"},
      {"docs/a.pdf", "local /work/root/docs/a.pdf"},
      {"/srv/a.pdf", "local /srv/a.pdf"},
      {"C:\\docs\\a.pdf", "local /work/root/C:\\docs\\a.pdf"},
      {"file:///srv/My%20Doc.pdf", "local /srv/My Doc.pdf"},
      {"FILE://localhost/srv/a.pdf", "local /srv/a.pdf"},
      {"HTTPS://Example.COM/My%20Doc.pdf", "remote https://example.com/My%20Doc.pdf"},
      {"http://example.com", "remote http://example.com/"},
      {"", "malformed_url: No PDF was given — open the window with a file path or URL."},
      {" about:blank ", "malformed_url: No PDF was given — open the window with a file path or URL."},
      {bad_host, "malformed_url: " + bad_host + " is not a valid URL: " + bad_host_error},
      {"file://server/share/a.pdf",
       "malformed_url: file://server/share/a.pdf does not name a file on this computer (file URLs cannot carry a host)."},
      {"mailto:someone@example.com",
       "unsupported_url: mailto:someone@example.com is not a file path or an http(s) URL, so it cannot be opened as a "
       "PDF."},
      {"git+ssh:repo.pdf",
       "unsupported_url: git+ssh:repo.pdf is not a file path or an http(s) URL, so it cannot be opened as a PDF."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(spelled(parse_source(c.source, "/work/root")), c.expected);
  }
}

TEST_F(PdfSources, AHomeThatIsNotSetIsTheRoot) {
  ::unsetenv("HOME");
  EXPECT_EQ(spelled(parse_source("~/a.pdf", "/work/root")), "local /a.pdf");
}

TEST_F(PdfSources, LocalFilesPassWithPdfBytesInTheirFirstKilobyte) {
  const fs::path dir = files.path();
  const fs::path early = dir / "early.pdf";
  const fs::path late = dir / "late.pdf";
  const fs::path empty = dir / "empty.pdf";
  const fs::path drawn = dir / "drawn.pdf";
  orvex_testing::write_file(early, std::string(500, 'x') + "%PDF-1.7\n" + std::string(100, 'y'));
  orvex_testing::write_file(late, std::string(1024, 'x') + "%PDF-1.7\n");
  orvex_testing::write_file(empty, "");
  ASSERT_TRUE(orvex_testing::write_pdf(drawn, 2));
  struct Case {
    fs::path path;
    std::string expected;
  };
  const Case cases[] = {
      {early, "609"},
      {late, "not_pdf: " + late.string() + " is not a PDF — it has no %PDF- header."},
      {empty, "empty_file: " + empty.string() + " is empty (0 bytes), so there is nothing to show."},
      {dir, "not_a_file: " + dir.string() + " is a folder, not a PDF file."},
      {dir / "gone.pdf", "missing_file: " + (dir / "gone.pdf").string() + " does not exist."},
      {drawn, std::to_string(fs::file_size(drawn))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(spelled(check_local(c.path)), c.expected);
  }
}

TEST_F(PdfSources, AFileTheUserMayNotReadIsPermissionDenied) {
  const auto user = testing::nobody();
  ASSERT_TRUE(user) << "no user nobody";
  testing::open_to_others(files.path());
  const fs::path locked = files.path() / "locked.pdf";
  orvex_testing::write_file(locked, "%PDF-1.7\n");
  ::chmod(locked.c_str(), 0);
  const auto lines = testing::probe_as_nobody(*user, {"check", locked.string()});
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, std::vector<std::string>{"permission_denied: Orvex is not allowed to read " + locked.string() +
                                             ". Check the file's permissions."});
}

TEST_F(PdfSources, OtherFileSystemErrorsAreUnreadableWithTheSystemsText) {
  const PdfProblem problem = io_problem("/srv/a.pdf", std::make_error_code(std::errc::io_error));
  EXPECT_EQ(problem.kind, "unreadable");
  EXPECT_EQ(problem.message, "/srv/a.pdf could not be read: Input/output error (os error 5)");
  EXPECT_EQ(io_problem("/srv/a.pdf", std::make_error_code(std::errc::operation_not_permitted)).kind,
            "permission_denied");
}

TEST_F(PdfSources, DescriptionsOfRemoteLocalAndRefusedDocuments) {
  const fs::path doc = files.path() / "Quarterly report.pdf";
  ASSERT_TRUE(orvex_testing::write_pdf(doc));
  const fs::path text = files.path() / "notes.pdf";
  orvex_testing::write_file(text, "just text");
  const std::string doc_url = "file://" + files.path().string() + "/Quarterly%20report.pdf";
  const std::string size = std::to_string(fs::file_size(doc));
  struct Case {
    std::string source;
    std::string expected;
  };
  const Case cases[] = {
      {"HTTPS://Example.com/docs/My%20Doc.pdf",
       R"({"url":"https://example.com/docs/My%20Doc.pdf","name":"My Doc.pdf","path":null,"size":null,)"
       R"("documentUrl":"https://example.com/docs/My%20Doc.pdf","error":null})"},
      {"https://example.com/",
       R"({"url":"https://example.com/","name":"https://example.com/","path":null,"size":null,)"
       R"("documentUrl":"https://example.com/","error":null})"},
      {"https://example.com/%FF.pdf",
       R"({"url":"https://example.com/%FF.pdf","name":"%FF.pdf","path":null,"size":null,)"
       R"("documentUrl":"https://example.com/%FF.pdf","error":null})"},
      {" Quarterly report.pdf ",
       R"({"url":")" + doc_url + R"(","name":"Quarterly report.pdf","path":")" + doc.string() + R"(","size":)" + size +
           R"(,"documentUrl":"wmpdf://p3/document.pdf","error":null})"},
      {"notes.pdf", R"({"url":"file://)" + text.string() + R"(","name":"notes.pdf","path":")" + text.string() +
                        R"(","size":null,"documentUrl":null,"error":{"kind":"not_pdf","message":")" + text.string() +
                        R"( is not a PDF — it has no %PDF- header."}})"},
      {"mailto:a@b.c/x.pdf",
       R"({"url":"mailto:a@b.c/x.pdf","name":"x.pdf","path":null,"size":null,"documentUrl":null,)"
       R"("error":{"kind":"unsupported_url","message":"mailto:a@b.c/x.pdf is not a file path or an http(s) URL, so it cannot be opened as a PDF."}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(orvex_json::to_string(orvex_json::to_value(describe("p3", c.source, files.path()))), c.expected);
  }
}

TEST_F(PdfSources, ANewWindowStoresTheRemoteSourceAsGivenOrTheFileUrl) {
  const fs::path doc = files.path() / "doc.pdf";
  ASSERT_TRUE(orvex_testing::write_pdf(doc));
  EXPECT_EQ(prepare_open(std::nullopt, files.path()), std::nullopt);
  EXPECT_EQ(prepare_open("HTTPS://Example.com/My%20Doc.pdf", files.path()),
            (Opening{"HTTPS://Example.com/My%20Doc.pdf", "My Doc.pdf"}));
  EXPECT_EQ(prepare_open("doc.pdf", files.path()), (Opening{"file://" + doc.string(), "doc.pdf"}));
  // A document that cannot be shown still opens its window, which shows why.
  EXPECT_EQ(prepare_open("gone.pdf", files.path()),
            (Opening{"file://" + (files.path() / "gone.pdf").string(), "gone.pdf"}));
  EXPECT_EQ(prepare_open("mailto:x", files.path()), (Opening{"mailto:x", "mailto:x"}));
}

TEST(PdfFileUrl, PathBytesAUrlCannotHoldAreEscapedAndReadBack) {
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/srv/a b#c?d%e.pdf", "file:///srv/a%20b%23c%3Fd%25e.pdf"},
      {"/srv/é.pdf", "file:///srv/%C3%A9.pdf"},
      {"relative.pdf", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<std::string> url = file_url(c.path);
    EXPECT_EQ(url, c.expected);
    if (url) EXPECT_EQ(spelled(parse_source(*url, "/")), "local " + c.path);
  }
}

}  // namespace
}  // namespace orvex_canvas::pdf
