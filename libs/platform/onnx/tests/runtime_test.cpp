// Finding and loading the runtime, without the runtime: what is looked at, and the text of each
// way a load is refused.
#include "libs/platform/onnx/runtime.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_onnx {
namespace {

namespace fs = std::filesystem;

TEST(RuntimeSearch, LooksBesideTheExecutableThenInTheCheckoutOfADevelopmentBuild) {
  orvex_testing::TempDir dir;
  const fs::path checkout = dir.path() / "checkout";
  orvex_testing::write_file(checkout / "CMakeLists.txt", "");
  const fs::path exe = checkout / "build" / "bin" / "orvex-desktop";
  const fs::path installed = dir.path() / "opt" / "bin" / "orvex-desktop";

  struct Case {
    const char* what;
    SearchPlaces places;
    std::vector<fs::path> expected;
  };
  const Case cases[] = {
      {"development build", {std::nullopt, exe, true},
       {exe.parent_path() / "libonnxruntime.so.1", checkout / kCheckoutLibrary}},
      {"release build in the checkout", {std::nullopt, exe, false}, {exe.parent_path() / "libonnxruntime.so.1"}},
      {"outside a build folder", {std::nullopt, installed, true}, {installed.parent_path() / "libonnxruntime.so.1"}},
      {"a named file is the only place", {dir.path() / "mine.so", exe, true}, {dir.path() / "mine.so"}},
  };
  for (const Case& c : cases) EXPECT_EQ(candidates(c.places), c.expected) << c.what;
}

TEST(RuntimeSearch, TheEnvironmentNamesTheLibrary) {
  orvex_testing::SavedEnv saved{"ORVEX_ONNXRUNTIME"};
  ::setenv("ORVEX_ONNXRUNTIME", "/nowhere/libonnxruntime.so.1", 1);
  EXPECT_EQ(search_places().named, fs::path("/nowhere/libonnxruntime.so.1"));
  EXPECT_TRUE(search_places().executable.has_value());
  ::setenv("ORVEX_ONNXRUNTIME", "", 1);
  EXPECT_FALSE(search_places().named.has_value());
}

TEST(RuntimeLoad, EachRefusalSaysWhy) {
  orvex_testing::TempDir dir;
  const fs::path missing = dir.path() / "libonnxruntime.so.1";
  const fs::path text_file = dir.path() / "text.so";
  orvex_testing::write_file(text_file, "not a library\n");

  struct Case {
    fs::path named;
    std::string expected;  // the whole text, or its start when `prefix`
    bool prefix = false;
  };
  const Case cases[] = {
      {missing, "ONNX Runtime was not found (looked in " + missing.string() + ")"},
      {ORVEX_ONNX_NOT_RUNTIME, std::string(ORVEX_ONNX_NOT_RUNTIME) + " is not ONNX Runtime (no OrtGetApiBase)"},
      {ORVEX_ONNX_NO_API, "ONNX Runtime 0.1.0-stand-in does not offer API 10"},
      {text_file, text_file.string() + " could not be loaded: ", true},
  };
  for (const Case& c : cases) {
    auto loaded = Runtime::find(SearchPlaces{c.named, std::nullopt, false});
    ASSERT_FALSE(loaded) << c.named;
    if (c.prefix) {
      EXPECT_TRUE(loaded.error().starts_with(c.expected)) << loaded.error();
    } else {
      EXPECT_EQ(loaded.error(), c.expected);
    }
  }
}

TEST(RuntimeLoad, TheCopyBesideTheExecutableIsTriedBeforeTheCheckout) {
  orvex_testing::TempDir dir;
  const fs::path checkout = dir.path() / "checkout";
  orvex_testing::write_file(checkout / "CMakeLists.txt", "");
  const fs::path bin = checkout / "build" / "bin";
  fs::create_directories(bin);
  fs::copy_file(ORVEX_ONNX_NOT_RUNTIME, bin / "libonnxruntime.so.1");
  auto loaded = Runtime::find(SearchPlaces{std::nullopt, bin / "orvex-desktop", true});
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), (bin / "libonnxruntime.so.1").string() + " is not ONNX Runtime (no OrtGetApiBase)");

  fs::remove(bin / "libonnxruntime.so.1");
  loaded = Runtime::find(SearchPlaces{std::nullopt, bin / "orvex-desktop", true});
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "ONNX Runtime was not found (looked in " + (bin / "libonnxruntime.so.1").string() + ", " +
                                (checkout / kCheckoutLibrary).string() + ")");
}

}  // namespace
}  // namespace orvex_onnx
