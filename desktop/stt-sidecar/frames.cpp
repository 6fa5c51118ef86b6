#include "desktop/stt-sidecar/frames.h"

#include <errno.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <system_error>

namespace orvex_stt_sidecar::frames {
namespace {

static_assert(std::endian::native == std::endian::little, "frames are written as this machine's bytes");
static_assert(sizeof(float) == 4);

std::string os_error(int error) { return std::system_category().message(error); }

// Reads exactly `n` bytes; the count read when the input ends first.
std::expected<std::size_t, std::string> read_exact(int fd, char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out + got, n - got);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("could not read a frame: " + os_error(errno));
    }
    got += static_cast<std::size_t>(r);
  }
  return got;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("could not write a frame: " + os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

std::uint32_t u32_of(const char* bytes) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes, 4);
  return v;
}

std::string u32_bytes(std::uint32_t v) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &v, 4);
  return out;
}

// The payload of `length` bytes, read whole.
std::expected<std::string, std::string> read_payload(int fd, std::uint32_t length, std::string_view what) {
  std::string payload(length, '\0');
  auto got = read_exact(fd, payload.data(), length);
  if (!got) return std::unexpected(got.error());
  if (*got != length) {
    return std::unexpected(std::string(what) + " ended after " + std::to_string(*got) + " of its " +
                           std::to_string(length) + " bytes");
  }
  return payload;
}

}  // namespace

std::expected<std::optional<Request>, std::string> read_request(int fd) {
  char head[5];
  auto got = read_exact(fd, head, sizeof head);
  if (!got) return std::unexpected(got.error());
  // The input's end, also inside a header, ends the requests.
  if (*got != sizeof head) return std::optional<Request>();
  const std::uint32_t length = u32_of(head + 1);
  if (length > kMaxFrame) {
    return std::unexpected("a request of " + std::to_string(length) + " bytes is over the " +
                           std::to_string(kMaxFrame) + "-byte limit");
  }
  auto payload = read_payload(fd, length, "a request");
  if (!payload) return std::unexpected(payload.error());
  return std::optional<Request>(Request{static_cast<std::uint8_t>(head[0]), std::move(*payload)});
}

std::expected<void, std::string> write_frame(int fd, std::string_view payload) {
  if (auto written = write_all(fd, u32_bytes(static_cast<std::uint32_t>(payload.size()))); !written) return written;
  return write_all(fd, payload);
}

std::expected<std::string, std::string> read_reply(int fd) {
  char head[4];
  auto got = read_exact(fd, head, sizeof head);
  if (!got) return std::unexpected(got.error());
  if (*got != sizeof head) return std::unexpected(std::string("the sidecar's output ended inside a frame header"));
  const std::uint32_t length = u32_of(head);
  if (length > kMaxFrame) {
    return std::unexpected("sidecar frame claims " + std::to_string(length) + " bytes, over the " +
                           std::to_string(kMaxFrame) + "-byte limit");
  }
  return read_payload(fd, length, "a sidecar frame");
}

std::string request_bytes(std::uint8_t kind, std::string_view payload) {
  std::string out(1, static_cast<char>(kind));
  out += u32_bytes(static_cast<std::uint32_t>(payload.size()));
  out += payload;
  return out;
}

std::vector<float> samples(std::string_view payload) {
  std::vector<float> out(payload.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), payload.data(), out.size() * 4);
  return out;
}

std::string sample_bytes(std::span<const float> samples) {
  std::string out(samples.size() * 4, '\0');
  if (!samples.empty()) std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

}  // namespace orvex_stt_sidecar::frames
