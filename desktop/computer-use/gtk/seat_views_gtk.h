// The seat world's main-thread side on WebKitGTK: the layer's labelled web views, their user
// scripts, and the seated pages of `GtkSeatPages` (dialogs and pickers parked for the seat, the
// person-input handler). The windowed program hands one to the host as `seat::world::NativeSeat`.
#pragma once

#include <memory>

#include "desktop/computer-use/seat/world.h"

namespace orvex_native_views::gtk {
class GtkNativeViews;
class GtkSeatPages;
}  // namespace orvex_native_views::gtk

namespace orvex_computer_use::gtk {

class GtkSeatViews final : public seat::world::SeatViews {
 public:
  GtkSeatViews(std::shared_ptr<orvex_native_views::gtk::GtkNativeViews> views,
               std::shared_ptr<orvex_native_views::gtk::GtkSeatPages> pages);

  bool post(std::function<void()> job) override;
  std::optional<orvex_native_views::seat_page::Dialog> parked(std::uint64_t view) override;
  orvex_native_views::seat_page::Book& book() override;
  std::uint64_t identity(std::string_view label) override;
  orvex_native_views::UserScript add_user_script(std::uint64_t view, std::string_view world,
                                                 std::string_view source) override;
  bool prepare(std::uint64_t view) override;
  void release(std::uint64_t view) override;
  bool answer(std::uint64_t view, const orvex_native_views::seat_page::Answer& answer) override;
  void hand_to_person(std::uint64_t view) override;
  void unseat(std::uint64_t view) override;
  // WebKitGTK offers neither switch: none.
  orvex_host::keep_awake::webview::ThrottleControls* throttle(std::uint64_t view) override;

 private:
  std::weak_ptr<orvex_native_views::gtk::GtkNativeViews> views_;
  std::shared_ptr<orvex_native_views::gtk::GtkSeatPages> pages_;
};

}  // namespace orvex_computer_use::gtk
