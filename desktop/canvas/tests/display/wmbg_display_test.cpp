// The "wmbg" scheme end to end under the test's X server: real WebKitGTK pages of the "wm" scheme
// ask for the set background through the views' scheme handler, which the background server
// answers on a host with a real settings file. The desktop's own views get the bytes; a browser
// window's content view asking for the same URL gets "not found".
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/canvas/tests/display/fixture.h"
#include "desktop/shared/model/workspace.h"
#include "libs/platform/hash/sha256.h"
#include "libs/testing/files.h"

namespace orvex_canvas::testing {
namespace {

namespace fs = std::filesystem;

// A page that fetches `url` with the Range header `range` (none: without one) and reports, in its
// title: the status, the Content-Range header ("-" when absent), the body's length, its SHA-256
// and its first ten bytes as text; "failed <error>" when the fetch fails.
std::string fetching_page(const std::string& url, const std::string& range) {
  const std::string headers = range.empty() ? "{}" : "{headers: {Range: '" + range + "'}}";
  return "<!doctype html><html><head><title>loading</title><script>\n"
         "(async () => {\n"
         "  try {\n"
         "    const r = await fetch('" + url + "', " + headers + ");\n"
         "    const bytes = new Uint8Array(await r.arrayBuffer());\n"
         "    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));\n"
         "    const hex = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');\n"
         "    const head = new TextDecoder().decode(bytes.slice(0, 10));\n"
         "    document.title = [r.status, r.headers.get('Content-Range') || '-', bytes.length, hex, head].join(' ');\n"
         "  } catch (e) {\n"
         "    document.title = 'failed ' + e;\n"
         "  }\n"
         "})();\n"
         "</script></head><body></body></html>";
}

// What `fetching_page` reports for these bytes.
std::string report_for(int status, const std::string& content_range, const std::string& body) {
  return std::to_string(status) + " " + content_range + " " + std::to_string(body.size()) + " " +
         orvex_hash::sha256_hex(body) + " " + body.substr(0, 10);
}

// Printable bytes, so that the first ten read as text in the title.
std::string printable(std::size_t n) {
  std::string out = orvex_testing::random_bytes(n, 11);
  for (char& c : out) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
  return out;
}

class WmbgDisplayTest : public CanvasStageTest {
 protected:
  // Makes the file at `relative` under HOME, with these bytes, the global background of this kind;
  // its URL.
  std::string set_background(const std::string& relative, const std::string& bytes, const std::string& kind) {
    const fs::path file = home_.path() / relative;
    orvex_testing::write_file(file, bytes);
    const std::string path = fs::canonical(file).string();
    auto saved = store_->update([&](orvex_settings::settings::Settings& s) {
      s.background = orvex_desktop_model::Background{kind, path};
    });
    EXPECT_TRUE(saved.has_value());
    return background::url_for(path);
  }
};

// A page's fetch is a CORS request, which the server's answers (made for the canvas's media
// elements) do not allow: the views here read "wmbg" without the CORS check, so that the page sees
// the status, headers and bytes as they came through WebKit.
TEST_F(WmbgDisplayTest, TheDesktopsOwnPagesGetTheRangesAndABrowsersPageGetsNotFound) {
  // Longer than the server's read-ahead, so the body streams through several reads of the view.
  const std::string bytes = printable(3 * background::kChunk + 1234);
  const std::string url = set_background("Movies/loop.mp4", bytes, "video");
  const std::string size = std::to_string(bytes.size());

  struct Case {
    std::string label;
    bool ipc;  // a browser's content view has no bridge
    std::string range;
    std::string report;
  };
  const std::uint64_t last = bytes.size() - 1;
  const std::vector<Case> cases = {
      {"host-ui", true, "bytes=10-19", report_for(206, "bytes 10-19/" + size, bytes.substr(10, 10))},
      {"host-ui", true, "bytes=1000-",
       report_for(206, "bytes 1000-" + std::to_string(last) + "/" + size, bytes.substr(1000))},
      {"host-ui", true, "", report_for(200, "-", bytes)},
      {"wm-palette", true, "bytes=10-19", report_for(206, "bytes 10-19/" + size, bytes.substr(10, 10))},
      {"wm-content-p1", false, "bytes=10-19", report_for(404, "-", "not found")},
      {"wm-content-p1", false, "", report_for(404, "-", "not found")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " " + (c.range.empty() ? "(no Range)" : c.range));
    const std::string page = "fetch-" + std::to_string(n++) + ".html";
    EXPECT_EQ(report_of(c.label, page, fetching_page(url, c.range), c.ipc, {"wmbg://*/*"}), c.report);
    views_->close(c.label);
    ASSERT_TRUE(until([&] { return !views_->has(c.label); }));
  }
}

// As the canvas shows a picture: an image element of the page, no CORS involved. The desktop's page
// shows it at its size; a browser's page gets no image.
TEST_F(WmbgDisplayTest, AnImageElementShowsThePictureOnlyInTheDesktopsOwnPage) {
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 7, 5);
  gdk_pixbuf_fill(picture, 0x00ff00ff);
  gchar* png = nullptr;
  gsize png_size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(picture, &png, &png_size, "png", nullptr, nullptr));
  const std::string url = set_background("Pictures/green.png", std::string(png, png_size), "image");
  g_free(png);
  g_object_unref(picture);

  const std::string page = "<!doctype html><html><head><title>loading</title></head><body><img src='" + url +
                           "' onload=\"document.title = 'shown ' + this.naturalWidth + 'x' + this.naturalHeight\" "
                           "onerror=\"document.title = 'no image'\"></body></html>";
  const struct {
    std::string label;
    bool ipc;
    std::string report;
  } cases[] = {
      {"host-ui", true, "shown 7x5"},
      {"wm-content-p2", false, "no image"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(report_of(c.label, "image-" + std::to_string(n++) + ".html", page, c.ipc), c.report);
    views_->close(c.label);
    ASSERT_TRUE(until([&] { return !views_->has(c.label); }));
  }
}

}  // namespace
}  // namespace orvex_canvas::testing
