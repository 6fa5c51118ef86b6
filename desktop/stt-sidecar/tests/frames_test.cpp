// The sidecar's frames over real pipes: the probe's exact bytes, a run of requests of every kind
// read whole and in order up to the input's end, requests cut short, the 64 MiB limit on both
// sides (exactly 64 MiB passes, one byte more is refused before anything is allocated), and the
// samples of a payload with a part sample at its end.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/stt-sidecar/frames.h"

namespace orvex_stt_sidecar::frames {
namespace {

// A pipe whose ends close with it.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    close_write();
    if (fds[0] >= 0) ::close(fds[0]);
  }
  int read_end() const { return fds[0]; }
  int write_end() const { return fds[1]; }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  // Writes the bytes from a thread of its own (a pipe holds less than a large frame), then closes.
  std::thread feed(std::string bytes) {
    return std::thread([this, bytes = std::move(bytes)] {
      std::string_view rest = bytes;
      while (!rest.empty()) {
        const ssize_t w = ::write(fds[1], rest.data(), rest.size());
        if (w <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(w));
      }
      close_write();
    });
  }
};

std::string u32(std::uint32_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>((v >> 16) & 0xff),
          static_cast<char>(v >> 24)};
}

TEST(SidecarFrames, ProbeAnswerIsSixteenBytes) {
  Pipe pipe;
  ASSERT_TRUE(write_frame(pipe.write_end(), kStreaming));
  ASSERT_TRUE(write_frame(pipe.write_end(), ""));
  pipe.close_write();
  std::string bytes(64, '\0');
  const ssize_t n = ::read(pipe.read_end(), bytes.data(), bytes.size());
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(bytes, std::string("\x0c\0\0\0tts-stream/1\0\0\0\0", 20));
}

TEST(SidecarFrames, RequestsReadWholeInOrder) {
  const std::string ten("\x00\x00\x80\x3f\x00\x00\x00\xbf\x01\x02", 10);  // 1.0, -0.5 and two bytes
  struct Case {
    std::uint8_t kind;
    std::string payload;
  };
  const std::vector<Case> cases = {{2, ""}, {7, "abc"}, {0, ten}, {1, "Hello there."}, {2, "ignored"}};
  std::string stream;
  for (const Case& c : cases) stream += request_bytes(c.kind, c.payload);
  Pipe pipe;
  std::thread writer = pipe.feed(stream);
  for (const Case& c : cases) {
    auto read = read_request(pipe.read_end());
    ASSERT_TRUE(read && *read) << (read ? "end" : read.error());
    EXPECT_EQ((*read)->kind, c.kind);
    EXPECT_EQ((*read)->payload, c.payload);
  }
  auto end = read_request(pipe.read_end());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  writer.join();
  // The input's end inside a header ends the requests too.
  Pipe cut;
  std::thread cut_writer = cut.feed(std::string("\x01\x05\x00", 3));
  auto inside = read_request(cut.read_end());
  cut_writer.join();
  ASSERT_TRUE(inside);
  EXPECT_FALSE(*inside);
  EXPECT_EQ(samples(ten), (std::vector<float>{1.0F, -0.5F}));
  EXPECT_EQ(sample_bytes(samples(ten)), ten.substr(0, 8));
}

TEST(SidecarFrames, CutShortAndOverTheLimit) {
  const std::pair<std::string, std::string> cases[] = {
      {request_bytes(1, "hello").substr(0, 8), "a request ended after 3 of its 5 bytes"},
      // Refused from the header alone: nothing of the claimed payload is there or allocated.
      {std::string("\x00", 1) + u32(kMaxFrame + 1), "a request of 67108865 bytes is over the 67108864-byte limit"},
      {std::string("\x00", 1) + u32(0xffffffffU), "a request of 4294967295 bytes is over the 67108864-byte limit"},
  };
  for (const auto& [bytes, message] : cases) {
    Pipe pipe;
    std::thread writer = pipe.feed(bytes);
    auto read = read_request(pipe.read_end());
    writer.join();
    ASSERT_FALSE(read) << message;
    EXPECT_EQ(read.error(), message);
  }
}

TEST(SidecarFrames, ClientTakesExactlySixtyFourMebibytes) {
  {
    Pipe pipe;
    std::thread writer = pipe.feed(u32(kMaxFrame) + std::string(kMaxFrame, 's'));
    auto reply = read_reply(pipe.read_end());
    writer.join();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->size(), kMaxFrame);
  }
  Pipe pipe;
  std::thread writer = pipe.feed(u32(kMaxFrame + 1));
  auto reply = read_reply(pipe.read_end());
  writer.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "sidecar frame claims 67108865 bytes, over the 67108864-byte limit");
  Pipe cut;
  std::thread short_writer = cut.feed(u32(4) + "ab");
  auto partial = read_reply(cut.read_end());
  short_writer.join();
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error(), "a sidecar frame ended after 2 of its 4 bytes");
}

}  // namespace
}  // namespace orvex_stt_sidecar::frames
