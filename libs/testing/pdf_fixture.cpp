#include "libs/testing/pdf_fixture.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <system_error>

namespace orvex_testing {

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
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool written = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return drawn && written && std::filesystem::is_regular_file(path, error);
}

}  // namespace orvex_testing
