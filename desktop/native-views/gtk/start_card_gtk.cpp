#include "desktop/native-views/gtk/start_card_gtk.h"

#include <gtk/gtk.h>

#include <utility>

namespace orvex_native_views::gtk {

namespace {

namespace geometry = start_card_geometry;

constexpr const char* kPanelName = "orvex-start-card";
// The window's background, a thin border in the foreground colour faded to a separator's weight,
// and the rounded corners.
constexpr const char* kPanelCss =
    "#orvex-start-card {"
    " background-color: @theme_bg_color;"
    " border: 1px solid alpha(@theme_fg_color, 0.15);"
    " border-radius: 12px;"
    "}";

// The panel (a GtkLayout, which draws no background of its own) paints its background and border
// from its style before its children.
gboolean draw_panel(GtkWidget* widget, cairo_t* cr, gpointer) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  gtk_render_background(style, cr, 0, 0, width, height);
  gtk_render_frame(style, cr, 0, 0, width, height);
  return FALSE;
}

// The layout's own windows let the pointer through to the stage, as the overlay's window around
// them does: the card takes no input.
void pass_pointer_through(GtkWidget* widget, gpointer) {
  if (GdkWindow* window = gtk_widget_get_window(widget)) gdk_window_set_pass_through(window, TRUE);
  if (GdkWindow* bin = gtk_layout_get_bin_window(GTK_LAYOUT(widget))) gdk_window_set_pass_through(bin, TRUE);
}

void place(GtkWidget* parent, GtkWidget* child, geometry::Box frame) {
  gtk_widget_set_size_request(child, frame.width, frame.height);
  gtk_layout_put(GTK_LAYOUT(parent), child, frame.x, frame.y);
}

void track(GtkWidget* widget, GtkWidget** slot) {
  *slot = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(slot));
}

void untrack(GtkWidget** slot) {
  if (*slot == nullptr) return;
  g_object_remove_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer*>(slot));
  *slot = nullptr;
}

}  // namespace

std::optional<std::string> gtk_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

GtkWidget* card_label(GtkWidget* parent, std::string_view text, geometry::Box frame, bool bold, bool wrap) {
  const std::optional<std::string> shown = gtk_text(text);
  if (!shown) return nullptr;
  GtkWidget* label = gtk_label_new(shown->c_str());
  PangoAttrList* attrs = pango_attr_list_new();
  // Sizes in the window's points, as the rest of the card is measured.
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute((bold ? 14 : 12) * PANGO_SCALE));
  if (bold) pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(label), attrs);
  pango_attr_list_unref(attrs);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), wrap ? 0 : 0.5f);
  if (wrap) {
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  } else {
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  }
  if (!bold) gtk_style_context_add_class(gtk_widget_get_style_context(label), GTK_STYLE_CLASS_DIM_LABEL);
  place(parent, label, frame);
  return label;
}

GtkStartCard::GtkStartCard(std::weak_ptr<GtkNativeViews> views) : views_(std::move(views)) {}

GtkStartCard::~GtkStartCard() { forget(); }

void GtkStartCard::forget() {
  untrack(&detail_);
  untrack(&panel_);
}

bool GtkStartCard::show(std::string_view title) {
  if (panel_ != nullptr) return true;
  const std::shared_ptr<GtkNativeViews> views = views_.lock();
  if (!views || views->main_window() == nullptr) return false;

  // A layout, not a fixed box: its size is its own and never grows with what its children would
  // like (a long detail line wraps inside its frame instead of widening the card).
  GtkWidget* panel = gtk_layout_new(nullptr, nullptr);
  gtk_layout_set_size(GTK_LAYOUT(panel), geometry::kWidth, geometry::kHeight);
  g_object_ref_sink(panel);
  gtk_widget_set_name(panel, kPanelName);
  gtk_widget_set_size_request(panel, geometry::kWidth, geometry::kHeight);
  gtk_widget_set_halign(panel, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(panel, GTK_ALIGN_CENTER);
  gtk_widget_set_can_focus(panel, FALSE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kPanelCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(panel), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(panel, "draw", G_CALLBACK(draw_panel), nullptr);
  g_signal_connect_after(panel, "realize", G_CALLBACK(pass_pointer_through), nullptr);

  GtkWidget* spinner = gtk_spinner_new();
  place(panel, spinner, geometry::kSpinner);
  gtk_spinner_start(GTK_SPINNER(spinner));
  GtkWidget* detail = nullptr;
  if (card_label(panel, title, geometry::kTitle, true, false) == nullptr ||
      (detail = card_label(panel, "", geometry::kDetail, false, true)) == nullptr) {
    gtk_widget_destroy(panel);
    g_object_unref(panel);
    return false;
  }

  gtk_widget_show_all(panel);
  views->add_overlay(panel, true);
  g_object_unref(panel);  // the overlay holds it now
  track(panel, &panel_);
  track(detail, &detail_);
  return true;
}

bool GtkStartCard::close() {
  if (panel_ == nullptr) return false;
  GtkWidget* panel = panel_;
  forget();
  gtk_widget_destroy(panel);
  return true;
}

void GtkStartCard::set_detail(std::string_view text) {
  if (detail_ == nullptr) return;
  const std::optional<std::string> shown = gtk_text(text);
  if (!shown) return;
  gtk_label_set_text(GTK_LABEL(detail_), shown->c_str());
}

}  // namespace orvex_native_views::gtk
