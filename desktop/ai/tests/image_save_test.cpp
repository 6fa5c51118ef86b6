// Saving blobs as PNG assets in a real workspace folder with a real blob store: the path rules,
// the PNG inspection (images made here with libpng, their alpha counted again by python3's
// zlib), the manifest entry, and the refusals that leave nothing written.
#include "desktop/ai/image_save.h"

#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "desktop/host/blobs.h"
#include "libs/platform/json/json.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_ai::image_save {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_testing::read_file;

Value json(std::string_view text) { return orvex_json::read(text).value(); }

struct Picture {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int colour = PNG_COLOR_TYPE_RGB;
  std::vector<std::uint8_t> samples{};  // rows of samples as the colour type lays them out
  std::vector<png_color> palette{};
  std::vector<std::uint8_t> transparency{};  // tRNS of a palette image
};

void append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// The picture as a PNG without filters, so that python3 can read it back with zlib alone.
std::string encode(const Picture& picture) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append, nullptr);
  png_set_IHDR(png, info, picture.width, picture.height, 8, picture.colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  if (!picture.palette.empty()) {
    png_set_PLTE(png, info, picture.palette.data(), static_cast<int>(picture.palette.size()));
  }
  if (!picture.transparency.empty()) {
    png_set_tRNS(png, info, picture.transparency.data(), static_cast<int>(picture.transparency.size()), nullptr);
  }
  png_write_info(png, info);
  const std::size_t stride = picture.samples.size() / picture.height;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(picture.samples.data() + y * stride));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// python3's count of pixels below 255 and at 0 alpha: "<transparent> <clear>".
std::string python_alpha(const std::string& png_bytes) {
  const std::string script = R"(
import sys, zlib, struct
data = open(sys.argv[1], 'rb').read()
at, idat, plte_alpha = 8, b'', None
while at < len(data):
    length, kind = struct.unpack('>I4s', data[at:at + 8]); body = data[at + 8:at + 8 + length]; at += 12 + length
    if kind == b'IHDR': width, height, depth, colour = struct.unpack('>IIBB', body[:10])
    if kind == b'tRNS': plte_alpha = body
    if kind == b'IDAT': idat += body
raw = zlib.decompress(idat)
channels = {2: 3, 6: 4, 3: 1, 0: 1, 4: 2}[colour]
alphas = []
for y in range(height):
    row = raw[y * (width * channels + 1) + 1:(y + 1) * (width * channels + 1)]
    for x in range(width):
        px = row[x * channels:(x + 1) * channels]
        if colour in (6, 4): alphas.append(px[-1])
        elif colour == 3: alphas.append(plte_alpha[px[0]] if plte_alpha and px[0] < len(plte_alpha) else 255)
print(sum(a < 255 for a in alphas), sum(a == 0 for a in alphas))
)";
  return orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", script, png_bytes).value().at(0);
}

const Picture kOpaque{.width = 2, .height = 1, .colour = PNG_COLOR_TYPE_RGB, .samples = {1, 2, 3, 4, 5, 6}};
const Picture kSeeThrough{.width = 3, .height = 1, .colour = PNG_COLOR_TYPE_RGBA,
                          .samples = {9, 9, 9, 255, 9, 9, 9, 128, 9, 9, 9, 0}};
const Picture kSprite{.width = 4, .height = 1, .colour = PNG_COLOR_TYPE_PALETTE, .samples = {0, 1, 1, 2},
                      .palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}}, .transparency = {0, 255}};

TEST(InspectPngTest, CountsWhatIsSeeThrough) {
  struct Case {
    const Picture* picture;
    PngInfo info;
    std::string python;
  };
  const Case cases[] = {
      {&kOpaque, {2, 1, false, 0, 0}, "0 0"},
      {&kSeeThrough, {3, 1, true, 2, 1}, "2 1"},
      {&kSprite, {4, 1, true, 1, 1}, "1 1"},
  };
  for (const Case& c : cases) {
    const std::string bytes = encode(*c.picture);
    EXPECT_EQ(inspect_png(bytes), c.info);
    EXPECT_EQ(python_alpha(bytes), c.python);
  }
}

TEST(InspectPngTest, RefusesWhatDoesNotDecodeWithinTheLimits) {
  const std::string jpeg("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
  const std::string png = encode(kSeeThrough);
  Picture wide{.width = kMaxSide + 1, .height = 1, .colour = PNG_COLOR_TYPE_GRAY};
  wide.samples.assign(wide.width, 0);
  for (const std::string& bytes : {jpeg, png.substr(0, png.size() - 20), encode(wide), std::string()}) {
    const std::expected<PngInfo, std::string> info = inspect_png(bytes);
    ASSERT_FALSE(info.has_value());
    EXPECT_TRUE(info.error().starts_with("not a readable PNG: ")) << info.error();
  }
}

TEST(ResolvePathTest, PlainRelativePngPathsOnly) {
  const std::pair<std::string_view, std::string> refused[] = {
      {"  ", "path must not be empty"},
      {"../logo.png", R"("../logo.png" leaves the workspace)"},
      {"art/../../logo.png", R"("art/../../logo.png" leaves the workspace)"},
      {"/tmp/logo.png", R"("/tmp/logo.png" is absolute; give a path inside the workspace)"},
      {"logo.PNG", R"("logo.PNG" must end in .png)"},
      {"art/", R"("art/" must end in .png)"},
  };
  for (const auto& [path, text] : refused) EXPECT_EQ(resolve_path("/w", path).error(), text) << path;
  EXPECT_EQ(resolve_path("/w", " ./art/logo.png ").value(), fs::path("/w/./art/logo.png"));
}

TEST(RememberTest, KeepsTheNewestOrigins) {
  remember("app:r", "first", json(R"({"n":0})"));
  for (std::size_t i = 1; i <= kRememberedMax; ++i) remember("app:r", "h" + std::to_string(i), json("{}"));
  EXPECT_FALSE(recall("app:r", "first").has_value());
  EXPECT_TRUE(recall("app:r", "h1").has_value());
  remember("app:r", "h1", json(R"({"again":true})"));
  EXPECT_EQ(orvex_json::to_string(recall("app:r", "h1").value()), R"({"again":true})");
  EXPECT_FALSE(recall("app:other", "h1").has_value());
}

class ImageSaveTest : public ::testing::Test {
 protected:
  ImageSaveTest() { host_->set_blobs(&blobs_); }

  std::string put(std::string_view bytes, std::string_view owner = "app:pkg") {
    return blobs_.put(owner, "image/png", orvex_host::blobs::Bytes(bytes.begin(), bytes.end())).value();
  }
  std::expected<Value, error::AiError> save(const Value& args, bool allowed = true) {
    return image_save::save(*host_, "pkg", allowed, workspace_.path(), args, clock_);
  }
  Value args(std::string_view handle, std::string_view path, std::string_view more = "") const {
    return json(R"({"image":")" + std::string(handle) + R"(","path":")" + std::string(path) + "\"" + std::string(more) +
                "}");
  }
  std::string refusal(const std::expected<Value, error::AiError>& saved) const {
    EXPECT_FALSE(saved.has_value());
    if (saved) return {};
    EXPECT_EQ(saved.error().code, error::AiErrorCode::invalid_input) << saved.error().message;
    return saved.error().message;
  }

  orvex_host::blobs::BlobStore blobs_;
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  orvex_testing::TempDir workspace_;
  orvex_clock::ManualClock clock_{orvex_clock::WallTime{} + std::chrono::seconds(1'798'882'200)};
};

TEST_F(ImageSaveTest, SavesTheBlobWithItsManifestEntry) {
  const std::string png = encode(kSeeThrough);
  const std::string handle = put(png);
  remember("app:pkg", handle, json(R"({"source":"app.ai.image","prompt":"a fox"})"));
  const auto saved = save(args(" " + handle, "  ./art/logo.png ", R"(,"approvedBy":" Ann ","note":"  ")"));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  const fs::path file = workspace_.path() / "art" / "logo.png";
  EXPECT_EQ(read_file(file), png);
  const std::string digest = orvex_testing::run_capture("sha256sum " + orvex_testing::shell_quoted(file.string())).value();
  const std::string expected =
      R"({"file":"logo.png","path":"./art/logo.png","mime":"image/png","width":3,"height":1,"bytes":)" +
      std::to_string(png.size()) + R"(,"sha256":")" + digest.substr(0, 64) +
      R"(","alpha":{"channel":true,"transparentPixels":2,"clearPixels":1},"savedAt":"2027-01-02T09:30:00Z","savedBy":"pkg","approvedBy":"Ann","note":null,"provenance":{"source":"app.ai.image","prompt":"a fox"}})";
  EXPECT_EQ(orvex_json::to_string(*saved), expected);
  EXPECT_EQ(orvex_json::to_string(json(read_file(workspace_.path() / "art" / "assets.json"))),
            R"({"assets":[)" + expected + "]}");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(workspace_.path() / "art")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"assets.json", "logo.png"})) << "nothing else is left in the workspace";

  // The same path again: refused, the first file and entry unchanged.
  const std::string other = put(encode(kOpaque));
  EXPECT_EQ(refusal(save(args(other, "art/logo.png", R"(,"fallback":"stock photo")"))),
            "image.save: art/logo.png already exists; a saved asset is not overwritten, so choose a new name");
  EXPECT_EQ(read_file(file), png);
  EXPECT_EQ(json(read_file(workspace_.path() / "art" / "assets.json")).as_object().find("assets")->as_array().size(), 1u);
}

TEST_F(ImageSaveTest, ProvenanceIsRememberedOrSaidByTheFallback) {
  const std::string made = put(encode(kOpaque));
  remember("app:pkg", made, json(R"({"source":"app.ai.image"})"));
  const std::string drawn = put(encode(kOpaque));
  struct Case {
    std::string handle;
    std::string more;
    std::string provenance;
  };
  const Case cases[] = {
      {made, "", R"({"source":"app.ai.image"})"},
      {made, R"(,"fallback":" edited by hand ")", R"({"source":"app.ai.image","fallback":"edited by hand"})"},
      {drawn, R"(,"fallback":"drawn by hand")", R"({"source":"fallback","fallback":"drawn by hand"})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const auto saved = save(args(c.handle, "p" + std::to_string(n++) + ".png", c.more));
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_EQ(orvex_json::to_string(*saved->as_object().find("provenance")), c.provenance);
  }
  EXPECT_EQ(refusal(save(args(drawn, "x.png", R"(,"fallback":"  ")"))),
            "image.save: this image did not come from app.ai.image; say what it is with fallback (\"drawn by hand\", "
            "\"stock photo\", \u2026)");
  EXPECT_FALSE(fs::exists(workspace_.path() / "x.png"));
}

TEST_F(ImageSaveTest, RefusalsWriteNothing) {
  const std::string png = encode(kOpaque);
  const std::string theirs = put(png, "app:other");
  const std::string jpeg = put(std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11));
  const std::pair<Value, std::string> cases[] = {
      {args(theirs, "a.png", R"(,"fallback":"x")"), "image.save: image is not a blob this package holds"},
      {args("no-such-blob", "a.png", R"(,"fallback":"x")"), "image.save: image is not a blob this package holds"},
      {args(jpeg, "a.png", R"(,"fallback":"x")"), "image.save: not a readable PNG: "},
      {args(jpeg, "../a.png"), R"(image.save: "../a.png" leaves the workspace)"},
      {args(jpeg, "a.png", R"(,"extra":1)"), "image.save: "},
      {json(R"({"path":"a.png"})"), "image.save: "},
  };
  for (const auto& [request, start] : cases) {
    const std::string text = refusal(save(request));
    EXPECT_TRUE(text.starts_with(start)) << text;
  }
  EXPECT_NE(refusal(save(args(jpeg, "a.png", R"(,"extra":1)"))).find("extra"), std::string::npos);
  const auto denied = save(args(theirs, "a.png"), false);
  EXPECT_EQ(denied.error(), error::AiError::not_permitted(task::Task::Image));
  const auto nowhere = image_save::save(*host_, "pkg", true, std::nullopt, args(theirs, "a.png"), clock_);
  EXPECT_EQ(nowhere.error().message,
            "image.save: this package runs outside a workspace, so there is nowhere to save to");
  EXPECT_TRUE(fs::is_empty(workspace_.path()));
}

TEST_F(ImageSaveTest, AManifestThatCannotBeUpdatedTakesTheFileBack) {
  orvex_testing::write_file(workspace_.path() / "assets.json", "{not json");
  const std::string text = refusal(save(args(put(encode(kOpaque)), "logo.png", R"(,"fallback":"x")")));
  EXPECT_TRUE(text.starts_with("image.save: " + (workspace_.path() / "assets.json").string() + " is not JSON: ")) << text;
  EXPECT_FALSE(fs::exists(workspace_.path() / "logo.png"));
  EXPECT_EQ(read_file(workspace_.path() / "assets.json"), "{not json");
}

TEST_F(ImageSaveTest, ALinkedFolderOutOfTheWorkspaceIsRefused) {
  const orvex_testing::TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), workspace_.path() / "art");
  EXPECT_EQ(refusal(save(args(put(encode(kOpaque)), "art/logo.png", R"(,"fallback":"x")"))),
            R"(image.save: "art/logo.png" leaves the workspace)");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(ImageSaveTest, TwoSavesToOnePathAtOnceGiveOneFileAndOneEntry) {
  const std::string first = put(encode(kOpaque)), second = put(encode(kSeeThrough));
  std::expected<Value, error::AiError> results[2];
  std::thread a([&] { results[0] = save(args(first, "logo.png", R"(,"fallback":"x")")); });
  std::thread b([&] { results[1] = save(args(second, "logo.png", R"(,"fallback":"x")")); });
  a.join();
  b.join();
  EXPECT_NE(results[0].has_value(), results[1].has_value());
  const Value manifest = json(read_file(workspace_.path() / "assets.json"));
  ASSERT_EQ(manifest.as_object().find("assets")->as_array().size(), 1u);
  const Value& winner = results[0] ? *results[0] : *results[1];
  EXPECT_EQ(orvex_json::to_string(manifest.as_object().find("assets")->as_array()[0]), orvex_json::to_string(winner));
}

}  // namespace
}  // namespace orvex_ai::image_save
