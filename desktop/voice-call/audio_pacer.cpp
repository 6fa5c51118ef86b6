#include "desktop/voice-call/audio_pacer.h"

#include <algorithm>

namespace orvex_voice_call::audio::pacer {

std::variant<Wait, Due> Pacer::due(Instant now) {
  if (now < next_) return Wait{next_ - now};
  const auto period = std::max<std::int64_t>(period_.count(), 1);
  const auto late = static_cast<std::uint64_t>((now - next_).count() / period);
  const std::uint64_t frames = late + 1;
  if (frames <= kMostFramesPerTick) {
    next_ += period_ * static_cast<std::int64_t>(frames);
    return Due{frames, late, 0};
  }
  next_ = now + period_;
  return Due{kMostFramesPerTick, kMostFramesPerTick - 1, late - (kMostFramesPerTick - 1)};
}

}  // namespace orvex_voice_call::audio::pacer
