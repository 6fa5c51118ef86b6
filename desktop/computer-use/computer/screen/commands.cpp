#include "desktop/computer-use/computer/screen/commands.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/computer/access.h"
#include "desktop/computer-use/computer/actions.h"
#include "desktop/computer-use/computer/args.h"
#include "desktop/computer-use/computer/batch.h"
#include "desktop/computer-use/computer/observe.h"
#include "desktop/computer-use/computer/record.h"
#include "desktop/computer-use/computer/results.h"
#include "desktop/computer-use/computer/screen/input.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/computer/summary.h"
#include "desktop/computer-use/computer/target.h"
#include "desktop/computer-use/input/poster.h"
#include "libs/platform/json/quote.h"

namespace orvex_computer_use::computer::screen {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Value;
using Answer = orvex_engine::Task<Result<Value>>;

constexpr std::string_view kPrefix = "computer.";

Result<Value> fail(ApiError error) { return std::unexpected(std::move(error)); }

// The five clicks differ only in the button and the count they give the one click operation.
struct ClickBinding {
  std::string_view name;
  std::string_view button;
  int count;
};
constexpr std::array<ClickBinding, 5> kClicks{{
    {"computer.leftClick", "left", 1},
    {"computer.rightClick", "right", 1},
    {"computer.middleClick", "middle", 1},
    {"computer.doubleClick", "left", 2},
    {"computer.tripleClick", "left", 3},
}};

constexpr std::array<std::string_view, 20> kCommands = {
    "computer.screenshot",    "computer.zoom",          "computer.switchDisplay", "computer.cursorPosition",
    "computer.leftClick",     "computer.rightClick",    "computer.middleClick",   "computer.doubleClick",
    "computer.tripleClick",   "computer.mouseMove",     "computer.leftClickDrag", "computer.leftMouseDown",
    "computer.leftMouseUp",   "computer.scroll",        "computer.type",          "computer.key",
    "computer.holdKey",       "computer.wait",          "computer.readClipboard", "computer.writeClipboard",
};

// The steps a full-screen batch runs: the commands above but the display switch and the
// clipboard.
constexpr std::array<std::string_view, 17> kBatchSteps = {
    "cursorPosition", "screenshot", "zoom",     "leftClick",     "rightClick",  "middleClick",
    "doubleClick",    "tripleClick", "mouseMove", "leftMouseDown", "leftMouseUp", "leftClickDrag",
    "scroll",         "type",       "key",      "holdKey",       "wait",
};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view known : names) {
    if (known == name) return true;
  }
  return false;
}

// What a batch carries from step to step.
struct Loop {
  // The clock starts now, on the real input's clock.
  explicit Loop(input::platform::RealInput& input) : real(input), start(input.clock().steady_now()) {}

  input::platform::RealInput& real;
  orvex_clock::SteadyTime start;
  std::optional<std::string> running;  // the batch summary
  std::vector<Value> entries;
  bool stopped = false;
  std::size_t stopped_at = 0;

  // The time budget is checked before a step starts; exactly the budget still passes.
  std::optional<ApiError> over_budget() const {
    if (real.clock().steady_now() - start <= kBatchBudget) return std::nullopt;
    return results::timeout("the batch passed " + std::to_string(kBatchBudget.count()) + " s");
  }
  // Appends the step's entry; false when it failed and the batch stops.
  bool keep(std::size_t index, std::string_view name, const Result<Value>& outcome) {
    batch::Entry made = batch::entry(index, name, outcome);
    entries.push_back(std::move(made.value));
    if (!made.failed) return true;
    stopped = true;
    stopped_at = index;
    return false;
  }
  Value answer() { return batch::finish(std::move(entries), stopped, stopped_at); }
};

// The batch's own summary, when it gives one as text.
Result<std::optional<std::string>> batch_summary(const Value& args) {
  const std::string* given = args.string_at("actionSummary");
  if (given == nullptr) return std::optional<std::string>();
  Result<std::string> checked = summary::validate(*given);
  if (!checked) return std::unexpected(std::move(checked).error());
  return std::optional<std::string>(std::move(*checked));
}

// A step also carries the "action" that names it.
constexpr std::array<std::string_view, 1> kStepKeys = {"action"};

// An app batch step is checked with the keys of the command whose arguments it takes, when it has
// one.
std::optional<ApiError> app_check(std::string_view name, const Value& step) {
  const std::optional<std::string_view> command = args::app_action_wire(name);
  if (!command) return std::nullopt;
  return args::check(*command, step, kStepKeys);
}

std::string step_name(const Value& step) {
  const std::string* name = step.string_at("action");
  return name != nullptr ? *name : std::string();
}

// One step of an app batch on the batch's target.
Answer app_step(Host& host, Caller caller, std::string key, target::WindowTarget to, std::string name, Value step) {
  if (name == "click") co_return co_await actions::click(host, std::move(key), std::move(to), std::move(step));
  if (name == "type") co_return co_await actions::type_text(host, std::move(key), std::move(to), std::move(step));
  if (name == "key") co_return co_await actions::key(host, std::move(key), std::move(to), std::move(step));
  if (name == "scroll") co_return co_await actions::scroll(host, std::move(key), std::move(to), std::move(step));
  if (name == "drag") co_return co_await actions::drag(host, std::move(key), std::move(to), std::move(step));
  if (name == "zoom") {
    co_return co_await observe::zoom(host, std::move(caller), std::move(key), std::move(to), std::move(step));
  }
  if (name == "screenshot") {
    co_return co_await observe::screenshot(host, std::move(caller), std::move(key), std::move(to), std::move(step));
  }
  co_return fail(ApiError("unsupported", "unsupported: " + orvex_json::quoted(name) +
                                             " is not an app batch action (click, type, key, scroll, screenshot, "
                                             "zoom, drag)"));
}

void set_frame(std::string_view key, std::optional<std::pair<double, double>> frame) {
  session::with(key, [&](session::Session& s) { s.full_frame = frame; });
}

}  // namespace

bool handles(std::string_view name) { return among(kCommands, name); }

Answer run(Host& host, Caller caller, std::string key, std::string name, Value args) {
  if (name == "computer.screenshot") co_return co_await screenshot(host, std::move(caller), std::move(key), std::move(args));
  if (name == "computer.zoom") co_return co_await zoom(host, std::move(caller), std::move(key), std::move(args));
  if (name == "computer.switchDisplay") co_return switch_display(args);
  if (name == "computer.cursorPosition") co_return cursor_position(host, key);
  for (const ClickBinding& binding : kClicks) {
    if (binding.name == name) co_return click(host, key, args, binding.button, binding.count);
  }
  if (name == "computer.mouseMove") co_return mouse_move(host, key, args);
  if (name == "computer.leftClickDrag") co_return co_await left_click_drag(host, std::move(key), std::move(args));
  if (name == "computer.leftMouseDown") co_return left_mouse(host, key, true);
  if (name == "computer.leftMouseUp") co_return left_mouse(host, key, false);
  if (name == "computer.scroll") co_return co_await scroll(host, std::move(key), std::move(args));
  if (name == "computer.type") co_return co_await type_text(host, std::move(key), std::move(args));
  if (name == "computer.key") co_return co_await screen::key(host, std::move(key), std::move(args));
  if (name == "computer.holdKey") co_return co_await hold_key(host, std::move(key), std::move(args));
  if (name == "computer.wait") co_return co_await wait(host, std::move(args));
  if (name == "computer.readClipboard") co_return clipboard(key, false, args);
  if (name == "computer.writeClipboard") co_return clipboard(key, true, args);
  co_return fail(ApiError(code::unknown_command, "unknown command " + name + "; wm.computer lists the tools"));
}

Answer app_batch(Host& host, Caller caller, std::string key, Value args) {
  Result<std::vector<Value>> steps = batch::actions_of(args);
  if (!steps) co_return fail(std::move(steps).error());
  Result<target::WindowTarget> to = target::window(host, key, args);
  if (!to) co_return fail(std::move(to).error());
  Loop loop(input::platform::real_input(host));
  Result<std::optional<std::string>> given = batch_summary(args);
  if (!given) co_return fail(std::move(given).error());
  loop.running = std::move(*given);

  for (std::size_t i = 0; i < steps->size(); ++i) {
    Value& step = (*steps)[i];
    const std::string name = step_name(step);
    std::optional<std::string> summary;
    Result<Value> outcome;
    if (std::optional<ApiError> late = loop.over_budget()) {
      outcome = fail(std::move(*late));
    } else if (std::optional<ApiError> refused = app_check(name, step)) {
      outcome = fail(std::move(*refused));
    } else if (Result<std::optional<std::string>> settled = batch::summary_for(step, loop.running); !settled) {
      outcome = fail(std::move(settled).error());
    } else {
      summary = std::move(*settled);
      if (summary) caption(host, *summary);
      outcome = co_await app_step(host, caller, key, *to, name, std::move(step));
    }
    if (summary) record(host, key, "app.batch." + name, to->window_id, *summary, outcome);
    if (!loop.keep(i, name, outcome)) break;
  }
  co_return loop.answer();
}

Answer batch(Host& host, Caller caller, std::string key, Value args) {
  Result<std::vector<Value>> steps = batch::actions_of(args);
  if (!steps) co_return fail(std::move(steps).error());
  if (std::expected<void, ApiError> full = access::ensure_full(key); !full) co_return fail(std::move(full).error());
  const std::optional<std::pair<double, double>> saved = session::full_frame_of(key);
  std::optional<std::pair<double, double>> latest;
  Loop loop(input::platform::real_input(host));
  Result<std::optional<std::string>> given = batch_summary(args);
  if (!given) co_return fail(std::move(given).error());
  loop.running = std::move(*given);

  for (std::size_t i = 0; i < steps->size(); ++i) {
    // Every step reads its coordinates in the frame of the screenshot taken before the batch.
    // Without one, the batch's own latest screenshot serves: a batch that starts by taking one
    // could otherwise never use it.
    set_frame(key, saved ? saved : latest);
    Value& step = (*steps)[i];
    const std::string name = step_name(step);
    const std::string command = std::string(kPrefix) + name;
    std::optional<std::string> summary;
    Result<Value> outcome;
    if (std::optional<ApiError> late = loop.over_budget()) {
      outcome = fail(std::move(*late));
    } else if (std::optional<ApiError> refused = args::check(command, step, kStepKeys)) {
      outcome = fail(std::move(*refused));
    } else if (Result<std::optional<std::string>> settled = batch::summary_for(step, loop.running); !settled) {
      outcome = fail(std::move(settled).error());
    } else {
      summary = std::move(*settled);
      if (summary) caption(host, *summary);
      if (among(kBatchSteps, name)) {
        outcome = co_await run(host, caller, key, command, std::move(step));
      } else {
        outcome = fail(ApiError("unsupported",
                                "unsupported: " + orvex_json::quoted(name) + " is not a full-screen batch action"));
      }
      if (outcome && name == "screenshot") latest = session::full_frame_of(key);
    }
    if (summary) record(host, key, "batch." + name, std::nullopt, *summary, outcome);
    if (!loop.keep(i, name, outcome)) break;
  }
  set_frame(key, latest ? latest : saved);
  co_return loop.answer();
}

}  // namespace orvex_computer_use::computer::screen
