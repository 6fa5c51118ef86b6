// The start card on the real GTK layer: centred over the main window above the pages, clicks pass
// through it to the page under it, its detail line follows what it is given (a text holding a NUL
// sets none), and closing takes it down.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "desktop/native-views/gtk/start_card_gtk.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"

namespace orvex_native_views::gtk {
namespace {

using testing_support::kRed;
using testing_support::Rgb;

constexpr std::string_view kTitle = "Starting Orvex\u2026";

// The texts of every label in the main window, internal children included.
void collect_labels(GtkWidget* widget, std::multiset<std::string>& out) {
  if (GTK_IS_LABEL(widget)) out.insert(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) { collect_labels(child, *static_cast<std::multiset<std::string>*>(data)); },
        &out);
  }
}

class StartCardStage : public testing_support::StageTest {
 protected:
  // The fixture's window is 800 × 600: the 440 × 96 panel lies at (180, 252).
  static constexpr int kLeft = 180;
  static constexpr int kTop = 252;

  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    add_colour("under", kRed, Rect{0, 0, 800, 600});
  }

  std::multiset<std::string> labels() {
    std::multiset<std::string> out;
    collect_labels(views_->main_window(), out);
    return out;
  }

  // Points just outside each edge of the panel, and just inside each edge clear of the spinner and
  // the labels (and of the rounded corners).
  struct Point {
    int x;
    int y;
  };
  static constexpr Point kOutside[] = {{kLeft - 5, kTop + 48}, {kLeft + 445, kTop + 48}, {400, kTop - 5}, {400, kTop + 101}};
  static constexpr Point kInside[] = {{kLeft + 10, kTop + 48}, {kLeft + 430, kTop + 48}, {400, kTop + 10}, {400, kTop + 90}};

  // Waits until the panel shows at every inside point in one colour other than the page's.
  ::testing::AssertionResult panel_shows() {
    Rgb seen[std::size(kInside)];
    const bool ok = until([&] {
      for (std::size_t i = 0; i < std::size(kInside); ++i) seen[i] = pixel(kInside[i].x, kInside[i].y);
      for (const Rgb& c : seen) {
        if (c == seen[0] && !(std::abs(c.r - kRed.r) <= 8 && c.g <= 8 && c.b <= 8)) continue;
        return false;
      }
      return true;
    });
    if (ok) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "the panel does not show:";
    for (std::size_t i = 0; i < std::size(kInside); ++i) {
      failure << " (" << kInside[i].x << ", " << kInside[i].y << ") " << seen[i];
    }
    return failure;
  }
};

TEST_F(StartCardStage, ShowsCentredOverThePagesAndLetsClicksThrough) {
  GtkStartCard card(views_);
  ASSERT_TRUE(card.show(kTitle));
  // The longest detail the program writes wraps inside the panel; it does not widen it.
  card.set_detail("Drawing the desktop\u2026 120 s so far. This computer is busy (load 10 on 8 cores).");
  EXPECT_TRUE(panel_shows());
  for (const Point& p : kOutside) EXPECT_TRUE(shows(p.x, p.y, kRed)) << "outside: " << p.x << "," << p.y;
  EXPECT_EQ(labels().count(std::string(kTitle)), 1u);

  // A click on the card's middle reaches the page under it.
  click(400, kTop + 48);
  EXPECT_TRUE(until([&] { return title("under") == "under click 400,300"; })) << title("under");

  EXPECT_TRUE(card.close());
  for (const Point& p : kInside) EXPECT_TRUE(shows(p.x, p.y, kRed)) << "after the close: " << p.x << "," << p.y;
  EXPECT_EQ(labels().count(std::string(kTitle)), 0u);
  EXPECT_FALSE(card.close()) << "a second close";
}

TEST_F(StartCardStage, TheDetailLineTakesTextsWithoutNul) {
  GtkStartCard card(views_);
  ASSERT_TRUE(card.show(kTitle));
  const std::string detail = "Making the window\u2026 3 s so far.";
  card.set_detail(detail);
  EXPECT_EQ(labels().count(detail), 1u);
  card.set_detail(std::string_view("Loading\0 the desktop", 20));
  EXPECT_EQ(labels().count(detail), 1u) << "a text with a NUL replaced the detail";
  EXPECT_TRUE(card.close());
  card.set_detail("after the close");
  EXPECT_EQ(labels().count("after the close"), 0u);
}

TEST_F(StartCardStage, ACardThatCannotBeMadeLeavesNothing) {
  GtkStartCard with_nul(views_);
  EXPECT_FALSE(with_nul.show(std::string_view("Starting\0", 9)));
  EXPECT_FALSE(with_nul.close());
  GtkStartCard without_window{std::weak_ptr<GtkNativeViews>()};
  EXPECT_FALSE(without_window.show(kTitle));
  pump();
  EXPECT_EQ(labels().size(), 0u) << "a label was left behind";
  for (const Point& p : kInside) EXPECT_TRUE(shows(p.x, p.y, kRed)) << p.x << "," << p.y;
}

}  // namespace
}  // namespace orvex_native_views::gtk
