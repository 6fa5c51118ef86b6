// Downloads from package code in a real runtime: the export checks as a table, then the Save
// chooser (a chooser the test answers, run on a main thread of its own) and the write, with the
// headless program's refusal and a write that fails part-way.
#include "desktop/app-host/download.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app-host/tests/desk_env.h"
#include "desktop/app-host/tests/op_runtime.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_app_host {
namespace {

namespace fs = std::filesystem;
namespace dialog = orvex_native_views::dialog;
using orvex_json::Value;

constexpr std::string_view kBadName = "download: the name is a plain file name of at most 120 characters";

// An image ImageMagick makes, once per test program.
const std::string& image(const std::string& size, const std::string& format) {
  static std::map<std::string, std::string> made;
  const std::string key = size + " " + format;
  if (const auto found = made.find(key); found != made.end()) return found->second;
  const std::optional<std::string> bytes =
      orvex_testing::run_capture("convert -size " + size + " xc:'#3366cc' " + format + ":-");
  if (!bytes) throw std::runtime_error("imagemagick could not make " + key);
  return made.emplace(key, *bytes).first->second;
}

std::string args(std::string_view bytes, std::string_view mime, std::string_view name) {
  return orvex_json::to_string(Value(orvex_json::Object{
      {"data", Value(orvex_text::base64_encode(bytes))}, {"mime", Value(mime)}, {"name", Value(name)}}));
}

TEST(CheckExportTest, OnlyPlainNamedPngAndJsonOfAtMost16MiBPass) {
  struct Case {
    std::string name;
    std::string args;
    std::string refusal;  // empty: passes
  };
  const std::string json = R"({"a":[1,2]})";
  const std::vector<Case> cases = {
      {"json", args(json, "application/json", "data.json"), ""},
      {"png", args(image("8192x2048", "png"), "image/png", "wide.png"), ""},
      {"120 letters", args(json, "application/json", std::string(120, 'a')), ""},
      {"leading spaces", args(json, "application/json", "  spaced.json"), ""},
      {"121 letters", args(json, "application/json", std::string(121, 'a')), "invalid_args: " + std::string(kBadName)},
      {"blank name", args(json, "application/json", " \t "), "invalid_args: " + std::string(kBadName)},
      {"slash", args(json, "application/json", "a/b.json"), "invalid_args: " + std::string(kBadName)},
      {"backslash", args(json, "application/json", "a\\b.json"), "invalid_args: " + std::string(kBadName)},
      {"nul", args(json, "application/json", std::string("a\0b", 3)), "invalid_args: " + std::string(kBadName)},
      {"empty data", args("", "application/json", "a.json"), "invalid_args: download: an export is 1 byte to 16 MiB"},
      {"over 16 MiB", args(std::string(16'777'217, ' '), "application/json", "a.json"),
       "invalid_args: download: an export is 1 byte to 16 MiB"},
      {"not json", args("{oops", "application/json", "a.json"), "invalid_args: download: not JSON: "},
      {"jpeg as png", args(image("4x4", "jpeg"), "image/png", "a.png"),
       "invalid_asset: the image's contents do not match its declared format"},
      {"too wide", args(image("9000x100", "png"), "image/png", "a.png"),
       "invalid_asset: the image exceeds 8192 pixels a side or 16 megapixels; resize it first"},
      {"capital type", args(image("4x4", "png"), "Image/PNG", "a.png"),
       "invalid_args: download: only PNG and JSON can be exported"},
      {"other json type", args(json, "application/ld+json", "a.json"),
       "invalid_args: download: only PNG and JSON can be exported"},
      {"not base64", R"({"data":"QUI","mime":"application/json","name":"a"})",
       "invalid_args: download: data is not base64: invalid length 3"},
      {"extra member", R"({"data":"e30=","mime":"application/json","name":"a","path":"/tmp/x"})",
       "invalid_args: download: "},
      {"missing member", R"({"data":"e30=","mime":"application/json"})", "invalid_args: download: "},
      {"not an object", "", "invalid_args: download: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = download::check_export(c.args);
    if (c.refusal.empty()) {
      ASSERT_TRUE(checked) << checked.error().code << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked);
    const std::string got = checked.error().code + ": " + checked.error().message;
    EXPECT_TRUE(got.starts_with(c.refusal)) << got;
    if (c.refusal.ends_with(": ")) EXPECT_GT(got.size(), c.refusal.size()) << "the parser's message follows";
  }
  // The name is suggested as given, spaces and all.
  EXPECT_EQ(download::check_export(args(json, "application/json", "  spaced.json"))->name, "  spaced.json");
}

// Save choosers that answer what they are told and remember the names they were shown.
class AnsweringPanels final : public dialog::Panels {
 public:
  void run_panel(bool, const std::optional<std::string>&, Done done) override { done(std::nullopt); }
  void run_save_panel(std::string_view name, Done done) override {
    std::optional<std::string> chosen;
    {
      const std::scoped_lock hold(mu);
      names.push_back(std::string(name));
      chosen = answer;
    }
    done(std::move(chosen));
  }
  std::mutex mu;
  std::optional<std::string> answer;
  std::vector<std::string> names;
};

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    ctx_->manifest.id = "notes";
    ctx_->env = env_;
    app_ext::Bodies bodies;
    download::add_to(bodies);
    runtime_ = std::make_unique<testing::OpRuntime>(std::move(bodies), ctx_, engine_);
  }
  ~DownloadTest() override {
    queue_.stop();
    main_.join();
  }

  void with_chooser() {
    env_->services.panels = panels_;
    env_->services.post = [this](std::function<void()> step) -> std::expected<void, std::string> {
      if (!queue_.post(std::move(step))) return std::unexpected(std::string("the main loop is not running"));
      return {};
    };
  }
  // What the download settles with; a failure as "threw ", its code ("-" for none) and message.
  std::string download(std::string_view bytes, std::string_view mime, std::string_view name) {
    const std::string call = "app.download(" + orvex_json::to_string(Value(orvex_text::base64_encode(bytes))) +
                             ", " + orvex_json::to_string(Value(mime)) + ", " + orvex_json::to_string(Value(name)) +
                             ")";
    return runtime_->outcome("(async () => { try { return await " + call +
                             "; } catch (e) { throw new Error((e.code ?? '-') + ' ' + e.message); } })()");
  }

  orvex_testing::TempDir dir_;
  orvex_engine::MainQueue queue_;
  std::thread main_{[this] { queue_.run(); }};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<AnsweringPanels> panels_ = std::make_shared<AnsweringPanels>();
  std::shared_ptr<testing::DeskEnv> env_ = std::make_shared<testing::DeskEnv>();
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  std::unique_ptr<testing::OpRuntime> runtime_;
};

TEST_F(DownloadTest, TheChosenFileGetsTheBytesAndACancelWritesNothing) {
  with_chooser();
  const fs::path chosen = dir_.path() / "chosen.json";
  panels_->answer = chosen.string();
  EXPECT_EQ(download(R"({"a":1})", "application/json", " report.json"), R"(ok {"saved":true})");
  EXPECT_EQ(orvex_fs::read_file(chosen).value(), R"({"a":1})");
  // A file the person saves is theirs as any other: the usual permissions, not a private file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(chosen).permissions(), static_cast<fs::perms>(0666 & ~mask));

  // Replacing it keeps its permissions and leaves no temporary beside it.
  fs::permissions(chosen, static_cast<fs::perms>(0640));
  const std::string& png = image("4x4", "png");
  EXPECT_EQ(download(png, "image/png", "dot.png"), R"(ok {"saved":true})");
  EXPECT_EQ(orvex_fs::read_file(chosen).value(), png);
  EXPECT_EQ(fs::status(chosen).permissions(), static_cast<fs::perms>(0640));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

  panels_->answer = std::nullopt;
  EXPECT_EQ(download("[]", "application/json", "other.json"), R"(ok {"saved":false})");
  EXPECT_EQ(orvex_fs::read_file(chosen).value(), png);
  EXPECT_EQ(panels_->names, (std::vector<std::string>{" report.json", "dot.png", "other.json"}));

  // A refused export never shows the chooser.
  EXPECT_EQ(download("", "application/json", "x.json"),
            "threw invalid_args download: an export is 1 byte to 16 MiB");
  EXPECT_EQ(panels_->names.size(), 3u);
}

TEST_F(DownloadTest, WithoutADisplayNothingIsAskedOrWritten) {
  EXPECT_EQ(download("{}", "application/json", "a.json"), "threw unavailable no display to ask where to save");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(DownloadTest, AFailedWriteIsReportedAndLeavesTheFileAsItWas) {
  with_chooser();
  const fs::path missing = dir_.path() / "gone" / "a.json";
  panels_->answer = missing.string();
  EXPECT_EQ(download("{}", "application/json", "a.json"),
            "threw export write " + missing.string() + ": No such file or directory");

  // The file system refuses the write half-way (a file-size limit of 64 KiB for this process):
  // the person's file keeps its old content instead of the first part of the export.
  const fs::path kept = dir_.path() / "kept.json";
  ASSERT_TRUE(orvex_fs::write_file_atomic(kept, R"({"old":true})"));
  panels_->answer = kept.string();
  const std::string big = "[" + std::string(200'000, ' ') + "]";
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = before;
  limited.rlim_cur = 65'536;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::string answer = download(big, "application/json", "kept.json");
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(answer, "threw export write " + kept.string() + ": File too large");
  EXPECT_EQ(orvex_fs::read_file(kept).value(), R"({"old":true})");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1) << "no temporary is left";
}

}  // namespace
}  // namespace orvex_app_host
