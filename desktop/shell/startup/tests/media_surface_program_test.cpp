// A package's media surface on the real program: the windowed `orvex-desktop` on the test's X
// display with the package "player", whose approved media surface is an https page of nginx that
// holds an audio element. The package opens the surface for its window; activation is refused
// before any press and after a press a script made, and granted after the person's press in the
// window, which runs the surface script's activation handler (that then plays the page's audio);
// stopping the package ends the surface.
//
// The page's certificate is signed by a test authority made here, which the program trusts as it
// trusts any: the program runs in a mount namespace of its own in which the system's certificate
// bundle is the test authority alone. The person's press is xdotool's: with GDK_CORE_DEVICE_EVENTS
// the toolkit reads it from the core pointer, as it reads a mouse's, rather than from the XTEST
// device that marks a program's input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "desktop/wm-types/exec.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/nginx.h"
#include "desktop/apps/testing/packages/fixtures.h"
#include "libs/testing/programs.h"
#include "libs/testing/test_authority.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_startup_testing::kWindowDeadline;
using orvex_startup_testing::number_at;
using orvex_startup_testing::result_of;
using orvex_startup_testing::text_at;
using orvex_testing::shell_quoted;

// The package's one command: `source` run as the body of an async function of `app`; {value} or
// {error, code}.
constexpr std::string_view kPlayer = R"(
const Body = Object.getPrototypeOf(async function () {}).constructor;
app.define({
  commands: {
    run: async ({ source }) => {
      try {
        const value = await new Body("app", source)(app);
        return { value: value === undefined ? null : value };
      } catch (e) {
        return { error: String(e && e.message), code: (e && e.code) || null };
      }
    },
  },
});
)";

// The surface script: the page's audio plays only from an activation, and says when it does.
constexpr std::string_view kSurfaceScript = R"(
const tone = document.getElementById("tone");
tone.addEventListener("playing", () => orvex.post({ playing: true }));
orvex.onActivate(() => {
  orvex.post({ activated: true });
  tone.play().catch((e) => orvex.post({ refused: String(e && e.name) }));
});
)";

// One second of a 440 Hz tone: 16-bit mono PCM at 22050 Hz in a WAV file.
std::string tone_wav() {
  constexpr std::uint32_t kRate = 22050;
  constexpr std::uint32_t kSamples = kRate;
  std::string out;
  const auto put = [&out](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  out += "RIFF";
  put(36 + kSamples * 2, 4);
  out += "WAVEfmt ";
  put(16, 4);
  put(1, 2);          // PCM
  put(1, 2);          // mono
  put(kRate, 4);
  put(kRate * 2, 4);  // bytes per second
  put(2, 2);          // bytes per frame
  put(16, 2);
  out += "data";
  put(kSamples * 2, 4);
  for (std::uint32_t i = 0; i < kSamples; ++i) {
    const double wave = std::sin(2.0 * 3.14159265358979 * 440.0 * i / kRate);
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(wave * 12000.0)), 2);
  }
  return out;
}

class MediaSurfaceProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  MediaSurfaceProgramTest() : PortProgramTest("orvex-media-surface") { mark_test_profile(); }

  void SetUp() override {
    PortProgramTest::SetUp();
    if (HasFatalFailure()) return;
    const fs::path folder = dir_.path() / "pki";
    fs::create_directories(folder);
    const orvex_testing::TestAuthority pki = orvex_testing::TestAuthority::make(folder);
    orvex_testing::Nginx::Options served;
    served.tls = orvex_testing::Nginx::Options::Tls{.certificate = pki.chain, .key = pki.key};
    nginx_.emplace(std::move(served));
    orvex_testing::write_file(nginx_->root() / "player.html",
                              R"(<!doctype html><title>player</title><audio id="tone" src="tone.wav" loop></audio>)");
    orvex_testing::write_file(nginx_->root() / "tone.wav", tone_wav());

    const orvex_wm_types::manifest::media_surface::MediaSurfaceSpec spec{
        .start_url = nginx_->url("/player.html"), .script = "surface.js", .hosts = {"127.0.0.1"}, .user_agent = {},
        .oauth = {}};
    const fs::path apps = dir_.path() / "apps";
    auto written = orvex_testing::packages::write(
        apps, "player", kPlayer,
        orvex_testing::packages::members_of(
            R"({"scope": "global", "ui": "ui/index.html", "commands": {"run": {}},
                "permissions": {"mediaSurface": {"startUrl": )" +
            orvex_json::quoted(spec.start_url) + R"(, "script": "surface.js", "hosts": ["127.0.0.1"]}}})"));
    ASSERT_TRUE(written) << written.error().message;
    orvex_testing::write_file(written->folder / "surface.js", kSurfaceScript);
    orvex_testing::write_file(written->folder / "ui" / "index.html",
                              "<!doctype html><title>player window</title><body style=\"margin:0;height:100vh\">");
    // The person approved the surface on that host, and was shown the first-run guide before: its
    // window, opened late on a slow start, would cover the package's window where the person
    // presses.
    orvex_testing::write_file(home() / ".orvex-desktop" / "settings.json",
                              R"({"onboarded": true, "approvedPermissions": {"player": [)" +
                                  orvex_json::quoted(orvex_wm_types::manifest::consent::media_surface_key(spec)) +
                                  "]}}");

    // The program in a mount namespace whose certificate bundle is the test authority.
    const fs::path wrapper = dir_.path() / "with-test-authority";
    orvex_testing::write_file(
        wrapper, "#!/bin/sh\nexec /usr/bin/unshare --mount /bin/sh -c "
                 "'/bin/mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt && exec \"$1\"' " +
                     shell_quoted(pki.authority.string()) + " " + shell_quoted(ORVEX_DESKTOP_BINARY) + "\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    orvex_testing::LaunchOptions options = orvex_startup_testing::windowed(dir_, true);
    options.env = {{"ORVEX_ISOLATED_TEST_ROUTE", "1"},
                   {"GDK_CORE_DEVICE_EVENTS", "1"},
                   {"VAVOVEZ_ER_APPS_DIR", apps.string()},
                   {"VAVOVEZ_ER_CONFIG_DIR", (dir_.path() / "config").string()}};
    launch_.emplace(wrapper, home(), options);
    const std::optional<int> port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = *port;
  }

  // What `run` answered for the script: its value as JSON, or "<code>: <message>".
  std::string outcome(std::string_view source) const {
    const Value answer = ok("apps.player.run", R"({"source": )" + orvex_json::quoted(source) + "}");
    if (const Value* error = answer.find("error"); error != nullptr && error->is_string()) {
      return text_at(answer, "code") + ": " + error->as_string();
    }
    const Value* value = answer.find("value");
    return value != nullptr ? orvex_json::to_string(*value) : orvex_json::to_string(answer);
  }

  // A point well inside the content of the window, relative to the main window, once its page has
  // loaded there.
  std::optional<std::pair<int, int>> content_point(const std::string& window) const {
    std::optional<std::pair<int, int>> at;
    const bool ready = orvex_testing::eventually(
        [&] {
          const Value listed = result_of(call("window.list"));
          const Value* windows = listed.find("windows");
          if (windows == nullptr || !windows->is_array()) return false;
          for (const Value& w : windows->as_array()) {
            if (text_at(w, "id") != window || w.find("rect") == nullptr) continue;
            const Value& rect = *w.find("rect");
            const int x = static_cast<int>(number_at(rect, "x") + number_at(rect, "width") / 2);
            const int y = static_cast<int>(number_at(rect, "y") + number_at(rect, "height") / 2);
            const Value hit = result_of(
                call("system.hitTest", R"({"x": )" + std::to_string(x) + R"(, "y": )" + std::to_string(y) + "}"));
            if (text_at(hit, "hit") != "wm-content-" + window) return false;
            if (in_page(window, "return document.readyState") != Value("complete")) return false;
            at = std::pair{x, y};
            return true;
          }
          return false;
        },
        kWindowDeadline);
    return ready ? at : std::nullopt;
  }

  // Opens the surface for the package's window, its events gathered in the package's
  // `globalThis.heard`; activation is refused before any press and after a script's press, and
  // granted after the person's. The surface's handle, empty when a step failed.
  std::string activated_surface() {
    const Value opened = ok("app.open", R"({"appId": "player"})");
    const std::string window = text_at(opened, "windowId");
    EXPECT_FALSE(window.empty()) << orvex_json::to_string(opened);
    const std::optional<std::pair<int, int>> at = content_point(window);
    EXPECT_TRUE(at.has_value()) << launch_->log();
    if (window.empty() || !at) return {};

    const std::string handle =
        outcome("const { handle } = await app.mediaSurface.open({ windowId: " + orvex_json::quoted(window) +
                " });\nglobalThis.handle = handle;\nglobalThis.heard = [];\n"
                "app.mediaSurface.onEvent(handle, (event) => globalThis.heard.push(event));\nreturn handle;");
    EXPECT_TRUE(handle.starts_with("\"ms")) << handle << launch_->log();
    if (!handle.starts_with("\"ms")) return {};
    const std::string activate = "return await app.mediaSurface.activateFromTrustedGesture(globalThis.handle)";

    // No press yet, then a press that a script made in the window's page.
    EXPECT_TRUE(outcome(activate).starts_with("gesture_required: no_click: ")) << outcome(activate);
    (void)in_page(window, "document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); return 1");
    EXPECT_TRUE(outcome(activate).starts_with("gesture_required: synthetic: ")) << outcome(activate);
    EXPECT_EQ(outcome("return app.mediaSurface.state(globalThis.handle).activated"), "false");

    // The person's press in the window.
    const std::optional<orvex_startup_testing::Geometry> main = orvex_startup_testing::main_window();
    EXPECT_TRUE(main.has_value());
    if (!main) return {};
    EXPECT_TRUE(orvex_testing::run_capture("xdotool mousemove --window " + std::to_string(main->id) + " " +
                                           std::to_string(at->first) + " " + std::to_string(at->second) +
                                           " click 1"));
    // The click travels through the X server and the toolkit while the port's call does not wait for
    // it: a refusal until the page and the input monitor have seen it takes nothing.
    std::string answered;
    EXPECT_TRUE(orvex_testing::eventually([&] { return (answered = outcome(activate)) == R"({"ok":true})"; }))
        << answered << launch_->log();
    EXPECT_EQ(outcome("return app.mediaSurface.state(globalThis.handle).activated"), "true");
    return handle.substr(1, handle.size() - 2);
  }

  // Whether the surface has posted a message with `member` true.
  bool posted(std::string_view member) const {
    return orvex_testing::eventually(
        [&] {
          return outcome("return globalThis.heard.some((e) => e.type === 'message' && e.data." + std::string(member) +
                         " === true)") == "true";
        },
        kWindowDeadline);
  }

  std::optional<orvex_testing::Nginx> nginx_;
};

TEST_F(MediaSurfaceProgramTest, APersonsPressActivatesThePackagesSurfaceAndStoppingThePackageEndsIt) {
  const std::string handle = activated_surface();
  ASSERT_FALSE(handle.empty());
  // The surface script's activation handler ran.
  EXPECT_TRUE(posted("activated")) << outcome("return globalThis.heard");

  // Stopping the package ends its surface.
  (void)ok("app.stop", R"({"appId": "player"})");
  const auto ended = [&] {
    const Value listed = result_of(call("audit.list", R"({"kind": "mediaSurface", "limit": 50})"));
    const Value* records = listed.find("records");
    if (records == nullptr || !records->is_array()) return false;
    for (const Value& record : records->as_array()) {
      if (text_at(record, "action") == "close" && text_at(record, "outcome") == "package_stopped" &&
          text_at(record, "note") == handle) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(orvex_testing::eventually(ended, kWindowDeadline))
      << orvex_json::to_string(result_of(call("audit.list", R"({"kind": "mediaSurface", "limit": 50})")));
}

// The activated surface's audio plays: its hidden view sits in a window of its own, where the
// engine lets the page start media.
TEST_F(MediaSurfaceProgramTest, TheActivatedSurfacesAudioPlays) {
  ASSERT_FALSE(activated_surface().empty());
  EXPECT_TRUE(posted("playing")) << outcome("return globalThis.heard") << "\n"
                                 << ::testing::PrintToString(nginx_->access_log());
}

}  // namespace
