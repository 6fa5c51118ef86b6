#include "desktop/chat/attachments.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/hash/uuid.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/env.h"
#include "desktop/consent/testing/fake_workbench.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"
#include "libs/testing/text.h"

namespace orvex_chat::chat::attachments {
namespace {

using orvex_testing::repeated;

namespace fs = std::filesystem;
using orvex_testing::read_file;
using orvex_testing::shell_quoted;
using orvex_testing::TempDir;
using orvex_testing::write_file;

const fs::path kFixtures = fs::path(ORVEX_SOURCE_DIR) / "desktop/chat/tests/fixtures";
constexpr std::uintmax_t kMiB = 1024 * 1024;
constexpr std::string_view kNotAnImage = " is not an image type a model can read; use png, jpeg, gif or webp";
constexpr std::string_view kTruncated = "\n\u2026 (truncated)";

// ---- scalers that stand in for the program ----

// Fails without writing anything.
class FailingScaler final : public Scaler {
 public:
  bool scale(int, const fs::path&) const override { return false; }
};

// Writes `bytes` into the copy, then answers `ok`.
class WritingScaler final : public Scaler {
 public:
  WritingScaler(std::string bytes, bool ok) : bytes_(std::move(bytes)), ok_(ok) {}
  bool scale(int, const fs::path& out) const override {
    write_file(out, bytes_);
    return ok_;
  }

 private:
  std::string bytes_;
  bool ok_;
};

// Notes what the copy looked like when it was handed over.
class LookingScaler final : public Scaler {
 public:
  bool scale(int, const fs::path& out) const override {
    seen = out;
    struct stat meta {};
    mode = ::stat(out.c_str(), &meta) == 0 ? std::optional(meta.st_mode & 07777) : std::nullopt;
    return false;
  }
  mutable fs::path seen;
  mutable std::optional<mode_t> mode;
};

// Answers the path exactly as named, as if it had been resolved before a link was put there.
class AsNamed final : public ReadGuard {
 public:
  std::expected<fs::path, ApiError> resolve(std::string_view path) const override { return fs::path(path); }
};

class Refusing final : public ReadGuard {
 public:
  std::expected<fs::path, ApiError> resolve(std::string_view) const override {
    return std::unexpected(ApiError("forbidden", "not here"));
  }
};

// The width and height of PNG bytes, read from their header; none for anything else.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes) {
  if (bytes.size() < 24 || bytes.substr(0, 8) != "\x89PNG\r\n\x1a\n" || bytes.substr(12, 4) != "IHDR") return {};
  const auto be = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return std::pair(be(16), be(20));
}

std::string decoded(const LoadedImage& image) {
  auto bytes = orvex_text::base64_decode(image.attachment.data);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

// Every test reads in a folder of its own, with the temporary folder pointed into it.
class AttachmentsTest : public testing::Test {
 protected:
  AttachmentsTest() {
    fs::create_directories(tmp());
    ::setenv("TMPDIR", tmp().c_str(), 1);
  }
  ~AttachmentsTest() override {
    // Nothing a load made stays behind, whatever happened to it.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }

  fs::path tmp() const { return dir_.path() / "tmp"; }
  fs::path at(std::string_view name) const { return dir_.path() / name; }
  fs::path put(std::string_view name, std::string_view bytes) const {
    write_file(at(name), bytes);
    return at(name);
  }
  fs::path copy_fixture(std::string_view fixture, std::string_view name) const {
    fs::copy_file(kFixtures / fixture, at(name));
    return at(name);
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp())) names.push_back(entry.path().filename().string());
    return names;
  }

  orvex_testing::SavedEnv env_{"TMPDIR"};
  TempDir dir_{"orvex-attach"};
  PersonReads person_;
  FailingScaler failing_;
};

// ---- images ----

TEST_F(AttachmentsTest, EveryImageTypeComesOutAsAShrunkPng) {
  struct Case {
    std::string_view fixture, name;
  } cases[] = {{"tiny.png", "a.png"},   {"tiny.jpg", "b.jpg"},   {"tiny.jpg", "c.jpeg"}, {"tiny.gif", "d.gif"},
               {"tiny.webp", "e.webp"}, {"tiny.jpg", "PHOTO.JPG"}, {"tiny.png", "f.PnG"}};
  for (const Case& c : cases) {
    const fs::path file = copy_fixture(c.fixture, c.name);
    for (bool attached : {false, true}) {
      std::expected<LoadedImage, ApiError> image;
      if (attached) {
        Loaded loaded = read_attachment(file.string(), person_);
        ASSERT_TRUE(std::holds_alternative<Image>(loaded)) << c.name;
        image = std::get<Image>(std::move(loaded));
      } else {
        image = load_image(file.string(), person_);
      }
      ASSERT_TRUE(image) << c.name << ": " << image.error().message;
      EXPECT_EQ(image->name, c.name);
      EXPECT_EQ(image->attachment.media_type, "image/png") << c.name;
      EXPECT_EQ(png_size(decoded(*image)), std::pair(3u, 2u)) << c.name;
    }
  }
}

TEST_F(AttachmentsTest, LargeImagesShrinkToFitWithoutSmallOnesGrowing) {
  const auto vips = orvex_testing::find_program("vips");
  ASSERT_TRUE(vips) << "vips (libvips-tools) is needed";
  struct Case {
    int width, height;
    std::string_view fitted;
  } cases[] = {{3000, 2000, "1024x683"}, {500, 3000, "171x1024"}, {1024, 1024, "1024x1024"}, {100, 50, "100x50"}};
  for (const Case& c : cases) {
    const fs::path source = at("made-" + std::to_string(c.width) + ".png");
    ASSERT_TRUE(orvex_testing::run_capture(shell_quoted(vips->string()) + " black " + shell_quoted(source.string()) +
                                           " " + std::to_string(c.width) + " " + std::to_string(c.height)));
    auto image = load_image(source.string(), person_);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->attachment.media_type, "image/png");
    const fs::path out = put("out-" + std::to_string(c.width) + ".png", decoded(*image));
    const auto header = orvex_testing::run_capture("vipsheader " + shell_quoted(out.string()));
    ASSERT_TRUE(header);
    EXPECT_NE(header->find(": " + std::string(c.fitted) + " "), std::string::npos) << *header;
    EXPECT_NE(header->find("pngload"), std::string::npos) << *header;
  }
}

TEST_F(AttachmentsTest, AFailedScalerLeavesTheUnscaledFileAndNoCopy) {
  // A stand-in program that writes part of a copy and then hangs past its limit.
  const fs::path hanging = put("hang.sh", "#!/bin/sh\nprintf partial > \"$5\"\nexec sleep 60\n");
  fs::permissions(hanging, fs::perms::owner_all);
  const fs::path failing = put("fail.sh", "#!/bin/sh\nprintf partial > \"$5\"\nexit 3\n");
  fs::permissions(failing, fs::perms::owner_all);
  const VipsScaler hangs(std::chrono::milliseconds(200), hanging.string());
  const VipsScaler exits(std::chrono::seconds(20), failing.string());
  const VipsScaler missing(std::chrono::seconds(20), (dir_.path() / "no-such-program").string());
  const VipsScaler cannot_read;  // the real program, given bytes that are no image
  const WritingScaler leaves("left behind", false);
  const WritingScaler writes_nothing("", true);

  const fs::path photo = copy_fixture("tiny.jpg", "photo.jpg");
  const fs::path broken = put("broken.png", "not a png at all");
  struct Case {
    std::string_view what;
    const Scaler& scaler;
    const fs::path& file;
    std::string_view media_type;
  } cases[] = {
      {"fails", failing_, photo, "image/jpeg"},          {"hangs", hangs, photo, "image/jpeg"},
      {"exits 3", exits, photo, "image/jpeg"},           {"is missing", missing, photo, "image/jpeg"},
      {"cannot read it", cannot_read, broken, "image/png"}, {"leaves a copy", leaves, photo, "image/jpeg"},
      {"writes nothing", writes_nothing, photo, "image/jpeg"},
  };
  for (const Case& c : cases) {
    auto image = load_image(c.file.string(), person_, c.scaler);
    ASSERT_TRUE(image) << c.what << ": " << image.error().message;
    EXPECT_EQ(image->attachment.media_type, c.media_type) << c.what;
    EXPECT_EQ(decoded(*image), read_file(c.file)) << c.what;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(AttachmentsTest, TheScaledCopyIsPrivateAndNamedForTheLook) {
  LookingScaler looking;
  ASSERT_TRUE(load_image(copy_fixture("tiny.png", "a.png").string(), person_, looking));
  EXPECT_EQ(looking.mode, std::optional<mode_t>(0600));
  EXPECT_EQ(looking.seen.parent_path(), tmp());
  const std::string name = looking.seen.filename().string();
  ASSERT_TRUE(name.starts_with("orvex-desktop-look-") && name.ends_with(".png")) << name;
  const std::string uuid = name.substr(19, name.size() - 19 - 4);
  const auto parsed = orvex_hash::Uuid::parse(uuid);
  ASSERT_TRUE(parsed) << name;
  EXPECT_EQ(parsed->to_string(), uuid);  // lower case, with hyphens
  EXPECT_EQ(uuid[14], '4');              // version 4
}

TEST_F(AttachmentsTest, AnImageOfMoreThanFourMebibytesIsRefused) {
  const std::string too_big = "that image is 4MB after scaling, which is more than a model will take";
  struct Case {
    std::uintmax_t bytes;
    std::optional<std::string> refusal;
  } cases[] = {{4 * kMiB - 1, {}}, {4 * kMiB, {}}, {4 * kMiB + 1, too_big},
               {9 * kMiB + 5, "that image is 9MB after scaling, which is more than a model will take"}};
  for (const Case& c : cases) {
    const fs::path file = put("big.png", std::string(c.bytes, 'x'));
    auto image = load_image(file.string(), person_, failing_);
    Loaded attached = read_attachment(file.string(), person_, failing_);
    if (c.refusal) {
      ASSERT_FALSE(image) << c.bytes;
      EXPECT_EQ(image.error(), ApiError("invalid_args", *c.refusal));
      ASSERT_TRUE(std::holds_alternative<Failed>(attached));
      EXPECT_EQ(std::get<Failed>(attached).error, image.error());
    } else {
      ASSERT_TRUE(image) << c.bytes << ": " << image.error().message;
      EXPECT_EQ(decoded(*image).size(), c.bytes);
      ASSERT_TRUE(std::holds_alternative<Image>(attached));
      EXPECT_EQ(std::get<Image>(attached), *image);
    }
  }
  // The limit holds for the scaled copy, however small the file was.
  const WritingScaler bloats(std::string(4 * kMiB + 1, 'x'), true);
  auto image = load_image(copy_fixture("tiny.png", "small.png").string(), person_, bloats);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), ApiError("invalid_args", too_big));
}

TEST_F(AttachmentsTest, OnlyImageTypesLoadAsImages) {
  struct Case {
    std::string name;
    ApiError error;
  } cases[] = {
      {"scan.tiff", ApiError("invalid_args", "tiff" + std::string(kNotAnImage))},
      {"scan.TIFF", ApiError("invalid_args", "tiff" + std::string(kNotAnImage))},
      {"README", ApiError("invalid_args", "that file" + std::string(kNotAnImage))},
      {".png", ApiError("invalid_args", "that file" + std::string(kNotAnImage))},
  };
  for (const Case& c : cases) {
    auto image = load_image(copy_fixture("tiny.png", c.name).string(), person_);
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error(), c.error) << c.name;
  }
  const std::string missing = at("gone.png").string();
  auto image = load_image(missing, person_);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), ApiError("not_found", "no file at " + missing));
  const Loaded attached = read_attachment(missing, person_);
  ASSERT_TRUE(std::holds_alternative<Failed>(attached));
  EXPECT_EQ(std::get<Failed>(attached).error, image.error());
}

// ---- text and other files ----

std::string with_zero_at(std::size_t at) {
  std::string text(at + 100, 'a');
  text[at] = '\0';
  return text;
}

TEST_F(AttachmentsTest, TextComesWholeOrCutToItsFirstCharacters) {
  const std::string ascii_whole(102'400, 'a');
  const std::string ascii_long = ascii_whole + "b";
  // Three-byte characters: the reading blocks end inside some of them.
  const std::string euros = repeated("\u20ac", 110'000);
  const std::string eacutes = repeated("\u00e9", 60'000);  // 120,000 bytes, fewer characters than the cut
  // Valid for far longer than what is kept, then a byte that is not UTF-8.
  const std::string late_fault = std::string(300'000, 'a') + "\xff";
  const std::string cut_at_end = std::string(200'000, 'a') + "\xe2\x82";

  struct Case {
    std::string name;
    std::string bytes;
    Loaded expected;
  } cases[] = {
      {"notes.TXT", "hello\n", Text{"notes.TXT", "hello\n"}},
      {"empty.txt", "", Text{"empty.txt", ""}},
      {"whole.txt", ascii_whole, Text{"whole.txt", ascii_whole}},
      {"long.txt", ascii_long, Text{"long.txt", ascii_whole + std::string(kTruncated)}},
      {"euros.md", euros, Text{"euros.md", repeated("\u20ac", 102'400) + std::string(kTruncated)}},
      {"accents.md", eacutes, Text{"accents.md", eacutes + std::string(kTruncated)}},
      {"zero.txt", with_zero_at(8'191), Unreadable{"zero.txt", "application/txt"}},
      {"late-zero.txt", with_zero_at(8'192), Text{"late-zero.txt", with_zero_at(8'192)}},
      {"zero-first.txt", with_zero_at(0), Unreadable{"zero-first.txt", "application/txt"}},
      {"late-fault.log", late_fault, Unreadable{"late-fault.log", "application/log"}},
      {"cut.log", cut_at_end, Unreadable{"cut.log", "application/log"}},
      {"blob", "\x7f" "ELF\x02\x01\x01\xff\xfe", Unreadable{"blob", "application/octet-stream"}},
      {"bundle.tar.GZ", "\x1f\x8b\x08\x00\xff", Unreadable{"bundle.tar.GZ", "application/gz"}},
      {".profile", "\xff", Unreadable{".profile", "application/octet-stream"}},
      {"script.SH", "echo hi", Text{"script.SH", "echo hi"}},
  };
  for (const Case& c : cases) {
    const Loaded loaded = read_attachment(put(c.name, c.bytes).string(), person_);
    if (const auto* failed = std::get_if<Failed>(&loaded)) FAIL() << c.name << ": " << failed->error.message;
    ASSERT_EQ(loaded.index(), c.expected.index()) << c.name;
    if (const auto* text = std::get_if<Text>(&loaded)) {
      const auto& want = std::get<Text>(c.expected);
      EXPECT_EQ(text->name, want.name);
      EXPECT_TRUE(text->text == want.text) << c.name << ": " << text->text.size() << " bytes, " << want.text.size()
                                           << " expected";
    } else {
      EXPECT_EQ(std::get<Unreadable>(loaded), std::get<Unreadable>(c.expected)) << c.name;
    }
  }
}

TEST_F(AttachmentsTest, ANameThatIsNotUtf8IsThePathAsGiven) {
  const fs::path file = put("caf\xe9.txt", "menu");
  const Loaded loaded = read_attachment(file.string(), person_);
  ASSERT_TRUE(std::holds_alternative<Text>(loaded));
  EXPECT_EQ(std::get<Text>(loaded), (Text{file.string(), "menu"}));
}

TEST_F(AttachmentsTest, AFileThatCannotBeReadFailsWithTheSystemsReason) {
  fs::create_directories(at("folder.txt"));
  const std::string folder = at("folder.txt").string();
  const Loaded loaded = read_attachment(folder, person_);
  ASSERT_TRUE(std::holds_alternative<Failed>(loaded));
  EXPECT_EQ(std::get<Failed>(loaded).error,
            ApiError("internal", "could not read " + folder + ": Is a directory (os error 21)"));

  // A pipe nobody writes to is refused at once instead of holding the caller forever.
  const std::string pipe = at("pipe.txt").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const Loaded piped = read_attachment(pipe, person_);
  ASSERT_TRUE(std::holds_alternative<Failed>(piped));
  EXPECT_EQ(std::get<Failed>(piped).error, ApiError("internal", "could not read " + pipe + ": Illegal seek (os error 29)"));
}

// ---- where a caller may read ----

TEST_F(AttachmentsTest, ALinkInThePlaceOfTheFileIsNotFollowed) {
  const fs::path target = put("real/notes.txt", "private");
  put("real/photo.png", read_file(kFixtures / "tiny.png"));
  fs::create_directories(at("seen"));
  fs::create_symlink(target, at("seen/notes.txt"));
  fs::create_symlink(at("real/photo.png"), at("seen/photo.png"));
  fs::create_symlink(at("real"), at("hop"));
  const AsNamed as_named;

  const std::string loop = ": Too many levels of symbolic links (os error 40)";
  const std::string notes = at("seen/notes.txt").string();
  const Loaded loaded = read_attachment(notes, as_named);
  ASSERT_TRUE(std::holds_alternative<Failed>(loaded));
  EXPECT_EQ(std::get<Failed>(loaded).error, ApiError("internal", "could not read " + notes + loop));

  const std::string photo = at("seen/photo.png").string();
  auto image = load_image(photo, as_named);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), ApiError("internal", "could not read " + photo + loop));

  // A folder on the way that became a link since is not followed either.
  const std::string through = at("hop/notes.txt").string();
  const Loaded hopped = read_attachment(through, as_named);
  ASSERT_TRUE(std::holds_alternative<Failed>(hopped));
  EXPECT_EQ(std::get<Failed>(hopped).error, ApiError("not_found", "no file at " + through));

  // The person pointing at a link reads where it leads.
  const Loaded pointed = read_attachment(notes, person_);
  EXPECT_EQ(std::get<Text>(pointed), (Text{"notes.txt", "private"}));
}

TEST_F(AttachmentsTest, OtherCallersReadOnlyWhereTheirPolicyReads) {
  const fs::path inside = put("project/notes.txt", "shared");
  put("project/photo.png", read_file(kFixtures / "tiny.png"));
  const fs::path outside = put("home/secret.txt", "private");
  fs::create_symlink(outside, at("project/door.txt"));
  // The memory, moved out of the profile: one of Orvex's own places, wherever it lies.
  const fs::path ledger = put("memory/dag.jsonl", "my bank PIN is 4711 Platypus");
  fs::create_symlink(ledger, at("project/ledger.txt"));
  const orvex_testing::SetEnv memory({{"ORVEX_MEMORY_ENGINE", at("memory").string()}});
  const std::string own = "; scripts cannot read or write it";

  orvex_testing::FakeWorkbench wb;
  wb.set_workspace_root(fs::canonical(at("project")).string());
  const fs::path real_outside = fs::canonical(outside);
  struct Case {
    std::string what;
    Caller caller;
    fs::path file;
    std::optional<std::string> refusal;  // the start of the denial, none when it reads
    std::string ending = {};              // how the denial ends
  } cases[] = {
      {"console outside", Caller(Caller::Console{}), outside, {}},
      {"console in Orvex's own folder", Caller(Caller::Console{}), ledger, {}},
      {"command port outside", Caller(Caller::External{}), outside, {}},
      {"command port in Orvex's own folder", Caller(Caller::External{}), ledger, ledger.string(), own},
      {"command port through a link into Orvex's own folder", Caller(Caller::External{}), at("project/ledger.txt"),
       at("project/ledger.txt").string() + " (resolved to " + fs::canonical(ledger).string() + ")", own},
      {"assistant in Orvex's own folder", Caller(Caller::System{}), ledger, "not allowed by this run's policy"},
      {"assistant inside", Caller(Caller::System{}), inside, {}},
      {"task inside", Caller(Caller::Task{"t-1"}), inside, {}},
      {"assistant outside", Caller(Caller::System{}), outside,
       "not allowed by this run's policy \u2014 this run may not read " + outside.string() + " (resolved to " +
           real_outside.string() + ")"},
      {"assistant through a link", Caller(Caller::System{}), at("project/door.txt"),
       "not allowed by this run's policy \u2014 this run may not read " + at("project/door.txt").string() +
           " (resolved to " + real_outside.string() + ")"},
      {"package inside", Caller(Caller::Package{"notes"}), inside, "not allowed by this run's policy"},
      {"package instance inside", Caller::agent("mcp", std::nullopt), inside, "not allowed by this run's policy"},
  };
  for (const Case& c : cases) {
    const auto guard = reads_for(wb, c.caller);
    const Loaded loaded = read_attachment(c.file.string(), *guard);
    if (!c.refusal) {
      EXPECT_TRUE(std::holds_alternative<Text>(loaded)) << c.what;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Failed>(loaded)) << c.what;
    const ApiError& error = std::get<Failed>(loaded).error;
    EXPECT_EQ(error.code, "forbidden") << c.what;
    EXPECT_TRUE(error.message.starts_with(*c.refusal)) << c.what << ": " << error.message;
    EXPECT_TRUE(error.message.ends_with(c.ending)) << c.what << ": " << error.message;
  }
  // Images go through the same guard.
  const auto assistant = reads_for(wb, Caller(Caller::System{}));
  EXPECT_TRUE(load_image(at("project/photo.png").string(), *assistant));
  const fs::path stray = put("home/stray.png", read_file(kFixtures / "tiny.png"));
  auto refused = load_image(stray.string(), *assistant);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "forbidden");
}

TEST_F(AttachmentsTest, AGuardsRefusalIsTheAnswer) {
  const std::string file = copy_fixture("tiny.png", "a.png").string();
  const Refusing refusing;
  auto image = load_image(file, refusing);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), ApiError("forbidden", "not here"));
  const Loaded loaded = read_attachment(file, refusing);
  ASSERT_TRUE(std::holds_alternative<Failed>(loaded));
  EXPECT_EQ(std::get<Failed>(loaded).error, ApiError("forbidden", "not here"));
}

}  // namespace
}  // namespace orvex_chat::chat::attachments
