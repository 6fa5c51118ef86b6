#include "desktop/shell/core/ports.h"

#include <array>
#include <string>

#include "desktop/consent/grants.h"
#include "desktop/diagnostics/trace_labels.h"
#include "desktop/inbox/inbox.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/routing.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/json/codec.h"

namespace orvex_desktop::wiring::ports {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

// The host must be the core: every port starts here, before the verb is looked at.
std::optional<Dispatched> refuse_foreign(orvex_host::host::Host& host) {
  if (core_of(host) != nullptr) return std::nullopt;
  return Dispatched(std::unexpected(NotCore{}.to_api_error()));
}

Dispatched missing(std::string_view word, std::string_view verb, std::string_view what) {
  return Dispatched(std::unexpected(api::routing::not_built(std::string(word) + "." + std::string(verb), what)));
}

// A verb of `verbs` answers `missing`; any other is not handled.
template <std::size_t N>
Dispatched serve_missing(orvex_host::host::Host& host, std::string_view word, std::string_view verb,
                         const std::array<std::string_view, N>& verbs, std::string_view what) {
  if (auto refused = refuse_foreign(host)) return *refused;
  for (std::string_view known : verbs) {
    if (known == verb) return missing(word, verb, what);
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 17> kWindowVerbs{
    "list",          "open",         "close",         "focus",           "dirty",
    "uiState",       "pushState",    "gadget.is",     "gadget.set",      "sticky.set",
    "placeStored",   "gadget.adopt", "insetsChanged", "sticky.rehome",   "session.snapshot",
    "indicatorsArrived", "applyWorkspaceVisibility"};
constexpr std::array<std::string_view, 14> kAppVerbs{
    "link",          "appDir",          "install",           "installed",
    "installedManifests", "linkedSources", "seedStamp.path", "seedStamp.rememberCopy",
    "seedStamp.contentChanged", "registry.builtIn", "registry.builtInEntries", "registry.contentDigest",
    "registry.permissionKeys", "registry.permissionLines"};
constexpr std::array<std::string_view, 1> kStatus{"status"};
constexpr std::string_view kStoragePreflight = "storage.preflight";  // the terminals' own

}  // namespace

std::string_view leak(std::string_view text) {
  // Never freed: a label handed out must stay valid for whoever traces while the process ends.
  static orvex_diagnostics::trace::Labels* const names = new orvex_diagnostics::trace::Labels;
  return names->intern(text);
}

template <class Base>
Dispatched Silent<Base>::dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller&,
                                  std::string_view, Value) {
  if (auto refused = refuse_foreign(host)) return *refused;
  return std::nullopt;
}

template class Silent<orvex_host::ports::Port>;
template class Silent<orvex_host::ports::AgentsPort>;
template class Silent<orvex_host::ports::ChatPort>;
template class Silent<orvex_host::ports::CodePort>;
template class Silent<orvex_host::ports::WorkspacesPort>;

Dispatched Windows::dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller&, std::string_view verb,
                             Value) {
  return serve_missing(host, namespace_word(), verb, kWindowVerbs, "the window registry");
}

Dispatched Apps::dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller&, std::string_view verb,
                          Value) {
  return serve_missing(host, namespace_word(), verb, kAppVerbs, "the package system");
}

Dispatched Provider::dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller&,
                              std::string_view verb, Value) {
  return serve_missing(host, namespace_word(), verb, kStatus, "the provider connections");
}

Dispatched Speech::dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller&, std::string_view verb,
                            Value) {
  return serve_missing(host, namespace_word(), verb, kStatus, "speech");
}

Dispatched Inbox::dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller&, std::string_view verb,
                           Value args) {
  api::Core* core = core_of(host);
  if (core == nullptr) return Dispatched(std::unexpected(NotCore{}.to_api_error()));
  if (verb != "post") return std::nullopt;
  // An in-process accessor that no command reaches: the sender is whoever the caller says.
  std::string sender = "system";
  if (Object* fields = args.if_object()) {
    if (const Value* named = fields->find("sender"); named != nullptr && named->is_string()) sender = named->as_string();
    fields->erase("sender");
  }
  auto post = orvex_wm_types::error::parse<orvex_wm_types::post::PostArgs>(std::move(args));
  if (!post) return Dispatched(std::unexpected(std::move(post.error())));
  return Dispatched(orvex_inbox::inbox::post(*core, sender, *post));
}

Dispatched Diagnostics::dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller&,
                                 std::string_view verb, Value args) {
  api::Core* core = core_of(host);
  if (core == nullptr) return Dispatched(std::unexpected(NotCore{}.to_api_error()));
  if (verb == kStoragePreflight) return missing(namespace_word(), verb, "the terminals");
  if (verb != "trace") return std::nullopt;
  auto trace = orvex_wm_types::error::parse<orvex_wm_types::args::ports::diagnostics::TraceArgs>(std::move(args));
  if (!trace) return Dispatched(std::unexpected(std::move(trace.error())));
  core->trace_log().record(leak(trace->boundary), leak(trace->event), std::move(trace->detail).value_or(Value()));
  return Dispatched(Value());
}

Dispatched Consent::dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller&,
                             std::string_view verb, Value) {
  api::Core* core = core_of(host);
  if (core == nullptr) return Dispatched(std::unexpected(NotCore{}.to_api_error()));
  if (verb != "audit") return std::nullopt;
  orvex_json::Array records;
  for (const auto& record : core->consent_state().grants.snapshot().audit) records.push_back(orvex_json::to_value(record));
  return Dispatched(Value(std::move(records)));
}

void Ports::bind(const std::weak_ptr<api::Core>& core) {
  windows.bind(core);
  apps.bind(core);
  agents.bind(core);
  chat.bind(core);
  code.bind(core);
  workspaces.bind(core);
  provider.bind(core);
  speech.bind(core);
}

orvex_host::ports::CodeJobs Code::jobs_active() const {
  const auto strong = core();
  return strong ? strong->code_mode()->jobs_active() : orvex_host::ports::CodeJobs{};
}

}  // namespace orvex_desktop::wiring::ports
