#include "desktop/native-views/gtk/screen_grab.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <limits>

#include "desktop/native-views/gtk/gtk_views.h"
#include "libs/platform/fs/file.h"

namespace orvex_native_views::gtk::screen_grab {
namespace {

namespace screen = orvex_native_views::screen;

gboolean write_to_fd(const gchar* buffer, gsize count, GError** error, gpointer data) {
  if (orvex_fs::write_all(*static_cast<int*>(data), std::string_view(buffer, count))) return TRUE;
  g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(errno), g_strerror(errno));
  return FALSE;
}

int clamp_int(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min() / 2,
                                                   std::numeric_limits<int>::max() / 2));
}

}  // namespace

std::expected<screen::Grabbed, std::string> grab_root(const screen::Target& target, int fd) {
  GdkRectangle area{};
  if (const auto* display = std::get_if<screen::Display>(&target.what)) {
    GdkDisplay* shown = gdk_display_get_default();
    const int count = shown != nullptr ? gdk_display_get_n_monitors(shown) : 0;
    if (display->number < 1 || display->number > static_cast<std::uint32_t>(count)) {
      return screen::Grabbed{"no display " + std::to_string(display->number)};
    }
    gdk_monitor_get_geometry(gdk_display_get_monitor(shown, static_cast<int>(display->number) - 1), &area);
  } else if (const auto* region = std::get_if<screen::Region>(&target.what)) {
    area = GdkRectangle{clamp_int(region->x), clamp_int(region->y), clamp_int(region->width),
                        clamp_int(region->height)};
  } else {
    return std::unexpected(std::string("the root window is not read for a chosen area"));
  }
  GdkWindow* root = gdk_get_default_root_window();
  // Only what the screen holds is read: an area asked for beyond it would have the main thread
  // allocate and convert pixels that do not exist.
  GdkRectangle screen{0, 0, 0, 0};
  if (root != nullptr) screen = GdkRectangle{0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
  GdkRectangle shown_area{};
  const bool any = root != nullptr && gdk_rectangle_intersect(&area, &screen, &shown_area);
  GdkPixbuf* picture =
      any ? gdk_pixbuf_get_from_window(root, shown_area.x, shown_area.y, shown_area.width, shown_area.height)
          : nullptr;
  if (picture == nullptr) return screen::Grabbed{"the X server gave no picture of that area"};
  g_autoptr(GError) error = nullptr;
  const gboolean saved = gdk_pixbuf_save_to_callback(picture, write_to_fd, &fd, "png", &error, nullptr);
  g_object_unref(picture);
  if (!saved) {
    return std::unexpected("could not write the capture: " +
                           std::string(error != nullptr ? error->message : "no reason given"));
  }
  return screen::Grabbed{"exit Some(0)"};
}

Grabber::Grabber(std::weak_ptr<GtkNativeViews> views, screen::ProgramGrabber chosen)
    : views_(std::move(views)), chosen_(std::move(chosen)) {}

std::expected<screen::Grabbed, std::string> Grabber::grab(const screen::Target& target,
                                                          const screen::CaptureFile& file) {
  if (screen::chosen_by_person(target)) return chosen_.grab(target, file);
  using Result = std::expected<screen::Grabbed, std::string>;
  // The main thread gets a descriptor of its own: a step that runs after this caller gave up
  // writes into the file it was given, which is gone by then, never into another one.
  const int fd = ::dup(file.fd());
  if (fd < 0) return std::unexpected("could not write the capture: " + std::string(g_strerror(errno)));
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> answer = promise->get_future();
  // Closed when the step goes, run or not.
  std::shared_ptr<void> owned(nullptr, [fd](void*) { ::close(fd); });
  std::function<void()> step = [promise, target, fd, owned = std::move(owned)] {
    promise->set_value(grab_root(target, fd));
  };
  std::shared_ptr<GtkNativeViews> views = views_.lock();
  const bool posted = views != nullptr && views->post(std::move(step));
  views.reset();
  if (!posted) return std::unexpected(std::string("the main loop is not running"));
  if (answer.wait_for(kMainThreadLimit) != std::future_status::ready) {
    return std::unexpected(std::string("the main thread did not read the screen within 10s"));
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the main loop is not running"));
  }
}

}  // namespace orvex_native_views::gtk::screen_grab
