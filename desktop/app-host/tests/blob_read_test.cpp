// Blob reads on the core's blob store: whole reads up to what one answer can hold, pages of at
// most 3 MiB, and package code reading its own blobs (and not another package's) in a real
// isolate.
#include "desktop/app-host/blob_read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app-host/ctx.h"
#include "desktop/app-host/tests/package_script.h"
#include "desktop/host/blobs.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"

namespace orvex_app_host {
namespace {

namespace fs = std::filesystem;
using orvex_host::blobs::BlobStore;
using orvex_host::blobs::Bytes;
using orvex_json::Value;

constexpr std::string_view kOwner = "app:notes";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string b64(std::string_view bytes) { return orvex_text::base64_encode(bytes); }

// What `base64 -w0` makes of the file.
std::string coreutils_base64(const fs::path& file) {
  std::string out;
  FILE* pipe = ::popen(("base64 -w0 '" + file.string() + "'").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

class BlobReadTest : public ::testing::Test {
 protected:
  std::string put(std::string_view owner, std::string_view mime, std::string_view bytes) {
    auto handle = store_.put(owner, mime, bytes_of(bytes));
    EXPECT_TRUE(handle) << handle.error().message;
    return handle ? *handle : std::string();
  }

  BlobStore store_;
};

// A blob just over one page: 3 MiB and 5 bytes.
TEST_F(BlobReadTest, PagesAreCutAtTheirOffsetLengthAndThePageSize) {
  const std::string bytes = orvex_testing::random_bytes(3'145'733, 7);
  const std::string handle = put(kOwner, "application/x-test", bytes);
  const std::string tail = bytes.substr(3'145'728);
  auto page = [&](std::uint64_t offset, std::string_view data, bool more) {
    return Value(orvex_json::Object{{"mime", Value("application/x-test")},
                                    {"size", Value(std::uint64_t{3'145'733})},
                                    {"offset", Value(offset)},
                                    {"length", Value(std::uint64_t{data.size()})},
                                    {"data", Value(b64(data))},
                                    {"more", Value(more)}});
  };
  const Value whole(orvex_json::Object{{"mime", Value("application/x-test")},
                                       {"size", Value(std::uint64_t{3'145'733})},
                                       {"dataUrl", Value("data:application/x-test;base64," + b64(bytes))}});
  struct Case {
    std::string page;
    Value expected;
  };
  const std::vector<Case> cases = {
      {"", whole},
      {" \n\t", whole},
      {"{}", whole},
      {R"({"length": 10000000})", page(0, std::string_view(bytes).substr(0, 3'145'728), true)},
      {R"({"offset": 0, "length": 0})", page(0, "", true)},
      {R"({"offset": 10, "length": 4})", page(10, std::string_view(bytes).substr(10, 4), true)},
      {"[3145728, 100]", page(3'145'728, tail, false)},
      {R"({"offset": 3145728})", page(3'145'728, tail, false)},
      {R"({"offset": 3145733})", page(3'145'733, "", false)},
      {R"({"offset": 18446744073709551615, "length": 18446744073709551615})",
       page(18'446'744'073'709'551'615u, "", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    auto read = blob_read::read(store_, kOwner, handle, c.page);
    ASSERT_TRUE(read) << read.error().message;
    // Exactly the text the JSON writer gives for the answer's members.
    EXPECT_TRUE(*read == orvex_json::to_string(c.expected)) << read->substr(0, 200);
  }
}

TEST_F(BlobReadTest, APageThatIsNoPageIsRefused) {
  const std::string handle = put(kOwner, "text/plain", "abc");
  for (const std::string page : {R"({"offset": -1})", R"({"length": 1.5})", R"({"length": 1e3})", R"({"offset": "1"})",
                                 R"({"offset": 0, "extra": 1})", R"({"offset": 1, "offset": 2})", "[1]", "[1, 2, 3]",
                                 "true", "nope", "{"}) {
    SCOPED_TRACE(page);
    auto read = blob_read::read(store_, kOwner, handle, page);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "invalid_args");
    EXPECT_TRUE(read.error().message.starts_with("blobs.read: the page is { offset?, length? }: ")) << read.error().message;
    EXPECT_GT(read.error().message.size(), std::string_view("blobs.read: the page is { offset?, length? }: ").size());
  }
}

TEST_F(BlobReadTest, UnknownHandlesAndOtherPackagesBlobsReadAsNull) {
  const std::string theirs = put("app:other", "text/plain", "theirs");
  for (const std::string& handle : {theirs, std::string("blob_missing")}) {
    for (const std::string page : {"", R"({"offset": 0})"}) {
      auto read = blob_read::read(store_, kOwner, handle, page);
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, "null");
    }
  }
}

// The media type is the writer's: quoted and escaped as JSON, in the answer and in the data URL.
TEST_F(BlobReadTest, AnswersAreTheJsonWritersText) {
  const std::string mime = "x\"y\\z\n\u00e9";
  const std::string handle = put(kOwner, mime, "abcd");
  const Value whole(orvex_json::Object{{"mime", Value(mime)},
                                       {"size", Value(std::uint64_t{4})},
                                       {"dataUrl", Value("data:" + mime + ";base64,YWJjZA==")}});
  const Value page(orvex_json::Object{{"mime", Value(mime)},
                                      {"size", Value(std::uint64_t{4})},
                                      {"offset", Value(std::uint64_t{1})},
                                      {"length", Value(std::uint64_t{2})},
                                      {"data", Value("YmM=")},
                                      {"more", Value(true)}});
  EXPECT_EQ(blob_read::read(store_, kOwner, handle, "").value(), orvex_json::to_string(whole));
  EXPECT_EQ(blob_read::read(store_, kOwner, handle, "[1, 2]").value(), orvex_json::to_string(page));
}

// 6,288,372 bytes are 8,384,496 characters of base64: with "a/b" the data URL is 8,384,512 bytes,
// the most one answer takes; with "a/bc" one more.
TEST_F(BlobReadTest, AWholeReadIsRefusedOnlyPastWhatOneAnswerHolds) {
  const std::string bytes = orvex_testing::random_bytes(6'288'372, 3);
  const std::string fits = put(kOwner, "a/b", bytes);
  const std::string over = put(kOwner, "a/bc", bytes);

  auto read = blob_read::read(store_, kOwner, fits, "");
  ASSERT_TRUE(read) << read.error().message;
  const Value whole = orvex_json::read(*read).value();
  ASSERT_TRUE(whole.string_at("dataUrl"));
  EXPECT_EQ(whole.string_at("dataUrl")->size(), 8'384'512u);
  EXPECT_TRUE(*read == orvex_json::to_string(whole));

  auto refused = blob_read::read(store_, kOwner, over, "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "too_large");
  EXPECT_EQ(refused.error().message,
            "app.blobs.read: the blob is 6.0 MB (8.0 MB as a data URL), more than the 8.0 MB one answer can hand a "
            "package. Read it in pages with app.blobs.read(handle, { offset, length }): each page answers { data, "
            "offset, length, size, more } with at most 3.0 MB of bytes as base64; go on from offset + length while "
            "more is true, and hand each page on rather than joining them all in the isolate.");
  auto paged = blob_read::read(store_, kOwner, over, R"({"offset": 0})");
  ASSERT_TRUE(paged);
  EXPECT_EQ(orvex_json::read(*paged).value().find("length")->to_u64(), 3'145'728u);
}

// Package code reading blobs through the op, as a package does.
class BlobOpTest : public ::testing::Test {
 protected:
  BlobOpTest() {
    ctx_->manifest.id = "notes";
    ctx_->env = env_;
  }

  std::vector<std::string> run(const std::string& script) {
    app_ext::Bodies bodies;
    blob_read::add_to(bodies);
    auto records = testing::run_package_script(engine_, ctx_, std::move(bodies), script);
    if (!records) return {records.error()};
    return *records;
  }

  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  orvex_engine::Engine engine_{1};
};

TEST_F(BlobOpTest, JoinedPagesOfAFileAreItsBase64) {
  orvex_testing::TempDir dir("orvex-blob");
  const fs::path file = dir.path() / "picture.bin";
  const std::string bytes = orvex_testing::random_bytes(7 * 1'048'576 + 1, 11);
  orvex_testing::write_file(file, bytes);
  const std::string expected = coreutils_base64(file);
  ASSERT_EQ(expected.size(), (bytes.size() + 2) / 3 * 4);
  auto handle = env_->blob_store.put("app:notes", "application/octet-stream", bytes_of(bytes));
  ASSERT_TRUE(handle);

  const std::vector<std::string> records = run(R"JS(
    let offset = 0, joined = '', pages = [];
    for (;;) {
      const page = app.blobs.read()JS" + orvex_json::to_string(Value(*handle)) + R"JS(, { offset });
      pages.push(page.length + (page.more ? '+' : ''));
      joined += page.data;
      if (!page.more) break;
      offset = page.offset + page.length;
    }
    __ops.test_record(pages.join(' '));
    __ops.test_record(joined);
  )JS");
  ASSERT_EQ(records.size(), 2u) << (records.empty() ? "" : records[0]);
  EXPECT_EQ(records[0], "3145728+ 3145728+ 1048577");
  EXPECT_TRUE(records[1] == expected) << "joined pages differ from base64 of the file";
}

TEST_F(BlobOpTest, ScriptsSeeTheirOwnBlobsWholeOrNullAndRefusalsWithTheirCode) {
  auto mine = env_->blob_store.put("app:notes", "text/plain", bytes_of("hello"));
  auto theirs = env_->blob_store.put("app:other", "text/plain", bytes_of("theirs"));
  auto big = env_->blob_store.put("app:notes", "a/bc", Bytes(6'288'372, 0x5a));
  ASSERT_TRUE(mine && theirs && big);
  auto quoted = [](const std::string& text) { return orvex_json::to_string(Value(text)); };
  const std::vector<std::string> records = run(
      "check('mine', () => app.blobs.read(" + quoted(*mine) + "));" +
      "check('page', () => app.blobs.read(" + quoted(*mine) + ", [1, 3]));" +
      "check('theirs', () => app.blobs.read(" + quoted(*theirs) + "));" +
      "check('theirs page', () => app.blobs.read(" + quoted(*theirs) + ", {offset: 0}));" +
      "check('bad page', () => app.blobs.read(" + quoted(*mine) + ", {offset: -1}));" +
      "check('big', () => app.blobs.read(" + quoted(*big) + ").size);");
  ASSERT_EQ(records.size(), 6u) << ::testing::PrintToString(records);
  EXPECT_EQ(records[0], R"(mine ok {"mime":"text/plain","size":5,"dataUrl":"data:text/plain;base64,aGVsbG8="})");
  EXPECT_EQ(records[1], R"(page ok {"mime":"text/plain","size":5,"offset":1,"length":3,"data":"ZWxs","more":true})");
  EXPECT_EQ(records[2], "theirs ok null");
  EXPECT_EQ(records[3], "theirs page ok null");
  EXPECT_TRUE(records[4].starts_with("bad page threw invalid_args blobs.read: the page is { offset?, length? }: "))
      << records[4];
  EXPECT_TRUE(records[5].starts_with("big threw too_large app.blobs.read: the blob is 6.0 MB")) << records[5];
}

}  // namespace
}  // namespace orvex_app_host
