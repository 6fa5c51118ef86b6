// What packages reach of the desktop, through the package ops' own bodies on the real GTK layer:
// a region of the screen taken into a blob of the package (a window of a known colour under the
// test's X server), the Save chooser answered by keys sent through the X server (a typed name and
// Enter, or Escape), and the now-playing display read back with `playerctl` on a session bus of
// the test's own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app-host/download.h"
#include "desktop/app-host/media.h"
#include "desktop/app-host/screen.h"
#include "desktop/app-host/tests/desk_env.h"
#include "desktop/native-views/gtk/mpris.h"
#include "desktop/native-views/gtk/panels.h"
#include "desktop/native-views/gtk/screen_grab.h"
#include "desktop/native-views/gtk/tests/session_bus.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

// Last: the X headers define short macro names the project's headers use as words.
#include <gdk/gdkx.h>

namespace orvex_native_views::gtk {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using testing_support::Rgb;

bool near(Rgb a, Rgb b, int tolerance = 8) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The size of a PNG and its colour at a point, decoded by GDK.
struct Decoded {
  int width = 0;
  int height = 0;
  Rgb at_origin;
  Rgb at_end;
};

std::optional<Decoded> decode(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  std::optional<Decoded> out;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
      const int w = gdk_pixbuf_get_width(pixbuf);
      const int h = gdk_pixbuf_get_height(pixbuf);
      auto at = [&](int x, int y) {
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                          x * gdk_pixbuf_get_n_channels(pixbuf);
        return Rgb{p[0], p[1], p[2]};
      };
      out = Decoded{.width = w, .height = h, .at_origin = at(0, 0), .at_end = at(w - 1, h - 1)};
    }
  }
  g_object_unref(loader);
  return out;
}

class PackageDeskTest : public testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    env_->fake_host->set_settings(settings_.get());
    ctx_->manifest.id = "notes";
    ctx_->env = env_;
  }

  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(home_.path() / "settings.json");
  std::shared_ptr<orvex_app_host::testing::DeskEnv> env_ = std::make_shared<orvex_app_host::testing::DeskEnv>();
  std::shared_ptr<orvex_app_host::AppCtx> ctx_ = std::make_shared<orvex_app_host::AppCtx>();
};

TEST_F(PackageDeskTest, ARegionOfTheScreenBecomesAPngBlobOfWhatItShows) {
  add_colour("green", testing_support::kGreen, Rect{0, 0, 800, 600});
  ASSERT_TRUE(shows(400, 300, testing_support::kGreen));
  int ox = 0;
  int oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(views_->main_window()), &ox, &oy);

  auto grabber = std::make_shared<screen_grab::Grabber>(views_);
  const screen::Target target{screen::Region{ox + 100, oy + 100, 200, 120}};
  auto answer = run(orvex_app_host::screen::capture(env_, grabber, "app:notes", target));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  auto result = orvex_json::read(*answer);
  ASSERT_TRUE(result.has_value());
  const std::string* handle = result->string_at("handle");
  ASSERT_NE(handle, nullptr) << *answer;

  auto kept = env_->blob_store.get("app:notes", *handle);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->first, "image/png");
  const std::string png(kept->second.begin(), kept->second.end());
  EXPECT_EQ(*answer,
            R"({"handle":")" + *handle + R"(","mime":"image/png","bytes":)" + std::to_string(png.size()) + "}");
  const std::optional<Decoded> picture = decode(png);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 200);
  EXPECT_EQ(picture->height, 120);
  EXPECT_TRUE(near(picture->at_origin, testing_support::kGreen)) << picture->at_origin;
  EXPECT_TRUE(near(picture->at_end, testing_support::kGreen)) << picture->at_end;
  // Only the package's own blob; the private folder the picture passed through is empty again.
  EXPECT_FALSE(env_->blob_store.get("app:other", *handle).has_value());
  const fs::path folder = home_.path() / ".orvex-desktop" / "captures";
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(folder));
}

// The Save chooser as the main loop last saw it: its X window while one is up (0 otherwise) and
// the name its entry holds.
struct ChooserSeen {
  std::atomic<unsigned long> window{0};
  std::mutex mu;
  std::string name;  // guarded by mu

  std::string current_name() {
    std::lock_guard lock(mu);
    return name;
  }
};

gboolean watch_chooser(gpointer data) {
  auto* seen = static_cast<ChooserSeen*>(data);
  GList* all = gtk_window_list_toplevels();
  unsigned long found = 0;
  std::string name;
  for (GList* it = all; it != nullptr; it = it->next) {
    if (!GTK_IS_FILE_CHOOSER(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(it->data));
    if (shown == nullptr || !gdk_window_is_viewable(shown)) continue;
    found = gdk_x11_window_get_xid(shown);
    if (gchar* current = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(it->data))) {
      name = current;
      g_free(current);
    }
  }
  g_list_free(all);
  {
    std::lock_guard lock(seen->mu);
    seen->name = std::move(name);
  }
  seen->window.store(found);
  return G_SOURCE_CONTINUE;
}

class SaveChooserTest : public PackageDeskTest {
 protected:
  // Runs the download while a thread of its own sends `keys` to the chooser once it is up, as the
  // person would type them. With `typed`, the later keys wait until the chooser's entry holds it,
  // so that a busy machine cannot press Enter on a name still being typed.
  std::expected<std::string, orvex_v8::OpError> save_with(const std::vector<std::string>& keys,
                                                          const std::string& bytes,
                                                          std::optional<std::string> typed = std::nullopt) {
    auto checked = orvex_app_host::download::check_export(orvex_json::to_string(Value(orvex_json::Object{
        {"data", Value(orvex_text::base64_encode(bytes))}, {"mime", Value("application/json")},
        {"name", Value("suggested.json")}})));
    EXPECT_TRUE(checked.has_value());
    ChooserSeen seen;
    std::atomic<bool> sent{false};
    std::thread person([&] {
      const auto first_keys = [&] {
        return orvex_testing::eventually([&] {
          const unsigned long xid = seen.window.load();
          if (xid == 0) return false;
          // xdotool fails on a window still being mapped: it tries again until the keys are taken.
          // Typing on a loaded machine may take seconds; the bound only keeps a stuck xdotool from
          // holding the test.
          if (orvex_testing::run_capture("timeout 30 xdotool windowfocus --sync " + std::to_string(xid) + " " +
                                         keys.front())) {
            return true;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          return false;
        });
      };
      sent = first_keys();
      if (sent && typed) {
        // A slow chooser that loads the folder typed so far may set its entry over the keys that
        // follow: the person then types the name again.
        bool holds = false;
        for (int attempt = 0; attempt < 5 && sent && !holds; ++attempt) {
          if (attempt > 0) sent = first_keys();
          holds = orvex_testing::eventually([&] { return seen.current_name() == *typed; }, std::chrono::seconds(5));
        }
        sent = sent && holds;
        EXPECT_TRUE(sent) << "the chooser's entry holds " << seen.current_name() << ", not " << *typed;
      }
      for (std::size_t i = 1; i < keys.size() && sent; ++i) {
        sent = orvex_testing::run_capture("timeout 30 xdotool windowfocus --sync " +
                                          std::to_string(seen.window.load()) + " " + keys[i])
                   .has_value();
      }
    });
    const guint watch = g_timeout_add(20, watch_chooser, &seen);
    const orvex_native_views::DeskServices desk{
        .grabber = nullptr,
        .now_playing = nullptr,
        .post = post_to(views_),
        .panels = std::make_shared<GtkPanels>(views_),
    };
    std::optional<std::expected<std::string, orvex_v8::OpError>> answer;
    std::atomic<bool> done{false};
    std::thread waiting([&] {
      answer.emplace(orvex_engine::block_on(engine_, orvex_app_host::download::save(desk, std::move(*checked))));
      done = true;
    });
    const bool answered = until([&] { return done.load(); });
    if (!answered) {
      // The keys did not end the chooser: it is cancelled, so that the test goes on.
      GList* all = gtk_window_list_toplevels();
      for (GList* it = all; it != nullptr; it = it->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(it->data)) gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CANCEL);
      }
      g_list_free(all);
      EXPECT_TRUE(until([&] { return done.load(); }));
    }
    waiting.join();
    if (GSource* source = g_main_context_find_source_by_id(nullptr, watch)) g_source_destroy(source);
    person.join();
    EXPECT_TRUE(sent.load()) << keys.front();
    EXPECT_TRUE(answered) << "the chooser did not end with " << keys.back();
    return std::move(*answer);
  }
};

TEST_F(SaveChooserTest, TheFileGoesWhereThePersonTypesAndEscapeWritesNothing) {
  const fs::path folder = fs::canonical(home_.path()) / "saved";
  fs::create_directories(folder);
  const fs::path typed = folder / "typed.json";
  const std::string bytes = R"({"rows":[1,2,3]})";
  // The chooser opens in the working folder. The person types a name there, not a path: a typed
  // path makes the chooser complete and load each folder on the way, which on a slow machine set
  // its entry back over keys still coming.
  const fs::path was = fs::current_path();
  fs::current_path(folder);
  struct Back {
    const fs::path& was;
    ~Back() { fs::current_path(was); }
  } back{was};

  // The name field holds the suggested name; the person types over it, then presses Enter.
  auto saved = save_with({"key ctrl+a type --delay 20 typed.json", "key Return"}, bytes, "typed.json");
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(*saved, R"({"saved":true})");
  EXPECT_EQ(orvex_testing::run_capture("cat " + orvex_testing::shell_quoted(typed.string())), bytes);

  auto cancelled = save_with({"key Escape"}, "[]");
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message;
  EXPECT_EQ(*cancelled, R"({"saved":false})");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_EQ(orvex_testing::run_capture("cat " + orvex_testing::shell_quoted(typed.string())), bytes);
}

// A package's Now Playing on a session bus of the test's own.
class NowPlayingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::SessionBus::available()) GTEST_SKIP() << "dbus-run-session or playerctl is not installed";
    ASSERT_TRUE(bus_.start());

    env_->fake_host->set_settings(settings_.get());
    ctx_.manifest.id = "radio";
    ctx_.env = env_;
  }

  void TearDown() override {
    env_->services.now_playing.reset();
    bus_.stop();
  }

  static std::optional<std::string> playerctl(const std::string& args) { return testing::SessionBus::playerctl(args); }
  static ::testing::AssertionResult shows(const std::string& args, const std::string& expected) {
    return testing::SessionBus::shows(args, expected);
  }

  orvex_testing::TempDir dir_;
  testing::SessionBus bus_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
  std::shared_ptr<orvex_app_host::testing::DeskEnv> env_ = std::make_shared<orvex_app_host::testing::DeskEnv>();
  orvex_app_host::AppCtx ctx_;
};

constexpr const char* kFormat = "metadata --format '{{title}}|{{artist}}'";

TEST_F(NowPlayingTest, APackageWithTheGrantShowsWhatItPlaysAndClearsIt) {
  env_->services.now_playing = std::shared_ptr<media::Center>(MprisCenter::open());
  ASSERT_NE(env_->services.now_playing, nullptr);
  ASSERT_TRUE(shows("status", "Stopped"));

  // Without `permissions.media` nothing reaches the display.
  orvex_app_host::media::now_playing(ctx_, R"({"title":"Unasked","playing":true})");
  EXPECT_TRUE(shows("status", "Stopped"));

  ctx_.manifest.permissions.media.value = true;
  orvex_app_host::media::now_playing(ctx_, R"({"title":"Morning","artist":"  Ann  ","playing":true})");
  EXPECT_TRUE(shows("status", "Playing"));
  EXPECT_TRUE(shows(kFormat, "Morning|  Ann  "));
  orvex_app_host::media::now_playing(ctx_, R"({"title":"Morning","playing":false})");
  EXPECT_TRUE(shows("status", "Paused"));

  orvex_app_host::media::clear(ctx_);
  EXPECT_TRUE(shows("status", "Stopped"));
}

}  // namespace
}  // namespace orvex_native_views::gtk
