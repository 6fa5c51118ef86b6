#include "libs/testing/pdf_fixture.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_testing {
namespace {

// Ends the drawing and the file: whether both went well.
bool finished(cairo_t* cr, cairo_surface_t* surface, const std::filesystem::path& path) {
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool written = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  std::error_code error;
  return drawn && written && std::filesystem::is_regular_file(path, error);
}

// Draws the text's words from (x, y) spread over `width` points: the first at x, the last ending
// at x + width, the room left shared between the gaps.
void show_justified(cairo_t* cr, const std::string& text, double x, double y, double width) {
  std::vector<std::string> words;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = std::min(text.find(' ', from), text.size());
    if (end > from) words.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  double inked = 0;
  std::vector<double> advances;
  for (const std::string& word : words) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, word.c_str(), &extents);
    advances.push_back(extents.x_advance);
    inked += extents.x_advance;
  }
  const double gap = words.size() > 1 ? (width - inked) / static_cast<double>(words.size() - 1) : 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, words[i].c_str());
    x += advances[i] + gap;
  }
}

}  // namespace

bool write_pdf(const std::filesystem::path& path, int pages) {
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  // A4 in points. Each page carries a bar per page number, drawn as paths: text would bring in the
  // font machinery, whose process-wide caches outlive the test.
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595.0, 842.0);
  cairo_t* cr = cairo_create(surface);
  for (int page = 0; page < pages; ++page) {
    for (int bar = 0; bar <= page; ++bar) cairo_rectangle(cr, 72.0 + 24.0 * bar, 72.0, 12.0, 48.0);
    cairo_fill(cr);
    cairo_show_page(cr);
  }
  return finished(cr, surface, path);
}

bool write_text_pdf(const std::filesystem::path& path, const PdfDocument& document) {
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), document.width, document.height);
  if (!document.title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, document.title.c_str());
  if (!document.author.empty()) {
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, document.author.c_str());
  }
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  for (const PdfPage& page : document.pages) {
    if (page.image) {
      // A picture, not paths: a scanned page as a PDF holds it.
      cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 64);
      cairo_t* paint = cairo_create(picture);
      cairo_set_source_rgb(paint, 0.2, 0.4, 0.6);
      cairo_paint(paint);
      cairo_destroy(paint);
      cairo_save(cr);
      cairo_translate(cr, 72.0, 400.0);
      cairo_scale(cr, 4.0, 4.0);
      cairo_set_source_surface(cr, picture, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
      cairo_surface_destroy(picture);
    }
    double y = 72.0;
    for (const PdfLine& line : page.lines) {
      y = line.y ? *line.y : y + line.size * 1.25;
      if (line.text.empty()) continue;
      if (line.bullet) {
        cairo_new_path(cr);
        cairo_arc(cr, line.x - 0.8 * line.size, y - 0.3 * line.size, 0.17 * line.size, 0, 2 * 3.14159265358979323846);
        cairo_fill(cr);
      }
      cairo_save(cr);
      cairo_set_font_size(cr, line.size);
      double x = line.x;
      if (line.align_right) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, line.text.c_str(), &extents);
        x -= extents.x_advance;
      }
      cairo_move_to(cr, x, y);
      cairo_rotate(cr, -line.degrees * 3.14159265358979323846 / 180.0);
      if (line.justify) {
        show_justified(cr, line.text, x, y, *line.justify);
      } else {
        cairo_show_text(cr, line.text.c_str());
      }
      cairo_restore(cr);
    }
    cairo_show_page(cr);
  }
  return finished(cr, surface, path);
}

bool print_html_pdf(const std::filesystem::path& path, const std::string& html, bool head_and_foot) {
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  std::filesystem::path page = path;
  page.replace_extension(".html");
  write_file(page, html);
  std::filesystem::path profile = path;
  profile.replace_extension(".profile");
  std::string command =
      "chromium --headless --disable-gpu --no-first-run --disable-quic --disable-background-networking"
      " --disable-component-update --disable-sync --user-data-dir=" +
      shell_quoted(profile.string()) + " --print-to-pdf=" + shell_quoted(path.string());
  if (!head_and_foot) command += " --no-pdf-header-footer";
  if (::geteuid() == 0) command += " --no-sandbox";
  command += " " + shell_quoted("file://" + page.string()) + " >/dev/null 2>&1";
  std::filesystem::remove(path, error);
  const bool ran = run_capture(command).has_value();
  std::filesystem::remove_all(profile, error);
  return ran && std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > 0;
}

}  // namespace orvex_testing
