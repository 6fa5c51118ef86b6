#include "desktop/shell/core/ports.h"

#include <array>
#include <string>

#include "desktop/agents/card.h"
#include "desktop/speech/voice_status.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/dev_link.h"
#include "desktop/apps/registry.h"
#include "desktop/apps/registry/catalogue.h"
#include "desktop/apps/registry/digest.h"
#include "desktop/apps/seed_stamp.h"
#include "desktop/apps/store.h"
#include "libs/platform/json/quote.h"
#include "desktop/consent/grants.h"
#include "desktop/diagnostics/trace_labels.h"
#include "desktop/terminal/storage_preflight.h"
#include "desktop/workspaces/records.h"
#include "desktop/inbox/inbox.h"
#include "desktop/provider/profiles.h"
#include "desktop/canvas/gadget.h"
#include "desktop/canvas/sticky.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/routing.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/tabs/calls.h"
#include "desktop/tabs/session.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/indicators.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/visibility.h"
#include "desktop/windows/windows.h"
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

namespace {

namespace window_args = orvex_wm_types::args::ports::windows;

// An answer of nothing, or its error.
Dispatched done(std::expected<void, ApiError> result) {
  if (!result) return Dispatched(std::unexpected(std::move(result.error())));
  return Dispatched(Value());
}

// An answer with a JSON value, or its error.
Dispatched answered(std::expected<Value, ApiError> result) {
  if (!result) return Dispatched(std::unexpected(std::move(result.error())));
  return Dispatched(std::move(*result));
}

// The verb's argument record, then the verb's answer; arguments that do not decode answer the
// decoder's "invalid_args".
template <class Args, class Serve>
Dispatched with_args(Value args, Serve serve) {
  auto read = orvex_wm_types::error::parse<Args>(std::move(args));
  if (!read) return Dispatched(std::unexpected(std::move(read.error())));
  return serve(std::move(*read));
}

}  // namespace

Dispatched Windows::dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller& caller,
                             std::string_view verb, Value args) {
  api::Core* core = core_of(host);
  if (core == nullptr) return Dispatched(std::unexpected(NotCore{}.to_api_error()));
  namespace windows = orvex_windows::windows;
  if (verb == "list") {
    auto state = core->window_registry()->lock();
    return Dispatched(orvex_json::to_value(state->windows));
  }
  if (verb == "open") {
    return with_args<orvex_windows::opening::OpenArgs>(std::move(args), [&](orvex_windows::opening::OpenArgs read) {
      return answered(orvex_windows::opening::open_requested(*core, std::move(read), caller));
    });
  }
  if (verb == "close" || verb == "focus") {
    const bool closing = verb == "close";
    return with_args<window_args::WindowArgs>(std::move(args), [&](window_args::WindowArgs read) {
      return answered(closing ? windows::close_window(*core, read.window_id)
                              : windows::focus_window(*core, read.window_id));
    });
  }
  if (verb == "uiState") return Dispatched(orvex_json::to_value(windows::ui_state(*core)));
  if (verb == "pushState") {
    windows::push_state(*core);
    return Dispatched(Value());
  }
  if (verb == "gadget.is") {
    return with_args<window_args::WindowArgs>(std::move(args), [&](window_args::WindowArgs read) {
      return Dispatched(Value(windows::gadget::is_gadget(*core, read.window_id)));
    });
  }
  // Gadget cards and sticky windows: the new state, or the canvas's error.
  if (verb == "gadget.set" || verb == "sticky.set") {
    const bool gadget = verb == "gadget.set";
    return with_args<window_args::WindowArgs>(std::move(args), [&](window_args::WindowArgs read) {
      const orvex_canvas::windows::Want want = orvex_canvas::windows::want_of(read.on);
      auto changed = gadget ? orvex_canvas::windows::gadget::set_gadget(*core, read.window_id, want)
                            : orvex_canvas::windows::sticky::set_sticky(*core, read.window_id, want);
      if (!changed) return Dispatched(std::unexpected(std::move(changed.error())));
      return Dispatched(Value(*changed));
    });
  }
  if (verb == "gadget.adopt") {
    return with_args<window_args::GadgetAdoptArgs>(std::move(args), [&](window_args::GadgetAdoptArgs read) {
      return with_args<orvex_desktop_chrome::WindowRect>(std::move(read.normal),
                                                         [&](orvex_desktop_chrome::WindowRect normal) {
                                                           orvex_canvas::windows::gadget::adopt(*core, read.window_id,
                                                                                                normal);
                                                           return Dispatched(Value());
                                                         });
    });
  }
  if (verb == "sticky.rehome") {
    return with_args<window_args::WorkspaceArgs>(std::move(args), [&](window_args::WorkspaceArgs read) {
      orvex_json::Array moved;
      for (std::string& id : orvex_canvas::windows::sticky::rehome(*core, read.workspace_id)) {
        moved.emplace_back(std::move(id));
      }
      return Dispatched(Value(std::move(moved)));
    });
  }
  if (verb == "placeStored") {
    return with_args<window_args::PlaceStoredArgs>(std::move(args), [&](window_args::PlaceStoredArgs read) {
      return with_args<orvex_desktop_chrome::WindowRect>(std::move(read.rect),
                                                         [&](orvex_desktop_chrome::WindowRect rect) {
                                                           return done(windows::place_stored(*core, read.window_id, rect));
                                                         });
    });
  }
  if (verb == "insetsChanged") {
    windows::insets_changed(*core);
    return Dispatched(Value());
  }
  if (verb == "indicatorsArrived") {
    return with_args<window_args::WorkspaceArgs>(std::move(args), [&](window_args::WorkspaceArgs read) {
      if (std::shared_ptr<api::Core> owned = api::Core::arc(*core)) {
        orvex_windows::indicators::arrived(std::move(owned), std::move(read.workspace_id));
      }
      return Dispatched(Value());
    });
  }
  if (verb == "applyWorkspaceVisibility") {
    windows::apply_workspace_visibility(*core);
    return Dispatched(Value());
  }
  if (verb == "session.snapshot") {
    auto taken = orvex_tabs::session::snapshot(*core);
    if (!taken) return Dispatched(std::unexpected(std::move(taken).error()));
    return Dispatched(orvex_json::to_value(*taken));
  }
  if (verb == "dirty") {
    return with_args<window_args::WindowArgs>(std::move(args), [&](window_args::WindowArgs read) {
      return Dispatched(Value(orvex_tabs::windows::tabs::calls::window_dirty(*core, read.window_id)));
    });
  }
  return std::nullopt;
}

std::vector<std::string> Windows::window_ids() const {
  const auto strong = core();
  return strong ? strong->window_ids() : std::vector<std::string>{};
}

// "appDir" {"appId"}: the package's folder; "installed" and "installedManifests": the installed
// packages' manifests; "registry.permissionKeys" and "registry.permissionLines" {"manifest"}: the
// keys or the lines of the manifest's permission entries; "install" {"from"}: the package in that
// folder installed; "seedStamp.path", "seedStamp.rememberCopy" and "seedStamp.contentChanged": the
// seed stamps of shipped packages; "registry.contentDigest" {"dir"}: the folder's content digest,
// or null; "registry.builtIn": where the shipped packages were looked for and found;
// "registry.builtInEntries": one registry entry per shipped package; "link" {"path", "flow"?}: the
// folder linked in place of its package; "linkedSources": {id: source folder} of the links that
// resolve. Any other verb is none of this port's.
Dispatched Apps::dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller&, std::string_view verb,
                          Value args) {
  const bool keys = verb == "registry.permissionKeys";
  if (keys || verb == "registry.permissionLines") {
    if (auto refused = refuse_foreign(host)) return *refused;
    Value* manifest = args.is_object() ? args.as_object().find("manifest") : nullptr;
    auto decoded = orvex_json::from_value<orvex_wm_types::manifest::AppManifest>(
        manifest != nullptr ? std::move(*manifest) : Value());
    if (!decoded) return Dispatched(std::unexpected(ApiError("invalid_args", "manifest: " + decoded.error().to_string())));
    return Dispatched(orvex_json::to_value(keys ? orvex_apps::registry::permission_keys(*decoded)
                                                : orvex_apps::registry::permission_lines(*decoded)));
  }
  if (verb == "installed" || verb == "installedManifests") {
    if (auto refused = refuse_foreign(host)) return *refused;
    return Dispatched(orvex_json::to_value(orvex_apps::installed()));
  }
  if (verb == "appDir") {
    if (auto refused = refuse_foreign(host)) return *refused;
    const std::string* id = args.string_at("appId");
    if (id == nullptr) return Dispatched(std::unexpected(ApiError("invalid_args", "missing field `appId`")));
    if (!orvex_wm_types::manifest::valid_id(*id)) {
      return Dispatched(std::unexpected(ApiError("invalid_args", "app " + orvex_json::quoted(*id) +
                                                                     " must be lowercase letters, digits or '-'")));
    }
    return Dispatched(Value(orvex_apps::app_dir(*id).string()));
  }
  if (verb == "registry.contentDigest") {
    if (auto refused = refuse_foreign(host)) return *refused;
    const std::string* dir = args.string_at("dir");
    if (dir == nullptr) return Dispatched(std::unexpected(ApiError("invalid_args", "missing field `dir`")));
    const std::optional<std::string> digest = orvex_apps::registry::content_digest(*dir);
    return Dispatched(digest ? Value(*digest) : Value());
  }
  if (verb == "registry.builtIn") {
    if (auto refused = refuse_foreign(host)) return *refused;
    return Dispatched(orvex_apps::registry::to_json(orvex_apps::registry::built_in()));
  }
  if (verb == "registry.builtInEntries") {
    if (auto refused = refuse_foreign(host)) return *refused;
    return Dispatched(orvex_json::to_value(orvex_apps::registry::built_in_entries()));
  }
  if (verb == "seedStamp.path") {
    if (auto refused = refuse_foreign(host)) return *refused;
    return Dispatched(Value(orvex_apps::seed_stamp::stamps_path().string()));
  }
  if (verb == "seedStamp.rememberCopy" || verb == "seedStamp.contentChanged") {
    if (auto refused = refuse_foreign(host)) return *refused;
    const bool remember = verb == "seedStamp.rememberCopy";
    return with_args<orvex_wm_types::args::ports::apps::StampArgs>(std::move(args), [&](auto read) {
      if (remember) {
        orvex_apps::seed_stamp::remember_copy(read.id, read.bundled, read.installed, read.stamps);
        return Dispatched(Value());
      }
      return Dispatched(Value(orvex_apps::seed_stamp::content_changed(read.id, read.bundled, read.installed, read.stamps)));
    });
  }
  if (verb == "install") {
    if (auto refused = refuse_foreign(host)) return *refused;
    const std::string* from = args.string_at("from");
    if (from == nullptr) return Dispatched(std::unexpected(ApiError("invalid_args", "missing field `from`")));
    const std::shared_ptr<api::Core> strong = core();
    orvex_engine::Engine* engine = orvex_engine::Engine::global();
    if (!strong || engine == nullptr) return Dispatched(std::unexpected(NotCore{}.to_api_error()));
    // The port answers at once, so the install runs to its end here; an engine task waiting for
    // it would hold a worker the install may need.
    if (orvex_engine::Engine::current() != nullptr) {
      return Dispatched(std::unexpected(ApiError("internal", "the apps port installs only off the engine's workers")));
    }
    return Dispatched(orvex_engine::block_on(*engine, orvex_apps::install(strong->apps_env().env_arc(), *from)));
  }
  if (verb == "link") {
    if (auto refused = refuse_foreign(host)) return *refused;
    const std::shared_ptr<api::Core> strong = core();
    if (!strong) return Dispatched(std::unexpected(NotCore{}.to_api_error()));
    return Dispatched(orvex_apps::dev::port_link(strong->apps_env(), std::move(args)));
  }
  if (verb == "linkedSources") {
    if (auto refused = refuse_foreign(host)) return *refused;
    return Dispatched(orvex_apps::dev::linked_sources_json());
  }
  if (auto refused = refuse_foreign(host)) return *refused;
  return std::nullopt;
}

bool Apps::is_running(std::string_view key) const {
  const auto strong = core();
  return strong && strong->app_registry().get(key) != nullptr;
}

// "status": the readiness of the provider the settings name now.
Dispatched Provider::dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller&,
                              std::string_view verb, Value) {
  api::Core* core = core_of(host);
  if (core == nullptr) return Dispatched(std::unexpected(NotCore{}.to_api_error()));
  if (verb != "status") return std::nullopt;
  return Dispatched(orvex_json::to_value(orvex_provider::status(core->settings_store().get()->provider)));
}

bool Speech::in_call() const {
  const std::shared_ptr<api::Core> held = core();
  return held != nullptr && held->activity_is_live();
}

Dispatched Speech::dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller&, std::string_view verb,
                            Value) {
  if (auto refused = refuse_foreign(host)) return *refused;
  if (verb != "status") return std::nullopt;
  api::Core* core = core_of(host);
  if (core == nullptr) return Dispatched(std::unexpected(NotCore{}.to_api_error()));
  const auto voice = core->settings().read([](const orvex_settings::settings::Settings& s) { return s.voice; });
  return Dispatched(orvex_speech::voice_status::status(voice));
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
  if (verb == "storage.preflight") {
    auto checked = orvex_wm_types::error::parse<orvex_wm_types::args::ports::diagnostics::StoragePreflightArgs>(
        std::move(args));
    if (!checked) return Dispatched(std::unexpected(std::move(checked.error())));
    const auto work = checked->op == "worktree" ? orvex_terminal::storage::Work::Worktree
                                                : orvex_terminal::storage::Work::Build;
    auto room = orvex_terminal::storage::preflight(host, work, checked->target, *core->clock_handle());
    if (!room) return Dispatched(std::unexpected(std::move(room.error())));
    return Dispatched(Value());
  }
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

std::size_t Agents::working() const {
  const auto strong = core();
  return strong ? strong->agent_state().cards.get().working() : 0;
}

std::optional<std::string> Workspaces::active() const {
  const auto strong = core();
  return strong ? orvex_workspaces::workspaces::active_id(*strong) : std::nullopt;
}

orvex_host::ports::CodeJobs Code::jobs_active() const {
  const auto strong = core();
  return strong ? strong->code_mode()->jobs_active() : orvex_host::ports::CodeJobs{};
}

}  // namespace orvex_desktop::wiring::ports
