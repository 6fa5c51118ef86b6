// Screen captures, now playing, blob puts and assistant attachments from package code in a real
// runtime, against the test environment's blob store and event bus: grants checked, targets read,
// the picture kept as the package's own blob, refusals coded as package code sees them.
#include "desktop/app-host/media.h"
#include "desktop/app-host/screen.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/app-host/tests/desk_env.h"
#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_app_host {
namespace {

namespace grab = orvex_native_views::screen;
using orvex_json::Value;
using orvex_wm_types::manifest::Grant;
using orvex_wm_types::manifest::ReservedScope;
using orvex_wm_types::manifest::ScreenScope;

// A real PNG of one colour, made by ImageMagick.
const std::string& red_png() {
  static const std::string made = [] {
    const std::optional<std::string> bytes = orvex_testing::run_capture("convert -size 4x3 xc:'#ff0000' png:-");
    if (!bytes) throw std::runtime_error("imagemagick could not make a PNG");
    return *bytes;
  }();
  return made;
}

// Writes a set picture into the capture file, remembers the targets it was asked for, and can
// write nothing or throw.
class ScriptedGrabber final : public grab::ScreenGrabber {
 public:
  enum class Then : unsigned char { write, nothing, raise };
  explicit ScriptedGrabber(Then then = Then::write) : then_(then) {}
  std::expected<grab::Grabbed, std::string> grab(const grab::Target& target, const grab::CaptureFile& file) override {
    targets.push_back(target);
    files.push_back(file.path());
    if (then_ == Then::raise) throw std::runtime_error("the grabber broke");
    if (then_ == Then::write) {
      const std::string& png = red_png();
      if (::write(file.fd(), png.data(), png.size()) != static_cast<ssize_t>(png.size())) {
        return std::unexpected("short");
      }
    }
    return grab::Grabbed{.end = "exit Some(1)"};
  }
  std::vector<grab::Target> targets;
  std::vector<std::filesystem::path> files;

 private:
  Then then_;
};

class ScreenMediaTest : public ::testing::Test {
 protected:
  ScreenMediaTest() {
    ::setenv("HOME", home_.path().c_str(), 1);
    env_->fake_host->set_settings(settings_.get());
    ctx_->manifest.id = "notes";
    ctx_->env = env_;
    app_ext::Bodies bodies;
    screen::add_to(bodies);
    media::add_to(bodies);
    runtime_ = std::make_unique<testing::OpRuntime>(std::move(bodies), ctx_, engine_);
  }

  // What awaiting the expression gives; a failure as "threw ", its code ("-" for none) and message.
  std::string outcome(std::string_view expression) { return runtime_->outcome(testing::coded_outcome(expression)); }

  // The events published since the last call, as JSON.
  std::vector<std::string> published() {
    std::vector<std::string> out;
    while (auto event = bus_.try_recv()) out.push_back(event->to_json());
    return out;
  }

  orvex_testing::SavedEnv saved_{"HOME"};
  orvex_testing::TempDir home_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(home_.path() / "settings.json");
  std::shared_ptr<testing::DeskEnv> env_ = std::make_shared<testing::DeskEnv>();
  orvex_host::events::EventBus::Receiver bus_ = env_->bus().subscribe();
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  std::unique_ptr<testing::OpRuntime> runtime_;
};

TEST_F(ScreenMediaTest, ACaptureBecomesThePackagesOwnPngBlob) {
  auto grabber = std::make_shared<ScriptedGrabber>();
  env_->services.grabber = grabber;
  ctx_->manifest.permissions.screen.value = ScreenScope{.displays = {1}, .other_apps = false};  // a scope grants too

  const std::string answer = outcome(R"(app.screen.capture({ mode: "region", x: 1, y: 2, width: 30, height: 40 }))");
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  auto result = orvex_json::read(answer.substr(3));
  ASSERT_TRUE(result);
  ASSERT_NE(result->string_at("handle"), nullptr);
  const std::string handle = *result->string_at("handle");
  EXPECT_EQ(answer, R"(ok {"handle":")" + handle + R"(","mime":"image/png","bytes":)" +
                        std::to_string(red_png().size()) + "}");
  auto kept = env_->blob_store.get("app:notes", handle);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->first, "image/png");
  EXPECT_EQ(std::string(kept->second.begin(), kept->second.end()), red_png());
  EXPECT_FALSE(env_->blob_store.get("app:other", handle)) << "another package reads no such blob";

  ASSERT_EQ(grabber->targets.size(), 1u);
  EXPECT_EQ(grabber->targets[0], (grab::Target{grab::Region{1, 2, 30, 40}}));
  // The picture passed through the private capture folder and is gone from it.
  const std::filesystem::path folder = home_.path() / ".orvex-desktop" / "captures";
  EXPECT_EQ(grabber->files[0].parent_path(), folder);
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(ScreenMediaTest, CaptureTargetsAndRefusals) {
  auto grabber = std::make_shared<ScriptedGrabber>();
  env_->services.grabber = grabber;
  ctx_->manifest.permissions.screen.value = true;
  struct Case {
    std::string options;
    std::optional<grab::Target> target;  // none: refused before the grabber
    std::string refusal;
  };
  const std::string bad_region = "threw invalid_args region capture needs x, y, width and height";
  const std::vector<Case> cases = {
      {R"({ mode: "display", display: 2 })", grab::Target{grab::Display{2}}, ""},
      {R"({ mode: "display" })", grab::Target{grab::Display{1}}, ""},
      {R"({ mode: "window" })", grab::Target{grab::Window{}}, ""},
      {"undefined", grab::Target{grab::Interactive{}}, ""},  // the script side's default
      {R"({})", grab::Target{grab::Interactive{}}, ""},      // no mode
      {R"({ mode: 7 })", grab::Target{grab::Interactive{}}, ""},
      {R"({ mode: "region", x: 0, y: 0, width: 0, height: 5 })", std::nullopt, bad_region},
      {R"({ mode: "region", x: 0, y: 0, width: 5 })", std::nullopt, bad_region},
      {R"({ mode: "region", x: 0.5, y: 0, width: 5, height: 5 })", std::nullopt, bad_region},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    grabber->targets.clear();
    const std::string answer = outcome("app.screen.capture(" + c.options + ")");
    if (c.target) {
      EXPECT_TRUE(answer.starts_with("ok ")) << answer;
      ASSERT_EQ(grabber->targets.size(), 1u);
      EXPECT_EQ(grabber->targets[0], *c.target);
    } else {
      EXPECT_EQ(answer, c.refusal);
      EXPECT_TRUE(grabber->targets.empty());
    }
  }
  // Options that are no JSON at all (the op called directly) start an interactive capture.
  grabber->targets.clear();
  EXPECT_TRUE(outcome("__ops.op_app_screen_capture('{not json')").starts_with("ok "));
  ASSERT_EQ(grabber->targets.size(), 1u);
  EXPECT_EQ(grabber->targets[0], (grab::Target{grab::Interactive{}}));
}

TEST_F(ScreenMediaTest, CaptureFailuresReachThePackage) {
  const std::string denied = "threw denied screen.capture: add \"screen\": true to permissions";
  env_->services.grabber = std::make_shared<ScriptedGrabber>();
  EXPECT_EQ(outcome("app.screen.capture()"), denied);

  ctx_->manifest.permissions.screen.value = true;
  struct Case {
    std::string name;
    std::shared_ptr<grab::ScreenGrabber> grabber;
    std::string options;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing chosen", std::make_shared<ScriptedGrabber>(ScriptedGrabber::Then::nothing), "{ mode: 'window' }",
       "threw cancelled screen capture was cancelled"},
      {"nothing of a display", std::make_shared<ScriptedGrabber>(ScriptedGrabber::Then::nothing),
       "{ mode: 'display' }", "threw internal screen capture wrote nothing (exit Some(1))"},
      {"the grabber threw", std::make_shared<ScriptedGrabber>(ScriptedGrabber::Then::raise), "{ mode: 'display' }",
       "threw - capture task: the grabber broke"},
      {"no display", nullptr, "{ mode: 'display' }",
       "threw unavailable screen capture needs a display, and this program has none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_->services.grabber = c.grabber;
    EXPECT_EQ(outcome("app.screen.capture(" + c.options + ")"), c.expected);
  }
  EXPECT_EQ(env_->blob_store.total_bytes(), 0u);
  // The settings pane has nothing to open here, with the grant or without.
  EXPECT_EQ(outcome("app.screen.requestAccess()"), "ok undefined");
}

TEST_F(ScreenMediaTest, NowPlayingReachesTheDisplayAndTheActivityRecord) {
  auto center = std::make_shared<testing::RecordingCenter>();
  env_->services.now_playing = center;
  const std::string https_art = "https://example.com/" + std::string(600'000, 'a') + ".png";
  const std::string big_data_art = "data:image/png;base64," + std::string(524'289, 'A');

  // Without the grant nothing is shown or recorded, and nothing throws.
  EXPECT_EQ(outcome(R"(app.media.setNowPlaying({ title: "Song" }))"), "ok undefined");
  EXPECT_EQ(outcome("app.media.clear()"), "ok undefined");
  EXPECT_TRUE(center->taken().empty());
  EXPECT_TRUE(published().empty());

  ctx_->manifest.permissions.media.value = ReservedScope{};
  struct Case {
    std::string info;
    std::string shown;
    std::optional<std::string> media;  // the activity's media; none: no event
  };
  const std::vector<Case> cases = {
      {R"({ title: "Song", playing: true, artist: "  Ann  ", album: " ", artwork: "http://example.com/a.png",
            elapsed: 3.5, duration: 200.5 })",
       "show Song",
       R"({"title":"Song","playing":true,"artist":"Ann","elapsed":3.5,"duration":200.5})"},
      {R"({ title: "Song", playing: "yes", artwork: )" + orvex_json::to_string(Value(https_art)) + " }", "show Song",
       R"({"title":"Song","playing":false,"artwork":)" + orvex_json::to_string(Value(https_art)) + "}"},
      {R"({ title: "Song", artwork: )" + orvex_json::to_string(Value(big_data_art)) + " }", "show Song",
       R"({"title":"Song","playing":false})"},
      {R"({ title: "", artist: "Ann" })", "show ", std::nullopt},  // shown, not recorded
      {R"("not an object")", "show (none)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info.substr(0, 80));
    EXPECT_EQ(outcome("app.media.setNowPlaying(" + c.info + ")"), "ok undefined");
    EXPECT_EQ(center->taken(), std::vector<std::string>{c.shown});
    const std::vector<std::string> events = published();
    if (!c.media) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    auto event = orvex_json::read(events[0]);
    ASSERT_TRUE(event);
    ASSERT_NE(event->find("media"), nullptr) << events[0];
    EXPECT_EQ(orvex_json::to_string(*event->find("media")), *c.media);
  }

  EXPECT_EQ(outcome("app.media.clear()"), "ok undefined");
  EXPECT_EQ(center->taken(), std::vector<std::string>{"clear"});
  const std::vector<std::string> events = published();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].find("\"media\""), std::string::npos) << events[0];

  // Without a display (no session bus) the record is still kept.
  env_->services.now_playing = nullptr;
  EXPECT_EQ(outcome(R"(app.media.setNowPlaying({ title: "Quiet" }))"), "ok undefined");
  EXPECT_EQ(published().size(), 1u);
}

TEST_F(ScreenMediaTest, BlobPutsKeepTheBytesUnderThePackage) {
  const std::string bytes = orvex_testing::random_bytes(1000, 3);
  const std::string answer =
      outcome("app.blobs.put('" + orvex_text::base64_encode(bytes) + "', 'application/x-whatever')");
  ASSERT_TRUE(answer.starts_with(R"(ok {"handle":")")) << answer;
  const std::string handle = *orvex_json::read(answer.substr(3))->string_at("handle");
  auto kept = env_->blob_store.get("app:notes", handle);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->first, "application/x-whatever");
  EXPECT_EQ(std::string(kept->second.begin(), kept->second.end()), bytes);

  struct Case {
    std::string base64;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"QUJD", ""},  // fine
      {"QUJ", "threw invalid_args blobs.put: not base64: invalid length 3"},
      {"QU I", "threw invalid_args blobs.put: not base64: invalid byte 0x20 at offset 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base64);
    const std::string got = outcome("app.blobs.put('" + c.base64 + "', 'text/plain')");
    if (c.expected.empty()) {
      EXPECT_TRUE(got.starts_with("ok ")) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
  // Over 32 MiB the store refuses it.
  const std::string big = orvex_text::base64_encode(std::string(orvex_host::blobs::kMaxBlobBytes + 1, 'x'));
  runtime_->run("globalThis.big = " + orvex_json::to_string(Value(big)) + ";");
  EXPECT_EQ(outcome("app.blobs.put(big, 'text/plain')"),
            "threw invalid_args blob is 33554433 bytes, over the 33554432-byte limit");
}

TEST_F(ScreenMediaTest, OnlyImagesOfThePackageReachTheAssistant) {
  const std::string png = red_png();
  const std::string image =
      *env_->blob_store.put("app:notes", "image/png", orvex_host::blobs::Bytes(png.begin(), png.end()));
  const std::string text = *env_->blob_store.put("app:notes", "text/plain", orvex_host::blobs::Bytes{'h', 'i'});
  const std::string foreign = *env_->blob_store.put("app:other", "image/png", orvex_host::blobs::Bytes{1, 2, 3});
  auto attaches = [&] {
    std::vector<std::string> out;
    for (const std::string& line : env_->calls_seen()) {
      if (line.starts_with("attach_to_chat")) out.push_back(line);
    }
    return out;
  };

  EXPECT_EQ(outcome("app.agent.attach('" + image + "')"),
            "threw denied agent.attach: add \"assistant\": true to permissions");
  ctx_->manifest.permissions.assistant.value = true;
  struct Case {
    std::string call;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"app.agent.attach('" + text + "')",
       "threw - agent.attach: text/plain is not an image; only images reach the assistant"},
      {"app.agent.attach('" + foreign + "')", "threw - agent.attach: no blob \"" + foreign + "\""},
      {R"(app.agent.attach('no "such"'))", R"(threw - agent.attach: no blob "no \"such\"")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(outcome(c.call), c.expected);
  }
  EXPECT_TRUE(attaches().empty());
  published();

  EXPECT_EQ(outcome("app.agent.attach('" + image + "')"), R"(ok {"attached":true})");
  EXPECT_EQ(outcome("app.agent.attach('" + image + "', { note: 'the chart' })"), R"(ok {"attached":true})");
  EXPECT_EQ(attaches(), (std::vector<std::string>{"attach_to_chat notes image/png from notes",
                                                  "attach_to_chat notes image/png the chart"}));
  EXPECT_EQ(env_->attached,
            (orvex_chat::chat::Attachment{.media_type = "image/png", .data = orvex_text::base64_encode(png)}));
  EXPECT_EQ(published(), (std::vector<std::string>{R"({"event":"chat.changed"})", R"({"event":"chat.changed"})"}));
}

}  // namespace
}  // namespace orvex_app_host
