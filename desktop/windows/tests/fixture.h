// What the window manager's tests stand on: the registry host (a fake host holding a real registry
// on a manual clock and a main queue of its own, a settings store in a temp HOME), a recording
// window leaves, the fake native views and the fake main window. Records are added straight into
// the registry.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/hooks.h"
#include "desktop/settings/store.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tests/registry_host.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/native-views/testing/fake_main_window.h"
#include "desktop/native-views/testing/fake_native_views.h"
#include "libs/testing/files.h"

namespace orvex_windows::testing {

// Where the process's engine points between tests that run one of their own: never at an engine
// that is gone.
inline orvex_engine::Engine& parked_engine() {
  static orvex_engine::Engine engine(1);
  return engine;
}

// A command's answer as one text: its JSON, or "<code>: <message>".
inline std::string text_of(const orvex_wm_types::error::Result<orvex_json::Value>& result) {
  if (result) return orvex_json::to_string(*result);
  return result.error().code + ": " + result.error().message;
}

// How many samples the process's performance recorder holds under the name.
inline std::uint64_t perf_calls(std::string_view name) {
  const auto totals = orvex_telemetry::perf::recorder().op_totals(name);
  return totals ? totals->calls : 0;
}

// The calls a test's window leaves were told of, in order, each as one text. Any thread.
class CallLog {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard lock(log_mu_);
    return calls_;
  }
  std::vector<std::string> calls_starting(std::string_view prefix) const {
    std::lock_guard lock(log_mu_);
    std::vector<std::string> out;
    for (const std::string& call : calls_) {
      if (call.starts_with(prefix)) out.push_back(call);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(log_mu_);
    calls_.clear();
  }

 protected:
  void note(std::string call) {
    std::lock_guard lock(log_mu_);
    calls_.push_back(std::move(call));
  }

 private:
  mutable std::mutex log_mu_;
  std::vector<std::string> calls_;
};

// A window leaves that records the calls the window manager makes and answers what the test set.
class RecordingLeaves final : public seams::WindowLeaves, public CallLog {
 public:
  void set_sidebar_docked(std::vector<std::string> ids) {
    std::lock_guard lock(mu_);
    docked_ = std::move(ids);
  }
  void set_pin_allowed(std::vector<std::string> packages) {
    std::lock_guard lock(mu_);
    pinnable_ = std::move(packages);
  }
  void set_tab_chrome(orvex_json::Value chrome) {
    std::lock_guard lock(mu_);
    chrome_ = std::move(chrome);
  }
  void set_inbox_pending(std::uint32_t n) {
    std::lock_guard lock(mu_);
    inbox_ = n;
  }

  void session_mark_dirty() override { note("session_mark_dirty"); }
  bool tab_sidebar_docked(const orvex_desktop_model::WindowInfo& record) override {
    note("tab_sidebar_docked " + record.id);
    std::lock_guard lock(mu_);
    return std::find(docked_.begin(), docked_.end(), record.id) != docked_.end();
  }
  bool package_allows_pin(std::string_view package) override {
    note("package_allows_pin " + std::string(package));
    std::lock_guard lock(mu_);
    return std::find(pinnable_.begin(), pinnable_.end(), package) != pinnable_.end();
  }
  orvex_json::Value tab_chrome(orvex_host::host::Host&, std::string_view id) override {
    note("tab_chrome " + std::string(id));
    std::lock_guard lock(mu_);
    return chrome_;
  }
  std::uint32_t inbox_pending(orvex_host::host::Host&) override {
    std::lock_guard lock(mu_);
    return inbox_;
  }
  // The cards `pending_cards` answers (called with the registry locked: it takes only its own lock).
  void set_pending_cards(std::vector<orvex_desktop_permissions::waiting::Waiting> cards) {
    std::lock_guard lock(mu_);
    cards_ = std::move(cards);
  }
  std::vector<orvex_desktop_permissions::waiting::Waiting> pending_cards(orvex_host::host::Host&) override {
    std::lock_guard lock(mu_);
    return cards_;
  }
  // What closing a window tells the other subsystems, and the traces, as calls.
  void tab_after_close(orvex_host::host::Host&, std::string_view host_id, std::string_view closed_id,
                       bool was_shown) override {
    note("tab_after_close " + std::string(host_id) + " " + std::string(closed_id) + (was_shown ? " shown" : " hidden"));
  }
  void tab_forget(std::string_view id) override { note("tab_forget " + std::string(id)); }
  void agent_forget(orvex_host::host::Host&, std::string_view agent) override {
    note("agent_forget " + std::string(agent));
  }
  void app_notify_closed(orvex_host::host::Host&, std::string_view package_id, std::string_view window_id,
                         std::optional<std::string> workspace_id) override {
    note("app_notify_closed " + std::string(package_id) + " " + std::string(window_id) + " " +
         workspace_id.value_or("-"));
  }
  void app_forget_instance_state(std::string_view package_id, std::string_view agent) override {
    note("app_forget_instance_state " + std::string(package_id) + " " + std::string(agent));
  }
  void pty_close(orvex_host::host::Host&, std::string_view id) override { note("pty_close " + std::string(id)); }
  // What `browser_on_new_window` answers (at first false: the tabs took the request over).
  void set_new_window_answer(bool allowed) {
    std::lock_guard lock(mu_);
    new_window_ = allowed;
  }
  bool browser_on_new_window(orvex_host::host::Host&, std::string_view opener_id, std::string_view url,
                             bool sized) override {
    note("browser_on_new_window " + std::string(opener_id) + " " + std::string(url) + (sized ? " sized" : " unsized"));
    std::lock_guard lock(mu_);
    return new_window_;
  }
  void browser_set_page_title(orvex_host::host::Host&, std::string_view window_id, std::string_view title) override {
    note("browser_set_page_title " + std::string(window_id) + " " + std::string(title));
  }
  void trace(orvex_host::host::Host&, std::string_view kind, std::string_view event,
             const orvex_json::Value& details) override {
    std::string text;
    orvex_json::write_value(text, details);
    note("trace " + std::string(kind) + " " + std::string(event) + " " + text);
  }
  // Key presses and shortcuts: "dispatch_shortcut <source> <shortcut>", "browser_claims_before_keymap
  // <chord> <label>", "browser_on_key <chord> <label>"; the two browser calls answer what the test set
  // (at first false: nothing claimed).
  void set_browser_claims(std::vector<std::string> chords) {
    std::lock_guard lock(mu_);
    claimed_chords_ = std::move(chords);
  }
  void set_browser_handles(std::vector<std::string> chords) {
    std::lock_guard lock(mu_);
    handled_chords_ = std::move(chords);
  }
  bool dispatch_shortcut(std::shared_ptr<orvex_host::host::Host>, std::string shortcut,
                         std::string_view source) override {
    note("dispatch_shortcut " + std::string(source) + " " + shortcut);
    return true;
  }
  bool browser_claims_before_keymap(orvex_host::host::Host&, const seams::KeyEvent& key) override {
    note("browser_claims_before_keymap " + key.chord + " " + key.label);
    std::lock_guard lock(mu_);
    return std::find(claimed_chords_.begin(), claimed_chords_.end(), key.chord) != claimed_chords_.end();
  }
  bool browser_on_key(orvex_host::host::Host&, const seams::KeyEvent& key) override {
    note("browser_on_key " + key.chord + " " + key.label);
    std::lock_guard lock(mu_);
    return std::find(handled_chords_.begin(), handled_chords_.end(), key.chord) != handled_chords_.end();
  }

 private:
  std::vector<std::string> claimed_chords_;
  std::vector<std::string> handled_chords_;
  mutable std::mutex mu_;
  std::vector<std::string> docked_;
  std::vector<std::string> pinnable_;
  orvex_json::Value chrome_;
  std::uint32_t inbox_ = 0;
  std::vector<orvex_desktop_permissions::waiting::Waiting> cards_;
  bool new_window_ = false;
};

// Window leaves that record what the window manager asks of the PDF layer ("pdf_prepare_open",
// "pdf_describe", "pdf_report") and the session marks, and answer what the test set.
class PdfLeaves : public seams::WindowLeaves, public CallLog {
 public:
  std::optional<seams::PdfOpening> prepared;
  orvex_json::Value description;

  void session_mark_dirty() override { note("session_mark_dirty"); }
  std::expected<seams::PdfOpening, seams::ApiError> pdf_prepare_open(std::optional<std::string> source,
                                                              const orvex_json::Value& details) override {
    note("pdf_prepare_open " + source.value_or("-") + " " + orvex_json::to_string(details));
    if (prepared) return *prepared;
    return seams::PdfOpening{std::move(source), {}};
  }
  orvex_json::Value pdf_describe(std::string_view first, std::string_view url, std::string_view third) override {
    note("pdf_describe " + std::string(first) + " " + std::string(url) + " " + std::string(third));
    return description;
  }
  void pdf_report(std::string_view id, const orvex_json::Value& report) override {
    note("pdf_report " + std::string(id) + " " + orvex_json::to_string(report));
  }
};

// Window hooks that keep the ids they were told of: which windows took focus, which closed.
class RecordingHooks final : public orvex_host::hooks::WindowHooks {
 public:
  void navigated(std::string_view, std::string_view) override {}
  void focused(std::string_view id) override { add(focused_, id); }
  void closed(std::string_view id) override { add(closed_, id); }
  std::vector<std::string> focused_ids() const { return copy(focused_); }
  std::vector<std::string> closed_ids() const { return copy(closed_); }

 private:
  void add(std::vector<std::string>& ids, std::string_view id) {
    std::lock_guard lock(mu_);
    ids.emplace_back(id);
  }
  std::vector<std::string> copy(const std::vector<std::string>& ids) const {
    std::lock_guard lock(mu_);
    return ids;
  }

  mutable std::mutex mu_;
  std::vector<std::string> focused_;
  std::vector<std::string> closed_;
};

// The registry host with the canvas reset, the recording leaves, the fake native views and the
// fake main window.
struct Fixture : RegistryHost {
  orvex_testing::SavedEnv fixture_env{"ORVEX_SLIDE_MS", "ORVEX_FX_SLOW"};
  std::shared_ptr<RecordingLeaves> recording = std::make_shared<RecordingLeaves>();
  seams::Leaves leaves{recording};
  std::shared_ptr<orvex_testing::FakeNativeViews> fake_views = std::make_shared<orvex_testing::FakeNativeViews>();
  std::shared_ptr<orvex_native_views::NativeViews> views = fake_views;
  std::shared_ptr<orvex_testing::FakeMainWindow> fake_window = std::make_shared<orvex_testing::FakeMainWindow>();
  std::shared_ptr<orvex_native_views::MainWindow> window = fake_window;
  api::NativeShell shell;

  Fixture() {
    windows::canvas::reset_for_tests();
    host->put_state(leaves);
    shell.set(views, window);
    host->put_state(shell);
  }

  // Adds a top-level record.
  orvex_desktop_model::WindowInfo& add(std::string id, orvex_desktop_model::WindowKind kind,
                                       orvex_desktop_chrome::WindowRect rect, std::int32_t z = 0) {
    auto state = registry->lock();
    orvex_desktop_model::WindowInfo w;
    w.id = std::move(id);
    w.kind = kind;
    w.rect = rect;
    w.z = z;
    state->windows.push_back(std::move(w));
    return state->windows.back();
  }
};

// The fixture as the windowed program has it: an application handle, views for the given labels
// and an engine of its own for the slides and keyboard checks the panels start. The engine is shut
// down before the fixture goes, so no task outlives what it reads; the main queue is drained last,
// so that no restack request stays queued in the process's one restack slot. Which windows have
// shown lives for the process: the fixture's windows are forgotten, so a repeated test sees them
// arrive again.
struct ShellFixture {
  Fixture f;
  orvex_engine::Engine engine{2};

  explicit ShellFixture(std::initializer_list<std::string_view> labels = {}) {
    orvex_engine::Engine::install(engine);
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    for (std::string_view label : labels) view(label);
  }
  ~ShellFixture() {
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
    f.main_queue.run_pending();
    for (const orvex_desktop_model::WindowInfo& record : f.registry->lock()->windows) {
      windows::sticky::arriving(record.id, false);
    }
  }
  ShellFixture(const ShellFixture&) = delete;
  ShellFixture& operator=(const ShellFixture&) = delete;

  void view(std::string_view label) {
    orvex_native_views::ViewSpec spec;
    spec.label = std::string(label);
    if (!f.fake_views->add_child(spec)) throw std::runtime_error("the fake views refused " + spec.label);
  }
  // The native calls as the fake logs them ("set_frame wm-console"), oldest first, those that
  // begin with `prefix` only.
  std::vector<std::string> native_calls(std::string_view prefix = {}) const {
    std::vector<std::string> out;
    for (std::string& call : f.fake_views->calls()) {
      if (call.starts_with(prefix)) out.push_back(std::move(call));
    }
    return out;
  }
  std::size_t marks() const {
    std::size_t n = 0;
    for (const std::string& call : f.recording->calls()) n += call == "session_mark_dirty";
    return n;
  }
};

}  // namespace orvex_windows::testing

#include <atomic>
#include <chrono>
#include <functional>

#include "libs/testing/eventually.h"

namespace orvex_windows::testing {

// Runs `task` on `engine` to its end, moving `clock` by `step` each time the task sleeps on it
// (nothing else may wait on that clock meanwhile); `between` is called before each move. The
// task's answer; none when it neither ended nor slept within the wait of `eventually`.
template <class T>
std::optional<T> run_on_clock(orvex_engine::Engine& engine, orvex_clock::ManualClock& clock, orvex_engine::Task<T> task,
                              std::chrono::nanoseconds step, const std::function<void()>& between = {}) {
  struct Shared {
    std::atomic<bool> done{false};
    std::optional<T> answer;
  };
  auto shared = std::make_shared<Shared>();
  auto run = [](orvex_engine::Task<T> inner, std::shared_ptr<Shared> out) -> orvex_engine::Task<void> {
    T got = co_await std::move(inner);
    out->answer.emplace(std::move(got));
    out->done.store(true);
  };
  orvex_engine::spawn(engine, run(std::move(task), shared));
  for (;;) {
    if (!orvex_testing::eventually([&] { return shared->done.load() || clock.alarms() > 0; })) return std::nullopt;
    if (shared->done.load()) return std::move(shared->answer);
    if (between) between();
    clock.advance(step);
  }
}

}  // namespace orvex_windows::testing
