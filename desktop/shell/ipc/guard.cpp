#include "desktop/shell/ipc/guard.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <utility>

#include "desktop/shell/ipc/arguments.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/wm-types/ipc_access.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::ipc_guard {
namespace {

constexpr std::string_view kTarget = "orvex_desktop::ipc_guard";
constexpr std::string_view kHostUi = "host-ui";
constexpr std::string_view kFramePrefix = "wm-frame-";
constexpr std::string_view kContentPrefix = "wm-content-";
constexpr std::string_view kSource = "webview";

void reply(Answer& answer, std::expected<std::string, std::string> value) {
  if (answer) answer(std::move(value));
}

void reply_null(Answer& answer) { reply(answer, std::string("null")); }

void reply_error(Answer& answer, std::string text) { reply(answer, std::unexpected(std::move(text))); }

// The arguments as an object, or the extraction error.
std::expected<orvex_json::Value, std::string> arguments(std::string_view command, std::string_view text) {
  auto read = orvex_json::read(text);
  if (!read) return std::unexpected(invalid_args(command, read.error().to_string()));
  if (!read->is_object()) return std::unexpected(invalid_args(command, "expected an object of arguments"));
  return std::move(*read);
}

// "wm-frame-" and at least one more character: the window id after it.
std::optional<std::string> frame_window(std::string_view label) {
  if (label.size() <= kFramePrefix.size() || !label.starts_with(kFramePrefix)) return std::nullopt;
  return std::string(label.substr(kFramePrefix.size()));
}

// A window's content page: "wm-content-" and at least one more character.
bool content_page(std::string_view label) {
  return label.size() > kContentPrefix.size() && label.starts_with(kContentPrefix);
}

// The frame-ready work of one window, once the frame page had its time to settle.
orvex_engine::Task<void> frame_ready_later(std::shared_ptr<const orvex_clock::Clock> clock,
                                           std::function<void(std::string window_id)> work, std::string window_id) {
  co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kFrameReadyDelay);
  work(std::move(window_id));
}

}  // namespace

Guard::Guard(orvex_diagnostics::trace::TraceLog& trace, Hooks hooks, Opener opener)
    : trace_(trace),
      hooks_(std::move(hooks)),
      opener_(std::move(opener)),
      clock_(hooks_.clock ? hooks_.clock : std::make_shared<orvex_clock::SystemClock>()) {}

orvex_native_views::InvokeHandler Guard::handler(std::shared_ptr<Guard> guard) {
  return [guard = std::move(guard)](orvex_native_views::Invocation& invocation) { return guard->handle(invocation); };
}

std::expected<void, std::string> Guard::register_body(std::string_view command, Body body) {
  const Command* row = find_command(command);
  std::string refusal;
  if (row == nullptr) {
    refusal = "no IPC command " + orvex_json::quoted(command);
  } else if (row->handling != Handling::Body) {
    refusal = "the IPC command " + orvex_json::quoted(command) + " is answered by the guard itself";
  } else {
    const auto at = static_cast<std::size_t>(row - kCommands.data());
    std::lock_guard lock(mu_);
    if (!bodies_[at]) {
      bodies_[at] = std::make_shared<const Body>(std::move(body));
      return {};
    }
    refusal = "the IPC command " + orvex_json::quoted(command) + " already has a body";
  }
  ORVEX_LOG_WARN(kTarget, "body refused: {}", refusal);
  return std::unexpected(std::move(refusal));
}

bool Guard::handle(orvex_native_views::Invocation& invocation) {
  const std::string& command = invocation.command;
  const std::string& label = invocation.label;

  if (auto admitted = orvex_wm_types::ipc_access::may_invoke(command, label); !admitted) {
    const std::string text = admitted.error().to_string();
    ORVEX_LOG_WARN(kTarget, "invoke refused: {}", text);
    Answer answer = std::move(invocation.answer);
    reply_error(answer, "forbidden: " + text);
    return true;
  }

  const Command* row = find_command(command);
  if (row == nullptr) return false;
  Answer answer = std::move(invocation.answer);

  auto args = arguments(command, invocation.args_json);
  if (!args) {
    reply_error(answer, std::move(args.error()));
    return true;
  }

  switch (row->handling) {
    case Handling::Body: {
      std::shared_ptr<const Body> body;
      {
        std::lock_guard lock(mu_);
        body = bodies_[static_cast<std::size_t>(row - kCommands.data())];
      }
      if (!body) {
        reply_error(answer, "unavailable: " + std::string(row->owner));
      } else {
        (*body)(label, std::move(*args), std::move(answer));
      }
      break;
    }
    case Handling::UiReady: ui_ready(label, answer); break;
    case Handling::ChromeDrag: {
      if (hooks_.start_drag) {
        if (auto dragged = hooks_.start_drag(label); !dragged) {
          reply_error(answer, std::move(dragged.error()));
          break;
        }
      }
      reply_null(answer);
      break;
    }
    case Handling::ChromeButton: {
      auto action = text_argument(command, *args, "action");
      if (!action) {
        reply_error(answer, std::move(action.error()));
        break;
      }
      if (*action == "close") {
        if (hooks_.close_window) hooks_.close_window(label);
      } else if (*action == "minimize") {
        if (hooks_.minimize_window) hooks_.minimize_window(label);
      } else if (*action == "zoom") {
        if (hooks_.toggle_fullscreen) hooks_.toggle_fullscreen();
      }
      reply_null(answer);
      break;
    }
    case Handling::ToggleFullscreen:
      trace_.record(kSource, "fullscreen", orvex_json::Object{});
      if (hooks_.toggle_fullscreen) hooks_.toggle_fullscreen();
      reply_null(answer);
      break;
    case Handling::AppShortcut: {
      auto keys = text_argument(command, *args, "keys");
      if (!keys) {
        reply_error(answer, std::move(keys.error()));
        break;
      }
      shortcut(label, std::move(*keys), answer);
      break;
    }
    case Handling::OpenUrl: {
      auto url = text_argument(command, *args, "url");
      if (!url) {
        reply_error(answer, std::move(url.error()));
        break;
      }
      if (auto opened = open_url(opener_, *url); !opened) {
        reply_error(answer, std::move(opened.error()));
      } else {
        reply_null(answer);
      }
      break;
    }
  }
  return true;
}

void Guard::ui_ready(const std::string& label, Answer& answer) {
  if (label == kHostUi) {
    orvex_telemetry::perf::startup("firstFrame");
    if (hooks_.close_start_card) hooks_.close_start_card();
    if (hooks_.after_first_frame) hooks_.after_first_frame();
  }
  if (hooks_.page_ready) hooks_.page_ready(label);
  if (auto window = frame_window(label); window && hooks_.frame_ready) {
    // A timer task on the engine: the page's answer neither waits for the work nor depends on it,
    // and a page reporting again and again costs no threads.
    orvex_engine::Engine* engine = hooks_.engine != nullptr ? hooks_.engine : orvex_engine::Engine::current_or_global();
    if (engine == nullptr) {
      ORVEX_LOG_WARN(kTarget, "the frame-ready work of {} was not scheduled: no engine runs", label);
    } else {
      try {
        orvex_engine::Task<void> later = frame_ready_later(clock_, hooks_.frame_ready, std::move(*window));
        orvex_engine::spawn(*engine, std::move(later));
      } catch (const std::exception& e) {
        ORVEX_LOG_WARN(kTarget, "the frame-ready work of {} was not scheduled: {}", label, e.what());
      }
    }
  }
  if (hooks_.ui_state) {
    reply(answer, hooks_.ui_state());
  } else {
    reply_null(answer);
  }
}

void Guard::shortcut(const std::string& label, std::string keys, Answer& answer) {
  if (!hooks_.shortcut) return reply_error(answer, "unavailable: shortcuts");
  // A page in a window could otherwise fire the person's bindings as the person at any time.
  if (content_page(label) && !(hooks_.person_gesture && hooks_.person_gesture())) {
    ORVEX_LOG_WARN(kTarget, "app_shortcut refused: {} sent {} with no recent gesture of the person behind it", label,
                   orvex_json::quoted(keys));
    return reply_null(answer);
  }
  hooks_.shortcut(std::move(keys), kSource);
  reply_null(answer);
}

}  // namespace orvex_desktop::ipc_guard
