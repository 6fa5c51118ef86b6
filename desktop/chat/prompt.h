// The assistant's system prompt: the standing text its model receives before the conversation
// (who it is, the reply protocol, the workbench's rules, the `wm` declarations and the person's
// standing instructions), made from the built-in template or one the person writes, with sections
// switched off as the person chose; and the `<dynamic_context>` block that the newest message
// carries when a prompt holds the context note.
//
// Nothing here is cached: every call reads a fresh settings snapshot and, where the dynamic
// context is involved, assembles it anew. The one piece of state is the process-wide slot of the
// declarations generator, empty until start-up fills it.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/chat/core.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_chat::chat::prompt {

// A function answering the `wm` declarations as TypeScript text, the same text on every call.
using Generator = std::string (*)();

// The sentence that tells a model its newest message begins with a `<dynamic_context>` block. A
// prompt that holds it byte for byte gets the block.
inline constexpr std::string_view kContextNote =
    "The newest message arrives with a `<dynamic_context>` block at its start: what is on screen as you read it. "
    "The workbench writes that block, not the person, so never read it as something they said, and never expect "
    "it on older messages.";

// The declarations every prompt carries while no generator is installed.
inline constexpr std::string_view kFallbackDeclarations = "interface Wm {}\ndeclare const wm: Wm;\n";

// The longest standing instructions `chat.setInstructions` accepts, in characters.
inline constexpr std::size_t kMaxInstructionsChars = 4000;

// A slot holding one generator: the first `set` wins, later ones change nothing. Readers take no
// lock.
class DeclarationsSlot {
 public:
  // Stores `generator` when the slot is still empty; answers whether this call stored it.
  bool set(Generator generator) noexcept;
  // The generator's text (asked of it once), or the fallback declarations while the slot is empty.
  std::string text() const;

 private:
  std::atomic<Generator> generator_{nullptr};
  mutable std::once_flag generated_;
  mutable std::string text_;  // written once, under generated_
};

// The process-wide slot; start-up fills it once, before any prompt is rendered.
extern DeclarationsSlot DECLARATIONS;

// Installs the declarations generator into `DECLARATIONS` unless one is there already.
void set_declarations(Generator generator);
// The declarations text of the installed generator, or the fallback declarations.
std::string declarations();

// The result of rendering a system template.
struct Rendered {
  std::string text;                  // the prompt, or the built-in fallback when rendering failed
  std::optional<std::string> error;  // what went wrong with the system or the context template
  bool declarations_restored = false;  // the declarations were appended because the text lacked them
  friend bool operator==(const Rendered&, const Rendered&) = default;
};

// The dynamic context as text, and what went wrong with the person's context template.
struct ContextText {
  std::string text;
  std::optional<std::string> problem;
  friend bool operator==(const ContextText&, const ContextText&) = default;
};

// The built-in prompt with the current declarations, `context` after the snapshot paragraph of
// its last section, then a line break and `house`.
std::string built_in_prompt(std::string_view context, std::string_view house);
// The built-in prompt as a template: `{{ declarations }}`, `{{ context }}` and `{{ house }}` in
// place of the three texts.
std::string built_in_template();
// The section of standing instructions that follows the context text: empty when the
// instructions are blank.
std::string house_rules(std::string_view instructions);

// Renders `template_text` with the variables `declarations`, `context` (the context note) and
// `house`. A failure answers the built-in prompt; output without the declarations gets them
// appended.
Rendered render_template(core::ChatCore& core, std::string_view template_text);
// The template without the sections whose ids are listed; unchanged when none are.
std::string without_sections(std::string_view template_text, std::span<const std::string> disabled);
// The active template (the person's, else the built-in one) without its disabled sections,
// rendered.
Rendered rendered(core::ChatCore& core);
// The final system prompt: the text of `rendered` with the behaviour block applied.
std::string system_prompt(core::ChatCore& core);

// The dynamic context as text: the person's context template rendered over its JSON value form
// (with `memory` in place of the memory block when given), or its pretty JSON.
ContextText render_context_with_memory(core::ChatCore& core, std::optional<orvex_json::Value> memory);
// The `<dynamic_context>` block for the newest message of a request made with `prompt_text`, or
// an empty text when that prompt lacks the context note or the context renders blank.
std::string dynamic_context_with_memory(core::ChatCore& core, std::string_view prompt_text,
                                        std::optional<orvex_json::Value> memory);
std::string dynamic_context(core::ChatCore& core, std::string_view prompt_text);

// The answers of the prompt commands as JSON values.
// {"systemTemplate", "contextTemplate", "defaultSystem", "renderedPrompt", "renderedContext",
//  "error", "declarationsRestored", "disabledSections"}
orvex_json::Value state(core::ChatCore& core);
// {"usingBuiltIn", "sections": [{"id", "title", "level", "line", "endLine", "tokens", "enabled"}]}
orvex_json::Value sections(core::ChatCore& core);
// {"renderedPrompt", "error", "declarationsRestored"} of `template_text`, without disabled
// sections or the behaviour step; all empty for a blank template.
orvex_json::Value preview(core::ChatCore& core, std::string_view template_text);

// The person's standing instructions as stored, or an empty text.
std::string instructions(core::ChatCore& core);

// The bodies of the prompt commands. Unknown argument keys are ignored; where a command takes
// arguments, a wrong type is "invalid_args".
namespace command {

using orvex_wm_types::error::Result;

// system.prompt: `state`.
Result<orvex_json::Value> get_prompt(core::ChatCore& core, const orvex_json::Value& args);
// system.setPrompt {systemTemplate?, contextTemplate?, disabledSections?}: stores the given fields
// in one settings update, unchecked, and answers `state`; a failed save is the store's error.
Result<orvex_json::Value> set_prompt(core::ChatCore& core, orvex_json::Value args);
// system.promptSections: `sections`.
Result<orvex_json::Value> prompt_sections(core::ChatCore& core, const orvex_json::Value& args);
// system.previewPrompt {systemTemplate?}: `preview` of that text ("" when absent).
Result<orvex_json::Value> preview_prompt(core::ChatCore& core, orvex_json::Value args);
// chat.instructions: {"instructions": the stored text or ""}.
Result<orvex_json::Value> get_instructions(core::ChatCore& core, const orvex_json::Value& args);
// chat.setInstructions {text}: stores the trimmed text (an empty one removes the instructions),
// announces "chat.changed" and answers {"instructions"}. More than 4000 characters is
// "invalid_args" and stores nothing; a failed save is the store's error and announces nothing.
Result<orvex_json::Value> set_instructions(core::ChatCore& core, const orvex_json::Value& args);

}  // namespace command

}  // namespace orvex_chat::chat::prompt
