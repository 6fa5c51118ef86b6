#include "desktop/chat-lanes/task_window.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "desktop/chat-lanes/ledger.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::task_window {

namespace {

namespace rolling = orvex_chat::chat::rolling;
using rurodi_model::model::UserMessage;

// Tokens kept free beside the instructions for the model's answer.
constexpr std::uint64_t kAnswerReserve = 8192;
constexpr std::uint32_t kUnitFactor = 4;  // a factor of 1.0, in quarters

constexpr std::string_view kFinalInstruction =
    "This task's context is full and it cannot take another step. Write your <report> now, from what the ledger "
    "shows; put everything still to do in notDone. Do not write a <run>.";

// floor(value × num / den) without overflowing for any 64-bit value (num and den are small).
std::uint64_t scale(std::uint64_t value, std::uint64_t num, std::uint64_t den) {
  return value / den * num + value % den * num / den;
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t quarters_of(const WindowState& window) {
  return std::max<std::uint64_t>(window.factor_quarters, kUnitFactor);
}

const std::string* user_text(const Message& message) {
  const auto* user = std::get_if<UserMessage>(&message);
  return user ? &user->content : nullptr;
}

// The run number of a left-out result message: `<result id="rN…`.
std::optional<std::uint64_t> result_run(const Message& message) {
  constexpr std::string_view kOpen = "<result id=\"";
  const std::string* text = user_text(message);
  if (!text) return std::nullopt;
  std::string_view rest = orvex_text::trim(*text);
  if (!rest.starts_with(kOpen)) return std::nullopt;
  rest.remove_prefix(kOpen.size());
  if (!rest.starts_with('r')) return std::nullopt;
  return ledger::run_number(rest.substr(0, rest.find('"')));
}

// Whether the text holds "<answer>" or "<promoted " anywhere: one pass over it, so that the
// common message with neither (a run result, say) is read once rather than once per marker.
bool may_hold_pins(std::string_view text) {
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<answer>") || rest.starts_with("<promoted ")) return true;
  }
  return false;
}

std::string joined_pins(std::span<const Pin> pins) {
  std::vector<std::string> texts;
  for (const Pin& p : pins) texts.push_back(p.text);
  return orvex_text::join(texts, "\n");
}

}  // namespace

std::uint64_t budget_for(std::uint64_t context) {
  return context == 0 || context >= rolling::kMaxBudget ? rolling::kMaxBudget : context;
}

WindowState initial(std::uint64_t context) {
  WindowState window;
  window.limit = budget_for(context);
  window.context = context;
  window.factor_quarters = kUnitFactor;
  return window;
}

std::vector<std::string_view> elements(std::string_view text, std::string_view open, std::string_view close) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t start = text.find(open, from);
    if (start == std::string_view::npos) break;
    const std::size_t end = text.find(close, start + open.size());
    if (end == std::string_view::npos) break;
    from = end + close.size();
    out.push_back(text.substr(start, from - start));
  }
  return out;
}

std::optional<std::string> pin(std::uint64_t index, const Message& message) {
  const std::string* text = user_text(message);
  if (!text) return std::nullopt;
  std::vector<std::string> parts;
  if (index == 0) {
    if (auto loaded = elements(*text, "<loaded>", "</loaded>"); !loaded.empty()) parts.emplace_back(loaded.front());
    if (auto brief = elements(*text, "<brief", "</brief>"); !brief.empty()) parts.emplace_back(brief.front());
    if (auto line = elements(*text, "<task id=\"", "</task>"); !line.empty()) parts.emplace_back(line.back());
  } else if (orvex_text::trim_start(*text).starts_with("<loaded>")) {
    parts.emplace_back(orvex_text::trim(*text));
  } else if (may_hold_pins(*text)) {
    for (std::string_view answer : elements(*text, "<answer>", "</answer>")) parts.emplace_back(answer);
    for (std::string_view promoted : elements(*text, "<promoted ", "</promoted>")) parts.emplace_back(promoted);
  }
  std::string out = orvex_text::join(parts, "\n");
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<Pin> pins(std::span<const Message> messages) {
  std::vector<Pin> out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (auto text = pin(i, messages[i])) out.push_back(Pin{.index = i, .text = std::move(*text)});
  }
  return out;
}

Planned plan(registry::Task& task, std::string_view system) {
  WindowState window = task.window.get();
  LedgerCache cache = task.ledger_cache.get();

  const std::uint64_t quarters = quarters_of(window);
  const std::uint64_t scaled = scale(window.limit, kUnitFactor, quarters);
  const std::uint64_t reserve = rolling::text_tokens(system.size()) + kAnswerReserve;

  // The conversation is planned in place, under its lock (a task's conversation is large, and a
  // copy of it cost more than the planning); inside it the stubs read the runs noted on the task,
  // and the steps are read only when the ledger has to be rendered anew.
  rolling::task::TaskWindow planned = task.messages.with([&](const std::vector<Message>& messages) {
    const std::vector<Pin> pinned = pins(messages);
    rolling::task::TaskWindowRequest request;
    request.messages = messages;
    request.pins = pinned;
    // The job of the first ledger entry with the label's run number, from the runs noted on the
    // task (one per ledger entry, in step order). Their run numbers nearly always rise with the
    // steps: while the list read so far does (each run is checked once, as the list grows), the
    // entry is found by halving, being the only one with its number; otherwise by a walk.
    std::size_t checked = 0;
    bool rising = true;
    request.stub_lookup = [&task, &checked, &rising](std::string_view label) -> std::optional<std::string> {
      const std::optional<std::uint64_t> run = ledger::run_number(label);
      if (!run) return std::nullopt;
      using Noted = registry::Task::NotedRun;
      return task.noted_runs().with([&](const std::vector<Noted>& noted) -> std::optional<std::string> {
        if (checked > noted.size()) {
          checked = 0;
          rising = true;
        }
        for (; rising && checked < noted.size(); ++checked) {
          if (checked > 0 && noted[checked].run <= noted[checked - 1].run) rising = false;
        }
        auto entry = noted.end();
        if (rising) {
          entry = std::lower_bound(noted.begin(), noted.end(), *run,
                                   [](const Noted& n, std::uint64_t wanted) { return n.run < wanted; });
          if (entry != noted.end() && entry->run != *run) entry = noted.end();
        } else {
          entry = std::find_if(noted.begin(), noted.end(), [&](const Noted& n) { return n.run == *run; });
        }
        if (entry == noted.end() || entry->finding.runs.empty()) return std::nullopt;
        return entry->finding.runs.front();
      });
    };
    request.ledger_text = [&](std::uint64_t left_out) -> std::string {
      std::uint64_t highest = 0;
      const std::size_t end = std::min<std::uint64_t>(left_out, messages.size());
      for (std::size_t i = 0; i < end; ++i) {
        if (const auto run = result_run(messages[i])) highest = std::max(highest, *run);
      }
      if (cache.renders == 0 || highest != cache.upto) {
        cache.text = task.step_list().with(
            [&](const std::vector<registry::Step>& steps) { return ledger::render(ledger::entries(steps), highest); });
        cache.upto = highest;
        ++cache.renders;
      }
      return cache.text;
    };
    request.stub_before = window.stub_before;
    request.cutover = window.cut;
    request.high_water = saturating_sub(scale(scaled, 4, 5), reserve);
    request.low_water = saturating_sub(scale(scaled, 3, 5), reserve);
    return rolling::task::plan_task(request);
  });

  Planned out;
  out.tokens = planned.tokens + reserve;
  out.fits = planned.fits;
  out.messages = std::move(planned.messages);

  const bool stubs_moved = planned.stub_before != window.stub_before;
  const bool cut_moved = planned.cutover != window.cut;
  window.stub_before = planned.stub_before;
  window.cut = planned.cutover;
  window.used = scale(out.tokens, quarters, kUnitFactor);
  window.used_measured = false;
  if (stubs_moved || cut_moved) {
    ++window.compactions;
    std::vector<std::string> parts;
    if (stubs_moved) {
      parts.push_back(
          fmt::format("old results before message {} replaced by stubs that name wm.jobs.result", window.stub_before));
    }
    if (cut_moved) {
      std::string part = fmt::format("the first {} messages left out, their pins kept", window.cut);
      if (cache.upto >= 1) part += fmt::format("; the ledger lists runs r1–r{}", cache.upto);
      parts.push_back(std::move(part));
    }
    out.note = fmt::format("compacted the context (#{}): {}; the request is now ~{} of a {}-token budget",
                           window.compactions, orvex_text::join(parts, "; "), out.tokens, window.limit);
  }

  task.window.set(window);
  task.ledger_cache.set(std::move(cache));
  return out;
}

std::optional<std::string> too_large(std::string_view system, std::span<const Message> messages,
                                     std::uint64_t limit, std::string_view model) {
  std::uint64_t tokens = rolling::text_tokens(system.size());
  for (const Pin& p : pins(messages)) tokens += rolling::text_tokens(p.text.size());
  // More than half of the budget: for whole numbers, above its half rounded down.
  if (tokens <= limit / 2) return std::nullopt;
  return fmt::format(
      "this task's instructions are too large for {} ({} of a {}-token budget before any work); split it, or pick a "
      "model with a larger context",
      model, tokens, limit);
}

std::vector<Message> final_request(const registry::Task& task) {
  const std::vector<Message> messages = task.messages.get();
  const std::vector<registry::Step> steps = task.steps();
  const std::vector<ledger::Entry> entries = ledger::entries(steps);
  std::string text = joined_pins(pins(messages));
  text.push_back('\n');
  text.append(ledger::render(entries));
  text.push_back('\n');
  text.append(kFinalInstruction);
  return {UserMessage{std::move(text)}};
}

}  // namespace orvex_chat_lanes::lanes::task_window
