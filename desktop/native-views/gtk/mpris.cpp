#include "desktop/native-views/gtk/mpris.h"

#include <gio/gio.h>

#include <cmath>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "libs/platform/thread/thread.h"

namespace orvex_native_views::gtk {
namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// The one entry's track id: the player shows one entry at a time and has no track list.
constexpr const char* kTrackId = "/org/orvex/desktop/track";

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

std::int64_t microseconds(double seconds) {
  const double us = seconds * 1e6;
  if (!std::isfinite(us)) return 0;
  if (us >= 9.2e18) return INT64_MAX;
  if (us <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(us);
}

const char* status_text(media::PlaybackState state) {
  switch (state) {
    case media::PlaybackState::playing:
      return "Playing";
    case media::PlaybackState::paused:
      return "Paused";
    case media::PlaybackState::stopped:
      break;
  }
  return "Stopped";
}

}  // namespace

struct MprisCenter::State {
  GDBusConnection* connection = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  guint registrations[2] = {0, 0};

  std::mutex mu;
  std::optional<media::NowPlaying> entry;  // guarded by mu; none: nothing shown (stopped)
  MprisCenter::Handler handler;            // guarded by mu

  // Under mu: the properties of the player interface that change.
  GVariant* metadata_locked() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (entry) {
      g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(kTrackId));
      if (entry->title) g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(entry->title->c_str()));
      if (entry->artist) {
        const char* artists[] = {entry->artist->c_str(), nullptr};
        g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
      }
      if (entry->album) g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(entry->album->c_str()));
      if (entry->duration) {
        g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(microseconds(*entry->duration)));
      }
    }
    return g_variant_builder_end(&builder);
  }
  const char* status_locked() const { return status_text(entry ? entry->state : media::PlaybackState::stopped); }

  GVariant* property(const char* interface, const char* name) {
    std::lock_guard lock(mu);
    const std::string_view n(name);
    if (std::string_view(interface) == kRootInterface) {
      if (n == "CanQuit" || n == "CanRaise" || n == "HasTrackList") return g_variant_new_boolean(FALSE);
      if (n == "Identity") return g_variant_new_string("Orvex");
      if (n == "SupportedUriSchemes" || n == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
      return nullptr;
    }
    if (n == "PlaybackStatus") return g_variant_new_string(status_locked());
    if (n == "Metadata") return metadata_locked();
    // The bus has no rate of 0: a paused entry says so by its status alone.
    if (n == "Rate" || n == "MinimumRate" || n == "MaximumRate" || n == "Volume") return g_variant_new_double(1.0);
    if (n == "Position") return g_variant_new_int64(entry && entry->elapsed ? microseconds(*entry->elapsed) : 0);
    // There is something to play or pause while an entry is shown; what the controls ask goes to
    // the handler, when one is set.
    if (n == "CanPlay" || n == "CanPause") return g_variant_new_boolean(entry ? TRUE : FALSE);
    if (n == "CanControl") return g_variant_new_boolean(TRUE);
    if (n == "CanGoNext" || n == "CanGoPrevious" || n == "CanSeek") return g_variant_new_boolean(FALSE);
    return nullptr;
  }

  // Tells the bus what changed on the player (any thread: GDBus sends from its own worker).
  void announce() {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    {
      std::lock_guard lock(mu);
      g_variant_builder_add(&changed, "{sv}", "Metadata", metadata_locked());
      g_variant_builder_add(&changed, "{sv}", "PlaybackStatus", g_variant_new_string(status_locked()));
      g_variant_builder_add(&changed, "{sv}", "CanPlay", g_variant_new_boolean(entry ? TRUE : FALSE));
      g_variant_builder_add(&changed, "{sv}", "CanPause", g_variant_new_boolean(entry ? TRUE : FALSE));
    }
    g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), nullptr);
  }
};

namespace {

using State = MprisCenter::State;

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  std::optional<MprisCenter::Command> command;
  if (std::string_view(interface) == kPlayerInterface) {
    const std::string_view m(method);
    if (m == "Play") command = MprisCenter::Command::play;
    if (m == "Pause") command = MprisCenter::Command::pause;
    if (m == "PlayPause") command = MprisCenter::Command::play_pause;
    if (m == "Stop") command = MprisCenter::Command::stop;
  }
  // Everything else (raise, quit, next, previous, seek, open) is a control the player does not
  // offer: it answers and does nothing, as the interface asks.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!command) return;
  MprisCenter::Handler handler;
  {
    std::lock_guard lock(state->mu);
    handler = state->handler;
  }
  if (handler) handler(*command);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name, GError** error,
                 gpointer data) {
  GVariant* value = static_cast<State*>(data)->property(interface, name);
  if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

const GDBusInterfaceVTable kVTable = {on_method, on_get, nullptr, {nullptr}};

}  // namespace

std::unique_ptr<MprisCenter> MprisCenter::open() {
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return nullptr;
  // A connection of its own, so that closing it when the player goes takes the name off the bus.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) return nullptr;
  g_dbus_connection_set_exit_on_close(connection, FALSE);

  auto state = std::make_shared<State>();
  state->connection = connection;
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  auto ready = std::make_shared<std::promise<bool>>();
  std::future<bool> published = ready->get_future();
  State* raw = state.get();
  state->thread = orvex_thread::start("orvex-mpris", [raw, ready] {
    // Calls on the objects are dispatched in the context that is the thread's default when they
    // are registered: this thread's.
    g_main_context_push_thread_default(raw->context);
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    bool ok = node != nullptr;
    for (int i = 0; ok && i < 2; ++i) {
      raw->registrations[i] = g_dbus_connection_register_object(raw->connection, kObjectPath, node->interfaces[i],
                                                                &kVTable, raw, nullptr, nullptr);
      ok = raw->registrations[i] != 0;
    }
    if (ok) {
      const std::string name = std::string("org.mpris.MediaPlayer2.") + kPlayerName;
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          raw->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      guint32 answer = 0;
      if (reply != nullptr) g_variant_get(reply, "(u)", &answer);
      ok = answer == 1 || answer == 4;  // the primary owner, or already it
    }
    ready->set_value(ok);
    if (ok) g_main_loop_run(raw->loop);
    g_main_context_pop_thread_default(raw->context);
  });
  if (!published.get()) {
    state->thread.join();
    for (guint id : state->registrations) {
      if (id != 0) g_dbus_connection_unregister_object(connection, id);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_main_loop_unref(state->loop);
    g_main_context_unref(state->context);
    return nullptr;
  }
  return std::unique_ptr<MprisCenter>(new MprisCenter(std::move(state)));
}

MprisCenter::MprisCenter(std::shared_ptr<State> state) : state_(std::move(state)) {}

MprisCenter::~MprisCenter() {
  for (guint id : state_->registrations) g_dbus_connection_unregister_object(state_->connection, id);
  GMainLoop* loop = state_->loop;
  g_main_context_invoke(state_->context, [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  }, loop);
  state_->thread.join();
  // Closing the connection ends the registrations and takes the name off the bus.
  g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
  g_object_unref(state_->connection);
  // Calls dispatched before the close but not yet run are dropped with the context.
  g_main_loop_unref(loop);
  g_main_context_unref(state_->context);
}

void MprisCenter::set_handler(Handler handler) {
  std::lock_guard lock(state_->mu);
  state_->handler = std::move(handler);
}

void MprisCenter::show(const media::NowPlaying& entry) {
  {
    std::lock_guard lock(state_->mu);
    state_->entry = entry;
  }
  state_->announce();
}

void MprisCenter::clear() {
  {
    std::lock_guard lock(state_->mu);
    state_->entry.reset();
  }
  state_->announce();
}

}  // namespace orvex_native_views::gtk
