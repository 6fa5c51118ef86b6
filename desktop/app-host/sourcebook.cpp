#include "desktop/app-host/sourcebook.h"

#include <expected>
#include <optional>

#include "desktop/wm-types/effect.h"
#include "libs/platform/json/quote.h"

namespace orvex_app_host::sourcebook {

namespace {

namespace code = orvex_wm_types::error::code;
namespace effect = orvex_wm_types::effect;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kNotGranted = "app.sourcebook: add \"sourcebook\": true to permissions";
constexpr std::string_view kPrefix = "sourcebook.";

bool removes(std::string_view command) { return effect::of(command) == effect::Effect::PersonOnly; }

}  // namespace

env::Result<void> admit(bool granted, std::span<const std::string> origins, std::string_view command) {
  if (!granted) return std::unexpected(ApiError(code::denied, kNotGranted));
  const std::optional<effect::Effect> kind = effect::of(command);
  if (!command.starts_with(kPrefix) || !kind) {
    return std::unexpected(ApiError(
        code::forbidden, "app.sourcebook covers the sourcebook.* wires only, not " + orvex_json::quoted(command)));
  }
  if (*kind != effect::Effect::PersonOnly || memory::from_own_window(origins)) return {};
  return std::unexpected(
      ApiError(code::forbidden, std::string(command) +
                                    " deletes what was read, for good: the person's to do, from a click in the "
                                    "package's own window; open it and ask them"));
}

memory::RunAs run_as(std::string_view command) {
  return command.starts_with(kPrefix) && removes(command) ? memory::RunAs::console : memory::RunAs::package;
}

void add_to(app_ext::Bodies& bodies) {
  bodies.async("op_app_sourcebook", [](app_ext::Call& call) {
    static constexpr memory::Gate kGate{.grant = &orvex_wm_types::manifest::Permissions::sourcebook,
                                        .admit = sourcebook::admit,
                                        .run_as = sourcebook::run_as};
    return memory::gated_call(call, kGate);
  });
}

}  // namespace orvex_app_host::sourcebook
