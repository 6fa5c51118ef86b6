// The start card on GTK: an overlay over the main window's stage, above every web view, centred
// in the window's inner area and input-transparent, so the pages under it still take the pointer.
// A 440×96 panel with rounded corners (radius 12), a 1 px border and the window's background
// colour holds a spinning spinner, a bold title and a dimmer wrapping detail line. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/shell/startup/starting_card.h"

namespace orvex_native_views::gtk {

// The panel's geometry, in the main window's points with the origin at the top left.
namespace start_card_geometry {
struct Box {
  int x;
  int y;
  int width;
  int height;
};
inline constexpr int kWidth = 440;
inline constexpr int kHeight = 96;
inline constexpr Box kSpinner{22, 32, 32, 32};
inline constexpr Box kTitle{70, 20, 350, 22};
inline constexpr Box kDetail{70, 48, 350, 36};
}  // namespace start_card_geometry

// A text as GTK takes it; none when it holds a NUL character, which GTK would cut it at.
std::optional<std::string> gtk_text(std::string_view text);

// A label of `text` in `parent` (a GtkLayout) at `frame`: bold 14 on one line, or 12 in the dimmer
// colour and wrapping. Null (and nothing added) when the text holds a NUL character.
GtkWidget* card_label(GtkWidget* parent, std::string_view text, start_card_geometry::Box frame, bool bold, bool wrap);

class GtkStartCard final : public orvex_desktop::starting_card::native::Card {
 public:
  // The card over the main window of `views`, which it does not keep alive.
  explicit GtkStartCard(std::weak_ptr<GtkNativeViews> views);
  ~GtkStartCard() override;
  GtkStartCard(const GtkStartCard&) = delete;
  GtkStartCard& operator=(const GtkStartCard&) = delete;

  // False when the main window is gone or the title holds a NUL character; a shown card stays as
  // it is and answers true.
  bool show(std::string_view title) override;
  // Destroys the panel; false when none was shown (or the window took it down with itself).
  bool close() override;
  // Sets the detail line; a text holding a NUL character sets nothing.
  void set_detail(std::string_view text) override;

 private:
  void forget();

  std::weak_ptr<GtkNativeViews> views_;
  // Weak pointers: GTK clears them when the widgets go (with the window, or by `close`).
  GtkWidget* panel_ = nullptr;
  GtkWidget* detail_ = nullptr;
};

}  // namespace orvex_native_views::gtk
