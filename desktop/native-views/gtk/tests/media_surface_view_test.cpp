// The media surface view adapter on real WebKitGTK: surfaces open on https pages that nginx serves on
// 127.0.0.1 with a certificate from an authority made for the test (its certificate allowed by this
// web context alone, for these hosts), the real bridge and surface scripts run in them, and the click watch
// of a package window hears real clicks through the X server.
#include "desktop/app-host/media_surface_view.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/app-host/media_surface/watch.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/native-views/gtk/trusted_shell.h"
#include "libs/testing/captured_log.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/nginx.h"
#include "libs/testing/test_authority.h"
#include "libs/testing/watched_clock.h"

namespace orvex_native_views::gtk {
namespace {

namespace va = orvex_app_host::media_surface::view_adapter;
using orvex_app_host::media_surface::Surface;
using orvex_app_host::media_surface::watch::Presses;
using orvex_wm_types::error::Result;

class MediaSurfaceViewTest : public testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    ::unsetenv("ORVEX_MEDIA_SURFACE_ALLOWLIST");
    pki_ = orvex_testing::TestAuthority::make(pki_dir_.path());
    orvex_testing::Nginx::Options options;
    options.tls = orvex_testing::Nginx::Options::Tls{.certificate = pki_.chain, .key = pki_.key};
    nginx_ = std::make_unique<orvex_testing::Nginx>(options);
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(pki_.certificate.c_str(), &error);
    ASSERT_NE(certificate, nullptr) << (error ? error->message : "no certificate");
    for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
      webkit_web_context_allow_tls_certificate_for_host(views_->shared_context(), certificate, host);
    }
    g_object_unref(certificate);
    std::ofstream(nginx_->root() / "player.html") << "<!doctype html><html><body>player</body></html>";
    shell_ = GtkTrustedShell::create(views_);
    env_->fake_host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    slot_.emplace();
    slot_->set(shell_);
    env_->fake_host->put_state<va::TrustedShellSlot>(*slot_);
    std::filesystem::create_directories(folder() / "surface");
    spec_.start_url = nginx_->url("/player.html");
    spec_.script = "surface/player.js";
    spec_.hosts = {"127.0.0.1"};
  }

  void TearDown() override {
    slot_.reset();
    shell_.reset();
    StageTest::TearDown();
  }

  std::filesystem::path folder() const { return home_.path() / "packages" / "player"; }
  void surface_script(std::string_view text) const {
    std::ofstream(folder() / "surface" / "player.js", std::ios::binary) << text;
  }

  std::shared_ptr<orvex_app_host::media_surface::Host> host(std::shared_ptr<const orvex_clock::Clock> clock = nullptr) {
    if (!clock) clock = std::make_shared<orvex_clock::SystemClock>();
    return va::real_host(env_, "player", "player@w1", spec_, folder(), va::Seams{.clock = std::move(clock)});
  }

  // A string the page's own world answers, or what went wrong.
  std::string page_text(const std::string& label, std::string script) {
    EvalAnswer answer = run(views_->evaluate(label, std::move(script), std::nullopt, Gesture::Without));
    if (!answer) return "no answer";
    if (!*answer) return "error " + answer->error().message;
    return (*answer)->is_string() ? (*answer)->as_string() : "not a string";
  }

  std::string text_of(const Surface::Evaluated& answer) {
    if (!answer) return "error " + answer.error();
    return answer->is_string() ? answer->as_string() : "not a string";
  }

  orvex_testing::TempDir pki_dir_;
  orvex_testing::TestAuthority pki_;
  std::unique_ptr<orvex_testing::Nginx> nginx_;
  std::shared_ptr<GtkTrustedShell> shell_;
  // Made per test and dropped before the shell: the slot holds the shell.
  std::optional<va::TrustedShellSlot> slot_;
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  va::MediaSurfaceSpec spec_;
};

TEST_F(MediaSurfaceViewTest, ASurfaceOpensOnItsHttpsPageWithTheBridgeAndScriptAndIsGoneAfterClose) {
  surface_script("window.__played = 'by ' + typeof window.orvex;");
  auto h = host();
  Result<std::shared_ptr<Surface>> opened = run(h->open("v1"));
  ASSERT_TRUE(opened) << opened.error().code << ": " << opened.error().message;
  Surface& surface = **opened;
  EXPECT_EQ(text_of(run(surface.eval("window.__played"))), "by object");
  EXPECT_EQ(text_of(run(surface.eval("location.href"))), spec_.start_url);
  // Evaluations without a gesture leave the page without the person's activation.
  EXPECT_EQ(text_of(run(surface.eval("String(navigator.userActivation.isActive)"))), "false");
  EXPECT_TRUE(run(surface.allow_media()));
  surface.close();
  EXPECT_TRUE(until([&] { return views_->view_for("wm-media-surface-v1") == nullptr; }));
  EXPECT_EQ(run(surface.eval("1")).error(), "the media surface is gone");
}

TEST_F(MediaSurfaceViewTest, ASurfaceScriptThatThrowsFailsTheOpenAndLeavesNoView) {
  surface_script("throw new Error('no player here');");
  auto h = host();
  Result<std::shared_ptr<Surface>> opened = run(h->open("v2"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, "surface_script");
  EXPECT_TRUE(opened.error().message.starts_with("the media surface script failed: ")) << opened.error().message;
  EXPECT_NE(opened.error().message.find("no player here"), std::string::npos) << opened.error().message;
  EXPECT_TRUE(until([&] { return views_->view_for("wm-media-surface-v2") == nullptr; }));
}

TEST_F(MediaSurfaceViewTest, AStartPageOverPlainHttpNeverPassesAndTimesOut) {
  surface_script("1;");
  orvex_testing::Nginx plain;
  std::ofstream(plain.root() / "player.html") << "<!doctype html><html><body>plain</body></html>";
  spec_.start_url = plain.url("/player.html");
  auto clock = std::make_shared<orvex_testing::WatchedClock>();
  auto h = host(clock);
  // The first test finds the page not ready; once the next one is due the clock moves past 20 s.
  std::thread mover([&] {
    if (clock->wait_for_alarm(std::chrono::milliseconds(200))) clock->advance(std::chrono::seconds(21));
  });
  Result<std::shared_ptr<Surface>> opened = run(h->open("v3"));
  mover.join();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, "timeout");
  EXPECT_EQ(opened.error().message, "the media surface's start page did not load");
  EXPECT_TRUE(until([&] { return views_->view_for("wm-media-surface-v3") == nullptr; }));
}

TEST_F(MediaSurfaceViewTest, AWindowIsWatchedOnceAndOneRealClickIsTakenOnce) {
  orvex_testing::captured_log().take();
  auto h = host();
  EXPECT_FALSE(run(h->watch("w1")));
  add_colour("wm-content-w1", testing_support::Rgb{30, 120, 200}, Rect{0, 0, 400, 300});
  EXPECT_TRUE(run(h->watch("w1")));
  EXPECT_TRUE(run(h->watch("w1")));
  // Watching gave the package's page no activation of the person's.
  EXPECT_EQ(page_text("wm-content-w1", "String(navigator.userActivation.hasBeenActive)"), "false");
  std::vector<std::string> lines;
  for (const auto& line : orvex_testing::captured_log().take()) {
    if (line.target == va::kLogTarget) lines.push_back(line.text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "media surface: no content webview wm-content-w1 yet to watch for window w1",
                       "media surface: watching window w1 (webview wm-content-w1): user script added, page watched from now",
                       "media surface: watching window w1 (webview wm-content-w1): user script present, page already watched"}));

  env_->on_person_acted = [](std::string_view window, std::chrono::nanoseconds) { return window == "w1"; };
  click(100, 100);
  ASSERT_TRUE(until([&] { return title("wm-content-w1").find("click") != std::string::npos; }));
  std::optional<Presses> looked = run(h->presses("w1", false));
  ASSERT_TRUE(looked);
  EXPECT_TRUE(looked->watching);
  EXPECT_TRUE(looked->fresh());
  EXPECT_FALSE(looked->taken);
  std::optional<Presses> first = run(h->presses("w1", true));
  std::optional<Presses> second = run(h->presses("w1", true));
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->taken);
  EXPECT_FALSE(second->taken);
  EXPECT_EQ(second->used, first->trusted);
}

TEST_F(MediaSurfaceViewTest, AClickThePersonDidNotMakeIsAnsweredAsAProgramsAndNotTaken) {
  auto h = host();
  add_colour("wm-content-w1", testing_support::Rgb{30, 120, 200}, Rect{0, 0, 400, 300});
  EXPECT_TRUE(run(h->watch("w1")));
  // xdotool's press reaches the page as trusted; the input filter saw no press of the person.
  click(100, 100);
  ASSERT_TRUE(until([&] { return title("wm-content-w1").find("click") != std::string::npos; }));
  std::optional<Presses> posted = run(h->presses("w1", true));
  ASSERT_TRUE(posted);
  EXPECT_FALSE(posted->taken);
  EXPECT_EQ(posted->trusted, 0u);
  EXPECT_NE(posted->synthetic, 0u);
  // The press was not used up: once the person's own press is known, it can be taken.
  env_->on_person_acted = [](std::string_view, std::chrono::nanoseconds) { return true; };
  std::optional<Presses> real = run(h->presses("w1", true));
  ASSERT_TRUE(real);
  EXPECT_TRUE(real->taken);
}

TEST_F(MediaSurfaceViewTest, PressesWithoutTakeInstallNothingAndATakeCreatesTheRecord) {
  auto h = host();
  add_colour("wm-content-w1", testing_support::Rgb{30, 120, 200}, Rect{0, 0, 400, 300});
  EXPECT_EQ(run(h->presses("w1", false)), Presses{});
  EXPECT_EQ(run(h->presses("w1", false)), Presses{});
  EXPECT_EQ(run(h->presses("w1", true)), Presses{});
  std::optional<Presses> now = run(h->presses("w1", false));
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->watching);
}

// A page may start media only in a view the engine counts as in a window. The stage's views are
// drawn from offscreen windows, where an audio element never even begins to load; a surface's
// hidden view sits in a window of its own, where the same page loads its audio.
TEST_F(MediaSurfaceViewTest, ASurfacesPageLoadsItsMediaWhereAStageViewCannot) {
  // Half a second of silence: 16-bit mono PCM at 8000 Hz.
  std::string wav = "RIFF";
  const auto put = [&wav](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(36 + 8000, 4);
  wav += "WAVEfmt ";
  for (const auto& [value, bytes] : {std::pair{16u, 4}, {1u, 2}, {1u, 2}, {8000u, 4}, {16000u, 4}, {2u, 2}, {16u, 2}}) {
    put(value, bytes);
  }
  wav += "data";
  put(8000, 4);
  wav.append(8000, '\0');
  std::ofstream(nginx_->root() / "tone.wav", std::ios::binary) << wav;
  std::ofstream(nginx_->root() / "player.html")
      << "<!doctype html><html><body><audio id=\"tone\" src=\"tone.wav\" preload=\"auto\"></audio></body></html>";

  ViewSpec staged = spec("staged", spec_.start_url, Rect{10, 10, 200, 100});
  staged.ipc = false;
  ASSERT_TRUE(views_->add_child(staged).has_value());
  ASSERT_TRUE(until([&] { return page_text("staged", "document.readyState") == "complete"; }));

  surface_script("");
  auto h = host();
  Result<std::shared_ptr<Surface>> opened = run(h->open("v2"));
  ASSERT_TRUE(opened) << opened.error().code << ": " << opened.error().message;
  EXPECT_TRUE(until([&] {
    return text_of(run((*opened)->eval("String(document.getElementById('tone').readyState)"))) != "0";
  }));
  // The stage's page had all that time, and its audio has no source still.
  EXPECT_EQ(page_text("staged", "String(document.getElementById('tone').networkState)"), "3");
  (*opened)->close();
}

}  // namespace
}  // namespace orvex_native_views::gtk