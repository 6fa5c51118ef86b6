#include "desktop/computer-use/gtk/seat_views_gtk.h"

#include <webkit2/webkit2.h>

#include <utility>

#include "desktop/native-views/gtk/eval.h"
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/seat_pages.h"

namespace orvex_computer_use::gtk {
namespace {

namespace sp = orvex_native_views::seat_page;

}  // namespace

GtkSeatViews::GtkSeatViews(std::shared_ptr<orvex_native_views::gtk::GtkNativeViews> views,
                           std::shared_ptr<orvex_native_views::gtk::GtkSeatPages> pages)
    : views_(views), pages_(std::move(pages)) {}

bool GtkSeatViews::post(std::function<void()> job) {
  std::shared_ptr<orvex_native_views::gtk::GtkNativeViews> views = views_.lock();
  return views && views->post(std::move(job));
}

std::optional<sp::Dialog> GtkSeatViews::parked(std::uint64_t view) {
  return pages_->pages().book().parked(as_view(view));
}

sp::Book& GtkSeatViews::book() { return pages_->pages().book(); }

std::uint64_t GtkSeatViews::identity(std::string_view label) {
  std::shared_ptr<orvex_native_views::gtk::GtkNativeViews> views = views_.lock();
  WebKitWebView* view = views ? views->view_for(label) : nullptr;
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(view));
}

orvex_native_views::UserScript GtkSeatViews::add_user_script(std::uint64_t view, std::string_view world,
                                                             std::string_view source) {
  // Only a view the seat pages know is alive is touched.
  if (!pages_->hooked(as_view(view))) return orvex_native_views::UserScript::Failed;
  auto* web_view = static_cast<WebKitWebView*>(const_cast<void*>(as_view(view)));
  return orvex_native_views::gtk::eval::add_user_script(web_view, world, source);
}

bool GtkSeatViews::prepare(std::uint64_t view) { return pages_->pages().prepare(as_view(view), true); }

void GtkSeatViews::release(std::uint64_t view) { pages_->pages().release(as_view(view)); }

bool GtkSeatViews::answer(std::uint64_t view, const sp::Answer& answer) {
  return pages_->pages().answer(as_view(view), answer);
}

void GtkSeatViews::hand_to_person(std::uint64_t view) { pages_->pages().hand_to_person(as_view(view)); }

void GtkSeatViews::unseat(std::uint64_t view) { pages_->pages().book().unseat(as_view(view)); }

orvex_host::keep_awake::webview::ThrottleControls* GtkSeatViews::throttle(std::uint64_t) { return nullptr; }

}  // namespace orvex_computer_use::gtk
