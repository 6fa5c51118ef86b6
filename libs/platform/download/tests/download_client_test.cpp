#include "libs/platform/download/download_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/tests/eventually.h"
#include "libs/platform/hash/sha256.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/scripted_server.h"

namespace orvex_download::download_client {
namespace {

using orvex_engine::block_on;
using orvex_engine::Engine;
using orvex_engine::testing::eventually;
using ::testing::StartsWith;

using orvex_testing::random_bytes;
using orvex_testing::write_file;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

using orvex_hash::sha256_hex;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// More than 10 MiB, so that progress is reported exactly twice on the way and once at the end.
const std::string& content() {
  static const std::string bytes = random_bytes(10 * 1024 * 1024 + 512 * 1024 + 7, 7);
  return bytes;
}

// nginx serving the artifact at /model.bin, and at /plain/model.bin where it ignores ranges.
class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    write_file(nginx_.root() / "model.bin", content());
    write_file(nginx_.root() / "plain" / "model.bin", content());
    auto made = client();
    if (!made) throw std::runtime_error(made.error());
    client_.emplace(std::move(*made));
  }

  std::expected<Outcome, DownloadError> fetch(std::string_view url, const std::filesystem::path& part,
                                              std::optional<std::uint64_t> expected_size,
                                              std::string_view digest) {
    progress_.clear();
    return block_on(engine_, fetch_pinned(Request{.expected_size = expected_size,
                                                  .url = url,
                                                  .expected_sha256 = digest,
                                                  .client = *client_,
                                                  .part_path = part,
                                                  .label = "model.bin",
                                                  .cancel = cancel_,
                                                  .progress = [this](std::uint64_t n) { progress_.push_back(n); }}));
  }

  orvex_testing::TempDir dir_{"orvex-download"};
  orvex_testing::Nginx nginx_{{.server_config = "location /plain/ { max_ranges 0; }"}};
  Engine engine_{2};
  std::optional<orvex_http::Client> client_;
  std::atomic<bool> cancel_{false};
  std::vector<std::uint64_t> progress_;
};

// What a part file holds before the download decides whether to ask for a range, and whether the
// server's answer (206 or 200) appends to it or starts over.
TEST_F(DownloadTest, ResumesOrStartsOverAsThePartFileAndServerAllow) {
  struct Case {
    const char* name;
    const char* path;
    std::optional<std::string> part;  // what the part file holds first
    bool size_known;
    bool digest_in_capitals;
    std::string logged;  // nginx's line for the request: method, path, status, Range
  };
  const Case cases[] = {
      {"no part file", "/model.bin", std::nullopt, true, false, "GET /model.bin 200 -"},
      {"digest in capitals", "/model.bin", std::nullopt, true, true, "GET /model.bin 200 -"},
      {"100 bytes held", "/model.bin", content().substr(0, 100), true, false, "GET /model.bin 206 bytes=100-"},
      {"server ignores the range", "/plain/model.bin", std::string(100, 'z'), true, false,
       "GET /plain/model.bin 200 bytes=100-"},
      {"size not known", "/model.bin", std::string(100, 'z'), false, false, "GET /model.bin 200 -"},
      {"part as large as expected", "/model.bin", std::string(content().size(), 'z'), true, false,
       "GET /model.bin 200 -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path part = dir_.path() / c.name / "nested" / "model.bin.part";
    if (c.part) write_file(part, *c.part);
    const std::string digest = c.digest_in_capitals ? upper(sha256_hex(content())) : sha256_hex(content());
    const std::optional<std::uint64_t> size = c.size_known ? std::optional<std::uint64_t>(content().size()) : std::nullopt;

    auto result = fetch(nginx_.url(c.path), part, size, digest);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, Outcome::done);
    EXPECT_EQ(nginx_.access_log().back(), c.logged);
    EXPECT_TRUE(read_file(part) == content());

    // Twice on the way, each after more than 4 MiB, then once at the end with the whole size.
    ASSERT_EQ(progress_.size(), 3u);
    EXPECT_GT(progress_[1] - progress_[0], 4194303u);
    EXPECT_LT(progress_[1], progress_[2]);
    EXPECT_EQ(progress_[2], content().size());
  }
}

// Failures before the body leave the part file as it was, for the next attempt.
TEST_F(DownloadTest, FailuresBeforeTheBodyKeepThePartFile) {
  std::string closed_url;
  {
    orvex_testing::Nginx gone;
    closed_url = gone.url("/model.bin");
  }
  const std::filesystem::path blocker = dir_.path() / "a-file";
  write_file(blocker, "x");
  struct Case {
    const char* name;
    std::string url;
    std::filesystem::path part;
    Kind kind;
    std::string message;  // exact, or the start when it ends with ": "
    int status;
  };
  const std::filesystem::path part = dir_.path() / "model.bin.part";
  const Case cases[] = {
      {"not found", nginx_.url("/missing.bin"), part, Kind::refused, "the host refused model.bin (404 Not Found)", 404},
      {"nobody listens", closed_url, part, Kind::unreachable, "could not reach the host for model.bin: ", 0},
      {"folder cannot be made", nginx_.url("/model.bin"), blocker / "sub" / "model.bin.part", Kind::file,
       fmt::format("could not create {}: ", (blocker / "sub").string()), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(part, content().substr(0, 100));
    auto result = fetch(c.url, c.part, content().size(), sha256_hex(content()));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().status, c.status);
    if (c.message.ends_with(": ")) {
      EXPECT_THAT(result.error().message, StartsWith(c.message));
      EXPECT_GT(result.error().message.size(), c.message.size());  // the underlying error follows
    } else {
      EXPECT_EQ(result.error().message, c.message);
    }
    EXPECT_TRUE(read_file(part) == content().substr(0, 100));
    EXPECT_TRUE(progress_.empty());
  }
}

// A complete body that fails verification is deleted and reported with both sizes or digests.
TEST_F(DownloadTest, FailedVerificationDeletesThePartFile) {
  const std::string actual = sha256_hex(content());
  const std::string wrong(64, 'a');
  struct Case {
    const char* name;
    std::uint64_t expected_size;
    std::string digest;
    Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"wrong digest", content().size(), wrong, Kind::checksum,
       fmt::format("model.bin failed its checksum: the file downloaded is not the one pinned (sha256 {}, expected {})",
                   actual, wrong)},
      {"digest of another length", content().size(), actual + "00", Kind::checksum,
       fmt::format("model.bin failed its checksum: the file downloaded is not the one pinned (sha256 {}, expected {}00)",
                   actual, actual)},
      {"one byte short", content().size() + 1, actual, Kind::size,
       fmt::format("model.bin downloaded as {} bytes, expected {}: the download was incomplete or the connection is "
                   "being intercepted; try again",
                   content().size(), content().size() + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path part = dir_.path() / "model.bin.part";
    auto result = fetch(nginx_.url("/model.bin"), part, c.expected_size, c.digest);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_FALSE(std::filesystem::exists(part));
  }
}

// An unpinned download checks no digest and answers the one it computed; it resumes whatever its
// part file holds, takes a part file that is already whole as it is, and is held to its cap.
TEST_F(DownloadTest, UnpinnedDownloadsAnswerTheirDigestAndResume) {
  struct Case {
    const char* name;
    std::optional<std::string> part;
    std::optional<std::uint64_t> max_size;
    std::string logged;
    std::optional<std::string> failure;  // the error's text, when the download fails
  };
  const std::uint64_t size = content().size();
  const Case cases[] = {
      {"no part file", std::nullopt, std::nullopt, "GET /model.bin 200 -", std::nullopt},
      {"100 bytes held", content().substr(0, 100), size, "GET /model.bin 206 bytes=100-", std::nullopt},
      {"the whole file held", content(), size, fmt::format("GET /model.bin 416 bytes={}-", size), std::nullopt},
      {"larger than allowed", std::nullopt, size - 1, "GET /model.bin 200 -",
       fmt::format("model.bin is larger than the {} bytes allowed", size - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path part = dir_.path() / c.name / "model.bin.part";
    if (c.part) write_file(part, *c.part);
    std::string digest;
    const std::size_t logged_before = nginx_.access_log().size();
    auto result = block_on(engine_, fetch_pinned(Request{.expected_size = std::nullopt,
                                                         .url = nginx_.url("/model.bin"),
                                                         .expected_sha256 = std::nullopt,
                                                         .client = *client_,
                                                         .part_path = part,
                                                         .label = "model.bin",
                                                         .cancel = cancel_,
                                                         .max_size = c.max_size,
                                                         .sha256_out = &digest}));
    // nginx writes its line once the answer has gone.
    ASSERT_TRUE(eventually([&] { return nginx_.access_log().size() > logged_before; }));
    EXPECT_EQ(nginx_.access_log().back(), c.logged);
    if (c.failure) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, Kind::size);
      EXPECT_EQ(result.error().message, *c.failure);
      EXPECT_FALSE(std::filesystem::exists(part));
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, Outcome::done);
    EXPECT_TRUE(read_file(part) == content());
    EXPECT_EQ(digest, sha256_hex(content()));
  }
}

// The cancel flag, set before the first chunk, stops the download with nothing written beyond what
// the part file held.
TEST_F(DownloadTest, CancelBeforeTheFirstChunk) {
  cancel_ = true;
  struct Case {
    const char* name;
    std::optional<std::string> part;
    std::string after;
  };
  const Case cases[] = {
      {"no part file", std::nullopt, ""},
      {"100 bytes held", content().substr(0, 100), content().substr(0, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path part = dir_.path() / c.name / "model.bin.part";
    if (c.part) write_file(part, *c.part);
    auto result = fetch(nginx_.url("/model.bin"), part, content().size(), sha256_hex(content()));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, Outcome::cancelled);
    EXPECT_TRUE(read_file(part) == c.after);
    EXPECT_TRUE(progress_.empty());
  }
}

// A connection cut mid-body is reported as interrupted and the part file keeps every byte that
// came; the next attempt asks for the rest and completes.
TEST(DownloadResumeTest, CutConnectionResumesFromThePartFile) {
  orvex_testing::TempDir dir("orvex-download");
  orvex_testing::Nginx nginx({.limit_rate = 128 * 1024});
  write_file(nginx.root() / "model.bin", content());
  Engine engine(2);
  auto http = client();
  ASSERT_TRUE(http.has_value()) << http.error();
  const std::filesystem::path part = dir.path() / "model.bin.part";
  const std::string digest = sha256_hex(content());
  const std::atomic<bool> cancel{false};
  const std::string url = nginx.url("/model.bin");
  auto request = [&] {
    return Request{.expected_size = content().size(),
                   .url = url,
                   .expected_sha256 = digest,
                   .client = *http,
                   .part_path = part,
                   .label = "model.bin",
                   .cancel = cancel};
  };

  auto running = orvex_engine::spawn(engine, fetch_pinned(request()));
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    const auto size = std::filesystem::file_size(part, ec);
    return !ec && size > 0;
  }));
  nginx.stop();
  auto cut = running.get();
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, Kind::interrupted);
  EXPECT_THAT(cut.error().message, StartsWith("the download of model.bin was interrupted: "));
  const std::string kept = read_file(part);
  ASSERT_GT(kept.size(), 0u);
  ASSERT_LT(kept.size(), content().size());
  EXPECT_TRUE(kept == content().substr(0, kept.size()));

  nginx.start({});
  auto resumed = block_on(engine, fetch_pinned(request()));
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
  EXPECT_EQ(*resumed, Outcome::done);
  EXPECT_EQ(nginx.access_log().back(), fmt::format("GET /model.bin 206 bytes={}-", kept.size()));
  EXPECT_TRUE(read_file(part) == content());
}

// What a hostile or broken server sends for an artifact pinned at 145 bytes. A body past the pin
// is refused as soon as it shows (from its Content-Length before any body byte, else at the first
// byte past the pin) and the server's connection is dropped, so an endless or huge body is never
// read whole; every failure leaves no part file.
TEST(HostileBodyTest, ABodyOtherThanItsPinFailsAtOnceAndLeavesNoPartFile) {
  using orvex_testing::Reply;
  using orvex_testing::Step;
  const std::string pinned = random_bytes(145, 11);
  const std::string fifty_mb(50 * 1024 * 1024, 'x');
  const std::string larger =
      "artifact is larger than its pinned size of 145 bytes: the file offered is not the one pinned";
  orvex_testing::Gate never_opened;
  struct Case {
    const char* name;
    Reply reply;
    std::optional<Kind> kind;  // none: the download is done
    std::string message;
    bool client_leaves;                    // the server sees the client go before its body ends
    std::optional<std::uint64_t> at_most;  // body bytes the server got out at most
  };
  const Case cases[] = {
      {"endless body", {.steps = {Step::repeat(std::string(65536, 'x'))}, .framing = Reply::Framing::until_close},
       Kind::size, larger, true, std::nullopt},
      {"one byte past the pin", {.steps = {Step::write(pinned), Step::write("x")}, .framing = Reply::Framing::chunked},
       Kind::size, larger, false, std::nullopt},
      {"50 MB for the pin", {.steps = {Step::write(fifty_mb)}, .framing = Reply::Framing::until_close}, Kind::size,
       larger, true, fifty_mb.size() - 1},
      {"Content-Length past the pin", {.steps = {Step::wait(never_opened), Step::write(pinned + "x")}}, Kind::size,
       larger, true, 0},
      {"one byte short", {.steps = {Step::write(pinned.substr(0, 144))}, .framing = Reply::Framing::chunked},
       Kind::size,
       "artifact downloaded as 144 bytes, expected 145: the download was incomplete or the connection is being "
       "intercepted; try again",
       false, std::nullopt},
      {"right size, wrong digest", {.steps = {Step::write(std::string(145, 'x'))}}, Kind::checksum,
       fmt::format("artifact failed its checksum: the file downloaded is not the one pinned (sha256 {}, expected {})",
                   sha256_hex(std::string(145, 'x')), sha256_hex(pinned)),
       false, std::nullopt},
      {"exactly the pin", {.steps = {Step::write(pinned.substr(0, 100)), Step::write(pinned.substr(100))},
                           .framing = Reply::Framing::chunked},
       std::nullopt, "", false, std::nullopt},
  };
  orvex_testing::TempDir dir("orvex-download");
  orvex_testing::ScriptedServer server;
  Engine engine(2);
  auto http = client();
  ASSERT_TRUE(http.has_value()) << http.error();
  const std::atomic<bool> cancel{false};
  const std::string digest = sha256_hex(pinned);
  std::size_t left = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    server.reply(c.reply);
    const std::filesystem::path staging = dir.path() / c.name;
    const std::filesystem::path part = staging / "download.part";
    const std::string url = server.url("/artifact");
    auto result = block_on(engine, fetch_pinned(Request{.expected_size = 145,
                                                        .url = url,
                                                        .expected_sha256 = digest,
                                                        .client = *http,
                                                        .part_path = part,
                                                        .label = "artifact",
                                                        .cancel = cancel}));
    if (!c.kind) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_TRUE(read_file(part) == pinned);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, *c.kind);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_TRUE(std::filesystem::is_directory(staging));
    EXPECT_TRUE(std::filesystem::is_empty(staging)) << "a part file was left";
    if (c.client_leaves) {
      ASSERT_TRUE(server.wait_for_disconnects(++left));
      EXPECT_EQ(server.disconnects().back(), i);
    }
    if (c.at_most) EXPECT_LE(server.body_bytes_sent(i), *c.at_most);
  }
}

TEST(PartPathTest, NameBesideTheDestination) {
  struct Case {
    std::filesystem::path destination;
    std::filesystem::path part;
  };
  const Case cases[] = {
      {"/opt/tools/bin/rg", "/opt/tools/bin/rg.part"},
      {"models/large-v3.bin", "models/large-v3.bin.part"},
      {"file", "file.part"},
      {"/", "/download.part"},
      {"", "download.part"},
      {"models/", "models/download.part"},
      {"models/..", "models/../download.part"},
      {std::string("models/bad\xff\xfe.bin"), "models/download.part"},
      {"modèles/données.bin", "modèles/données.bin.part"},
  };
  for (const Case& c : cases) EXPECT_EQ(part_path(c.destination), c.part) << c.destination;
}

TEST(VerifyTest, Sha256OfFilesAndReadFailures) {
  orvex_testing::TempDir dir("orvex-download");
  const std::string big = random_bytes(2 * 1048576 + 5, 3);  // more than one read
  struct Case {
    const char* name;
    std::string bytes;
    std::string digest;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"several reads", big, sha256_hex(big)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir.path() / c.name;
    write_file(file, c.bytes);
    EXPECT_EQ(sha256_file(file), c.digest);
    EXPECT_TRUE(verify(file, c.bytes.size(), upper(c.digest), "x").has_value());
    EXPECT_TRUE(verify(file, std::nullopt, c.digest, "x").has_value());
  }

  const std::filesystem::path missing = dir.path() / "missing";
  EXPECT_EQ(sha256_file(missing), std::unexpected(fmt::format("could not read {}: No such file or directory", missing.string())));
  EXPECT_EQ(sha256_file(dir.path()), std::unexpected(fmt::format("could not read {}: Is a directory", dir.path().string())));
  auto unstat = verify(missing, std::nullopt, "00", "x");
  ASSERT_FALSE(unstat.has_value());
  EXPECT_EQ(unstat.error().kind, Kind::file);
  EXPECT_EQ(unstat.error().message, fmt::format("could not stat {}: No such file or directory", missing.string()));
}

}  // namespace
}  // namespace orvex_download::download_client
