// Image work's local costs against bare peers in the same run: the PNG inspection of a save
// against a bare libpng decode of the same image, and a manifest append to 1,000 entries against
// one atomic write of the same bytes.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/ai/asset_files_repository.h"
#include "desktop/ai/image_save.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/json.h"
#include "libs/testing/files.h"

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// A 4096 × 4096 RGBA image with every alpha value in turn.
const std::string& big_png() {
  static const std::string bytes = [] {
    constexpr std::uint32_t kSide = 4096;
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append_bytes, nullptr);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    std::vector<png_byte> row(kSide * 4);
    for (std::uint32_t y = 0; y < kSide; ++y) {
      for (std::uint32_t x = 0; x < kSide; ++x) {
        row[x * 4] = static_cast<png_byte>(x);
        row[x * 4 + 1] = static_cast<png_byte>(y);
        row[x * 4 + 2] = 7;
        row[x * 4 + 3] = static_cast<png_byte>(x + y);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
  }();
  return bytes;
}

struct Memory {
  std::string_view bytes;
  std::size_t at = 0;
};
void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* memory = static_cast<Memory*>(png_get_io_ptr(png));
  std::memcpy(out, memory->bytes.data() + memory->at, length);
  memory->at += length;
}

void BM_BareLibpngDecode(benchmark::State& state) {
  const std::string& bytes = big_png();
  for (auto _ : state) {
    Memory memory{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &memory, read_bytes);
    png_read_info(png, info);
    const std::uint32_t height = png_get_image_height(png, info);
    const std::size_t stride = png_get_rowbytes(png, info);
    std::vector<png_byte> pixels(stride * height);
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + y * stride;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_BareLibpngDecode)->Unit(benchmark::kMillisecond);

void BM_InspectPng(benchmark::State& state) {
  const std::string& bytes = big_png();
  for (auto _ : state) benchmark::DoNotOptimize(orvex_ai::image_save::inspect_png(bytes));
}
BENCHMARK(BM_InspectPng)->Unit(benchmark::kMillisecond);

orvex_json::Value entry(int i) {
  return orvex_json::read(R"({"file":"logo)" + std::to_string(i) +
                          R"(.png","path":"art/logo.png","mime":"image/png","width":512,"height":512,"bytes":12345,)"
                          R"("sha256":"0000000000000000000000000000000000000000000000000000000000000000",)"
                          R"("alpha":{"channel":true,"transparentPixels":2,"clearPixels":1},"savedAt":"2027-01-02T09:30:00Z",)"
                          R"("savedBy":"pkg","approvedBy":null,"note":null,"provenance":{"source":"fallback"}})")
      .value();
}

std::string manifest_of(int entries) {
  orvex_json::Array assets;
  for (int i = 0; i < entries; ++i) assets.push_back(entry(i));
  return orvex_json::to_pretty_string(orvex_json::Value(orvex_json::Object{{"assets", orvex_json::Value(std::move(assets))}})) + "\n";
}

void BM_WriteFileAtomic(benchmark::State& state) {
  const orvex_testing::TempDir dir;
  const std::string bytes = manifest_of(1001);
  for (auto _ : state) benchmark::DoNotOptimize(orvex_fs::write_file_atomic(dir.path() / "assets.json", bytes));
}
BENCHMARK(BM_WriteFileAtomic)->Unit(benchmark::kMicrosecond);

void BM_AppendManifest(benchmark::State& state) {
  const orvex_testing::TempDir dir;
  const std::string base = manifest_of(1000);
  const orvex_json::Value one = entry(1000);
  for (auto _ : state) {
    state.PauseTiming();
    orvex_testing::write_file(dir.path() / "assets.json", base);
    state.ResumeTiming();
    benchmark::DoNotOptimize(orvex_ai::asset_files_repository::append_manifest(dir.path(), one));
  }
}
BENCHMARK(BM_AppendManifest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
