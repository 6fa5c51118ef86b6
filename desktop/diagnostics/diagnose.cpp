#include "desktop/diagnostics/diagnose.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "desktop/diagnostics/health.h"
#include "desktop/diagnostics/mail.h"
#include "desktop/diagnostics/speech.h"
#include "desktop/diagnostics/stalls.h"
#include "desktop/diagnostics/trace_log.h"
#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/native-views/zorder.h"
#include "desktop/settings/store.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/stacking.h"
#include "desktop/wm-types/answer.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/priority/priority.h"

namespace orvex_diagnostics::diagnose {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using sources::DiagnoseSources;

constexpr std::string_view kConsole = "wm-console";
constexpr std::string_view kPalette = "wm-palette";
constexpr std::string_view kDesktop = "host-ui";
constexpr std::string_view kFramePrefix = "wm-frame-";
constexpr std::string_view kContentPrefix = "wm-content-";

constexpr std::string_view kNoOwner =
    "No webview is first responder: typing goes nowhere. Click a window, or call wm.window.focus(id). If it stays "
    "null, focus is broken in the core.";
constexpr std::string_view kKeyboardElsewhere =
    "The window manager handed the keyboard to one surface and another holds it — keystrokes land somewhere other "
    "than where the workbench believes. A webview can take first responder without asking (a page calling "
    "element.focus(), even while hidden), which the window manager's focus check exists to undo; seeing this means "
    "the reclaim did not happen or did not stick.";
constexpr std::string_view kFirstMouse =
    "These webviews refuse the first click, so a click into a workbench that is not in front only activates it — "
    "whatever button was under the cursor is never pressed, and it takes a second click. Every child webview must "
    "accept the click that activates its window.";
constexpr std::string_view kMisrouted =
    "A click at this point reaches a different webview than the one drawn there, so the window under the cursor "
    "never activates — clicking its title bar or its body does nothing, however often. The toolkit hit-tests a view "
    "against its allocation, which neither a draw offset nor a clip is part of; the offset and the shape are "
    "compensated for by the view's hit shape (desktop/native-views/hit_shape.h), so a failure here means either that "
    "compensation is not being applied or something else is claiming the point.";
constexpr std::string_view kPaletteHolds =
    "The palette is open and has the keyboard, so typing goes there by design. Press Esc (or Ctrl+K) to close it and "
    "hand the keyboard back.";
constexpr std::string_view kConsoleUnder =
    "The console is open but drawn underneath the desktop layer, so its strip is empty. Closing and opening it again "
    "restacks it.";
constexpr std::string_view kConsoleHolds =
    "The console is open and has the keyboard, so typing goes there by design.          Press Ctrl+§ to close it and "
    "hand the keyboard back.";
constexpr std::string_view kIsolate =
    "The app's isolate did not answer a ping: it is wedged or terminated. wm.app.stop(id) then wm.app.open(id).";
constexpr std::string_view kTerminals =
    "The program in that terminal has not read what was typed or sent to it. It is usually busy — running a hook, "
    "waiting on a dialogue, or starting up. Look at the window: answer the dialogue or wait; if it never recovers, "
    "close and reopen the agent.";
constexpr std::string_view kStacking =
    "After the latest restack the toolkit held a plane out of the order it was handed, so something is drawn over a "
    "surface it must be under — the `last` entry names it. A concurrent restack, or a view added after it, can cause "
    "this; the next focus change restacks every plane.";
constexpr std::string_view kBudget =
    "Something has got slower than the recorded baseline. wm.system.perf() has the distributions.";
constexpr std::string_view kFroze =
    "The main thread or a webview stopped for at least 250 ms. wm.system.stalls() lists each freeze with what ran just "
    "before and during it, and what was open on the main thread while it was stuck.";
constexpr std::string_view kSchedulingName = "the system is not slowing Orvex down while it works";
constexpr std::string_view kScheduling =
    "The process is in a background scheduling class while work is in flight, so mail and agents run seconds late. "
    "Bring Orvex to the front to confirm; if workActivityHeld is true the hold on the work is not being honoured.";
constexpr std::string_view kSpeech =
    "The live transcript missed turns, so they were transcribed only after the person stopped (or not at all). "
    "`speech.sidecarQueue` says whether requests waited for the sidecar; `priority` says which classes the audio "
    "threads and the sidecar got. A heavy build on the same machine is the usual cause: builds started through the "
    "repository's wrappers run in the background class.";

constexpr std::size_t kMailRecords = 10;
constexpr std::size_t kHealthEvents = 20;

bool is_content_kind(WindowKind kind) {
  return kind == WindowKind::Browser || kind == WindowKind::Pdf || kind == WindowKind::App;
}

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

Value texts(const std::vector<std::string>& list) { return orvex_json::to_value(list); }

// A label of the focused window: its content or its frame label; never without a focused window.
bool is_focused_window_label(const std::optional<std::string>& focused, std::string_view label) {
  if (!focused) return false;
  return label == orvex_wm_types::labels::content_label(*focused) || label == frame_label(*focused);
}

// The facts of one run, kept until the answer is built.
struct Run {
  Run(orvex_host::host::Host& host, DiagnoseSources& sources, bool deep)
      : host(host), sources(sources), deep(deep), views(sources.views()) {
    if (host.app() == nullptr) views.reset();
  }

  orvex_host::host::Host& host;
  DiagnoseSources& sources;
  bool deep;
  // The shell's web views while the application handle is there; null otherwise.
  std::shared_ptr<orvex_native_views::NativeViews> views;

  sources::WindowsSnapshot snapshot;
  std::vector<std::string> claims;
  std::optional<std::string> owner;
  std::vector<std::string> first_mouse;
  std::vector<std::string> refusals;
  Array windows;
  Array activation;
  Array misrouted;
  Array apps;
  Array native;
  Array checks;
  std::vector<sources::StalledTerminal> stalled;

  bool present(const std::string& label) const { return views != nullptr && views->has(label); }
};

orvex_engine::Task<void> keyboard_and_first_mouse(Run& run) {
  std::vector<std::string> labels;
  for (const WindowInfo& window : run.snapshot.windows) {
    labels.push_back(frame_label(window.id));
    if (is_content_kind(window.kind)) labels.push_back(orvex_wm_types::labels::content_label(window.id));
  }
  for (std::string_view overlay : {kConsole, kPalette, kDesktop}) labels.emplace_back(overlay);
  run.first_mouse = labels;
  run.first_mouse.emplace_back("wm-pill");
  run.first_mouse.emplace_back("wm-brief");
  if (run.views == nullptr) co_return;
  // One question for the whole list; the claims keep the list's order whatever order it answers in.
  const std::vector<std::string> holding = co_await run.views->first_responder_labels(labels);
  for (const std::string& label : labels) {
    if (std::find(holding.begin(), holding.end(), label) != holding.end()) run.claims.push_back(label);
  }
  for (const std::string& label : run.first_mouse) {
    if (!run.views->has(label)) continue;
    const bool accepts = co_await run.views->accepts_first_mouse(label);
    if (!accepts) run.refusals.push_back(label);
  }
}

orvex_engine::Task<void> window_entries(Run& run) {
  for (const WindowInfo& window : run.snapshot.windows) {
    const std::string frame = frame_label(window.id);
    const std::string content = orvex_wm_types::labels::content_label(window.id);
    const bool content_kind = is_content_kind(window.kind);
    const bool content_present = run.present(content);
    Value page;
    if (content_present && run.deep && content_kind) page = co_await probe_page(run.sources, window.id);
    Object views;
    views.push_back("frame", run.present(frame));
    views.push_back("content", content_kind ? Value(content_present) : Value(nullptr));
    Object entry;
    entry.push_back("id", window.id);
    entry.push_back("kind", orvex_json::to_value(window.kind));
    entry.push_back("appId", text_or_null(window.app_id));
    entry.push_back("z", window.z);
    entry.push_back("rect", orvex_json::to_value(window.rect));
    entry.push_back("wmFocused", run.snapshot.focused == window.id);
    entry.push_back("webviews", Value(std::move(views)));
    entry.push_back("hasKeyboard", run.owner == content || run.owner == frame);
    entry.push_back("page", std::move(page));
    run.windows.emplace_back(std::move(entry));
  }
}

orvex_engine::Task<void> package_reports(Run& run) {
  for (std::string& key : run.sources.running_apps()) {
    Value report = co_await run.sources.diagnose_app(std::move(key), run.deep);
    run.apps.push_back(std::move(report));
  }
}

void keyboard_findings(Run& run) {
  run.checks.push_back(check("a window holds the keyboard", run.owner.has_value(), text_or_null(run.owner), kNoOwner));
  std::optional<std::string> expected = run.snapshot.keyboard_target;
  if (!expected && run.snapshot.focused) expected = orvex_wm_types::labels::content_label(*run.snapshot.focused);
  if (run.owner && expected) {
    const bool window_label = expected->starts_with(kFramePrefix) || expected->starts_with(kContentPrefix);
    const bool ok = window_label ? is_focused_window_label(run.snapshot.focused, *expected) &&
                                       is_focused_window_label(run.snapshot.focused, *run.owner)
                                 : *run.owner == *expected;
    Object detail;
    detail.push_back("keyboard", *run.owner);
    detail.push_back("wmFocused", text_or_null(run.snapshot.focused));
    detail.push_back("handedTo", text_or_null(run.snapshot.keyboard_target));
    run.checks.push_back(
        check("keyboard matches the focused window", ok, Value(std::move(detail)), kKeyboardElsewhere));
  }
  Object mouse;
  mouse.push_back("refusing", texts(run.refusals));
  mouse.push_back("probed", texts(run.first_mouse));
  run.checks.push_back(
      check("every webview accepts the first mouse", run.refusals.empty(), Value(std::move(mouse)), kFirstMouse));
}

Object activation_entry(const sources::ClickTarget& target, const std::optional<std::string>& hit) {
  Object entry;
  entry.push_back("window", target.window);
  entry.push_back("part", target.part);
  entry.push_back("at", Value(Array{Value(target.x), Value(target.y)}));
  entry.push_back("expected", target.expected);
  entry.push_back("hit", text_or_null(hit));
  return entry;
}

orvex_engine::Task<void> activation(Run& run) {
  const std::vector<sources::ClickTarget> targets = run.sources.click_targets();
  if (run.views != nullptr && !targets.empty()) {
    const std::vector<std::string> labels = run.sources.surface_labels();
    for (const sources::ClickTarget& target : targets) {
      const std::optional<std::string> hit = co_await run.views->view_at_point(labels, target.x, target.y);
      const bool ok = hit == target.expected;
      Object entry = activation_entry(target, hit);
      if (!ok) run.misrouted.emplace_back(entry);
      entry.push_back("ok", ok);
      run.activation.emplace_back(std::move(entry));
    }
  }
  if (targets.empty()) co_return;
  Object detail;
  const bool ok = run.misrouted.empty();
  detail.push_back("misrouted", Value(run.misrouted));
  detail.push_back("probed", run.activation.size());
  run.checks.push_back(check("every window is clickable where it is drawn", ok, Value(std::move(detail)), kMisrouted));
}

orvex_engine::Task<void> native_views(Run& run) {
  if (run.views == nullptr) co_return;
  std::vector<std::string> labels = run.sources.surface_labels();
  const std::vector<orvex_native_views::NativeView> found = co_await run.views->native_views(std::move(labels));
  for (const orvex_native_views::NativeView& view : found)
    run.native.push_back(orvex_native_views::zorder::to_json(view));
}

Array stalled_entries(const std::vector<sources::StalledTerminal>& stalled) {
  Array out;
  for (const sources::StalledTerminal& terminal : stalled) {
    Object entry;
    entry.push_back("terminal", terminal.terminal);
    entry.push_back("waitingBytes", terminal.waiting_bytes);
    entry.push_back("waitingMs", terminal.waiting_ms);
    out.emplace_back(std::move(entry));
  }
  return out;
}

orvex_engine::Task<void> console_finding(Run& run) {
  if (!run.snapshot.console_open || run.views == nullptr) co_return;
  std::vector<std::string> pair{std::string(kConsole), std::string(kDesktop)};
  const std::vector<orvex_native_views::NativeView> found = co_await run.views->native_views(std::move(pair));
  const orvex_native_views::NativeView* console = nullptr;
  const orvex_native_views::NativeView* desktop = nullptr;
  for (const orvex_native_views::NativeView& view : found) {
    if (view.label == kConsole) console = &view;
    if (view.label == kDesktop) desktop = &view;
  }
  const bool ok = console == nullptr || desktop == nullptr || (!console->hidden && console->order > desktop->order);
  Value console_detail;
  if (console != nullptr) console_detail = Value(Object{{"order", console->order}, {"hidden", console->hidden}});
  Object detail;
  detail.push_back("console", std::move(console_detail));
  detail.push_back("desktop", desktop != nullptr ? Value(desktop->order) : Value(nullptr));
  run.checks.push_back(
      check("the open console is in front of the desktop", ok, Value(std::move(detail)), kConsoleUnder));
}

void package_findings(Run& run) {
  for (const Value& report : run.apps) {
    const Value* isolate = report.find("isolate");
    const Value* alive = isolate != nullptr ? isolate->find("alive") : nullptr;
    if (alive == nullptr || !alive->is_bool()) continue;
    const std::string* id = report.string_at("id");
    const std::string name = "app " + (id != nullptr ? *id : std::string("?")) + ": isolate responds";
    run.checks.push_back(check(name, alive->as_bool(), *isolate, kIsolate));
  }
}

orvex_engine::Task<Readings> late_findings(Run& run, const std::function<Readings(orvex_host::host::Host&)>& read) {
  const bool palette_holds = run.snapshot.palette_open && run.owner == kPalette;
  run.checks.push_back(check(
      "palette is not holding the keyboard", !palette_holds,
      Value(Object{{"paletteOpen", run.snapshot.palette_open}, {"keyboard", text_or_null(run.owner)}}), kPaletteHolds));
  co_await console_finding(run);
  const bool console_holds = run.snapshot.console_open && run.owner == kConsole;
  run.checks.push_back(check(
      "console is not holding the keyboard", !console_holds,
      Value(Object{{"consoleOpen", run.snapshot.console_open}, {"keyboard", text_or_null(run.owner)}}), kConsoleHolds));
  package_findings(run);
  run.checks.push_back(check("every terminal is reading its input", run.stalled.empty(),
                             Value(Object{{"stalled", stalled_entries(run.stalled)}}), kTerminals));
  Readings readings = read(run.host);
  const Value* clean = readings.stacking.find("latestClean");
  const bool stacking_ok = clean == nullptr || !clean->is_bool() || clean->as_bool();
  run.checks.push_back(check("the native stacking matches the contract", stacking_ok, readings.stacking, kStacking));
  run.checks.push_back(check("performance is within budget", readings.over_budget.empty(),
                             Value(Object{{"overBudget", texts(readings.over_budget)}}), kBudget));
  const Value* recent = readings.stalls.find("last10Minutes");
  const std::optional<std::uint64_t> froze = recent != nullptr ? recent->to_u64() : std::nullopt;
  run.checks.push_back(
      check("nothing froze in the last ten minutes", froze == std::uint64_t{0}, readings.stalls, kFroze));
  run.checks.push_back(check(kSchedulingName, readings.scheduling.healthy, readings.scheduling.report, kScheduling));
  const Value* live = readings.speech.find("liveTranscript");
  run.checks.push_back(check(readings.assistant + " hears each turn in time", readings.speech_healthy,
                             live != nullptr ? *live : Value(nullptr), kSpeech));
  co_return readings;
}

Value boundaries() {
  Object out;
  out.push_back("webview", "the app's UI page: DOM focus, bridge, handlers");
  out.push_back("core", "the core (window manager, dispatcher, terminals): window focus, routing, pty");
  out.push_back("isolate", "the package isolate (its V8 sandbox): handlers and state");
  return Value(std::move(out));
}

Value core_object(Run& run) {
  Object core;
  core.push_back("keyboardOwner", text_or_null(run.owner));
  core.push_back("keyboardClaims", texts(run.claims));
  core.push_back("wmFocused", text_or_null(run.snapshot.focused));
  core.push_back("consoleOpen", run.snapshot.console_open);
  core.push_back("launcherOpen", run.snapshot.launcher_open);
  core.push_back("paletteOpen", run.snapshot.palette_open);
  core.push_back("keyboardTarget", text_or_null(run.snapshot.keyboard_target));
  core.push_back("windows", Value(std::move(run.windows)));
  core.push_back("activation", Value(std::move(run.activation)));
  core.push_back("nativeViews", Value(std::move(run.native)));
  core.push_back("stalledTerminals", stalled_entries(run.stalled));
  return Value(std::move(core));
}

}  // namespace

std::string frame_label(std::string_view window_id) { return std::string(kFramePrefix) + std::string(window_id); }

Value check(std::string_view name, bool ok, Value detail, std::string_view hint) {
  Object out;
  out.push_back("check", name);
  out.push_back("ok", ok);
  out.push_back("detail", std::move(detail));
  out.push_back("hint", ok ? Value(nullptr) : Value(hint));
  return Value(std::move(out));
}

Readings process_readings(orvex_host::host::Host& host) {
  Readings readings;
  readings.stacking = orvex_telemetry::perf::stacking::report();
  readings.over_budget = orvex_telemetry::perf::over_budget(orvex_telemetry::perf::recorder().report());
  readings.stalls = stalls::summary();
  readings.scheduling = orvex_host::keep_awake::work::diagnose(host);
  readings.speech = speech::summary();
  readings.speech_healthy = speech::healthy(readings.speech);
  readings.assistant = std::string(host.settings().get()->prompt.behavior.name());
  return readings;
}

orvex_engine::Task<Value> probe_page(DiagnoseSources& sources, std::string window_id) {
  const orvex_clock::Clock& clock = sources.clock();
  const orvex_clock::SteadyTime start = clock.steady_now();
  using Answer = orvex_wm_types::error::Result<Value>;
  orvex_engine::Race<Answer> race(clock);
  race.add(sources.browser_eval(std::move(window_id), std::string(kProbeScript)));
  orvex_engine::Race<Answer>::Result done = co_await race.next(start + kPageLimit);
  Object out;
  if (!done) {
    out.push_back("ok", false);
    out.push_back("error", "page did not answer in 3s");
    co_return Value(std::move(out));
  }
  const Answer& answer = done->value;
  if (!answer) {
    out.push_back("ok", false);
    out.push_back("error", answer.error().code + ": " + answer.error().message);
    co_return Value(std::move(out));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
  Value state;
  const std::string* text = answer->string_at("value");
  if (text != nullptr) {
    if (auto parsed = orvex_json::read(*text)) state = std::move(*parsed);
  }
  out.push_back("ok", true);
  out.push_back("ms", static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)));
  out.push_back("state", std::move(state));
  co_return Value(std::move(out));
}

orvex_engine::Task<Value> diagnose(orvex_host::host::Host& host, DiagnoseSources& sources, std::uint64_t trace,
                                   bool deep) {
  std::function<Readings(orvex_host::host::Host&)> read = &process_readings;
  co_return co_await diagnose(host, sources, trace, deep, std::move(read));
}

orvex_engine::Task<Value> diagnose(orvex_host::host::Host& host, DiagnoseSources& sources, std::uint64_t trace,
                                   bool deep, std::function<Readings(orvex_host::host::Host&)> read) {
  Run run(host, sources, deep);
  run.snapshot = sources.windows();
  co_await keyboard_and_first_mouse(run);
  if (!run.claims.empty()) run.owner = run.claims.front();
  co_await window_entries(run);
  co_await package_reports(run);
  keyboard_findings(run);
  co_await activation(run);
  co_await native_views(run);
  run.stalled = sources.stalled_terminals();
  Readings readings = co_await late_findings(run, read);

  Object answer;
  answer.push_back("boundaries", boundaries());
  answer.push_back("core", core_object(run));
  answer.push_back("apps", Value(std::move(run.apps)));
  answer.push_back("checks", Value(std::move(run.checks)));
  answer.push_back("conversation", sources.conversation_cost());
  answer.push_back(
      "trace",
      orvex_json::to_value(sources.trace().recent(static_cast<std::size_t>(std::min<std::uint64_t>(trace, SIZE_MAX)))));
  answer.push_back("stalls", std::move(readings.stalls));
  answer.push_back("mailRecords", orvex_json::to_value(mail::recent(kMailRecords)));
  answer.push_back("healthTimeline", orvex_json::to_value(health::recent(kHealthEvents)));
  answer.push_back("appNap", std::move(readings.scheduling.report));
  answer.push_back("speech", std::move(readings.speech));
  answer.push_back("priority", orvex_native_views::priority::report());
  answer.push_back("deep", deep);
  co_return Value(std::move(answer));
}

}  // namespace orvex_diagnostics::diagnose
