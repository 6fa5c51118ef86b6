#include "desktop/shell/core/tools_port.h"

#include <chrono>
#include <utility>

#include "desktop/consent/asks.h"
#include "desktop/consent/gate.h"
#include "desktop/shell/core/core.h"
#include "desktop/tools/commands.h"
#include "desktop/tools/paths.h"
#include "desktop/tools/source.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop::tools_port {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// How long an install card waits for the person.
constexpr std::chrono::seconds kCardTimeout{600};

Value card_fields(const orvex_tools::env::Card& card) {
  std::string label = orvex_text::join(card.lines, "\n");
  Array options{Value(Object{{"value", Value("install")}, {"label", Value("Install")}}),
                Value(Object{{"value", Value("decline")}, {"label", Value("Not now")}})};
  Object field{{"kind", Value("choice")},
               {"id", Value("decision")},
               {"label", Value(std::move(label))},
               {"options", Value(std::move(options))}};
  return Value(Array{Value(std::move(field))});
}

}  // namespace

std::filesystem::path ToolsPort::tools_dir() const { return orvex_tools::paths::tools_dir(); }

orvex_engine::Task<Result<orvex_tools::source::Shared>> ToolsPort::registry() {
  return orvex_tools::source::registry_from_env();
}

std::vector<orvex_tools::env::Dependent> ToolsPort::dependents() const { return {}; }

orvex_engine::Task<Result<bool>> ToolsPort::confirm(orvex_tools::env::Card card) {
  std::shared_ptr<api::Core> core = core_.lock();
  if (core == nullptr) co_return std::unexpected(ApiError("cancelled", "the question was cleared"));
  std::shared_ptr<orvex_consent::asks::AskBroker> broker = core->consent_state().asks;
  Value fields = card_fields(card);
  orvex_consent::asks::AskResult answered =
      co_await broker->raise_with_timeout("tools", std::move(card.title), std::move(fields), std::nullopt, kCardTimeout);
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  const Value* decision = answered->find("decision");
  co_return decision != nullptr && decision->is_string() && decision->as_string() == "install";
}

bool ToolsPort::is_the_person(const orvex_wm_types::caller::Caller& caller) const {
  return orvex_policy::permissions::consent_gate::stands_for_the_person(caller);
}

orvex_engine::Task<orvex_host::host::DispatchResult> command(std::shared_ptr<api::Core> core,
                                                            orvex_wm_types::caller::Caller caller, std::string name,
                                                            Value args) {
  ToolsPort port(core);
  co_return co_await orvex_tools::commands::command(port, std::move(caller), std::move(name), std::move(args));
}

}  // namespace orvex_desktop::tools_port
