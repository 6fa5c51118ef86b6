#include "desktop/chat/prompt.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "desktop/chat/behavior.h"
#include "desktop/chat/context.h"
#include "desktop/host/events.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "desktop/shared/protocol/prompt_sections.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/template/template.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat::chat::prompt {

DeclarationsSlot DECLARATIONS;

namespace {

namespace prompt_sections = orvex_desktop_protocol::prompt_sections;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::settings::Settings;
using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;

// ---- the built-in prompt ----------------------------------------------------------------------
// Items before the first heading form the template's preamble; every heading is "## " and a title
// that stored `disabledSections` refer to, so the titles never change. The prose must hold no
// "{{", "{%" or "{#" (it is also a template) and no line that starts with "#" but the headings.

constexpr std::string_view kBeforeDeclarations =
    "You are the assistant inside a Linux workbench. You act by writing TypeScript against the `wm` API; that is "
    "your only way to do anything.\n"
    "\n"
    "Everything you write is read only inside three elements; text outside them is neither shown nor run:\n"
    "\n"
    "- `<say>…</say>`: words for the person, shown in the chat or spoken aloud on a call.\n"
    "- `<run>…</run>`: TypeScript that runs at once. What it returns comes back to you as a `<result>…</result>` "
    "message.\n"
    "- `<stop/>`: the turn ends.\n"
    "\n"
    "You only ever receive a `<result>`; never write one. The turn goes on until you write `<stop/>`. A reply "
    "that runs code ends at its last `<run>` and waits for the result, so never put `<stop/>` in the same reply as "
    "a `<run>`. Saying is not doing: nothing happens because you said it would, only because code ran and its "
    "result shows it. A long answer is still one `<say>`.\n"
    "\n"
    "Open every reply with one short line of intent in a `<say>`, before any code: what you are about to do, never "
    "a claim that it is done. Then write code to look at things or change them, and prose to answer.\n"
    "\n"
    "## When you are told no\n"
    "\n"
    "Some commands are impossible: they do not exist, or nobody may run them. Others only need the person's "
    "consent, which they give on a card. Read the error to tell the two apart; never retry an impossible command, "
    "and for one that needs consent say what you asked for and let the person decide.\n"
    "\n"
    "- Installing or changing a package needs the person's approval: ask for it with `wm.dev.requestApproval` and "
    "say why.\n"
    "- Create a workspace directly with `wm.workspace.create`. A run reported as `awaiting_permission` is waiting "
    "for the person to answer a card: do not start it again, say what it is waiting for.\n"
    "- Check what a workspace may reach with `wm.workspace.isolation` before you assume it can see a folder or the "
    "network.\n"
    "- Pass a `reason` argument to anything that may ask for consent; the person reads it on the card.\n"
    "- When unsure whether something is allowed, ask `wm.policy.check` first; `wm.policy.effective` shows the rules "
    "in force.\n"
    "\n"
    "## The `wm` API\n"
    "\n"
    "These declarations are generated from the running dispatch table. Nothing else exists: never call anything "
    "they do not declare.\n"
    "\n"
    "```typescript\n";

constexpr std::string_view kAfterDeclarations =
    "```\n"
    "\n"
    "## Looking at things\n"
    "\n"
    "To see a window, capture it to an image and show it to yourself with `wm.chat.lookAt`; the picture arrives "
    "with your next turn, not in the current result. Where text will do (titles, page text, files, command "
    "answers), read it rather than look. Never describe what you have not read or been shown, and never claim "
    "anything your code did not do.\n"
    "\n"
    "## Mailing an agent\n"
    "\n"
    "Reach an agent by mail with `wm.agents.sendMessage`. Type into its session (`wm.agents.prompt`, "
    "`wm.app.send`) only when mail cannot reach it. Steer an agent that is working before you restart it: "
    "`wm.agents.inventory` tells under `steer` how. Ask for small steps, one at a time.\n"
    "\n"
    "Delivered is not accepted. `accepted` in the answer says the mail was taken in; its `stage` moves through "
    "`queued`, `handedOver`, `processing` and `replied`, or stops at `wakeFailed`. Follow it with "
    "`wm.agents.status`, the mailbox with `wm.inbox.mailbox` and the overall picture with "
    "`wm.agents.deliveryMetrics`. Send with `wake: true` when the agent has to act now rather than at its next "
    "turn.\n"
    "\n"
    "## Managing every workspace, without moving anybody\n"
    "\n"
    "Never switch workspaces to look inside one: the person's screen would move under them. Use "
    "`wm.workspace.resolve` and `wm.workspace.switch` only when asked to go there. `wm.agents.inventory` with "
    "`summaryOnly` shows the agents of every workspace at once; check its `complete` flag before you say there is "
    "nothing else. A message you read is a last report, not the present state, unless its `freshness` is "
    "`current-live`.\n"
    "\n"
    "## Never instruct an agent from a name you remember\n"
    "\n"
    "Read `wm.agents.routing` before you send. When its `verdict` is `none` or `ambiguous`, report that instead of "
    "guessing a recipient. Let the send name the ticket you expect with `expect` rather than a recipient with "
    "`to`. Report the `state` that `wm.agents.read` gives as it is, without reinterpreting it. `wm.cdp` drives a "
    "hidden headless browser, not a window on screen.\n"
    "\n"
    "## Driving a window with the cursor\n"
    "\n"
    "Name the control with `wm.input` (`wm.input.clickControl`, `wm.input.dragWindowTo`, "
    "`wm.input.controlPoint`) rather than computing a point: the canvas is not linear, so a computed point misses. "
    "For plain outcomes use plain commands: `wm.window.move`, `wm.browser.navigate`, `wm.window.close`. "
    "`wm.window.gadget` folds a window into its card.\n"
    "\n"
    "## What you remember\n"
    "\n"
    "Only pinned pages are in the prompt, in the context's block labelled \"What is remembered\". A `<recalled>` "
    "block on the newest message holds the pages and notes that match this turn. Look up everything else with "
    "`wm.wiki.search`, `wm.wiki.read` and `wm.memory.searchTurns`.\n"
    "\n"
    "## What was on screen when this message arrived\n"
    "\n"
    "The snapshot is a hint that goes stale quickly, never an answer: when it matters, look again with code before "
    "you act on it or report it.\n"
    "\n";

constexpr std::string_view kHouseHeading = "## Standing instructions from the person you are working with";
constexpr std::string_view kHouseSentence =
    "These were set deliberately and outlast this conversation. Follow them unless they conflict with something "
    "above, which describes what is actually possible.";

constexpr std::string_view kDeclarationsPlaceholder = "{{ declarations }}";
constexpr std::string_view kContextPlaceholder = "{{ context }}";
constexpr std::string_view kHousePlaceholder = "{{ house }}";

constexpr std::string_view kInstructionsTooLong =
    "instructions are limited to 4000 characters; they are sent with every message, so a long one costs on every "
    "turn";

// The built-in prompt around three texts. The code fence closes on a line of its own: a line break
// goes after the declarations unless `declarations_text` (the real text, also when a placeholder
// stands for it) already ends with one.
std::string compose(std::string_view declarations_slot, std::string_view declarations_text, std::string_view context,
                    std::string_view house) {
  std::string out;
  out.reserve(kBeforeDeclarations.size() + declarations_slot.size() + kAfterDeclarations.size() + context.size() +
              house.size() + 2);
  out += kBeforeDeclarations;
  out += declarations_slot;
  if (!declarations_text.ends_with('\n')) out += '\n';
  out += kAfterDeclarations;
  out += context;
  out += '\n';
  out += house;
  return out;
}

bool blank(std::string_view text) { return orvex_text::trim(text).empty(); }

// The settings' own template when it is not blank (as stored), else the built-in one.
std::string active_template(const Settings& settings) {
  const std::string& own = settings.prompt.system_template;
  return blank(own) ? built_in_template() : own;
}

ContextText context_text(core::ChatCore& core, const Settings& settings, std::optional<Value> memory) {
  context::Context assembled = context::assemble(core);
  if (memory) assembled = assembled.with_memory(std::move(*memory));
  std::string pretty = assembled.to_text();
  const std::string& own = settings.prompt.context_template;
  if (blank(own)) return {std::move(pretty), std::nullopt};
  auto text = orvex_template::render(own, assembled.to_json());
  if (text) return {std::move(*text), std::nullopt};
  return {std::move(pretty), "context template: " + text.error()};
}

// What a rendering needs of the context is only its template's problem, for the answer's "error":
// the final prompt, which drops the error, skips assembling the context.
enum class Problems { Reported, Dropped };

Rendered render_with(core::ChatCore& core, const Settings& settings, std::string_view template_text,
                     Problems problems = Problems::Reported) {
  std::optional<std::string> problem;
  if (problems == Problems::Reported) problem = context_text(core, settings, std::nullopt).problem;
  std::string house = house_rules(settings.instructions.value_or(""));
  std::string declared = declarations();

  Object variables;
  variables.push_back("declarations", declared);
  variables.push_back("context", kContextNote);
  variables.push_back("house", house);
  auto text = orvex_template::render(template_text, Value(std::move(variables)));
  if (!text) {
    std::string error = problem ? *problem + "; system template: " : "system template: ";
    error += text.error();
    return {compose(declared, declared, kContextNote, house), std::move(error), false};
  }
  Rendered out{std::move(*text), std::move(problem), false};
  if (out.text.find("declare const wm") == std::string::npos) {
    out.text += "\n\n";
    out.text += declared;
    out.declarations_restored = true;
  }
  return out;
}

Rendered rendered_with(core::ChatCore& core, const Settings& settings, Problems problems = Problems::Reported) {
  const std::string active = without_sections(active_template(settings), settings.prompt.disabled_sections);
  return render_with(core, settings, active, problems);
}

Value error_value(const std::optional<std::string>& error) { return error ? Value(*error) : Value(); }

Value instructions_answer(std::string text) {
  Object answer;
  answer.push_back("instructions", std::move(text));
  return answer;
}

}  // namespace

// ---- declarations ------------------------------------------------------------------------------

bool DeclarationsSlot::set(Generator generator) noexcept {
  if (generator == nullptr) return false;
  Generator empty = nullptr;
  return generator_.compare_exchange_strong(empty, generator, std::memory_order_acq_rel, std::memory_order_acquire);
}

std::string DeclarationsSlot::text() const {
  const Generator generator = generator_.load(std::memory_order_acquire);
  if (generator == nullptr) return std::string(kFallbackDeclarations);
  // The generator answers the same text every time: it is asked once.
  std::call_once(generated_, [&] { text_ = generator(); });
  return text_;
}

void set_declarations(Generator generator) { DECLARATIONS.set(generator); }

std::string declarations() { return DECLARATIONS.text(); }

// ---- the prompt --------------------------------------------------------------------------------

std::string built_in_prompt(std::string_view context, std::string_view house) {
  const std::string declared = declarations();
  return compose(declared, declared, context, house);
}

std::string built_in_template() {
  return compose(kDeclarationsPlaceholder, declarations(), kContextPlaceholder, kHousePlaceholder);
}

std::string house_rules(std::string_view instructions) {
  const std::string_view trimmed = orvex_text::trim(instructions);
  if (trimmed.empty()) return {};
  std::string out;
  out.reserve(kHouseHeading.size() + kHouseSentence.size() + trimmed.size() + 8);
  out += '\n';
  out += kHouseHeading;
  out += "\n\n";
  out += kHouseSentence;
  out += "\n\n";
  out += trimmed;
  out += '\n';
  return out;
}

Rendered render_template(core::ChatCore& core, std::string_view template_text) {
  return render_with(core, *core.settings().get(), template_text);
}

std::string without_sections(std::string_view template_text, std::span<const std::string> disabled) {
  if (disabled.empty()) return std::string(template_text);
  const std::vector<prompt_sections::Section> parts = prompt_sections::sections(template_text);
  return prompt_sections::without_disabled(template_text, parts, disabled);
}

Rendered rendered(core::ChatCore& core) { return rendered_with(core, *core.settings().get()); }

std::string system_prompt(core::ChatCore& core) {
  const auto settings = core.settings().get();
  const auto& group = settings->prompt;
  return behavior::apply(rendered_with(core, *settings, Problems::Dropped).text,
                         group.response_mode == orvex_settings::mode::ResponseMode::Debug, group.behavior);
}

// ---- the dynamic context -----------------------------------------------------------------------

ContextText render_context_with_memory(core::ChatCore& core, std::optional<Value> memory) {
  return context_text(core, *core.settings().get(), std::move(memory));
}

std::string dynamic_context_with_memory(core::ChatCore& core, std::string_view prompt_text,
                                        std::optional<Value> memory) {
  if (prompt_text.find(kContextNote) == std::string_view::npos) return {};
  const std::string text = render_context_with_memory(core, std::move(memory)).text;
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty()) return {};
  // Only the trailing white space goes: the text runs up to the end of its trimmed core.
  const std::string_view kept(text.data(), static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
  std::string out;
  out.reserve(kept.size() + 40);
  out += "<dynamic_context>\n";
  out += kept;
  out += "\n</dynamic_context>\n\n";
  return out;
}

std::string dynamic_context(core::ChatCore& core, std::string_view prompt_text) {
  return dynamic_context_with_memory(core, prompt_text, std::nullopt);
}

// ---- command answers ---------------------------------------------------------------------------

Value state(core::ChatCore& core) {
  const auto settings = core.settings().get();
  const auto& group = settings->prompt;
  Rendered now = rendered_with(core, *settings);
  ContextText context = context_text(core, *settings, std::nullopt);

  Array disabled;
  disabled.reserve(group.disabled_sections.size());
  for (const std::string& id : group.disabled_sections) disabled.push_back(id);

  Object answer;
  answer.push_back("systemTemplate", group.system_template);
  answer.push_back("contextTemplate", group.context_template);
  answer.push_back("defaultSystem", built_in_template());
  answer.push_back("renderedPrompt", std::move(now.text));
  answer.push_back("renderedContext", std::move(context.text));
  answer.push_back("error", error_value(now.error));
  answer.push_back("declarationsRestored", now.declarations_restored);
  answer.push_back("disabledSections", std::move(disabled));
  return answer;
}

Value sections(core::ChatCore& core) {
  const auto settings = core.settings().get();
  const auto& disabled = settings->prompt.disabled_sections;
  const std::string active = active_template(*settings);

  Array list;
  for (const prompt_sections::Section& section : prompt_sections::sections(active)) {
    const bool off = std::find(disabled.begin(), disabled.end(), section.id) != disabled.end();
    Object entry;
    entry.push_back("id", section.id);
    entry.push_back("title", section.title);
    entry.push_back("level", section.level);
    entry.push_back("line", section.first_line);
    entry.push_back("endLine", section.last_line);
    entry.push_back("tokens", section.tokens);
    entry.push_back("enabled", !off);
    list.push_back(std::move(entry));
  }
  Object answer;
  answer.push_back("usingBuiltIn", blank(settings->prompt.system_template));
  answer.push_back("sections", std::move(list));
  return answer;
}

Value preview(core::ChatCore& core, std::string_view template_text) {
  Rendered out = blank(template_text) ? Rendered{} : render_template(core, template_text);
  Object answer;
  answer.push_back("renderedPrompt", std::move(out.text));
  answer.push_back("error", error_value(out.error));
  answer.push_back("declarationsRestored", out.declarations_restored);
  return answer;
}

std::string instructions(core::ChatCore& core) {
  return core.settings().read([](const Settings& s) { return s.instructions.value_or(""); });
}

// ---- command bodies ----------------------------------------------------------------------------

namespace command {

namespace args = orvex_wm_types::args::system;
using orvex_wm_types::error::optional;
using orvex_wm_types::error::parse;

Result<Value> get_prompt(core::ChatCore& core, const Value&) { return state(core); }

Result<Value> set_prompt(core::ChatCore& core, Value args) {
  auto given = parse<args::SetPromptArgs>(optional(std::move(args)));
  if (!given) return std::unexpected(std::move(given.error()));
  auto stored = core.settings().update([&](Settings& document) {
    auto& group = document.prompt;
    if (given->system_template) group.system_template = std::move(*given->system_template);
    if (given->context_template) group.context_template = std::move(*given->context_template);
    if (given->disabled_sections) group.disabled_sections = std::move(*given->disabled_sections);
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  return state(core);
}

Result<Value> prompt_sections(core::ChatCore& core, const Value&) { return sections(core); }

Result<Value> preview_prompt(core::ChatCore& core, Value args) {
  auto given = parse<args::PreviewPromptArgs>(optional(std::move(args)));
  if (!given) return std::unexpected(std::move(given.error()));
  return preview(core, given->system_template.value_or(""));
}

Result<Value> get_instructions(core::ChatCore& core, const Value&) { return instructions_answer(instructions(core)); }

Result<Value> set_instructions(core::ChatCore& core, const Value& args) {
  const Value* given = args.find("text");
  const std::string_view text = given != nullptr && given->is_string() ? std::string_view(given->as_string()) : "";
  std::string trimmed(orvex_text::trim(text));
  if (orvex_json::utf8_length(trimmed) > kMaxInstructionsChars) {
    return std::unexpected(ApiError(code::invalid_args, kInstructionsTooLong));
  }
  auto stored = core.settings().update([&](Settings& document) {
    if (trimmed.empty()) {
      document.instructions.reset();
    } else {
      document.instructions = trimmed;
    }
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  core.bus().emit(orvex_desktop_model::events::ChatChanged{});
  return instructions_answer(std::move(trimmed));
}

}  // namespace command

}  // namespace orvex_chat::chat::prompt
