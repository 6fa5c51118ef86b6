// GIF recordings: the frame limits, recording only while on, the export's file names, label file
// and notes, and the GIF itself as giftext reads it (frames, their delay, the endless loop).
#include "desktop/browser/browser_parity/gif.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/browser/browser_parity/gif_adapter.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"

namespace orvex_browser::browser_parity {
namespace {

using orvex_json::Value;

// A PNG of one colour.
std::string png(int width, int height, guint32 rgba) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

struct Recorder {
  orvex_windows::testing::RegistryHost r;
  State state;
  Recorder() { r.host->put_state(state); }
  Host& host() { return *r.host; }
  std::filesystem::path folder() const { return r.home.path() / "orvex-recordings"; }
};

std::string text_of(const orvex_wm_types::error::Result<Value>& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

TEST(GifRecording, FramesOnlyWhileRecordingAndAtMostThreeHundred) {
  Recorder t;
  gif::frame_from(t.host(), "p1", "x", "before");
  EXPECT_EQ(gif::frames(t.host(), "p1"), 0u) << "no recording, no frames";
  gif::start(t.host(), "p1");
  EXPECT_TRUE(gif::recording(t.host(), "p1"));
  for (int i = 0; i < 301; ++i) gif::frame_from(t.host(), "p1", "frame", "step " + std::to_string(i));
  EXPECT_EQ(gif::frames(t.host(), "p1"), 300u);
  gif::stop(t.host(), "p1");
  gif::frame_from(t.host(), "p1", "late", "after");
  EXPECT_EQ(gif::frames(t.host(), "p1"), 300u) << "an old recording takes no frames";
  EXPECT_EQ(t.state.recorded_bytes, 300u * 5);
  // Starting again begins afresh.
  gif::start(t.host(), "p1");
  EXPECT_EQ(gif::frames(t.host(), "p1"), 0u);
  EXPECT_EQ(t.state.recorded_bytes, 0u);
  gif::frame_from(t.host(), "p1", "frame", "again");
  // Closing the tab lets its recording and the memory of its frames go.
  forget(t.host(), "p1");
  EXPECT_EQ(gif::frames(t.host(), "p1"), 0u);
  EXPECT_EQ(t.state.recorded_bytes, 0u);
}

TEST(GifRecording, AllRecordingsTogetherKeepAtMostTheirShare) {
  Recorder t;
  const std::string big(std::size_t{100} << 20, 'f');
  for (const char* tab : {"p1", "p2", "p3"}) {
    gif::start(t.host(), tab);
    gif::frame_from(t.host(), tab, big, "big");
  }
  EXPECT_EQ(gif::frames(t.host(), "p1") + gif::frames(t.host(), "p2") + gif::frames(t.host(), "p3"), 2u);
  gif::clear(t.host(), "p1");
  gif::frame_from(t.host(), "p3", big, "big");
  EXPECT_EQ(gif::frames(t.host(), "p3"), 1u) << "room again once another tab's recording went";
}

TEST(GifExport, NamesLabelsNotesAndTheGifItself) {
  Recorder t;
  const auto args = [](std::optional<std::string> name, std::optional<std::string_view> options) {
    args::GifArgs a{.action = "export", .tab_id = args::TabRef{std::string("p1")}, .filename = std::move(name),
                    .options = std::nullopt};
    if (options) a.options = orvex_json::read(*options).value();
    return a;
  };
  EXPECT_EQ(text_of(gif::export_gif(t.host(), "p1", args(std::nullopt, std::nullopt))),
            "invalid_args: nothing recorded for this tab; start_recording, act, stop_recording first");
  gif::start(t.host(), "p1");
  const guint32 colours[] = {0xff0000ff, 0x00ff00ff, 0x0000ffff, 0xffffffff, 0x000000ff};
  for (int i = 0; i < 5; ++i) gif::frame_from(t.host(), "p1", png(64, 40, colours[i]), "step " + std::to_string(i));

  const auto answer = gif::export_gif(t.host(), "p1", args("../../etc/demo", std::nullopt));
  ASSERT_TRUE(answer) << text_of(answer);
  const std::filesystem::path gif_path = t.folder() / "demo.gif";
  EXPECT_EQ(text_of(answer), R"({"tabId":"p1","path":")" + gif_path.string() + R"(","frames":5,"downloaded":false,"labelsPath":")" +
                                 (t.folder() / "demo.labels.json").string() + R"("})");
  // What giftext reads: five images, each shown 70 hundredths, in an endless loop.
  const auto read = orvex_process::run_collecting(
      orvex_process::Spawn{.program = "giftext", .search_path = true, .args = {"-e", gif_path.string()}}, std::chrono::seconds(20));
  ASSERT_TRUE(read && read->status) << "giftext did not run";
  std::size_t images = 0;
  for (std::size_t at = 0; (at = read->out.find("Image #", at)) != std::string::npos; ++at) ++images;
  EXPECT_EQ(images, 5u) << read->out;
  std::size_t delays = 0;
  for (std::size_t at = 0; (at = read->out.find("DelayTime: 70\n", at)) != std::string::npos; ++at) ++delays;
  EXPECT_EQ(delays, 5u) << read->out;
  // The loop block: "NETSCAPE2.0", then a sub-block of 3 bytes, 1 and a count of 0 (for ever).
  const std::string bytes = orvex_fs::read_file(gif_path).value_or("");
  EXPECT_NE(bytes.find(std::string("NETSCAPE2.0\x03\x01\x00\x00", 15)), std::string::npos);
  const auto labels = orvex_json::read(orvex_fs::read_file(t.folder() / "demo.labels.json").value_or("")).value_or(Value());
  ASSERT_TRUE(labels.is_array());
  ASSERT_EQ(labels.as_array().size(), 5u);
  EXPECT_EQ(*labels.as_array()[4].string_at("label"), "step 4");

  struct Name {
    std::optional<std::string> given;
    std::string written;  // the file name, or the start of one
  };
  for (const Name& n : {Name{"Clip.GIF", "Clip.GIF"}, Name{"clip.png", "clip.png.gif"}, Name{"..", "recording-"},
                        Name{" ", "recording-"}, Name{"a\\b\\c", "c.gif"}}) {
    const auto exported = gif::export_gif(t.host(), "p1", args(n.given, R"({"showActionLabels": false})"));
    ASSERT_TRUE(exported) << text_of(exported);
    EXPECT_TRUE(std::filesystem::path(*exported->string_at("path")).filename().string().starts_with(n.written))
        << n.given.value_or("(none)") << " gave " << *exported->string_at("path");
    EXPECT_EQ(exported->find("labelsPath"), nullptr);
  }
  EXPECT_EQ(text_of(gif::export_gif(t.host(), "p1", args("bad\nname", std::nullopt))),
            "invalid_args: the GIF's file name holds a control character");
  const auto noted = gif::export_gif(t.host(), "p1", args("n", R"({"quality": null, "showWatermark": true, "showProgressBar": null})"));
  ASSERT_TRUE(noted);
  EXPECT_EQ(*noted->string_at("note"), "not drawn into the frames here: showWatermark; the labels are written beside the GIF");
  const auto both = gif::export_gif(t.host(), "p1", args("n", R"({"quality": "high", "showWatermark": true})"));
  EXPECT_EQ(*both->string_at("note"),
            "not drawn into the frames here: showWatermark, quality; the labels are written beside the GIF");
  EXPECT_EQ(gif::frames(t.host(), "p1"), 5u) << "exporting leaves the recording as it was";
}

TEST(GifExport, AFrameThatIsNoImageStopsIt) {
  orvex_testing::TempDir dir;
  const std::vector<std::string> frames = {png(8, 8, 0xff0000ff), "not a png"};
  const auto encoded = gif_adapter::encode(frames, dir.path() / "x.gif", 0.7);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().code + ": " + encoded.error().message, "gif_failed: could not read a frame");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.gif"));
}

}  // namespace
}  // namespace orvex_browser::browser_parity
