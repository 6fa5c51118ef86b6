// The GTK file choosers for real: run modally over the main window, answered by keys sent
// through the X server (xdotool) while the chooser's own loop runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/native-views/gtk/panels.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"

// Last: the X headers define short macro names the project's headers use as words.
#include <gdk/gdkx.h>

namespace orvex_native_views::gtk {
namespace {

// What the chooser looked like while it was up, read from the toolkit.
struct Seen {
  std::optional<std::string> folder;
  std::optional<std::string> name;
  bool modal = false;
  GtkWindow* parent = nullptr;
  std::atomic<bool> read{false};
  // The X window of the chooser that is up, kept current while the watch runs: the toolkit can
  // replace the window while the chooser settles, so keys go to the one it has now.
  std::atomic<unsigned long> window{0};
  // When given, the watch chooses this path as the person would and accepts it.
  std::optional<std::string> choose;
};

// Watches for the chooser's window while it runs (the chooser runs a loop of its own, in which
// this source is called) and reads it once.
gboolean watch_chooser(gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    if (!GTK_IS_FILE_CHOOSER(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(it->data));
    if (shown != nullptr && gdk_window_is_viewable(shown)) seen->window = gdk_x11_window_get_xid(shown);
    if (seen->read) continue;
    auto* chooser = GTK_FILE_CHOOSER(it->data);
    // The folder is known once the chooser has gone there.
    g_autofree char* folder = gtk_file_chooser_get_current_folder(chooser);
    if (folder == nullptr) continue;
    seen->read = true;
    seen->folder = folder;
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
      g_autofree char* name = gtk_file_chooser_get_current_name(chooser);
      if (name != nullptr) seen->name = name;
    }
    seen->modal = gtk_window_get_modal(GTK_WINDOW(it->data)) != FALSE;
    seen->parent = gtk_window_get_transient_for(GTK_WINDOW(it->data));
  }
  if (seen->read && seen->choose) {
    // Chosen once the chooser has taken the selection in (it does so as its folder loads).
    bool accepted = false;
    for (GList* it = all; it != nullptr; it = it->next) {
      if (!GTK_IS_FILE_CHOOSER_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
      auto* chooser = GTK_FILE_CHOOSER(it->data);
      g_autofree char* selected = gtk_file_chooser_get_filename(chooser);
      if (selected != nullptr && *seen->choose == selected) {
        gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_ACCEPT);
        accepted = true;
      } else {
        gtk_file_chooser_select_filename(chooser, seen->choose->c_str());
      }
    }
    g_list_free(all);
    return accepted ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }
  g_list_free(all);
  return G_SOURCE_CONTINUE;
}

// Cancels every chooser that is up: the way out when the keys could not be sent.
gboolean cancel_choosers(gpointer) {
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data)) gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CANCEL);
  }
  g_list_free(all);
  return G_SOURCE_REMOVE;
}

// The command that gives the chooser's current window the focus and sends it `keys`, or nothing
// while no chooser window is up.
std::optional<std::string> keys_command(const Seen& seen, const std::string& keys) {
  const unsigned long window = seen.window.load();
  if (window == 0) return std::nullopt;
  return "timeout 5 xdotool windowfocus --sync " + std::to_string(window) + " " + keys;
}

// Sends keys to the chooser's window once it is up, from a thread of its own. The
// window is the one the toolkit shows, not one looked up by title: a search by title could find a
// window the toolkit had just replaced, or none while a new one was being mapped.
// `ready` holds the keys back further until it is true.
std::thread send_keys(const std::string& keys, bool& sent, Seen& seen, std::function<bool()> ready = [] { return true; }) {
  return std::thread([keys, &sent, &seen, ready = std::move(ready)] {
    orvex_testing::eventually([&] { return seen.window.load() != 0 && ready(); });
    // xdotool fails on a window that is still being mapped on a busy machine: it tries again until
    // the chooser takes the keys or 20 s have gone.
    sent = orvex_testing::eventually([&] {
      const std::optional<std::string> command = keys_command(seen, keys);
      if (command && orvex_testing::run_capture(*command).has_value()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return false;
    });
    if (!sent) g_idle_add(cancel_choosers, nullptr);
  });
}

// Removes the watch unless it has ended itself.
void stop_watching(guint watch) {
  if (GSource* source = g_main_context_find_source_by_id(nullptr, watch)) g_source_destroy(source);
}

class PanelsTest : public testing_support::StageTest {
 protected:
  // Runs `chooser` on this thread while another sends `keys` to the chooser's window once it is up.
  template <class Run>
  std::optional<std::string> answer_with(const std::string& keys, Run run) {
    bool sent = false;
    std::thread person = send_keys(keys, sent, seen_, [this] { return seen_.read.load(); });
    const guint watch = g_timeout_add(20, watch_chooser, &seen_);
    std::optional<std::string> chosen = run();
    stop_watching(watch);
    person.join();
    EXPECT_TRUE(sent) << keys;
    return chosen;
  }

  // Shows a chooser through `start` and runs the main loop until the person's answer comes.
  template <class Start>
  std::optional<std::string> answered(Start start) {
    std::optional<std::optional<std::string>> got;
    start([&](std::optional<std::string> path) { got = std::move(path); });
    EXPECT_TRUE(until([&] { return got.has_value(); })) << "the chooser never answered";
    return got.value_or(std::nullopt);
  }

  Seen seen_;
};

TEST_F(PanelsTest, EscapeInTheOpenChooserAnswersNone) {
  GtkPanels panels(views_);
  const std::string start = std::filesystem::canonical(home_.path()).string();
  EXPECT_EQ(answer_with("key Escape", [&] { return answered([&](auto done) { panels.run_panel(false, start, std::move(done)); }); }), std::nullopt);
  EXPECT_EQ(seen_.folder, start) << "it opened in the start folder";
  EXPECT_TRUE(seen_.modal);
  EXPECT_EQ(seen_.parent, GTK_WINDOW(views_->main_window()));
  seen_.read = false;
  seen_.window = 0;
  seen_.name.reset();
  EXPECT_EQ(answer_with("key Escape", [&] { return answered([&](auto done) { panels.run_save_panel("report.txt", std::move(done)); }); }), std::nullopt);
  EXPECT_EQ(seen_.name, std::string("report.txt"));
}

// Typing the path into the chooser with xdotool did not end the chooser reliably here, so the
// file is chosen through the chooser's own interface, as its view would when clicked.
TEST_F(PanelsTest, AChosenFileOrFolderIsTheAnswer) {
  GtkPanels panels(views_);
  const std::filesystem::path home = std::filesystem::canonical(home_.path());
  std::filesystem::create_directories(home / "pick" / "inner");
  orvex_testing::write_file(home / "pick" / "chosen.txt", "x");
  struct Case {
    bool folder;
    std::string path;
  };
  const std::vector<Case> cases = {{false, (home / "pick" / "chosen.txt").string()},
                                   {true, (home / "pick" / "inner").string()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    seen_.read = false;
    seen_.choose = c.path;
    const guint watch = g_timeout_add(20, watch_chooser, &seen_);
    EXPECT_EQ(answered([&](auto done) { panels.run_panel(c.folder, (home / "pick").string(), std::move(done)); }),
              c.path);
    stop_watching(watch);
    EXPECT_EQ(seen_.folder, (home / "pick").string());
  }
}

// The person may take their time: work queued to the main thread while a chooser is open runs.
// The person answers only once that work has run (or after the wait gives up).
TEST_F(PanelsTest, WorkQueuedWhileAChooserIsOpenStillRuns) {
  GtkPanels panels(views_);
  const std::string start = std::filesystem::canonical(home_.path()).string();
  std::atomic<bool> ran{false};
  bool ran_before_the_answer = false;
  bool sent = false;
  std::thread person = send_keys("key Escape", sent, seen_, [&] { return seen_.read.load() && ran.load(); });
  const guint watch = g_timeout_add(20, watch_chooser, &seen_);
  const std::optional<std::string> chosen = answered([&](dialog::Panels::Done done) {
    panels.run_panel(false, start, [&, done = std::move(done)](std::optional<std::string> path) {
      ran_before_the_answer = ran.load();
      done(std::move(path));
    });
    views_->post([&] { ran = true; });
  });
  stop_watching(watch);
  person.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(chosen, std::nullopt);
  EXPECT_TRUE(ran_before_the_answer);
}

TEST_F(PanelsTest, ASaveNameWithANulShowsNoChooser) {
  GtkPanels panels(views_);
  EXPECT_EQ(answered([&](auto done) { panels.run_save_panel(std::string("a\0b", 3), std::move(done)); }), std::nullopt);
}

TEST_F(PanelsTest, PickReachesTheChooserFromAnotherThread) {
  auto panels = std::make_shared<GtkPanels>(views_);
  bool sent = false;
  std::thread person = send_keys("key Escape", sent, seen_);
  const guint watch = g_timeout_add(20, watch_chooser, &seen_);
  orvex_wm_types::error::Result<std::optional<std::string>> picked =
      run(dialog::pick(post_to(views_), panels, false, std::nullopt));
  stop_watching(watch);
  person.join();
  EXPECT_TRUE(sent);
  ASSERT_TRUE(picked.has_value()) << picked.error();
  EXPECT_EQ(*picked, std::nullopt);
}

}  // namespace
}  // namespace orvex_native_views::gtk
