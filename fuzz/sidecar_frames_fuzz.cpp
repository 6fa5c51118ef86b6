// The sidecar's request loop over any bytes with an engine that answers at once: nothing crashes,
// trips a sanitizer or allocates a request past the 64 MiB cap; the loop ends at the input's end
// or with an error text.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/stt-sidecar/serve.h"

namespace {

class QuickEngines final : public orvex_stt_sidecar::serve::Engines {
 public:
  std::string_view role() const override { return "both"; }
  bool listens() const override { return true; }
  std::expected<std::string, std::string> transcribe(std::span<const float> samples) override {
    return std::string(samples.size() % 7, 'x');
  }
  std::expected<void, std::string> ready_to_speak() override { return {}; }
  std::expected<std::vector<float>, std::string> synth(std::string_view piece) override {
    if (piece.size() % 5 == 0) return std::unexpected(std::string("no"));
    return std::vector<float>(piece.size() % 3, 0.5F);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int in = ::memfd_create("requests", MFD_CLOEXEC);
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0) std::abort();
  if (size > 0 && ::write(in, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::lseek(in, 0, SEEK_SET);
  QuickEngines engines;
  auto served = orvex_stt_sidecar::serve::serve(in, out, engines, [](std::string_view line) {
    if (line.empty()) std::abort();
  });
  if (!served && served.error().empty()) std::abort();
  ::close(in);
  ::close(out);
  return 0;
}
