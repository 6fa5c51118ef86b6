// The desktop's stage models: a stage's model text names a lane of the settings ("lane:fast"),
// and the model behind that lane is routed afresh for every request.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/provider/orvexcode.h"
#include "desktop/settings/lanes.h"
#include "libs/ai/memory-host/llm.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_memory_engine::llm {

inline constexpr std::string_view kDemoMode = "Memory learning needs a model; demo mode has none";
inline constexpr std::string_view kNoModel = "Memory learning needs a model; none is chosen";

// The lane a stage's model text names: at least five bytes beginning "lane:", the rest a lane
// name; none for any other text.
std::optional<orvex_settings::lanes::Lane> lane_of(std::string_view text);

class LaneRouting final : public memory_host::llm::StageModels {
 public:
  // `from` is what building reads of the world besides the settings (the process's own by default).
  explicit LaneRouting(std::shared_ptr<orvex_host::host::Host> host, orvex_provider::orvexcode::BuildSources from = {})
      : host_(std::move(host)), from_(std::move(from)) {}

  // Reads the settings, routes the text's lane and builds its model; refuses in demo mode and
  // without a model. A build failure's text is passed on as it is.
  std::expected<orvexcode_provider::SharedLanguageModel, std::string> model(std::string_view text) const override;
  // "orvex-desktop".
  std::string backend() const override { return "orvex-desktop"; }

 private:
  std::shared_ptr<orvex_host::host::Host> host_;
  orvex_provider::orvexcode::BuildSources from_;
};

}  // namespace orvex_memory_engine::llm
