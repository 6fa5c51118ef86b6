// Screen captures without a display: reading the target, the private capture folder and its files,
// and `capture` with the program grabber running small scripts in place of the real program.
#include "desktop/native-views/screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_native_views::screen {
namespace {

namespace fs = std::filesystem;
using orvex_wm_types::error::ApiError;

std::string line_of(const orvex_wm_types::error::Result<Target>& got) {
  if (!got) return "error " + got.error().code + ": " + got.error().message;
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Display>) return "display " + std::to_string(t.number);
        if constexpr (std::is_same_v<T, Region>) {
          return "region " + std::to_string(t.x) + "," + std::to_string(t.y) + "," + std::to_string(t.width) + "," +
                 std::to_string(t.height);
        }
        if constexpr (std::is_same_v<T, Interactive>) return "interactive";
        if constexpr (std::is_same_v<T, Window>) return "window";
      },
      got->what);
}

TEST(ScreenTarget, ReadsTheModeAndItsFields) {
  const std::string region_error = "error invalid_args: region capture needs x, y, width and height";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"mode":"display"})", "display 1"},
      {R"({"mode":"display","display":3})", "display 3"},
      {R"({"mode":"display","display":0})", "display 0"},
      {R"({"mode":"display","display":-1})", "display 1"},
      {R"({"mode":"display","display":2.5})", "display 1"},
      {R"({"mode":"display","display":"2"})", "display 1"},
      {R"({"mode":"display","display":4294967298})", "display 2"},  // cut to 32 bits
      {R"({"mode":"region","x":-5,"y":0,"width":10,"height":20})", "region -5,0,10,20"},
      {R"({"mode":"region","x":0,"y":0,"width":1,"height":1})", "region 0,0,1,1"},
      {R"({"mode":"region","x":0,"y":0,"width":0,"height":10})", region_error},
      {R"({"mode":"region","x":0,"y":0,"width":10,"height":-1})", region_error},
      {R"({"mode":"region","x":0.5,"y":0,"width":10,"height":10})", region_error},
      {R"({"mode":"region","x":0,"y":0,"width":10.0,"height":10})", region_error},
      {R"({"mode":"region","x":"0","y":0,"width":10,"height":10})", region_error},
      {R"({"mode":"region","x":0,"y":0,"width":10})", region_error},
      {R"({"mode":"window"})", "window"},
      {R"({"mode":"interactive"})", "interactive"},
      {R"({"mode":"anything"})", "interactive"},
      {R"({"mode":7})", "interactive"},
      {R"({})", "interactive"},
      {R"(null)", "interactive"},
      {R"(["region"])", "interactive"},
  };
  for (const auto& [json, line] : cases) {
    auto value = orvex_json::read(json);
    ASSERT_TRUE(value.has_value()) << json;
    EXPECT_EQ(line_of(Target::from_json(*value)), line) << json;
  }
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(CaptureFolder, IsPrivateAndNeverHandsOutANameThatIsTaken) {
  orvex_testing::TempDir temp;
  const fs::path loose = temp.path() / "loose";
  fs::create_directories(loose);
  fs::permissions(loose, fs::perms(0755));
  auto folder = CaptureFolder::open(loose);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(mode_of(loose), 0700U);

  auto made = CaptureFolder::open(temp.path() / "new" / "captures");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(mode_of(temp.path() / "new" / "captures"), 0700U);
  EXPECT_EQ(mode_of(temp.path() / "new"), 0700U);

  // A name that is there already is refused and keeps what it holds, whatever it is.
  orvex_testing::write_file(loose / "taken.png", "someone else's");
  fs::create_symlink(temp.path() / "elsewhere", loose / "link.png");
  for (const char* name : {"taken.png", "link.png"}) {
    auto again = folder->create(name);
    ASSERT_FALSE(again.has_value()) << name;
    EXPECT_EQ(again.error(), std::errc::file_exists) << name;
  }
  EXPECT_EQ(orvex_testing::read_file(loose / "taken.png"), "someone else's");
  EXPECT_FALSE(fs::exists(temp.path() / "elsewhere"));
  for (const char* name : {"", ".", "..", "a/b"}) {
    auto bad = folder->create(name);
    ASSERT_FALSE(bad.has_value()) << name;
    EXPECT_EQ(bad.error(), std::errc::invalid_argument) << name;
  }

  // A new file is 0600 and goes with its handle.
  fs::path path;
  {
    auto file = folder->create("mine.png");
    ASSERT_TRUE(file.has_value());
    path = file->path();
    EXPECT_EQ(path, loose / "mine.png");
    EXPECT_EQ(mode_of(path), 0600U);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(CaptureFolder, NumberedNamesSkipAFileThatIsThereAlready) {
  orvex_testing::TempDir temp;
  auto folder = CaptureFolder::open(temp.path());
  ASSERT_TRUE(folder.has_value());
  const std::string pid = std::to_string(::getpid());
  const std::uint64_t n = SEQ.load();
  const fs::path planted = temp.path() / ("orvex-capture-" + pid + "-" + std::to_string(n) + ".png");
  orvex_testing::write_file(planted, "planted");
  auto file = folder->next();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->path(), temp.path() / ("orvex-capture-" + pid + "-" + std::to_string(n + 1) + ".png"));
  EXPECT_EQ(orvex_testing::read_file(planted), "planted");
  auto after = folder->next();
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(after->path(), file->path());
}

TEST(CaptureFolder, InTheProfileIsTheCapturesFolderThere) {
  orvex_testing::TempDir home;
  orvex_testing::SavedEnv env{"HOME"};
  setenv("HOME", home.path().c_str(), 1);
  auto folder = CaptureFolder::in_profile();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->path(), home.path() / ".orvex-desktop" / "captures");
  EXPECT_EQ(mode_of(folder->path()), 0700U);
}

// A script in place of the capture program: it gets the program's arguments, the last one
// "png:<file>", and runs `body` with $f the file.
class ScreenCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = CaptureFolder::open(temp_.path() / "captures");
    ASSERT_TRUE(opened.has_value());
    folder_.emplace(std::move(*opened));
  }

  std::string script(const std::string& body) {
    const fs::path path = temp_.path() / ("grab-" + std::to_string(scripts_++) + ".sh");
    orvex_testing::write_file(path, "#!/bin/sh\nfor a; do f=\"$a\"; done\nf=\"${f#png:}\"\necho \"$@\" > " +
                                        (temp_.path() / "args").string() + "\n" + body + "\n");
    fs::permissions(path, fs::perms(0755));
    return path.string();
  }

  std::string outcome(ScreenGrabber& grabber, const Target& target) {
    auto got = capture(grabber, *folder_, target);
    if (!got) return "error " + got.error().code + ": " + got.error().message;
    return "bytes " + std::to_string(got->size());
  }

  bool folder_empty() const { return fs::is_empty(folder_->path()); }

  orvex_testing::TempDir temp_;
  std::optional<CaptureFolder> folder_;
  int scripts_ = 0;
};

TEST_F(ScreenCapture, TheChosenAreaIsReadAndItsFileRemoved) {
  struct Case {
    std::string name;
    std::string body;
    Target target;
    std::string outcome;
  };
  const std::string denied = "error denied: " + std::string(kDeniedText);
  const std::vector<Case> cases = {
      {"a picture", "head -c 300 /dev/zero > \"$f\"", Target{Interactive{}}, "bytes 300"},
      {"a window", "head -c 128 /dev/zero > \"$f\"", Target{Window{}}, "bytes 128"},
      {"a tiny file", "head -c 127 /dev/zero > \"$f\"", Target{Interactive{}}, denied},
      {"nothing written", "exit 0", Target{Interactive{}}, "error cancelled: screen capture was cancelled"},
      {"nothing written and failed", "exit 1", Target{Window{}}, "error cancelled: screen capture was cancelled"},
      {"part of a picture, then failed", "head -c 300 /dev/zero > \"$f\"; exit 1", Target{Interactive{}},
       "error cancelled: screen capture was cancelled"},
      {"the file removed", "rm -f \"$f\"", Target{Window{}}, "error cancelled: screen capture was cancelled"},
      {"a new file in its place", "rm -f \"$f\"; head -c 200 /dev/zero > \"$f\"", Target{Interactive{}}, "bytes 200"},
  };
  for (const Case& c : cases) {
    ProgramGrabber grabber(script(c.body));
    EXPECT_EQ(outcome(grabber, c.target), c.outcome) << c.name;
    EXPECT_TRUE(folder_empty()) << c.name;
  }
}

TEST_F(ScreenCapture, TheProgramIsToldWhatToTakeAndWhere) {
  struct Case {
    Target target;
    std::string args;
  };
  const std::vector<Case> cases = {{Target{Interactive{}}, "-silent png:"}, {Target{Window{}}, "-silent -frame png:"}};
  for (const Case& c : cases) {
    ProgramGrabber grabber(script("head -c 300 /dev/zero > \"$f\""));
    EXPECT_EQ(outcome(grabber, c.target).substr(0, 6), "bytes ");
    const std::string args = orvex_testing::read_file(temp_.path() / "args");
    const std::string file = (folder_->path() / ("orvex-capture-" + std::to_string(::getpid()) + "-")).string();
    EXPECT_TRUE(args.starts_with(c.args + file) && args.ends_with(".png\n")) << args;
  }
}

TEST_F(ScreenCapture, AChoiceNotMadeInTimeIsCancelledAndItsProgramEnded) {
  const fs::path pid_file = temp_.path() / "pid";
  // Writes part of a picture, then waits for a choice that never comes.
  ProgramGrabber grabber(script("echo $$ > " + pid_file.string() + "; head -c 500 /dev/zero > \"$f\"; exec sleep 600"),
                         std::chrono::milliseconds(300));
  EXPECT_EQ(outcome(grabber, Target{Interactive{}}), "error cancelled: screen capture was cancelled");
  const pid_t pid = std::stoi(orvex_testing::read_file(pid_file));
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_TRUE(folder_empty());
}

TEST_F(ScreenCapture, AProgramThatCannotStartIsInternal) {
  ProgramGrabber missing((temp_.path() / "no-such-program").string());
  EXPECT_EQ(outcome(missing, Target{Interactive{}}), "error internal: import: No such file or directory");
  ProgramGrabber grabber(script("exit 0"));
  EXPECT_EQ(outcome(grabber, Target{Display{1}}), "error internal: this grabber takes only chosen areas");
  EXPECT_TRUE(folder_empty());
}

// A grabber of the whole screen that writes what the test says.
class WritingGrabber final : public ScreenGrabber {
 public:
  explicit WritingGrabber(std::string bytes) : bytes_(std::move(bytes)) {}
  std::expected<Grabbed, std::string> grab(const Target&, const CaptureFile& file) override {
    EXPECT_EQ(::write(file.fd(), bytes_.data(), bytes_.size()), static_cast<ssize_t>(bytes_.size()));
    return Grabbed{"no display 3"};
  }

 private:
  std::string bytes_;
};

TEST_F(ScreenCapture, AScreenThatGivesNothingIsInternalNotCancelled) {
  WritingGrabber nothing("");
  EXPECT_EQ(outcome(nothing, Target{Display{3}}), "error internal: screen capture wrote nothing (no display 3)");
  EXPECT_EQ(outcome(nothing, Target{Region{0, 0, 5, 5}}), "error internal: screen capture wrote nothing (no display 3)");
  WritingGrabber tiny(std::string(20, 'x'));
  EXPECT_EQ(outcome(tiny, Target{Display{1}}), "error denied: " + std::string(kDeniedText));
  WritingGrabber picture(std::string(4096, 'x'));
  EXPECT_EQ(outcome(picture, Target{Region{0, 0, 5, 5}}), "bytes 4096");
  EXPECT_TRUE(folder_empty());
}

}  // namespace
}  // namespace orvex_native_views::screen
