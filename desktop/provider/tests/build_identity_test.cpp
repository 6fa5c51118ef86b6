#include "desktop/provider/build_identity.h"

#include <gtest/gtest.h>

#include "libs/testing/files.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "libs/platform/json/write.h"

namespace orvex_provider::build_identity {
namespace {

namespace fs = std::filesystem;
using std::nullopt;

#if defined(__x86_64__)
constexpr const char* kPlatform = "linux-x86_64";
#elif defined(__aarch64__)
constexpr const char* kPlatform = "linux-aarch64";
#else
constexpr const char* kPlatform = "linux-unknown";
#endif

constexpr const char* kBundled = "/Applications/Orvex.app/Contents/MacOS/orvex-desktop";
constexpr const char* kStable = "https://updates.example.test/desktop/stable/latest.json";
constexpr const char* kStaging = "https://updates.example.test/desktop/staging/latest.json";

// What an identity says, compared as a whole so a failing case shows every difference.
struct Seen {
  Provenance provenance;
  std::optional<std::string> channel;
  std::optional<std::string> revision;
  bool dirty;
  std::optional<std::string> short_revision;
  std::string summary;
};

Seen seen(const BuildIdentity& id) {
  return {id.provenance, id.channel, id.revision, id.dirty, id.short_revision(), id.summary()};
}

void expect_seen(const BuildIdentity& id, const Seen& want) {
  const Seen got = seen(id);
  EXPECT_EQ(got.provenance, want.provenance);
  EXPECT_EQ(got.channel, want.channel);
  EXPECT_EQ(got.revision, want.revision);
  EXPECT_EQ(got.dirty, want.dirty);
  EXPECT_EQ(got.short_revision, want.short_revision);
  EXPECT_EQ(got.summary, want.summary);
}

TEST(BuildIdentityTest, OutsideABundleIsADevelopmentBuildWhateverElseIsGiven) {
  // The build file and the endpoint are ignored when the program is not in a bundle.
  const std::vector<std::optional<fs::path>> programs = {
      nullopt,
      fs::path("/usr/bin/orvex-desktop"),
      fs::path("/Applications/Orvex.APP/Contents/MacOS/orvex-desktop"),
      fs::path("/Applications/Orvex.app/Contents/Resources/orvex-desktop"),
  };
  for (const auto& program : programs) {
    SCOPED_TRACE(program ? program->string() : "no program path");
    const BuildIdentity id = BuildIdentity::resolve(
        "1.2.3", program, R"({"revision":"abcdef123456","channel":"beta","dirty":true})", kStable);
    EXPECT_EQ(id.version, "1.2.3");
    EXPECT_EQ(id.platform, kPlatform);
    expect_seen(id, {Provenance::Development, nullopt, nullopt, false, nullopt,
                     "1.2.3 (unknown channel, development build)"});
  }
}

TEST(BuildIdentityTest, InsideABundleTheBuildFileDecidesProvenanceChannelAndRevision) {
  struct Case {
    const char* label;
    std::optional<std::string_view> build_file;
    std::optional<std::string_view> endpoint;
    Seen want;
  };
  const std::vector<Case> cases = {
      {"no build file: channel from the endpoint", nullopt, kStable,
       {Provenance::Packaged, "stable", nullopt, false, nullopt, "1.2.3 (stable, build unknown)"}},
      {"no build file, no endpoint", nullopt, nullopt,
       {Provenance::Packaged, nullopt, nullopt, false, nullopt, "1.2.3 (unknown channel, build unknown)"}},
      {"build file not JSON", "revision=abc", kStable,
       {Provenance::Packaged, "stable", nullopt, false, nullopt, "1.2.3 (stable, build unknown)"}},
      {"channel named twice", R"({"channel":"beta","channel":"beta","revision":"abc"})", nullopt,
       {Provenance::Packaged, nullopt, nullopt, false, nullopt, "1.2.3 (unknown channel, build unknown)"}},
      {"dirty of the wrong type", R"({"revision":"abc","dirty":"yes"})", nullopt,
       {Provenance::Packaged, nullopt, nullopt, false, nullopt, "1.2.3 (unknown channel, build unknown)"}},
      {"build file a JSON string", R"("abc123")", nullopt,
       {Provenance::Packaged, nullopt, nullopt, false, nullopt, "1.2.3 (unknown channel, build unknown)"}},
      {"empty object: release without revision", "{}", kStable,
       {Provenance::Release, "stable", nullopt, false, nullopt, "1.2.3 (stable, build unknown)"}},
      {"nulls read as absent, unknown keys ignored",
       R"({"revision":null,"channel":null,"builder":"ci"})", kStaging,
       {Provenance::Release, "staging", nullopt, false, nullopt, "1.2.3 (staging, build unknown)"}},
      {"long dirty revision", R"({"revision":"0123456789abcdef","channel":"stable","dirty":true})", nullopt,
       {Provenance::Release, "stable", "0123456789abcdef", true, "0123456789-dirty",
        "1.2.3 (stable, build 0123456789-dirty)"}},
      {"short clean revision", R"({"revision":"abc123","dirty":false})", kStable,
       {Provenance::Release, "stable", "abc123", false, "abc123", "1.2.3 (stable, build abc123)"}},
      {"ten characters exactly", R"({"revision":"0123456789"})", nullopt,
       {Provenance::Release, nullopt, "0123456789", false, "0123456789",
        "1.2.3 (unknown channel, build 0123456789)"}},
      {"multi-byte revision counts characters",
       "{\"revision\":\"abc\xF0\x9F\x98\x80" "d\xC3\xA9" "fghij\"}", nullopt,
       {Provenance::Release, nullopt, "abc\xF0\x9F\x98\x80" "d\xC3\xA9" "fghij", false,
        "abc\xF0\x9F\x98\x80" "d\xC3\xA9" "fghi", "1.2.3 (unknown channel, build abc\xF0\x9F\x98\x80" "d\xC3\xA9" "fghi)"}},
      {"revision unknown", R"({"revision":"unknown","channel":"stable"})", nullopt,
       {Provenance::Release, "stable", nullopt, false, nullopt, "1.2.3 (stable, build unknown)"}},
      {"revision unknown within white space", R"({"revision":" unknown\n"})", nullopt,
       {Provenance::Release, nullopt, nullopt, false, nullopt, "1.2.3 (unknown channel, build unknown)"}},
      {"blank revision", R"({"revision":"  \t","dirty":true})", nullopt,
       {Provenance::Release, nullopt, nullopt, true, nullopt, "1.2.3 (unknown channel, build unknown)"}},
      {"revision trimmed, Unicode spaces too", "{\"revision\":\"\xC2\xA0 abc123\\t\xE3\x80\x80\"}", nullopt,
       {Provenance::Release, nullopt, "abc123", false, "abc123", "1.2.3 (unknown channel, build abc123)"}},
      {"blank channel falls back to the endpoint", R"({"channel":"  ","revision":"abc123"})", kStaging,
       {Provenance::Release, "staging", "abc123", false, "abc123", "1.2.3 (staging, build abc123)"}},
      {"any channel of the build file is taken", R"({"channel":"nightly","revision":"abc123"})", kStable,
       {Provenance::Release, "nightly", "abc123", false, "abc123", "1.2.3 (nightly, build abc123)"}},
      {"build file channel trimmed", R"({"channel":" beta\n"})", kStable,
       {Provenance::Release, "beta", nullopt, false, nullopt, "1.2.3 (beta, build unknown)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const BuildIdentity id = BuildIdentity::resolve("1.2.3", fs::path(kBundled), c.build_file, c.endpoint);
    EXPECT_EQ(id.version, "1.2.3");
    EXPECT_EQ(id.platform, kPlatform);
    expect_seen(id, c.want);
  }
}

TEST(BuildIdentityTest, JsonFormListsEveryKeyInOrderWithNullsForAbsentValues) {
  const std::string platform = kPlatform;
  struct Case {
    std::optional<fs::path> program;
    std::optional<std::string_view> build_file;
    std::string want;
  };
  const std::vector<Case> cases = {
      {nullopt, nullopt,
       R"j({"version":"1.2.3","channel":null,"revision":null,"shortRevision":null,"dirty":false,)j"
       R"j("provenance":"development","platform":")j" + platform +
           R"j(","summary":"1.2.3 (unknown channel, development build)"})j"},
      {fs::path(kBundled), "not json",
       R"j({"version":"1.2.3","channel":"stable","revision":null,"shortRevision":null,"dirty":false,)j"
       R"j("provenance":"packaged","platform":")j" + platform +
           R"j(","summary":"1.2.3 (stable, build unknown)"})j"},
      {fs::path(kBundled), R"j({"revision":"0123456789abcdef","dirty":true})j",
       R"j({"version":"1.2.3","channel":"stable","revision":"0123456789abcdef",)j"
       R"j("shortRevision":"0123456789-dirty","dirty":true,"provenance":"release","platform":")j" +
           platform + R"j(","summary":"1.2.3 (stable, build 0123456789-dirty)"})j"},
  };
  for (const Case& c : cases) {
    const BuildIdentity id = BuildIdentity::resolve("1.2.3", c.program, c.build_file, kStable);
    EXPECT_EQ(orvex_json::to_string(id.to_json()), c.want);
  }
}

TEST(BuildIdentityTest, ChannelFromEndpoint) {
  struct Case {
    const char* url;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"https://u.example.test/desktop/stable/latest.json", "stable"},
      {"https://u.example.test/beta/latest.json", "beta"},
      {"https://u.example.test/staging/latest.json?arch=aarch64&v=1/2", "staging"},
      {"https://u.example.test/stable/latest.json#top", "stable"},
      {"https://u.example.test/stable/latest.json#a?b", "stable"},
      {"https://u.example.test/stable/latest.json///", "stable"},
      {"https://u.example.test/stable/latest.json/?x=1", "stable"},
      {"stable/latest.json", "stable"},
      {"https://u.example.test/nightly/latest.json", nullopt},
      {"https://u.example.test/Beta/latest.json", nullopt},
      {"https://u.example.test/stable/latest.json.bak", nullopt},
      {"https://u.example.test/stable/Latest.json", nullopt},
      {"https://u.example.test/stable/", nullopt},
      {"https://u.example.test/stable//latest.json", nullopt},
      {"https://u.example.test/latest.json?channel=stable/latest.json", nullopt},
      {"/latest.json", nullopt},
      {"latest.json", nullopt},
      {"", nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(channel_from_endpoint(c.url), c.want) << c.url;
  }
}

TEST(BuildIdentityTest, AppBundleNeedsExactFolderNames) {
  struct Case {
    const char* program;
    std::optional<fs::path> want;
  };
  const std::vector<Case> cases = {
      {"/Applications/Orvex.app/Contents/MacOS/orvex-desktop", fs::path("/Applications/Orvex.app")},
      {"Orvex.app/Contents/MacOS/orvex-desktop", fs::path("Orvex.app")},
      {"/Applications/Orvex.APP/Contents/MacOS/orvex-desktop", nullopt},
      {"/Applications/Orvex.app/Contents/MacOs/orvex-desktop", nullopt},
      {"/Applications/Orvex.app/contents/MacOS/orvex-desktop", nullopt},
      {"/Applications/Orvex.app/Contents/Resources/orvex-desktop", nullopt},
      {"/Applications/Orvex.app/Contents/MacOS/bin/orvex-desktop", nullopt},
      {"/Applications/Orvex.app.old/Contents/MacOS/orvex-desktop", nullopt},
      {"/Applications/Orvex/Contents/MacOS/orvex-desktop", nullopt},
      {"/Contents/MacOS/orvex-desktop", nullopt},
      {"orvex-desktop", nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app_bundle(c.program), c.want) << c.program;
  }
}

// A real bundle in a temporary folder, for reading the build file from disk.
class BundleOnDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) /
            ("orvex-build-identity-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "Orvex.app" / "Contents" / "MacOS");
    fs::create_directories(root_ / "Orvex.app" / "Contents" / "Resources");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path program() const { return root_ / "Orvex.app" / "Contents" / "MacOS" / "orvex-desktop"; }
  fs::path build_file() const { return root_ / "Orvex.app" / "Contents" / "Resources" / "build.json"; }

  void write_build_file(const std::string& text) const {
    std::ofstream out(build_file(), std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good());
  }

  // A decodable build file of exactly `size` bytes: the JSON padded with trailing spaces.
  static std::string padded(std::string json, std::size_t size) {
    json.resize(size, ' ');
    return json;
  }

  fs::path root_;
};

TEST_F(BundleOnDiskTest, ReadsTheBundlesBuildFile) {
  write_build_file(R"({"revision":"0123456789abcdef","channel":"beta","dirty":true})");
  expect_seen(BuildIdentity::for_program("2.0.0", program(), kStable),
              {Provenance::Release, "beta", "0123456789abcdef", true, "0123456789-dirty",
               "2.0.0 (beta, build 0123456789-dirty)"});
}

TEST_F(BundleOnDiskTest, MissingOrUnreadableBuildFileIsAPackagedBuild) {
  // No file at all.
  expect_seen(BuildIdentity::for_program("2.0.0", program(), kStable),
              {Provenance::Packaged, "stable", nullopt, false, nullopt, "2.0.0 (stable, build unknown)"});
  // A folder where the file should be.
  fs::create_directory(build_file());
  expect_seen(BuildIdentity::for_program("2.0.0", program(), kStable),
              {Provenance::Packaged, "stable", nullopt, false, nullopt, "2.0.0 (stable, build unknown)"});
}

TEST_F(BundleOnDiskTest, BuildFileOfMoreThan64KiBIsNotRead) {
  const std::string json = R"({"revision":"abc123","channel":"beta"})";

  write_build_file(padded(json, 64 * 1024));
  expect_seen(BuildIdentity::for_program("2.0.0", program(), nullopt),
              {Provenance::Release, "beta", "abc123", false, "abc123", "2.0.0 (beta, build abc123)"});

  write_build_file(padded(json, 64 * 1024 + 1));
  expect_seen(BuildIdentity::for_program("2.0.0", program(), nullopt),
              {Provenance::Packaged, nullopt, nullopt, false, nullopt,
               "2.0.0 (unknown channel, build unknown)"});
}

// The Linux install folder: D/bin/orvex-desktop beside D/share/orvex-desktop, whose build file
// decides as a bundle's does; a folder "bin" without the share folder is no install folder.
TEST(BuildIdentityTest, AnInstallFolderIsReadLikeABundle) {
  orvex_testing::TempDir dir;
  const fs::path installed = dir.path() / "orvex";
  const fs::path program = installed / "bin" / "orvex-desktop";
  fs::create_directories(installed / "bin");
  EXPECT_EQ(install_folder(program), nullopt);
  expect_seen(BuildIdentity::for_program("1.0.0", program, kStable),
              {Provenance::Development, nullopt, nullopt, false, nullopt, "1.0.0 (unknown channel, development build)"});
  fs::create_directories(installed / "share" / "orvex-desktop");
  EXPECT_EQ(install_folder(program), installed);
  expect_seen(BuildIdentity::for_program("1.0.0", program, kStable),
              {Provenance::Packaged, "stable", nullopt, false, nullopt, "1.0.0 (stable, build unknown)"});
  orvex_testing::write_file(installed / "share" / "orvex-desktop" / "build.json", R"({"revision":"abcdef0123456789"})");
  expect_seen(BuildIdentity::for_program("1.0.0", program, kStable),
              {Provenance::Release, "stable", "abcdef0123456789", false, "abcdef0123", "1.0.0 (stable, build abcdef0123)"});
}

TEST(BuildIdentityTest, CurrentProgramOutsideABundleIsADevelopmentBuild) {
  // This test program runs from the build folder, found through the real /proc/self/exe.
  const BuildIdentity id = BuildIdentity::current("9.9.9", kStable);
  EXPECT_EQ(id.version, "9.9.9");
  EXPECT_EQ(id.platform, kPlatform);
  expect_seen(id, {Provenance::Development, nullopt, nullopt, false, nullopt,
                   "9.9.9 (unknown channel, development build)"});
}

}  // namespace
}  // namespace orvex_provider::build_identity
