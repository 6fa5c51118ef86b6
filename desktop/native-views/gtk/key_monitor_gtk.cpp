#include "desktop/native-views/gtk/key_monitor_gtk.h"

#include <gtk/gtk.h>

#include <utility>

#include "desktop/native-views/gtk/input_monitor.h"

namespace orvex_native_views::gtk::key_monitor {
namespace {

// The press of a GDK key event: its keyval names the named keys; the others are read from the
// hardware keycode with Shift alone, so that Ctrl or Alt never change the key's character.
KeyDown decode(const GdkEventKey& event) {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event.window));
  GdkModifierType state = static_cast<GdkModifierType>(event.state);
  gdk_keymap_add_virtual_modifiers(keymap, &state);
  guint shifted = 0;
  if (!gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode,
                                           static_cast<GdkModifierType>(event.state & GDK_SHIFT_MASK), event.group,
                                           &shifted, nullptr, nullptr, nullptr)) {
    shifted = 0;
  }
  KeyDown press;
  press.modifiers = modifiers_of(state);
  press.key = key_name(event.keyval, shifted);
  press.escape = event.keyval == GDK_KEY_Escape;
  press.posted = injected_input::posted_by_orvex(reinterpret_cast<const GdkEvent*>(&event));
  return press;
}

}  // namespace

std::uint8_t modifiers_of(unsigned state) {
  std::uint8_t out = 0;
  if ((state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0) out |= kCmd;
  if ((state & GDK_CONTROL_MASK) != 0) out |= kCtrl;
  if ((state & GDK_MOD1_MASK) != 0) out |= kAlt;
  if ((state & GDK_SHIFT_MASK) != 0) out |= kShift;
  return out;
}

std::optional<std::string> key_name(unsigned keyval, unsigned shifted) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      return "Enter";
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
      return "Tab";
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      return " ";
    case GDK_KEY_BackSpace:
      return "Backspace";
    case GDK_KEY_Escape:
      return "Escape";
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
      return "Delete";
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return "ArrowLeft";
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return "ArrowRight";
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return "ArrowDown";
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return "ArrowUp";
    default:
      break;
  }
  const gunichar c = gdk_keyval_to_unicode(shifted);
  if (c == 0 || g_unichar_iscntrl(c)) return std::nullopt;
  char utf8[8] = {};
  const gint n = g_unichar_to_utf8(c, utf8);
  return std::string(utf8, static_cast<std::size_t>(n));
}

event_monitors::MonitorId install(Handler handler) {
  return event_monitors::add([handler = std::move(handler)](GdkEvent* event) {
    if (event->type != GDK_KEY_PRESS) return true;
    return handler(decode(event->key));
  });
}

}  // namespace orvex_native_views::gtk::key_monitor
