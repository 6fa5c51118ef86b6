#include "desktop/shell/core/system_commands.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "desktop/chat/behavior.h"
#include "desktop/native-views/api.h"
#include "desktop/provider/build_identity.h"
#include "desktop/settings/credentials.h"
#include "desktop/speech/models.h"
#include "desktop/shell/core/core.h"
#include "desktop/windows/browser_engine.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/onboarding.h"
#include "desktop/workspaces/setup_report.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/sorted_table.h"

#ifndef ORVEX_VERSION
#define ORVEX_VERSION "0.0.0"
#endif

namespace orvex_desktop::task_store {

std::string tasks_db_path() {
  if (const char* set = std::getenv("DOZAVUZ_IZ_ERIZE_RE"); set != nullptr && orvex_json::valid_utf8(set)) return set;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && orvex_json::valid_utf8(home) ? home : ".") + "/.orvex-desktop/tasks.sqlite";
}

}  // namespace orvex_desktop::task_store

namespace orvex_desktop::api::system {
namespace {

using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

constexpr auto kCommands = std::to_array<Command>({
    {"system.about", &about},
    {"system.finishOnboarding", &finish_onboarding},
    {"system.onboardingMark", &onboarding_mark},
    {"system.onboardingStatus", &onboarding_status},
    {"system.ping", &ping},
    {"system.setup", &setup_report},
    {"system.setupStatus", &setup_status},
    {"system.version", &version_command},
});
static_assert(orvex_text::strictly_sorted(kCommands, &Command::name), "kCommands stays in byte order, each name once");

// The members every version report starts with.
Object version_members() {
  // The running program's identity does not change: read once.
  static const Value build = orvex_provider::build_identity::BuildIdentity::current(version(), std::nullopt).to_json();
  return Object{{"name", std::string(kProgram)}, {"version", std::string(version())}, {"build", build}};
}

// The version members, then "shell" (the toolkit and engine the windows run on) when the program
// runs windowed.
Object version_report(const Core& core) {
  Object out = version_members();
  if (const auto views = core.native_views()) out.push_back("shell", views->shell_version());
  return out;
}

std::string path_text(const std::filesystem::path& path) { return orvex_json::lossy_utf8(path.native()); }

struct FinishArgs {
  bool skipped = false;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<FinishArgs>("FinishArgs", field("skipped", &FinishArgs::skipped, false));
  }
};

// Whether the first asset named `name` is installed; false when none is.
bool model_present(const std::vector<orvex_speech::models::AssetStatus>& assets, std::string_view name) {
  for (const auto& asset : assets) {
    if (asset.id == name) return asset.installed;
  }
  return false;
}

// A missing argument value counts as an empty object.
Value or_empty(Value args) { return args.is_null() ? Value(Object{}) : std::move(args); }

}  // namespace

std::string_view version() { return ORVEX_VERSION; }

std::span<const Command> commands() { return kCommands; }

const Command* command(std::string_view name) { return orvex_text::find_sorted(kCommands, name, &Command::name); }

DispatchResult ping(Core&, const Caller&, Value) { return Value(Object{{"pong", true}}); }

DispatchResult version_command(Core& core, const Caller&, Value) { return Value(version_report(core)); }

DispatchResult about(Core& core, const Caller&, Value) {
  Object out = version_report(core);
  // What the browser windows run on, when the program runs windowed.
  const auto views = core.native_views();
  out.push_back("browser", views ? orvex_windows::windows::browser_engine::about(views->shell_version()) : Value());
  const auto port = core.command_port();
  out.push_back("wsPort", port ? Value(*port) : Value());
  out.push_back("paths", Object{{"settings", path_text(core.settings_store().path())},
                                   {"credentials", path_text(orvex_settings::provider::credentials_path())},
                                   {"tasks", orvex_json::lossy_utf8(task_store::tasks_db_path())}});
  return Value(std::move(out));
}

DispatchResult setup_status(Core& core, const Caller&, Value) {
  const bool onboarded = core.settings_store().get()->onboarded;
  const auto model = orvex_workspaces::bridge::provider::status(core).value_or(orvex_workspaces::bridge::provider::Status{});
  const auto speech = orvex_workspaces::bridge::speech::status(core).value_or(orvex_workspaces::bridge::speech::Status{});
  const std::vector<orvex_speech::models::AssetStatus> assets = orvex_speech::models::status();
  const auto done = [](bool value) { return Value(Object{{"done", value}}); };
  return Value(Object{{"needsSetup", !model.ready},
                      {"onboarded", onboarded},
                      {"model", Object{{"done", model.ready},
                                       {"demo", model.demo},
                                       {"message", model.message},
                                       {"displayName", model.display_name}}},
                      {"speechEngine", done(speech.ready)},
                      {"sttModel", done(model_present(assets, "stt"))},
                      {"ttsModel", done(model_present(assets, "tts"))},
                      {"voices", done(model_present(assets, "voices"))}});
}

DispatchResult setup_report(Core& core, const Caller&, Value) { return orvex_workspaces::setup::report(core); }

DispatchResult finish_onboarding(Core& core, const Caller&, Value args) {
  auto decoded = orvex_wm_types::error::parse<FinishArgs>(or_empty(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const bool skipped = decoded->skipped;
  auto saved = core.settings_store().update([&](orvex_settings::settings::Settings& settings) {
    settings.onboarded = true;
    settings.setup.skipped = skipped;
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  // The guide has done its work: an open guide window goes. A close that fails leaves it (and
  // answers no window closed); the finish itself stands.
  Value closed;
  if (std::optional<std::string> guide =
          orvex_windows::windows::first_window_of_kind(core, orvex_desktop_model::WindowKind::Onboarding)) {
    if (orvex_windows::windows::close_window(core, *guide)) closed = Value(std::move(*guide));
  }
  return Value(Object{{"onboarded", true}, {"skipped", skipped}, {"closed", std::move(closed)}});
}

DispatchResult onboarding_status(Core& core, const Caller&, Value) {
  Value report = orvex_workspaces::onboarding::status(core);
  return orvex_chat::chat::behavior::renamed(std::move(report), core.settings_store().get()->prompt.behavior);
}

DispatchResult onboarding_mark(Core& core, const Caller&, Value args) {
  using orvex_wm_types::args::system::OnboardingMarkArgs;
  auto decoded = orvex_wm_types::error::parse<OnboardingMarkArgs>(or_empty(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // The guide's texts name the assistant as the status does: by the name it goes by now.
  DispatchResult marked = orvex_workspaces::onboarding::mark(core, decoded->id);
  if (!marked) return marked;
  return orvex_chat::chat::behavior::renamed(std::move(*marked), core.settings_store().get()->prompt.behavior);
}

}  // namespace orvex_desktop::api::system
