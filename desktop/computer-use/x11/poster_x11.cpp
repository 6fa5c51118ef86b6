#include "desktop/computer-use/x11/poster_x11.h"

#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "libs/platform/log/log.h"

namespace orvex_computer_use::x11 {

namespace {

using input::platform::ApiError;
using input::platform::not_permitted;
using input::platform::Result;
using input::platform::ScreenPoint;

constexpr std::string_view kLogTarget = "orvex_computer_use::x11";

// How long other clients get to read the key events already sent before a keycode of this text is
// bound to another keysym, when the spare ones ran out: they look the keycode up when they read
// the event, so a map changed under them would turn it into something else; and every binding
// made so far changed the key map, so clients that read the whole map again on each change (GTK
// does) fall further behind the more bindings there were. The caller waits it out
// (`pause_before`), never this poster under its lock.
constexpr auto kReuseReadPause = std::chrono::milliseconds(250);
// Checked requests whose answers have not been looked at; past this many the poster makes a round
// trip and reads them, so that a long text without `sync` keeps no unbounded list.
constexpr std::size_t kMaxPending = 1024;

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

ApiError event_failed(std::string message) { return ApiError("input_event_failed", std::move(message)); }

// "U+00E8", for messages about a character.
std::string code_point(char32_t c) { return fmt::format("U+{:04X}", static_cast<std::uint32_t>(c)); }

// The keysym's name for messages, or its number when it has none.
std::string keysym_name(xkb_keysym_t keysym) {
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof name) > 0) return name;
  return fmt::format("0x{:x}", keysym);
}

// The key of a keysym in the layout: its keycode, and whether it is on the Shift level.
struct KeyChoice {
  xcb_keycode_t keycode = 0;
  bool shift = false;
};

// A spare keycode bound to a keysym for the text; with `read_at`, clients have had the time to
// read the events typed with it once the clock is there.
struct Binding {
  xcb_keycode_t keycode = 0;
  xkb_keysym_t keysym = 0;
  std::optional<orvex_clock::SteadyTime> read_at;
};

// The keysym a character is typed as; none for a character without one.
xkb_keysym_t keysym_of(char32_t c) {
  if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
  if (c == U'\t') return XKB_KEY_Tab;
  return xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
}

bool is_character(char32_t c) { return c != 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

class X11Poster final : public input::platform::Poster {
 public:
  explicit X11Poster(Options options)
      : options_(std::move(options)),
        clock_(options_.clock ? options_.clock : std::make_shared<orvex_clock::SystemClock>()) {}

  ~X11Poster() override {
    std::lock_guard lock(mu_);
    if (conn_) {
      give_back_bindings();
      xcb_disconnect(conn_);
    }
    if (context_) xkb_context_unref(context_);
  }

  X11Poster(const X11Poster&) = delete;
  X11Poster& operator=(const X11Poster&) = delete;

  Result injectable() override {
    std::lock_guard lock(mu_);
    return ready();
  }

  Result move(ScreenPoint at) override {
    std::lock_guard lock(mu_);
    if (auto ok = ready(); !ok) return ok;
    const auto x = static_cast<std::int16_t>(std::clamp(std::lround(at.x), -32768L, 32767L));
    const auto y = static_cast<std::int16_t>(std::clamp(std::lround(at.y), -32768L, 32767L));
    fake(XCB_MOTION_NOTIFY, 0, root_, x, y);
    return flush();
  }

  Result button(std::uint8_t x_button, bool down) override {
    if (x_button < 1 || x_button > 7) {
      return std::unexpected(ApiError("invalid_args", fmt::format("no X pointer button {} (1 to 7)", x_button)));
    }
    std::lock_guard lock(mu_);
    if (auto ok = ready(); !ok) return ok;
    fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, x_button, XCB_NONE, 0, 0);
    return flush();
  }

  Result key(std::uint32_t keysym, bool down) override {
    if (keysym == XKB_KEY_NoSymbol) return std::unexpected(ApiError("invalid_args", "no key for an empty keysym"));
    std::lock_guard lock(mu_);
    if (auto ok = ready(); !ok) return ok;
    if (!down) {
      // The keycode that went down is the one to release, whatever the map says by now.
      if (const auto held = held_.find(keysym); held != held_.end()) {
        const xcb_keycode_t keycode = held->second;
        held_.erase(held);
        fake(XCB_KEY_RELEASE, keycode, XCB_NONE, 0, 0);
        return flush();
      }
    }
    if (auto ok = load_map(); !ok) return ok;
    xcb_keycode_t keycode = 0;
    if (const auto choice = find(keysym)) {
      keycode = choice->keycode;
    } else if (!down) {
      // Neither in the map nor pressed by this poster: no key of it is down.
      return {};
    } else {
      auto bound = bind(keysym);
      if (!bound) return std::unexpected(bound.error());
      keycode = *bound;
    }
    if (down) held_[keysym] = keycode;
    fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_NONE, 0, 0);
    return flush();
  }

  Result type_char(char32_t c) override {
    if (!is_character(c)) {
      return std::unexpected(ApiError("invalid_args", "cannot type " + code_point(c) + ": not a character"));
    }
    const xkb_keysym_t keysym = keysym_of(c);
    if (keysym == XKB_KEY_NoSymbol) {
      return std::unexpected(ApiError("invalid_args", "cannot type " + code_point(c) + ": it has no keysym"));
    }
    std::lock_guard lock(mu_);
    if (auto ok = ready(); !ok) return ok;
    if (auto ok = load_map(); !ok) return ok;
    auto choice = find_char(c, keysym);
    if (!choice) {
      auto bound = bind(keysym);
      if (!bound) return std::unexpected(bound.error());
      choice = KeyChoice{*bound, false};
    }
    std::optional<KeyChoice> shift;
    if (choice->shift) {
      shift = find(XKB_KEY_Shift_L);
      if (!shift || shift->shift) shift = find(XKB_KEY_Shift_R);
      if (!shift || shift->shift)
        return std::unexpected(event_failed("cannot type " + code_point(c) + ": the key map has no Shift key"));
      fake(XCB_KEY_PRESS, shift->keycode, XCB_NONE, 0, 0);
    }
    fake(XCB_KEY_PRESS, choice->keycode, XCB_NONE, 0, 0);
    fake(XCB_KEY_RELEASE, choice->keycode, XCB_NONE, 0, 0);
    if (shift) fake(XCB_KEY_RELEASE, shift->keycode, XCB_NONE, 0, 0);
    return flush();
  }

  std::chrono::nanoseconds pause_before(char32_t c) override {
    const xkb_keysym_t keysym = is_character(c) ? keysym_of(c) : XKB_KEY_NoSymbol;
    if (keysym == XKB_KEY_NoSymbol) return {};
    std::lock_guard lock(mu_);
    // Whatever cannot go answers when it is typed.
    if (!ready() || !load_map() || find_char(c, keysym) || !spare_.empty()) return {};
    const orvex_clock::SteadyTime now = clock_->steady_now();
    if (reusable(now) != bound_order_.end()) return {};
    // The bindings that may be taken over: the pause starts once the server has handed out their
    // events, and lets clients read all of them.
    if (std::none_of(bound_order_.begin(), bound_order_.end(), [&](const Binding& b) { return !is_held(b.keycode); })) {
      return {};
    }
    if (std::any_of(bound_order_.begin(), bound_order_.end(), [](const Binding& b) { return !b.read_at; })) {
      if (!round_trip()) return {};
      for (Binding& binding : bound_order_) {
        if (!binding.read_at) binding.read_at = now + kReuseReadPause;
      }
    }
    std::optional<orvex_clock::SteadyTime> first;
    for (const Binding& binding : bound_order_) {
      if (!is_held(binding.keycode) && (!first || *binding.read_at < *first)) first = binding.read_at;
    }
    return *first - now;
  }

  void end_text() override {
    std::lock_guard lock(mu_);
    if (conn_ && xcb_connection_has_error(conn_)) lost();
    if (conn_) give_back_bindings();
    // Read the layout again before the next key, in case it changed in between.
    map_stale_ = true;
  }

  void begin_batch() override {
    std::lock_guard lock(mu_);
    ++batch_depth_;
  }

  Result end_batch() override {
    std::lock_guard lock(mu_);
    if (batch_depth_ > 0) --batch_depth_;
    if (batch_depth_ > 0 || !conn_) return {};
    return flush();
  }

  Result sync() override {
    std::lock_guard lock(mu_);
    if (auto ok = ready(); !ok) return ok;
    return round_trip();
  }

  std::optional<ScreenPoint> cursor() override {
    std::lock_guard lock(mu_);
    if (!connection()) return std::nullopt;
    Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
    if (!reply) {
      if (xcb_connection_has_error(conn_)) lost();
      return std::nullopt;
    }
    return ScreenPoint{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
  }

  bool frontmost() override {
    std::lock_guard lock(mu_);
    if (!connection()) return false;
    const bool answer = window_manager_running() ? active_window_is_ours() : focus_is_ours();
    if (xcb_connection_has_error(conn_)) {
      lost();
      return false;
    }
    return answer;
  }

  void activate() override {
    if (options_.present) options_.present();
    const std::optional<std::uint32_t> window = options_.main_window ? options_.main_window() : std::nullopt;
    if (!window) return;
    std::lock_guard lock(mu_);
    if (!connection()) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = *window;
    message.type = net_active_window_;
    message.data.data32[0] = 2;  // the request comes from a pager-like tool: honoured as asked
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_NONE;
    xcb_send_event(conn_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    if (xcb_flush(conn_) <= 0 || xcb_connection_has_error(conn_)) lost();
  }

 private:
  // The connection, made when there is none. The first attempt that fails is kept as the answer
  // (the display is not one to post to); a connection that broke later is made again on the next
  // call. Needs `mu_`.
  bool connection() {
    if (conn_ && xcb_connection_has_error(conn_)) lost();
    if (conn_) return true;
    if (unreachable_) return false;
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(options_.display.empty() ? nullptr : options_.display.c_str(), &screen_number);
    if (xcb_connection_has_error(conn)) {
      xcb_disconnect(conn);
      if (!connected_once_) {
        unreachable_ = true;
        ORVEX_LOG_WARN(kLogTarget, "real input: cannot connect to the X display {}",
                       options_.display.empty() ? "$DISPLAY" : options_.display);
      }
      return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
      xcb_disconnect(conn);
      unreachable_ = !connected_once_;
      return false;
    }
    conn_ = conn;
    connected_once_ = true;
    root_ = screens.data->root;

    const char* names[] = {"_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_SUPPORTING_WM_CHECK"};
    xcb_intern_atom_cookie_t atom_cookies[3];
    for (int i = 0; i < 3; ++i) atom_cookies[i] = xcb_intern_atom(conn_, 0, std::strlen(names[i]), names[i]);
    xcb_atom_t atoms[3] = {XCB_NONE, XCB_NONE, XCB_NONE};
    for (int i = 0; i < 3; ++i) {
      Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn_, atom_cookies[i], nullptr));
      if (reply) atoms[i] = reply->atom;
    }
    net_active_window_ = atoms[0];
    net_wm_pid_ = atoms[1];
    net_supporting_wm_check_ = atoms[2];

    xtest_ = false;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(conn_, &xcb_test_id);
    if (extension && extension->present) {
      Reply<xcb_test_get_version_reply_t> version(
          xcb_test_get_version_reply(conn_, xcb_test_get_version(conn_, 2, 2), nullptr));
      xtest_ = version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
    }
    if (!xtest_) ORVEX_LOG_WARN(kLogTarget, "real input: the X server offers no XTEST 2.2; posting is refused");
    if (xcb_connection_has_error(conn_)) {
      lost();
      return false;
    }
    return true;
  }

  // Whether events can be posted now. Needs `mu_`.
  Result ready() {
    if (!connection() || !xtest_) return std::unexpected(not_permitted());
    return {};
  }

  // The connection broke: everything learnt on it goes with it. Needs `mu_`.
  void lost() {
    ORVEX_LOG_WARN(kLogTarget, "real input: the connection to the X server was lost");
    xcb_disconnect(conn_);
    conn_ = nullptr;
    xtest_ = false;
    xkb_ready_ = false;
    map_stale_ = true;
    core_map_.clear();
    keys_.clear();
    spare_.clear();
    bound_.clear();
    bound_order_.clear();
    touched_.clear();
    held_.clear();
    pending_.clear();
  }

  // One device event; its answer is read by the next round trip. Needs `mu_` and a connection.
  void fake(std::uint8_t type, std::uint8_t detail, xcb_window_t root, std::int16_t x, std::int16_t y) {
    pending_.push_back(xcb_test_fake_input_checked(conn_, type, detail, XCB_CURRENT_TIME, root, x, y, 0));
  }

  // Sends what is buffered (inside a batch, only once many requests wait); reads the answers once
  // many are outstanding. Needs `mu_`.
  Result flush() {
    if (pending_.size() >= kMaxPending) return round_trip();
    if (batch_depth_ > 0) return {};
    if (xcb_flush(conn_) <= 0 || xcb_connection_has_error(conn_)) {
      lost();
      return std::unexpected(not_permitted());
    }
    return {};
  }

  // A round trip, then the answers of every checked request sent before it. Needs `mu_`.
  Result round_trip() {
    Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    if (!reply) {
      lost();
      return std::unexpected(not_permitted());
    }
    Result result;
    for (const xcb_void_cookie_t cookie : pending_) {
      // Answered already: the round trip came back after them, so none of these waits.
      Reply<xcb_generic_error_t> error(xcb_request_check(conn_, cookie));
      if (error && result) {
        result = std::unexpected(event_failed(fmt::format("the X server refused an input event (X error {}, value {})",
                                                          error->error_code, error->resource_id)));
      }
    }
    pending_.clear();
    // Nothing is selected on this connection, but the server tells every client of map changes.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(conn_)) std::free(event);
    return result;
  }

  // The core key map, as the server answers it now. Needs `mu_`.
  Reply<xcb_get_keyboard_mapping_reply_t> core_map() {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    return Reply<xcb_get_keyboard_mapping_reply_t>(
        xcb_get_keyboard_mapping_reply(conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, count), nullptr));
  }

  // Reads the key map when it may have changed: at first use and on the first key after a text.
  // The layout is compiled anew only when the core map differs from the one it was compiled with.
  // Needs `mu_` and a connection.
  Result load_map() {
    if (!map_stale_) return {};
    auto core = core_map();
    if (!core) {
      if (xcb_connection_has_error(conn_)) {
        lost();
        return std::unexpected(not_permitted());
      }
      return std::unexpected(event_failed("could not read the X server's key map"));
    }
    const auto* syms = xcb_get_keyboard_mapping_keysyms(core.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(core.get());
    std::vector<xcb_keysym_t> now(syms, syms + length);
    if (now != core_map_ || keys_.empty()) {
      if (auto ok = compile_layout(); !ok) return ok;
    }
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    keysyms_per_keycode_ = core->keysyms_per_keycode;
    spare_.clear();
    const int per = keysyms_per_keycode_;
    for (int i = 0; per > 0 && (i + 1) * per <= length; ++i) {
      bool empty = true;
      for (int j = 0; j < per; ++j) empty = empty && now[i * per + j] == XCB_NO_SYMBOL;
      if (empty) spare_.push_back(static_cast<xcb_keycode_t>(setup->min_keycode + i));
    }
    core_map_ = std::move(now);
    map_stale_ = false;
    return {};
  }

  // The keysym → key table of layout 0 from the server's keyboard description. Needs `mu_`.
  Result compile_layout() {
    if (!context_)
      context_ = xkb_context_new(
          static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context_) return std::unexpected(event_failed("could not start the keyboard description library"));
    if (!xkb_ready_) {
      if (!xkb_x11_setup_xkb_extension(conn_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                       XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        return std::unexpected(event_failed("the X server's keyboard extension (XKB) is missing"));
      }
      xkb_ready_ = true;
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(conn_);
    xkb_keymap* keymap =
        device < 0 ? nullptr : xkb_x11_keymap_new_from_device(context_, conn_, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
      if (xcb_connection_has_error(conn_)) {
        lost();
        return std::unexpected(not_permitted());
      }
      return std::unexpected(event_failed("could not read the X server's keyboard layout"));
    }
    keys_.clear();
    const xkb_mod_index_t shift_index = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    const xkb_mod_mask_t shift_mask = shift_index == XKB_MOD_INVALID ? 0 : (1u << shift_index);
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t max = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    // The plain level first, over every key, so that a keysym found without Shift is typed so.
    for (xkb_level_index_t level = 0; level < 2; ++level) {
      for (xkb_keycode_t keycode = min; keycode <= max; ++keycode) {
        if (xkb_keymap_num_layouts_for_key(keymap, keycode) == 0) continue;
        if (level >= xkb_keymap_num_levels_for_key(keymap, keycode, 0)) continue;
        if (level == 1) {
          // The second level counts only where Shift alone reaches it.
          xkb_mod_mask_t masks[8];
          const std::size_t n = xkb_keymap_key_get_mods_for_level(keymap, keycode, 0, 1, masks, 8);
          bool by_shift = false;
          for (std::size_t i = 0; i < n && i < 8; ++i)
            by_shift = by_shift || (shift_mask != 0 && masks[i] == shift_mask);
          if (!by_shift) continue;
        }
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, level, &syms);
        for (int i = 0; i < count; ++i) {
          keys_.try_emplace(syms[i], KeyChoice{static_cast<xcb_keycode_t>(keycode), level == 1});
        }
      }
    }
    xkb_keymap_unref(keymap);
    return {};
  }

  // The key of the keysym: in the layout, or bound for this text. Needs `mu_`.
  std::optional<KeyChoice> find(xkb_keysym_t keysym) const {
    if (const auto it = keys_.find(keysym); it != keys_.end()) return it->second;
    if (const auto it = bound_.find(keysym); it != bound_.end()) return KeyChoice{it->second, false};
    return std::nullopt;
  }

  // The key of a character: its keysym, or where a layout carries it under its Unicode keysym
  // rather than the legacy one, that. Needs `mu_`.
  std::optional<KeyChoice> find_char(char32_t c, xkb_keysym_t keysym) const {
    auto choice = find(keysym);
    if (!choice && c >= 0x100) choice = find(0x01000000 | static_cast<xkb_keysym_t>(c));
    return choice;
  }

  // Binds a spare keycode to the keysym for the rest of the text: a free one, else the one bound
  // longest ago once clients have had the time to read its events (`pause_before`). Needs `mu_`
  // and a read map.
  std::expected<xcb_keycode_t, ApiError> bind(xkb_keysym_t keysym) {
    xcb_keycode_t keycode = 0;
    if (!spare_.empty()) {
      keycode = spare_.front();
      spare_.erase(spare_.begin());
    } else {
      const auto oldest = reusable(clock_->steady_now());
      if (oldest == bound_order_.end()) {
        const bool unread = std::any_of(bound_order_.begin(), bound_order_.end(),
                                        [&](const Binding& b) { return !is_held(b.keycode); });
        return std::unexpected(event_failed(
            "cannot type " + keysym_name(keysym) +
            (unread ? ": every spare keycode holds a key other clients may not have read yet; wait as long as "
                      "pause_before says"
                    : ": the key map has no free keycode")));
      }
      keycode = oldest->keycode;
      bound_.erase(oldest->keysym);
      bound_order_.erase(oldest);
    }
    if (std::find(touched_.begin(), touched_.end(), keycode) == touched_.end()) touched_.push_back(keycode);
    const int per = std::max<int>(keysyms_per_keycode_, 2);
    // The keysym on both levels, so that a Shift held meanwhile changes nothing.
    std::vector<xcb_keysym_t> syms(per, XCB_NO_SYMBOL);
    syms[0] = keysym;
    syms[1] = keysym;
    Reply<xcb_generic_error_t> error(
        xcb_request_check(conn_, xcb_change_keyboard_mapping_checked(conn_, 1, keycode, per, syms.data())));
    if (error) {
      if (xcb_connection_has_error(conn_)) {
        lost();
        return std::unexpected(not_permitted());
      }
      return std::unexpected(
          event_failed(fmt::format("cannot type {}: the X server refused to bind keycode {} (X error {})",
                                   keysym_name(keysym), keycode, error->error_code)));
    }
    bound_[keysym] = keycode;
    bound_order_.push_back(Binding{keycode, keysym, std::nullopt});
    return keycode;
  }

  // The oldest binding whose events clients have had the time to read by `now` and whose key is
  // not held.
  std::deque<Binding>::iterator reusable(orvex_clock::SteadyTime now) {
    auto it = bound_order_.begin();
    while (it != bound_order_.end() && (!it->read_at || *it->read_at > now || is_held(it->keycode))) ++it;
    return it;
  }

  bool is_held(xcb_keycode_t keycode) const {
    for (const auto& [sym, code] : held_) {
      if (code == keycode) return true;
    }
    return false;
  }

  // Gives every keycode bound in this text its empty entry back. Needs `mu_` and a connection.
  void give_back_bindings() {
    if (touched_.empty()) return;
    const int per = std::max<int>(keysyms_per_keycode_, 2);
    const std::vector<xcb_keysym_t> none(per, XCB_NO_SYMBOL);
    std::vector<std::pair<xcb_keycode_t, xcb_void_cookie_t>> cookies;
    cookies.reserve(touched_.size());
    for (const xcb_keycode_t keycode : touched_) {
      cookies.emplace_back(keycode, xcb_change_keyboard_mapping_checked(conn_, 1, keycode, per, none.data()));
    }
    for (const auto& [keycode, cookie] : cookies) {
      Reply<xcb_generic_error_t> error(xcb_request_check(conn_, cookie));
      if (error)
        ORVEX_LOG_WARN(kLogTarget, "real input: could not give keycode {} back (X error {})", keycode,
                       error->error_code);
    }
    touched_.clear();
    bound_.clear();
    bound_order_.clear();
    spare_.clear();
    if (xcb_connection_has_error(conn_)) lost();
  }

  // A property of one 32-bit value, or none. Needs `mu_`.
  std::optional<std::uint32_t> card32_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    if (property == XCB_NONE) return std::nullopt;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, window, property, type, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), 4);
    return value;
  }

  // Whether a window manager runs: the root names a check window that names itself.
  bool window_manager_running() {
    const auto check = card32_property(root_, net_supporting_wm_check_, XCB_ATOM_WINDOW);
    if (!check || *check == XCB_NONE) return false;
    const auto self = card32_property(*check, net_supporting_wm_check_, XCB_ATOM_WINDOW);
    return self && *self == *check;
  }

  bool ours(xcb_window_t window) {
    const auto pid = card32_property(window, net_wm_pid_, XCB_ATOM_CARDINAL);
    return pid && *pid == static_cast<std::uint32_t>(::getpid());
  }

  bool active_window_is_ours() {
    const auto active = card32_property(root_, net_active_window_, XCB_ATOM_WINDOW);
    return active && *active != XCB_NONE && ours(*active);
  }

  // Without a window manager: the focus is in a window of ours, counting the windows from the
  // focused one up to its top-level one.
  bool focus_is_ours() {
    Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return false;
    xcb_window_t window = focus->focus;
    for (int depth = 0; depth < 64 && window != root_ && window != XCB_NONE; ++depth) {
      if (ours(window)) return true;
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr));
      if (!tree) return false;
      window = tree->parent;
    }
    return false;
  }

  const Options options_;
  const std::shared_ptr<const orvex_clock::Clock> clock_;
  std::mutex mu_;
  // Everything below is guarded by mu_.
  xcb_connection_t* conn_ = nullptr;
  bool connected_once_ = false;
  bool unreachable_ = false;  // the first connection failed: the answer is kept
  bool xtest_ = false;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t net_active_window_ = XCB_NONE;
  xcb_atom_t net_wm_pid_ = XCB_NONE;
  xcb_atom_t net_supporting_wm_check_ = XCB_NONE;
  std::vector<xcb_void_cookie_t> pending_;
  int batch_depth_ = 0;  // open batches: posts wait in the buffer until the outermost ends

  xkb_context* context_ = nullptr;
  bool xkb_ready_ = false;
  bool map_stale_ = true;
  std::vector<xcb_keysym_t> core_map_;  // the core map the layout table was last checked against
  std::unordered_map<xkb_keysym_t, KeyChoice> keys_;
  std::uint8_t keysyms_per_keycode_ = 0;
  std::vector<xcb_keycode_t> spare_;  // keycodes without symbols, not bound in this text
  std::unordered_map<xkb_keysym_t, xcb_keycode_t> bound_;
  std::deque<Binding> bound_order_;                       // oldest binding first
  std::vector<xcb_keycode_t> touched_;                    // every keycode bound in this text, to give back
  std::unordered_map<xkb_keysym_t, xcb_keycode_t> held_;  // pressed through `key` and not yet released
};

}  // namespace

std::shared_ptr<input::platform::Poster> open_poster(Options options) {
  return std::make_shared<X11Poster>(std::move(options));
}

}  // namespace orvex_computer_use::x11
