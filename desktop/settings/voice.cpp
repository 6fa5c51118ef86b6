#include "desktop/settings/voice.h"

namespace orvex_settings::voice {

std::vector<std::string> default_sleep_phrases() {
  return {"sleep {{name}}", "bye {{name}}", "go to sleep {{name}}", "go to sleep"};
}

}  // namespace orvex_settings::voice
