#include "desktop/shell/core/chat_env.h"

#include "desktop/apps/commands.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "desktop/chat-lanes/live_chat.h"
#include "desktop/consent/asks.h"
#include "desktop/consent/policy_slot.h"
#include "desktop/consent/task_policy.h"
#include "desktop/inbox/leases.h"
#include "desktop/inbox/list.h"
#include "desktop/inbox/wake.h"
#include "desktop/provider/connection_test.h"
#include "desktop/provider/lanes.h"
#include "desktop/provider/profiles.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/routing.h"
#include "desktop/memory-engine/boot_adapter.h"
#include "libs/ai/memory-host/seams.h"
#include "desktop/speech/wake_word.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/json/write.h"

namespace orvex_desktop::wiring::chat {
namespace {

using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;

// The window the lanes plan with when the settings know none for the lane's model.
constexpr std::uint32_t kDefaultContextLimit = 128000;

ApiError shutting_down() { return ApiError(code::internal, "the core is shutting down"); }

}  // namespace

// ---- ChatCore ----

orvex_host::host::Host& CoreChat::host() { return core_; }

namespace {

// Runs `with` on the call up now under the registry's lock; none without a call.
template <class F>
auto with_call(api::Core& core, F&& with) -> std::optional<std::invoke_result_t<F&, orvex_voice_call::call::Call&>> {
  const std::shared_ptr<orvex_voice_call::Calls>& calls = core.voice_calls();
  if (calls == nullptr) return std::nullopt;
  std::lock_guard lock(calls->current_mu());
  if (calls->current() == nullptr) return std::nullopt;
  return with(*calls->current());
}

}  // namespace

std::optional<std::uint64_t> CoreChat::voice_silent_ms() {
  return with_call(core_, [](orvex_voice_call::call::Call& call) { return call.silent_ms(); });
}

std::optional<std::uint64_t> CoreChat::voice_carry_fired() {
  return with_call(core_, [](orvex_voice_call::call::Call& call) { return call.carry_fired(); });
}

bool CoreChat::voice_call_up() {
  return with_call(core_, [](orvex_voice_call::call::Call&) { return true; }).has_value();
}

bool CoreChat::voice_hush() {
  return with_call(core_, [](orvex_voice_call::call::Call& call) {
           call.hush();
           return true;
         }).has_value();
}

void CoreChat::say_soon(std::string text, std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) {
  orvex_voice_call::playback::say_for_turn(core_.arc(), text, std::move(timeline));
}

std::shared_ptr<orvex_chat::core::ChatCore> CoreChat::arc() { return lanes(); }

orvex_chat::chat::Chat& CoreChat::chat() { return core_.conversation(); }
orvex_chat::chat::interrupt::Interrupt& CoreChat::interrupt() { return core_.interrupt(); }
orvex_telemetry::latency::Log& CoreChat::latency() { return core_.latency(); }
orvex_chat::core::TasksResult CoreChat::tasks() { return core_.task_store(); }
orvex_settings::settings::SettingsStore& CoreChat::settings() { return core_.settings_store(); }

std::vector<std::pair<orvex_desktop_model::WindowInfo, bool>> CoreChat::windows() {
  std::vector<std::pair<orvex_desktop_model::WindowInfo, bool>> out;
  auto state = core_.window_registry()->lock();
  out.reserve(state->windows.size());
  for (const orvex_desktop_model::WindowInfo& window : state->windows) {
    out.emplace_back(window, state->gadget_normals.contains(window.id));
  }
  return out;
}
orvex_host::events::EventBus& CoreChat::bus() { return core_.bus(); }
orvex_json::Value CoreChat::jobs_context() { return core_.code_mode()->jobs_context(); }

orvex_chat::core::JobStatus CoreChat::live_job_status(const std::string& job_id) {
  return core_.code_mode()->check_status(job_id);
}

orvex_json::Value CoreChat::memory_context() {
  if (auto live = orvex_memory_engine::boot_adapter::live()) return memory_host::seams::resident(*live->memory);
  return orvex_json::Object{{"resident", orvex_json::Array{}}, {"unavailable", true}};
}

orvex_chat_lanes::recall::Recalled CoreChat::recall(orvex_chat_lanes::recall::Cue cue) {
  auto live = orvex_memory_engine::boot_adapter::live();
  if (!live) return {};
  memory_host::seams::Recalled recalled = memory_host::seams::recall(
      *live->memory, live->conversation, cue.text, cue.names, cue.live, memory_commands::public_mode(core_));
  return {std::move(recalled.text), std::move(recalled.ids), recalled.lines, recalled.tokens};
}

std::pair<std::optional<std::uint64_t>, std::string> CoreChat::observed() {
  auto live = orvex_memory_engine::boot_adapter::live();
  if (!live) return {std::nullopt, {}};
  std::optional<std::uint64_t> upto;
  if (auto record = orvex_memory_engine::boot_adapter::record()) upto = record->observed_upto();
  return {upto, memory_host::seams::observations(*live->memory, live->conversation,
                                                 memory_commands::public_mode(core_))};
}

// ---- LanesCore ----

std::shared_ptr<orvex_chat_lanes::core::LanesCore> CoreChat::lanes() {
  std::shared_ptr<api::Core> strong = api::Core::arc(core_);
  if (!strong) return nullptr;
  return std::shared_ptr<LanesCore>(std::move(strong), this);
}

orvex_chat_lanes::core::Result<std::shared_ptr<rurodi_model::model::ModelProvider>> CoreChat::model(
    orvex_chat_lanes::core::ModelRequest request) {
  std::optional<orvex_provider::model_runtime::StreamSink> sink = std::move(request.sink);
  if (sink && !sink->bus) {
    // The bus is the core's: sharing the core keeps it alive for as long as the model streams.
    if (std::shared_ptr<api::Core> strong = api::Core::arc(core_)) {
      orvex_host::events::EventBus& bus = strong->bus();
      sink->bus = std::shared_ptr<orvex_host::events::EventBus>(std::move(strong), &bus);
    }
  }
  return orvex_provider::lanes::provider_for(core_, request.lane, std::move(sink), std::move(request.attachments),
                                             std::move(request.observer), std::nullopt);
}

std::uint64_t CoreChat::context_limit(Lane lane) {
  return orvex_provider::lanes::context_limit(*core_.settings_store().get(), lane, kDefaultContextLimit);
}

orvex_engine::Task<void> CoreChat::check_auth() {
  const std::shared_ptr<api::Core> core = api::Core::arc(core_);
  if (!core) co_return;
  std::vector<std::string> providers{"openai-codex"};
  {
    const auto snapshot = core->settings_store().get();
    for (const auto* choice : std::array{&snapshot->lanes.fast, &snapshot->lanes.task}) {
      if (*choice && std::ranges::find(providers, (*choice)->provider_id) == providers.end()) {
        providers.push_back((*choice)->provider_id);
      }
    }
  }
  for (std::string& provider : providers) {
    // Made before it is awaited: its defaulted argument must not live inside the await.
    auto refreshing = orvex_provider::connection_test::refresh_sign_in(std::move(provider));
    co_await std::move(refreshing);
  }
}

std::string CoreChat::redact(std::string_view text) { return orvex_provider::redact(text); }

void CoreChat::trace(std::string_view category, std::string_view event, orvex_json::Value value) {
  namespace spans = orvex_telemetry::trace;
  const std::optional<spans::TraceCtx> ctx = spans::current();
  if (!ctx) return;
  const spans::Instant now = std::chrono::steady_clock::now();
  std::string name;
  name.reserve(category.size() + 1 + event.size());
  name.append(category).append(".").append(event);
  spans::record(*ctx, spans::Name(std::move(name)), spans::SpanKind::Wall, now, now,
                spans::Labels{.detail = orvex_json::to_string(value)});
}

orvex_engine::Task<CoreChat::JsonResult> CoreChat::run_code(orvex_chat_lanes::core::CodeRun run) {
  std::shared_ptr<api::Core> core = api::Core::arc(core_);
  if (!core) co_return std::unexpected(shutting_down());
  const auto snapshot = core->settings_store().get();
  const std::optional<std::string> root = core->workspace_root_folder();
  orvex_policy::TaskPolicy policy = run.diagnostics ? orvex_policy::TaskPolicy::diagnostics(root, snapshot->granted_paths)
                                                    : orvex_policy::TaskPolicy::chat(root, snapshot->granted_paths);
  // A task's runs are judged by where its inputs came from. A viewer's task (input from a live
  // stream's chat) dispatches the viewer commands alone, whatever its script says.
  if (run.origin) {
    if (run.origin->is_public_chat()) {
      const auto& viewer = orvex_chat_lanes::lanes::chat::viewer_commands;
      const auto viewer_set = orvex_policy::sets::CommandSet::only({viewer.begin(), viewer.end()});
      policy.commands = orvex_policy::sets::CommandSet::intersect(policy.commands, viewer_set);
    }
    policy = std::move(policy).with_origin(std::move(*run.origin));
  }
  orvex_codemode_host::codemode::RunRequest request;
  request.wait_budget_ms = snapshot->code.effective_inline_wait();
  request.code = std::move(run.source);
  // No id: code mode makes a fresh one.
  if (!run.job_id.empty()) request.job_id = std::move(run.job_id);
  request.caller = std::move(run.caller);
  request.host = core;
  request.time_limit_ms = snapshot->code.watchdog_ms;
  request.max_runs = snapshot->code.max_runs;
  request.max_runs_per_caller = snapshot->code.max_runs_per_caller;
  std::shared_ptr<orvex_codemode_host::codemode::CodeMode> table = core->code_mode();
  std::shared_ptr<orvex_policy::PolicySlot> slot = orvex_policy::PolicySlot::create();
  co_return co_await table->run_scoped(std::move(policy), std::move(slot), std::move(request));
}

void CoreChat::cancel_job(std::string_view job_id) {
  (void)core_.code_mode()->cancel(job_id);
  (void)core_.consent_state().asks->cancel_for_runs_under(job_id);
}

std::optional<std::filesystem::path> CoreChat::workspace_root() {
  return std::filesystem::path(core_.workspace_root_folder());
}

std::vector<std::filesystem::path> CoreChat::granted_paths() {
  const auto snapshot = core_.settings_store().get();
  return {snapshot->granted_paths.begin(), snapshot->granted_paths.end()};
}

orvex_engine::Task<CoreChat::JsonResult> CoreChat::call_app(std::string package, std::string command,
                                                              orvex_json::Value args) {
  const std::shared_ptr<api::Core> core = api::Core::arc(core_);
  if (!core) co_return std::unexpected(shutting_down());
  // A command of a running package: the lanes never start one.
  co_return co_await orvex_apps::call_command_at(core->apps_env(), std::move(package), std::move(command),
                                                 std::move(args), orvex_apps::Target{}, true);
}

orvex_json::Value CoreChat::inbox_list(orvex_json::Value query) {
  auto args = orvex_wm_types::error::parse<orvex_inbox::inbox::ListArgs>(std::move(query));
  orvex_inbox::inbox::Json page =
      args ? orvex_inbox::inbox::list(core_, *args) : orvex_inbox::inbox::Json(std::unexpected(args.error()));
  if (page) return std::move(*page);
  return orvex_json::Object{{"events", orvex_json::Array{}}, {"error", page.error().message}};
}

std::optional<orvex_desktop_permissions::provenance::Origin> CoreChat::take_wake_origin() {
  return core_.wake_state().take_origin();
}

bool CoreChat::set_asleep(bool asleep) { return orvex_speech::wake_word::set_asleep(asleep); }

std::optional<std::string> CoreChat::leading_name(std::string_view text, const std::vector<std::string>& names) {
  return orvex_speech::wake_word::leading_name(text, names);
}

CoreChat::JsonResult CoreChat::inbox_claim(std::string_view recipient, std::string_view event_id) {
  return orvex_inbox::inbox::claim(core_, recipient, event_id);
}

orvex_desktop_permissions::provenance::Origin CoreChat::inbox_origin_of(const orvex_json::Value& event) {
  return orvex_inbox::inbox::origin_of(core_, event);
}

CoreChat::JsonResult CoreChat::inbox_settle(std::string_view event_id, std::string_view state,
                                            std::optional<std::string> result, std::string_view) {
  const auto parsed = rurodi_inbox::inbox::InboxState::parse(state);
  if (!parsed) return std::unexpected(ApiError(code::invalid_args, std::string(state) + " is not an inbox state"));
  return orvex_inbox::inbox::settle(core_, event_id, *parsed, std::move(result));
}

}  // namespace orvex_desktop::wiring::chat
