// The one event record of the system: every change that the UI, the frame web views and the
// command port's socket clients hear of. It is only ever written, as one flat JSON object whose
// first key "event" names the kind, followed by the kind's fields in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "desktop/shared/model/agent_status.h"
#include "desktop/shared/model/seat.h"
#include "desktop/shared/model/ui.h"
#include "desktop/shared/model/ui_state.h"
#include "desktop/shared/model/window.h"
#include "desktop/shared/permissions/permission.h"
#include "desktop/shared/protocol/ws.h"
#include "desktop/shared/text/privacy.h"
#include "libs/platform/json/record.h"

namespace orvex_desktop_model {

// What a voice command asks of the call.
enum class VoiceAction : std::uint8_t { Start, End, Mute, Unmute };
inline auto json_words(std::type_identity<VoiceAction>) {
  using enum VoiceAction;
  return orvex_json::words<VoiceAction>({{Start, "start"}, {End, "end"}, {Mute, "mute"}, {Unmute, "unmute"}});
}

namespace events {

struct StateChanged {
  static constexpr std::string_view kName = "state.changed";
  UiState state{};
  static auto json_record() {
    using orvex_json::field;
    using S = StateChanged;
    return orvex_json::record<S>("StateChanged", field("state", &S::state));
  }
};

struct TerminalOutput {
  static constexpr std::string_view kName = "terminal.output";
  std::string window_id{};
  std::string data{};
  std::uint64_t seq{};
  static auto json_record() {
    using orvex_json::field;
    using S = TerminalOutput;
    return orvex_json::record<S>("TerminalOutput", field("windowId", &S::window_id), field("data", &S::data),
                                 field("seq", &S::seq));
  }
};

struct TerminalExited {
  static constexpr std::string_view kName = "terminal.exited";
  std::string window_id{};
  static auto json_record() {
    using orvex_json::field;
    using S = TerminalExited;
    return orvex_json::record<S>("TerminalExited", field("windowId", &S::window_id));
  }
};

struct ViewerShow {
  static constexpr std::string_view kName = "viewer.show";
  std::string window_id{};
  ViewerContent content{};
  static auto json_record() {
    using orvex_json::field;
    using S = ViewerShow;
    return orvex_json::record<S>("ViewerShow", field("windowId", &S::window_id), field("content", &S::content));
  }
};

struct AppMessage {
  static constexpr std::string_view kName = "app.message";
  std::string app_id{};
  std::optional<std::string> window_id{};
  orvex_json::Value payload{};
  static auto json_record() {
    using orvex_json::field;
    using S = AppMessage;
    return orvex_json::record<S>("AppMessage", field("appId", &S::app_id), field("windowId", &S::window_id),
                                 field("payload", &S::payload));
  }
};

struct AppActivity {
  static constexpr std::string_view kName = "app.activity";
  std::string app_id{};
  bool busy{};
  std::optional<std::string> status{};
  std::optional<std::vector<std::string>> summary{};
  std::optional<MediaNow> media{};
  static auto json_record() {
    using orvex_json::field;
    using S = AppActivity;
    return orvex_json::record<S>("AppActivity", field("appId", &S::app_id), field("busy", &S::busy),
                                 field("status", &S::status), field("summary", &S::summary), field("media", &S::media));
  }
};

struct AgentHealth {
  static constexpr std::string_view kName = "agent.health";
  std::string window_id{};
  AgentBadge badge{};
  static auto json_record() {
    using orvex_json::field;
    using S = AgentHealth;
    return orvex_json::record<S>("AgentHealth", field("windowId", &S::window_id), field("badge", &S::badge));
  }
};

struct AgentCard {
  static constexpr std::string_view kName = "agent.card";
  std::string window_id{};
  agent_status::WindowCard card{};
  static auto json_record() {
    using orvex_json::field;
    using S = AgentCard;
    return orvex_json::record<S>("AgentCard", field("windowId", &S::window_id), field("card", &S::card));
  }
};

struct SeatLeases {
  static constexpr std::string_view kName = "seat.leases";
  std::vector<seat::SeatMarker> leases{};
  static auto json_record() {
    using orvex_json::field;
    using S = SeatLeases;
    return orvex_json::record<S>("SeatLeases", field("leases", &S::leases));
  }
};

struct AppStream {
  static constexpr std::string_view kName = "app.stream";
  std::string app_id{};
  std::string name{};
  std::string chunk{};
  static auto json_record() {
    using orvex_json::field;
    using S = AppStream;
    return orvex_json::record<S>("AppStream", field("appId", &S::app_id), field("name", &S::name),
                                 field("chunk", &S::chunk));
  }
};

struct TaskStream {
  static constexpr std::string_view kName = "task.stream";
  std::string task_id{};
  std::string delta{};
  static auto json_record() {
    using orvex_json::field;
    using S = TaskStream;
    return orvex_json::record<S>("TaskStream", field("taskId", &S::task_id), field("delta", &S::delta));
  }
};

struct VoiceModelProgress {
  static constexpr std::string_view kName = "voice.modelProgress";
  std::string asset{};
  std::string file{};
  std::uint64_t downloaded{};
  std::uint64_t total{};
  std::string state{};
  std::string message{};
  static auto json_record() {
    using orvex_json::field;
    using S = VoiceModelProgress;
    return orvex_json::record<S>("VoiceModelProgress", field("asset", &S::asset), field("file", &S::file),
                                 field("downloaded", &S::downloaded), field("total", &S::total),
                                 field("state", &S::state), field("message", &S::message));
  }
};

struct AudioOutputsChanged {
  static constexpr std::string_view kName = "audio.outputsChanged";
  std::string voice_output{};
  std::string media_output{};
  static auto json_record() {
    using orvex_json::field;
    using S = AudioOutputsChanged;
    return orvex_json::record<S>("AudioOutputsChanged", field("voiceOutput", &S::voice_output),
                                 field("mediaOutput", &S::media_output));
  }
};

struct VoiceSay {
  static constexpr std::string_view kName = "voice.say";
  orvex_json::Value audio{};
  static auto json_record() {
    using orvex_json::field;
    using S = VoiceSay;
    return orvex_json::record<S>("VoiceSay", field("audio", &S::audio));
  }
};

struct VoiceStop {
  static constexpr std::string_view kName = "voice.stop";
  static auto json_record() { return orvex_json::record<VoiceStop>("VoiceStop"); }
};

struct ChatChanged {
  static constexpr std::string_view kName = "chat.changed";
  static auto json_record() { return orvex_json::record<ChatChanged>("ChatChanged"); }
};

struct ShortcutsChanged {
  static constexpr std::string_view kName = "shortcuts.changed";
  static auto json_record() { return orvex_json::record<ShortcutsChanged>("ShortcutsChanged"); }
};

struct VoiceCommand {
  static constexpr std::string_view kName = "voice.command";
  VoiceAction action{};
  static auto json_record() {
    using orvex_json::field;
    using S = VoiceCommand;
    return orvex_json::record<S>("VoiceCommand", field("action", &S::action));
  }
};

struct VoiceChanged {
  static constexpr std::string_view kName = "voice.changed";
  std::string phase{};
  bool muted{};
  static auto json_record() {
    using orvex_json::field;
    using S = VoiceChanged;
    return orvex_json::record<S>("VoiceChanged", field("phase", &S::phase), field("muted", &S::muted));
  }
};

struct VoiceFault {
  static constexpr std::string_view kName = "voice.fault";
  std::string stage{};
  bool recoverable{};
  std::string message{};
  static auto json_record() {
    using orvex_json::field;
    using S = VoiceFault;
    return orvex_json::record<S>("VoiceFault", field("stage", &S::stage), field("recoverable", &S::recoverable),
                                 field("message", &S::message));
  }
};

struct ChatStream {
  static constexpr std::string_view kName = "chat.stream";
  std::string delta{};
  static auto json_record() {
    using orvex_json::field;
    using S = ChatStream;
    return orvex_json::record<S>("ChatStream", field("delta", &S::delta));
  }
};

struct ChatNotice {
  static constexpr std::string_view kName = "chat.notice";
  std::string text{};
  static auto json_record() {
    using orvex_json::field;
    using S = ChatNotice;
    return orvex_json::record<S>("ChatNotice", field("text", &S::text));
  }
};

struct ChatBubble {
  static constexpr std::string_view kName = "chat.bubble";
  std::string text{};
  static auto json_record() {
    using orvex_json::field;
    using S = ChatBubble;
    return orvex_json::record<S>("ChatBubble", field("text", &S::text));
  }
};

struct AppFx {
  static constexpr std::string_view kName = "app.fx";
  std::string app_id{};
  std::string effect{};
  orvex_json::Value params{};
  static auto json_record() {
    using orvex_json::field;
    using S = AppFx;
    return orvex_json::record<S>("AppFx", field("appId", &S::app_id), field("effect", &S::effect),
                                 field("params", &S::params));
  }
};

struct PrivacyChanged {
  static constexpr std::string_view kName = "privacy.changed";
  orvex_desktop_text::privacy::PublicMode mode{};
  static auto json_record() {
    using orvex_json::field;
    using S = PrivacyChanged;
    return orvex_json::record<S>("PrivacyChanged", field("mode", &S::mode));
  }
};

struct PrivacyRevealed {
  static constexpr std::string_view kName = "privacy.revealed";
  std::string app_id{};
  std::uint32_t seconds{};
  static auto json_record() {
    using orvex_json::field;
    using S = PrivacyRevealed;
    return orvex_json::record<S>("PrivacyRevealed", field("appId", &S::app_id), field("seconds", &S::seconds));
  }
};

struct PerfOverlay {
  static constexpr std::string_view kName = "perf.overlay";
  bool on{};
  static auto json_record() {
    using orvex_json::field;
    using S = PerfOverlay;
    return orvex_json::record<S>("PerfOverlay", field("on", &S::on));
  }
};

struct TaskStatus {
  static constexpr std::string_view kName = "task.status";
  std::string task_id{};
  std::string status{};
  static auto json_record() {
    using orvex_json::field;
    using S = TaskStatus;
    return orvex_json::record<S>("TaskStatus", field("taskId", &S::task_id), field("status", &S::status));
  }
};

struct TaskStep {
  static constexpr std::string_view kName = "task.step";
  std::string task_id{};
  static auto json_record() {
    using orvex_json::field;
    using S = TaskStep;
    return orvex_json::record<S>("TaskStep", field("taskId", &S::task_id));
  }
};

struct PerfTrace {
  static constexpr std::string_view kName = "perf.trace";
  std::string trace_id{};
  std::string kind{};
  double dur_ms{};
  static auto json_record() {
    using orvex_json::field;
    using S = PerfTrace;
    return orvex_json::record<S>("PerfTrace", field("traceId", &S::trace_id), field("kind", &S::kind),
                                 field("durMs", &S::dur_ms));
  }
};

struct ProvidersChanged {
  static constexpr std::string_view kName = "providers.changed";
  static auto json_record() { return orvex_json::record<ProvidersChanged>("ProvidersChanged"); }
};

struct AppError {
  static constexpr std::string_view kName = "app.error";
  std::string app_id{};
  std::string phase{};
  std::string message{};
  static auto json_record() {
    using orvex_json::field;
    using S = AppError;
    return orvex_json::record<S>("AppError", field("appId", &S::app_id), field("phase", &S::phase),
                                 field("message", &S::message));
  }
};

struct AppReloaded {
  static constexpr std::string_view kName = "app.reloaded";
  std::string app_id{};
  std::string reason{};
  static auto json_record() {
    using orvex_json::field;
    using S = AppReloaded;
    return orvex_json::record<S>("AppReloaded", field("appId", &S::app_id), field("reason", &S::reason));
  }
};

struct CodeStarted {
  static constexpr std::string_view kName = "code.started";
  std::string run_id{};
  std::string source{};
  static auto json_record() {
    using orvex_json::field;
    using S = CodeStarted;
    return orvex_json::record<S>("CodeStarted", field("runId", &S::run_id), field("source", &S::source));
  }
};

struct CodeLog {
  static constexpr std::string_view kName = "code.log";
  std::string run_id{};
  std::string stream{};
  std::string data{};
  static auto json_record() {
    using orvex_json::field;
    using S = CodeLog;
    return orvex_json::record<S>("CodeLog", field("runId", &S::run_id), field("stream", &S::stream),
                                 field("data", &S::data));
  }
};

struct CodeDone {
  static constexpr std::string_view kName = "code.done";
  std::string run_id{};
  bool ok{};
  std::optional<orvex_json::Value> result{};
  std::optional<orvex_desktop_protocol::ws::ApiErrorBody> error{};
  static auto json_record() {
    using orvex_json::field;
    using S = CodeDone;
    return orvex_json::record<S>("CodeDone", field("runId", &S::run_id), field("ok", &S::ok),
                                 field("result", &S::result), field("error", &S::error));
  }
};

struct InboxIndicator {
  static constexpr std::string_view kName = "inbox.indicator";
  InboxEffect effect{};
  static auto json_record() {
    using orvex_json::field;
    using S = InboxIndicator;
    return orvex_json::record<S>("InboxIndicator", field("effect", &S::effect));
  }
};

struct PermissionRequestEvent {
  static constexpr std::string_view kName = "permission.request";
  orvex_desktop_permissions::PermissionRequest request{};
  static auto json_record() {
    using orvex_json::field;
    using S = PermissionRequestEvent;
    return orvex_json::record<S>("PermissionRequestEvent", field("request", &S::request));
  }
};

struct PermissionResolvedEvent {
  static constexpr std::string_view kName = "permission.resolved";
  orvex_desktop_permissions::PermissionResolved resolved{};
  static auto json_record() {
    using orvex_json::field;
    using S = PermissionResolvedEvent;
    return orvex_json::record<S>("PermissionResolvedEvent", field("resolved", &S::resolved));
  }
};

struct AskWaiting {
  static constexpr std::string_view kName = "ask.waiting";
  std::string id{};
  static auto json_record() {
    using orvex_json::field;
    using S = AskWaiting;
    return orvex_json::record<S>("AskWaiting", field("id", &S::id));
  }
};

struct AskSettled {
  static constexpr std::string_view kName = "ask.settled";
  std::string id{};
  static auto json_record() {
    using orvex_json::field;
    using S = AskSettled;
    return orvex_json::record<S>("AskSettled", field("id", &S::id));
  }
};

struct InputCursor {
  static constexpr std::string_view kName = "input.cursor";
  std::optional<double> x{};
  std::optional<double> y{};
  std::string action{};
  std::optional<std::string> window_id{};
  std::optional<std::string> label{};
  std::optional<seat::CursorSeat> seat{};
  static auto json_record() {
    using orvex_json::field;
    using S = InputCursor;
    return orvex_json::record<S>("InputCursor", field("x", &S::x), field("y", &S::y), field("action", &S::action),
                                 field("windowId", &S::window_id), field("label", &S::label), field("seat", &S::seat));
  }
};

}  // namespace events

struct WmEvent {
  std::variant<events::StateChanged, events::TerminalOutput, events::TerminalExited, events::ViewerShow,
               events::AppMessage, events::AppActivity, events::AgentHealth, events::AgentCard, events::SeatLeases,
               events::AppStream, events::TaskStream, events::VoiceModelProgress, events::AudioOutputsChanged,
               events::VoiceSay, events::VoiceStop, events::ChatChanged, events::ShortcutsChanged, events::VoiceCommand,
               events::VoiceChanged, events::VoiceFault, events::ChatStream, events::ChatNotice, events::ChatBubble,
               events::AppFx, events::PrivacyChanged, events::PrivacyRevealed, events::PerfOverlay, events::TaskStatus,
               events::TaskStep, events::PerfTrace, events::ProvidersChanged, events::AppError, events::AppReloaded,
               events::CodeStarted, events::CodeLog, events::CodeDone, events::InboxIndicator,
               events::PermissionRequestEvent, events::PermissionResolvedEvent, events::AskWaiting, events::AskSettled,
               events::InputCursor>
      event;

  template <class E>
  requires std::is_constructible_v<decltype(event), E&&> WmEvent(E&& e) : event(std::forward<E>(e)) {}

  // The event name, the value of "event" ("state.changed", …).
  std::string_view name() const;
  // The compact JSON text, appended to `out`.
  void write(std::string& out) const;
  std::string to_json() const;
};

}  // namespace orvex_desktop_model
