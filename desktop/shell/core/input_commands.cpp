#include "desktop/shell/core/input_commands.h"

#include <algorithm>
#include <array>
#include <utility>

#include "desktop/computer-use/input/consent.h"
#include "desktop/computer-use/input/mode.h"
#include "desktop/shell/core/core.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::input_commands {
namespace {

namespace input = orvex_computer_use::input;
using orvex_host::host::DispatchResult;
using orvex_wm_types::error::ApiError;

// The input commands that act, each of which the gate stands before.
constexpr auto kActing = std::to_array<std::string_view>({
    "input.chord", "input.click", "input.clickAt", "input.clickControl", "input.controlPoint", "input.down",
    "input.drag", "input.dragWindowTo", "input.key", "input.move", "input.moveTo", "input.scroll", "input.type",
    "input.up",
});
static_assert(orvex_text::strictly_sorted(kActing), "the acting input commands stay in byte order, each once");

}  // namespace

bool handles(std::string_view name) { return input::is_quiet(name); }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                          orvex_wm_types::caller::Caller, std::string name,
                                                          orvex_json::Value args) {
  if (!handles(name)) co_return std::nullopt;
  co_return input::quiet(*core, name, orvex_wm_types::error::optional(std::move(args)));
}

bool gated(std::string_view name) { return std::ranges::binary_search(kActing, name); }

orvex_engine::Task<std::optional<ApiError>> gate(std::shared_ptr<api::Core> core, orvex_wm_types::caller::Caller caller,
                                                 std::string name, orvex_json::Value args) {
  if (!gated(name)) co_return std::nullopt;
  const bool always = name == "input.moveTo" || name == "input.clickAt";
  if (!always && input::effective_mode(*core, args) != input::Mode::Hard) co_return std::nullopt;
  orvex_engine::Task<std::expected<void, ApiError>> asking = input::ensure_consent(*core, std::move(caller));
  std::expected<void, ApiError> consented = co_await std::move(asking);
  if (consented) co_return std::nullopt;
  co_return std::move(consented.error());
}

}  // namespace orvex_desktop::input_commands
