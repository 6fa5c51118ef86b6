#include "desktop/app-host/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app-host/app_data_repository.h"
#include "desktop/settings/store.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
#include "desktop/app-host/tests/workspace_package.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_app_host::assets {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

using testing::coded;

constexpr std::string_view kTooLargeImage = "the image exceeds 8192 pixels a side or 16 megapixels; resize it first";
constexpr std::string_view kWrongSignature = "the image's contents do not match its declared format";
constexpr std::string_view kRich = "use an unstyled static text fragment; active or rich HTML is not supported";
constexpr std::string_view kNotAccepted =
    "an asset is a PNG, JPEG, WebP, SVG, static HTML fragment or font of at most 5 MiB";

// An image ImageMagick makes: "<width>x<height>" of one colour in the format ("png", "jpeg",
// "webp"; "webp-lossless" for a VP8L file), made once per test program.
const std::string& image(const std::string& size, const std::string& format) {
  static std::map<std::string, std::string> made;
  const std::string key = size + " " + format;
  if (const auto found = made.find(key); found != made.end()) return found->second;
  const bool lossless = format == "webp-lossless";
  const std::string command = "convert -size " + size + " xc:'#3366cc' " +
                              (lossless ? "-define webp:lossless=true webp" : format) + ":-";
  const std::optional<std::string> bytes = orvex_testing::run_capture(command);
  if (!bytes) throw std::runtime_error("imagemagick could not make " + key);
  return made.emplace(key, *bytes).first->second;
}

std::string put_args(std::string_view bytes, std::string_view mime, std::string_view name) {
  orvex_json::Object args;
  args.push_back("data", Value(orvex_text::base64_encode(bytes)));
  args.push_back("mime", Value(mime));
  args.push_back("name", Value(name));
  return orvex_json::to_string(Value(std::move(args)));
}

class Assets : public testing::WorkspacePackage {
 protected:
  checkpoints::Owner owner() const { return checkpoints::owner(ctx_).value(); }

  std::string put(std::string_view args) {
    auto answered = op_app_asset_put(ctx_, args);
    return answered ? *answered : answered.error().message;
  }
  std::string put(std::string_view bytes, std::string_view mime, std::string_view name = "a") {
    return put(put_args(bytes, mime, name));
  }
  std::string read(std::string_view id) {
    auto answered = op_app_asset_read(ctx_, id);
    return answered ? *answered : answered.error().message;
  }
  std::string metadata(std::string_view id) {
    auto answered = op_app_asset_metadata(ctx_, id);
    return answered ? *answered : answered.error().message;
  }

  fs::path record_file(std::string_view id) const {
    return app_data_repository::owner_dir(settings_->path(), "notes", "ws1") / ("asset-" + std::string(id)) /
           "1.json";
  }
};

INSTANTIATE_TEST_SUITE_P(Roots, Assets, ::testing::Values("/tmp", "/dev/shm"));

TEST_P(Assets, KeepsTheSameBytesOnceUnderTheirDigest) {
  const std::string& png = image("1x1", "png");
  const std::string id = orvex_hash::sha256_hex(png);
  const std::string first = put(png, "image/png", "dot");
  EXPECT_EQ(first, R"({"id":")" + id + R"(","hash":")" + id + R"(","mime":"image/png","byteLength":)" +
                       std::to_string(png.size()) + R"(,"name":"dot","fontInfo":null})");
  // A second put answers the first name; the record is written once.
  EXPECT_EQ(put(png, "image/png", "again"), first);
  EXPECT_EQ(read(id), R"({"hash":")" + id + R"(","mime":"image/png","name":"dot","byteLength":)" +
                          std::to_string(png.size()) + R"(,"data":")" + orvex_text::base64_encode(png) +
                          R"(","fontInfo":null})");
  EXPECT_EQ(metadata(" " + id + "\n"), R"({"hash":")" + id + R"(","mime":"image/png","byteLength":)" +
                                           std::to_string(png.size()) + R"(,"name":"dot","fontInfo":null})");
  EXPECT_FALSE(fs::exists(record_file(id).parent_path() / "2.json"));

  // The same bytes under another media type: the signature check speaks first.
  EXPECT_EQ(put(png, "image/jpeg"), coded("invalid_asset", kWrongSignature));
}

TEST_P(Assets, ChecksImagesByTheirSignatureAndHeader) {
  struct Case {
    std::string size;
    std::string format;
    std::string mime;
    std::string_view refusal;  // empty: kept
  };
  const std::vector<Case> cases{
      {"1x1", "png", "image/png", ""},
      {"4096x4096", "png", "image/png", ""},
      {"4097x4096", "png", "image/png", kTooLargeImage},
      {"8193x1", "png", "image/png", kTooLargeImage},
      {"1x1", "jpeg", "image/jpeg", ""},
      {"8192x2", "jpeg", "image/jpeg", ""},
      {"4097x4096", "jpeg", "image/jpeg", kTooLargeImage},
      {"1x1", "webp", "image/webp", ""},
      {"3x5", "webp-lossless", "image/webp", ""},
      {"4097x4096", "webp", "image/webp", kTooLargeImage},
      {"1x1", "png", "image/webp", kWrongSignature},
      {"1x1", "webp", "image/png", kWrongSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size + " " + c.format + " as " + c.mime);
    const std::string& bytes = image(c.size, c.format);
    const std::string answer = put(bytes, c.mime);
    if (c.refusal.empty()) {
      EXPECT_TRUE(answer.starts_with(R"({"id":")" + orvex_hash::sha256_hex(bytes))) << answer;
    } else {
      EXPECT_EQ(answer, coded("invalid_asset", c.refusal));
    }
  }

  // The sizes come from the headers.
  const std::vector<std::pair<std::string, std::string>> sized{
      {"7x3", "png"}, {"7x3", "jpeg"}, {"7x3", "webp"}, {"7x3", "webp-lossless"}};
  for (const auto& [size, format] : sized) {
    SCOPED_TRACE(format);
    const auto header = image_header(image(size, format));
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->width, 7u);
    EXPECT_EQ(header->height, 3u);
  }

  // A PNG whose header says it is 0 pixels wide; a WebP of 11 bytes; a PNG cut inside its header.
  std::string zero_wide = image("1x1", "png");
  zero_wide.replace(16, 4, std::string(4, '\0'));
  EXPECT_EQ(put(zero_wide, "image/png"), coded("invalid_asset", kTooLargeImage));
  EXPECT_EQ(put(std::string_view("RIFF\0\0\0\0WEB", 11), "image/webp"), coded("invalid_asset", kWrongSignature));
  EXPECT_EQ(put(image("1x1", "png").substr(0, 20), "image/png"), coded("invalid_asset", "the PNG header ends early"));
  EXPECT_EQ(put(std::string("\xFF\xD8\xFF\xD9", 4), "image/jpeg"),
            coded("invalid_asset", "the JPEG ends before its frame header"));
}

TEST_P(Assets, TakesOnlyUnstyledStaticTextFragments) {
  struct Case {
    std::string html;
    std::string_view refusal;  // empty: kept
  };
  const std::vector<Case> cases{
      {"<p>one<br>two</p>", ""},
      {"plain text <!-- a note --> <div><span>in</span></div>", ""},
      {"<p>a</p></br>", ""},
      {"<b>bold</b>", kRich},
      {"<a href=\"https://example.com\">link</a>", kRich},
      {"<p style=\"color:red\">x</p>", kRich},
      {"<span class=\"c\">x</span>", kRich},
      {"<br id=x>", kRich},
      {"<script>alert(1)</script>", kRich},
      {"<template><p>x</p></template>", kRich},
      {"<svg><p>x</p></svg>", kRich},
      {"<img src=x onerror=alert(1)>", kRich},
      {"<html onload=x><p>x</p>", kRich},
      // Tags the fragment's parse drops without a trace, attributes and all.
      {"<BODY onload=alert(1)><p>x</p>", kRich},
      {"<head>", kRich},
      {"<p>x</p><frameset\tonload=x>", kRich},
      {"<p>nobody</p>", ""},
      {"<!DOCTYPE html><p>x</p>", "document declarations are not supported"},
      {"<p>x</p><!DocType html>", "document declarations are not supported"},
      {"<!ENTITY x \"y\">", "document declarations are not supported"},
      {"<p>caf\xc3\xa9 \xff</p>", "invalid utf-8 sequence of 1 bytes from index 9"},
      {std::string(kMaxFragmentBytes, 'a'), ""},
      {std::string(kMaxFragmentBytes + 1, 'a'), "a text fragment is at most 512 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html.substr(0, 60));
    const std::string answer = put(c.html, "text/html");
    if (c.refusal.empty()) {
      EXPECT_TRUE(answer.starts_with(R"({"id":")")) << answer;
    } else {
      EXPECT_EQ(answer, coded("invalid_asset", c.refusal));
    }
  }

  // Nesting the parser reads in time passes; deeper nesting cannot be checked whole and is refused,
  // even where the element past the depth is the only rich one.
  auto nested = [](std::size_t depth, std::string_view inner) {
    std::string html;
    for (std::size_t i = 0; i < depth; ++i) html += "<div>";
    html += inner;
    for (std::size_t i = 0; i < depth; ++i) html += "</div>";
    return html;
  };
  EXPECT_TRUE(put(nested(200, "x"), "text/html").starts_with(R"({"id":")"));
  EXPECT_EQ(put(nested(300, "<b onclick=x>x</b>"), "text/html"), coded("invalid_asset", kRich));
  EXPECT_EQ(put(nested(40'000, "x"), "text/html"), coded("invalid_asset", kRich));
}

TEST_P(Assets, KeepsIllustrationsTheSanitiserWouldLeaveAlone) {
  const std::string sized = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>)";
  EXPECT_EQ(put(sized, "image/svg+xml", "icon"),
            R"({"id":")" + orvex_hash::sha256_hex(sized) + R"(","hash":")" + orvex_hash::sha256_hex(sized) +
                R"(","mime":"image/svg+xml","byteLength":)" + std::to_string(sized.size()) +
                R"(,"name":"icon","fontInfo":null})");
  const std::string_view unsafe = "the illustration has unsupported or unsafe parts; nothing was removed silently";
  struct Case {
    std::string svg;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {R"(<svg viewBox="0 0 4 4"><rect onclick="x"/></svg>)", std::string(unsafe)},
      {R"(<svg viewBox="0 0 4 4"><rect/><image href="http://x/a.png"/></svg>)", std::string(unsafe)},
      {R"(<svg version="1.1" viewBox="0 0 4 4"><rect/></svg>)", std::string(unsafe)},
      {R"(<svg viewBox="0 0 4 4"><rect></svg>)",
       "svg rejected: not well-formed XML: Opening and ending tag mismatch: rect line 1 and svg"},
      {"<svg><rect/></svg>", "svg rejected: no viewBox, and no numeric width and height to derive one"},
      {"<html/>", "svg rejected: root element is <html>, not <svg>"},
  };
  for (const Case& c : cases) EXPECT_EQ(put(c.svg, "image/svg+xml"), coded("invalid_asset", c.refusal)) << c.svg;
}

TEST_P(Assets, KeepsFontsOfTheirDeclaredFormatWithTheirFacts) {
  const std::string sans = orvex_testing::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::string id = orvex_hash::sha256_hex(sans);
  const std::string info = R"({"format":"ttf","size":759720,"family":"DejaVu Sans","weight":400,"style":"normal"})";
  EXPECT_EQ(put(sans, "font/ttf", "sans"), R"({"id":")" + id + R"(","hash":")" + id +
                                               R"(","mime":"font/ttf","byteLength":759720,"name":"sans","fontInfo":)" +
                                               info + "}");
  EXPECT_EQ(metadata(id), R"({"hash":")" + id + R"(","mime":"font/ttf","byteLength":759720,"name":"sans","fontInfo":)" +
                              info + "}");

  const std::string otf = orvex_testing::read_file("/usr/share/fonts/opentype/urw-base35/C059-Italic.otf");
  EXPECT_EQ(put(otf, "font/ttf"), coded("invalid_asset", "the font's contents do not match its declared format"));
  EXPECT_NE(put(otf, "font/otf").find(R"("fontInfo":{"format":"otf","size":)"), std::string::npos);
  for (const char* font : {"font/ttf", "font/otf", "font/woff", "font/woff2"}) {
    EXPECT_EQ(put("wOF2 whatever", font), coded("invalid_asset", "font rejected: file is shorter than its header"))
        << font;
    EXPECT_EQ(put("GIF89a", font), coded("invalid_asset", "font rejected: not a woff2, woff, ttf or otf file")) << font;
  }
}

TEST_P(Assets, RefusesBadArguments) {
  for (const char* mime : {"image/gif", "IMAGE/PNG", "text/plain", "font/", ""}) {
    EXPECT_EQ(put(image("1x1", "png"), mime), coded("invalid_args", kNotAccepted)) << mime;
  }
  EXPECT_EQ(put("", "text/html"), coded("invalid_args", kNotAccepted));
  EXPECT_EQ(put(std::string(kMaxBytes + 1, 'a'), "text/html"), coded("invalid_args", kNotAccepted));

  // The argument text is bounded before it is read, whatever its data would decode to.
  std::string padded = put_args("<p>x</p>", "text/html", "n");
  padded.insert(padded.size() - 1, std::string(kMaxPutArgsBytes + 1 - padded.size(), ' '));
  ASSERT_EQ(padded.size(), kMaxPutArgsBytes + 1);
  EXPECT_EQ(put(padded), coded("invalid_args", "an asset is at most 5 MiB"));
  padded.erase(padded.size() - 2, 1);
  EXPECT_TRUE(put(padded).starts_with(R"({"id":")"));

  EXPECT_EQ(put(R"({"data":"PHA+eDwvcD4=","mime":"text/html","name":"n","extra":1})"),
            coded("invalid_args", "assets.put: unknown field `extra`, expected one of `data`, `mime`, `name` at line 1 column 60"));
  EXPECT_TRUE(put(R"({"data":"PHA+eDwvcD4=","mime":"text/html"})").starts_with(coded("invalid_args", "assets.put: missing field `name`")));
  EXPECT_TRUE(put("").starts_with(coded("invalid_args", "assets.put: ")));
  EXPECT_EQ(put(R"({"data":"PHA+eDwvcD4","mime":"text/html","name":"n"})"),
            coded("invalid_args", "assets.put: data is not base64: invalid length 11"));

  // No asset is kept when the instance's workspace is gone.
  existing_.clear();
  EXPECT_EQ(put("<p>x</p>", "text/html"), coded("not_found", "This package's workspace no longer exists."));
  EXPECT_EQ(read(std::string(64, 'a')), coded("not_found", "This package's workspace no longer exists."));
}

TEST_P(Assets, ReadsCheckTheIdAndTheKeptBytes) {
  const std::string bad_id = coded("invalid_args", "an asset id is its 64-character SHA-256");
  EXPECT_EQ(read(std::string(63, 'a')), bad_id);
  EXPECT_EQ(read(std::string(63, 'a') + "g"), bad_id);
  EXPECT_EQ(metadata(""), bad_id);

  const std::string html = "<p>kept</p>";
  const std::string id = orvex_hash::sha256_hex(html);
  ASSERT_TRUE(put(html, "text/html", "frag").starts_with(R"({"id":")"));
  // Upper-case hexadecimal is a well-formed id, of no asset.
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(read(upper), coded("not_found", "no asset " + upper + " is kept for this package"));

  // Bytes altered on the disk, then a hash member that no longer names the bytes.
  const std::string original = orvex_testing::read_file(record_file(id));
  const std::string altered_data = orvex_text::base64_encode("<p>kepT</p>");
  std::string altered = original;
  altered.replace(altered.find(orvex_text::base64_encode(html)), altered_data.size(), altered_data);
  orvex_testing::write_file(record_file(id), altered);
  const std::string corrupt = coded("corrupt_asset", "the kept asset's checksum differs from its id");
  EXPECT_EQ(read(id), corrupt);
  EXPECT_EQ(metadata(id), corrupt);
  std::string wrong_hash = original;
  wrong_hash.replace(wrong_hash.find(id), 64, std::string(64, '0'));
  orvex_testing::write_file(record_file(id), wrong_hash);
  EXPECT_EQ(read(id), corrupt);
  // A record whose data is not base64.
  orvex_testing::write_file(record_file(id), R"({"hash":")" + id + R"(","mime":"text/html","data":"@@@@"})");
  EXPECT_EQ(read(id), coded("internal", "invalid byte 0x40 at offset 0"));
  orvex_testing::write_file(record_file(id), original);
  EXPECT_EQ(metadata(id), R"({"hash":")" + id + R"(","mime":"text/html","byteLength":11,"name":"frag","fontInfo":null})");
}

TEST_P(Assets, InstancesRacingToPutTheSameBytesAllSucceedOnOneRecord) {
  const std::string& bytes = image("2x2", "png");
  const std::string id = orvex_hash::sha256_hex(bytes);
  const checkpoints::Owner shared = owner();
  constexpr int kWriters = 8;
  std::vector<std::expected<Value, ApiError>> answers(kWriters, std::unexpected(ApiError()));
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] { answers[i] = put_at(shared, bytes, "image/png", "writer " + std::to_string(i)); });
    }
  }
  std::set<std::string> names;
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.has_value()) << answer.error().debug_string();
    EXPECT_EQ(*answer->string_at("id"), id);
    names.insert(*answer->string_at("name"));
  }
  // Each racer that published or lost the race answers its own name; one that found the record
  // answers the record's. Either way one record of one name is kept.
  const auto record = assets::read_at(shared, id);
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(names.contains(*record->string_at("name")));
  EXPECT_FALSE(fs::exists(record_file(id).parent_path() / "2.json"));

  // Bytes kept under another media type: a put of them as this one is refused.
  const std::string as_html = "<p>same</p>";
  ASSERT_TRUE(put_at(shared, as_html, "text/html", "h").has_value());
  const std::string html_id = orvex_hash::sha256_hex(as_html);
  orvex_json::Object png_record;
  png_record.push_back("hash", Value(html_id));
  png_record.push_back("mime", Value("image/png"));
  png_record.push_back("name", Value("other"));
  png_record.push_back("byteLength", Value(std::uint64_t{as_html.size()}));
  png_record.push_back("data", Value(orvex_text::base64_encode(as_html)));
  png_record.push_back("fontInfo", Value());
  orvex_testing::write_file(record_file(html_id), orvex_json::to_string(Value(std::move(png_record))));
  EXPECT_EQ(put_at(shared, as_html, "text/html", "h").error(),
            ApiError("conflict", "these bytes are already kept with another media type"));
}

}  // namespace
}  // namespace orvex_app_host::assets
