#include "desktop/computer-use/computer/dispatch.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/computer-use/computer/access.h"
#include "desktop/computer-use/computer/app.h"
#include "desktop/computer-use/computer/args.h"
#include "desktop/computer-use/computer/batch.h"
#include "desktop/computer-use/computer/record.h"
#include "desktop/computer-use/computer/results.h"
#include "desktop/computer-use/computer/screen/commands.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/computer/summary.h"
#include "desktop/computer-use/computer/table.h"
#include "desktop/computer-use/input/consent.h"
#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/computer-use/seat/entry.h"

namespace orvex_computer_use::computer {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kPrefix = kNamespaces[0];

Result<Value> fail(ApiError error) { return std::unexpected(std::move(error)); }

// An answer of the access operations as a success answer; their errors unchanged.
Result<Value> succeeded(Result<Value> answer) {
  if (!answer) return answer;
  return results::success(std::move(*answer));
}

std::optional<std::string> text_at(const Value& args, std::string_view key) {
  const std::string* text = args.string_at(key);
  return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

orvex_engine::Task<Result<Value>> request_full_control(Host& host, Caller caller, std::string address) {
  std::expected<void, ApiError> consented = co_await input::ensure_consent(host, caller);
  if (!consented) co_return fail(results::from_input(std::move(consented).error()));
  session::with(address, [](session::Session& s) { s.full_control = true; });
  co_return Value(Object{{"fullControl", Value(true)}, {"result", Value("success")}});
}

Result<Value> release_full_control(Host& host, const Caller& caller, const std::string& address) {
  const bool was = session::with(address, [](session::Session& s) { return std::exchange(s.full_control, false); });
  const std::size_t cleared = input::clear_session_consent(host, caller);
  return Value(Object{{"fullControl", Value(false)},
                      {"was", Value(was)},
                      {"approvalsCleared", Value(static_cast<std::uint64_t>(cleared))},
                      {"result", Value("success")}});
}

Result<Value> release_lock(Host& host, const std::string& address) {
  const bool held = session::with(address, [](session::Session& s) {
    const bool down = std::exchange(s.button_down, false);
    s.release_all_apps();
    s.full_frame.reset();
    return down;
  });
  if (held) {
    // The real button the agent left pressed goes up where the pointer is; a failure changes nothing.
    input::platform::RealInput& real = input::platform::real_input(host);
    if (real.poster()->injectable()) {
      if (const std::optional<input::platform::ScreenPoint> at = input::hard::cursor(real)) {
        (void)input::hard::left_button(real, false, *at);
      }
    }
  }
  return Value(Object{{"released", Value(true)}, {"result", Value("success")}});
}

Result<Value> reference(Host& host, const Value& args) {
  return seams::leaves(host)->reference(host, "computer", text_at(args, "topic"));
}

orvex_engine::Task<Result<Value>> open_application(Host& host, std::string address, Value args) {
  const std::optional<std::string> given = text_at(args, "app");
  if (!given) co_return fail(ApiError(code::invalid_args, "app is required"));
  const std::optional<std::string> app = access::canonical(host, *given);
  if (!app) co_return fail(results::not_granted(*given));
  if (!access::granted(address, *app)) co_return fail(results::not_granted(*app));

  input::platform::RealInput& real = input::platform::real_input(host);
  const bool full = session::mode_summary(address).full_control;
  const bool workbench = *app == "orvex";
  if (full || workbench) {
    input::platform::Result forward = co_await input::hard::bring_forward(real);
    // In background mode the workbench is brought forward as a courtesy only.
    if (!forward && full) co_return fail(results::from_input(std::move(forward).error()));
  }
  std::optional<std::string> window;
  for (const orvex_desktop_model::WindowInfo& info : access::windows_of(host, *app)) {
    if (!info.host_id) {
      window = info.id;
      break;
    }
  }
  std::optional<Value> invoke;
  if (workbench) {
    // The workbench itself: nothing to open.
  } else if (window) {
    if (full) invoke = Value(Object{{"command", Value("window.focus")}, {"args", Value(Object{{"windowId", Value(*window)}})}});
  } else if (app->starts_with("orvex.app.")) {
    invoke = Value(Object{{"command", Value("app.open")},
                          {"args", Value(Object{{"appId", Value(app->substr(std::string_view("orvex.app.").size()))}})}});
  } else {
    invoke = Value(Object{{"command", Value("window.open")},
                          {"args", Value(Object{{"kind", Value(app->substr(std::string_view("orvex.").size()))}})}});
  }
  const bool frontmost = real.poster()->frontmost();
  Object out;
  out.push_back("app", Value(*app));
  out.push_back("frontmost", Value(frontmost));
  out.push_back("windowId", window ? Value(*window) : Value());
  if (!frontmost) {
    out.push_back("note", Value("another window stayed in front of Orvex; full-screen input needs it in front, so ask "
                                "the person to click a Orvex window"));
  }
  if (invoke) out.push_back("invoke", std::move(*invoke));
  out.push_back("result", Value("success"));
  co_return Value(std::move(out));
}

}  // namespace

orvex_engine::Task<Result<Value>> dispatch(Host& host, Caller caller, std::string name, Value args) {
  if (seat::routes(name)) co_return co_await seat::dispatch(host, std::move(caller), std::move(name), std::move(args));
  if (table::find_command(name) == nullptr) {
    co_return fail(ApiError(code::unknown_command, "unknown command " + name + "; wm.computer lists the tools"));
  }
  Value normalised = batch::normalise(args);
  if (std::optional<ApiError> refused = args::check(name, normalised)) co_return fail(std::move(*refused));
  if (name == "computer.appMenu") {
    const Value* path = normalised.find("path");
    if (path != nullptr && !path->is_null() && normalised.find("list") != nullptr) {
      co_return fail(ApiError(code::invalid_args,
                              "pass exactly one of path (press an item) and list (a menu's titles, or null for the top "
                              "level)"));
    }
  }
  std::string address = caller.address();
  std::optional<std::string> summary;
  if (acting(name, normalised)) {
    const std::optional<std::string> given = text_at(normalised, "actionSummary");
    Result<std::string> checked = summary::validate(given);
    if (!checked) co_return fail(std::move(checked).error());
    summary = std::move(*checked);
    caption(host, *summary);
  }
  const std::optional<std::string> window = window_of_record(normalised);
  Result<Value> answer = co_await route(host, caller, address, name, std::move(normalised));
  if (summary) record(host, address, std::string_view(name).substr(kPrefix.size()), window, *summary, answer);
  co_return answer;
}

orvex_engine::Task<Result<Value>> route(Host& host, Caller caller, std::string address, std::string name, Value args) {
  if (name == "computer.requestAccess") co_return succeeded(access::request_access(host, address, args));
  if (name == "computer.resolveAccess") co_return succeeded(access::resolve_access(host, address, args));
  if (name == "computer.listApps") co_return succeeded(access::list_apps(host, args));
  if (name == "computer.listGrantedApplications") co_return results::success(access::list_granted(address));
  if (name == "computer.appRelease") co_return succeeded(access::app_release(host, address, args));
  if (name == "computer.requestFullControl") co_return co_await request_full_control(host, std::move(caller), std::move(address));
  if (name == "computer.releaseFullControl") co_return release_full_control(host, caller, address);
  if (name == "computer.releaseLock") co_return release_lock(host, address);
  if (name == "computer.reference") co_return reference(host, args);
  if (name == "computer.openApplication") co_return co_await open_application(host, std::move(address), std::move(args));
  if (app::handles(name)) co_return co_await app::run(host, std::move(caller), std::move(address), std::move(name), std::move(args));
  if (screen::handles(name)) {
    co_return co_await screen::run(host, std::move(caller), std::move(address), std::move(name), std::move(args));
  }
  if (name == "computer.appBatch") {
    co_return co_await screen::app_batch(host, std::move(caller), std::move(address), std::move(args));
  }
  if (name == "computer.batch") co_return co_await screen::batch(host, std::move(caller), std::move(address), std::move(args));
  co_return fail(ApiError(code::unknown_command, "unknown command " + name + "; wm.computer lists the tools"));
}

}  // namespace orvex_computer_use::computer
