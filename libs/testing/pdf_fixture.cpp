#include "libs/testing/pdf_fixture.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <string>
#include <system_error>

namespace orvex_testing {

bool write_pdf(const std::filesystem::path& path, int pages, std::string_view text) {
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  // A4 in points.
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595.0, 842.0);
  cairo_t* cr = cairo_create(surface);
  const std::string line(text);
  for (int page = 0; page < pages; ++page) {
    cairo_set_font_size(cr, 24.0);
    cairo_move_to(cr, 72.0, 96.0);
    cairo_show_text(cr, (line + " " + std::to_string(page + 1)).c_str());
    cairo_show_page(cr);
  }
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool written = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return drawn && written && std::filesystem::is_regular_file(path, error);
}

}  // namespace orvex_testing
