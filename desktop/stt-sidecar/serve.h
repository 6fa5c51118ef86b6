// The sidecar's request loop: each request read whole, answered in full (every frame one length
// write and one payload write) before the next is read, until the input ends. The engines behind
// it are an interface, so that the loop is the same whatever models the process has.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_stt_sidecar::serve {

class Engines {
 public:
  virtual ~Engines() = default;
  // The process's role as given ("both" when unset).
  virtual std::string_view role() const = 0;
  // Whether this process has a listening model.
  virtual bool listens() const = 0;
  // The transcript of 16 kHz mono samples, or the error's text.
  virtual std::expected<std::string, std::string> transcribe(std::span<const float> samples) = 0;
  // Makes the speaking engine ready when it is not; the error's text when it cannot be loaded
  // (the next request tries again).
  virtual std::expected<void, std::string> ready_to_speak() = 0;
  // 24 kHz mono samples of one piece of text, or the error's text.
  virtual std::expected<std::vector<float>, std::string> synth(std::string_view piece) = 0;
};

// The pieces a text is spoken in: cut after punctuation (! , . : ; ? or an em dash) at the end of a
// word once the piece holds 12 characters (48 after the first cut), or after any word once it
// holds 160; never inside a word.
std::vector<std::string> pieces(std::string_view text);

// Serves requests from `in` to `out` until the input ends; log lines (without their line end) go
// to `log`. A fatal error (a payload cut short, an over-long request, a failed write) is answered
// as its text.
std::expected<void, std::string> serve(int in, int out, Engines& engines,
                                       const std::function<void(std::string_view)>& log);

}  // namespace orvex_stt_sidecar::serve
