// The frames the desktop program and the speech sidecar exchange over the sidecar's standard
// input and output. All integers little-endian, no padding, no magic, no version:
//
//   request: kind (1 byte), payload length (unsigned 32-bit), payload
//   reply:   payload length (unsigned 32-bit; 0 is a valid, empty frame), payload
//
// Kinds: 0 speech to text (mono 32-bit float samples at 16 kHz; a trailing part sample is
// ignored), 1 text to speech (UTF-8 text; audio frames of 24 kHz float samples, then an empty end
// frame), 2 probe (answered with "tts-stream/1"); any other kind is read, ignored and answered
// with one empty frame.
//
// Both sides refuse a frame longer than 64 MiB before allocating it: the sidecar a request (a
// fatal error, which keeps the stream consistent by ending it), the client a reply (it then
// discards the process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_stt_sidecar::frames {

enum class Kind : std::uint8_t { speech_to_text = 0, text_to_speech = 1, probe = 2 };

inline constexpr std::uint32_t kMaxFrame = 67'108'864;
// What a probe is answered: this sidecar streams speech as several frames ended by an empty one.
inline constexpr std::string_view kStreaming = "tts-stream/1";

struct Request {
  std::uint8_t kind = 0;
  std::string payload;
};

// The next request, read whole (exact reads); none when the input ends before a whole header has
// come. A payload cut short, or one longer than `kMaxFrame` ("a request of {n} bytes is over the
// 67108864-byte limit"), is an error; so is a failed read.
std::expected<std::optional<Request>, std::string> read_request(int fd);

// One reply frame: the length in one write, the payload in another.
std::expected<void, std::string> write_frame(int fd, std::string_view payload);

// The client's side: the next reply frame's payload. Longer than `kMaxFrame`: "sidecar frame
// claims {n} bytes, over the 67108864-byte limit".
std::expected<std::string, std::string> read_reply(int fd);

// The request bytes of one request.
std::string request_bytes(std::uint8_t kind, std::string_view payload);

// The whole 32-bit little-endian float samples of a payload (a trailing 1 to 3 bytes ignored).
std::vector<float> samples(std::string_view payload);
// Samples as 32-bit little-endian float bytes.
std::string sample_bytes(std::span<const float> samples);

}  // namespace orvex_stt_sidecar::frames
