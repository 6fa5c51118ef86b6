#include "desktop/chat/prompt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/chat/behavior.h"
#include "desktop/chat/context.h"
#include "desktop/chat/tests/settings_probe.h"
#include "desktop/settings/store.h"
#include "desktop/shared/protocol/prompt_sections.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/write.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/text.h"

namespace orvex_chat::chat::prompt {
namespace {

using orvex_testing::repeated;

using orvex_chat::testing::chat_changes;
using orvex_json::Value;
using orvex_settings::settings::Settings;
using orvex_testing::FakeChatCore;
using orvex_testing::json;

constexpr std::string_view kScreenSection = "what-was-on-screen-when-this-message-arrived-1";
constexpr std::string_view kApiSection = "the-wm-api-1";

struct Stored {
  std::string system_template = {};
  std::string context_template = {};
  std::vector<std::string> disabled = {};
  std::optional<std::string> instructions = {};
};

std::shared_ptr<FakeChatCore> core_with(const orvex_clock::Clock& clock, const Stored& stored) {
  auto core = FakeChatCore::make(clock);
  auto saved = core->settings().update([&](Settings& s) {
    s.prompt.system_template = stored.system_template;
    s.prompt.context_template = stored.context_template;
    s.prompt.disabled_sections = stored.disabled;
    s.instructions = stored.instructions;
  });
  if (!saved) throw std::runtime_error(saved.error().debug_string());
  return core;
}

std::string house(std::string_view trimmed) {
  return "\n## Standing instructions from the person you are working with\n\nThese were set deliberately and "
         "outlast this conversation. Follow them unless they conflict with something above, which describes what "
         "is actually possible.\n\n" +
         std::string(trimmed) + "\n";
}

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// ---- the built-in prompt -----------------------------------------------------------------------

TEST(PromptBuiltIn, StateWithNothingStoredMatchesTheGolden) {
  orvex_clock::ManualClock clock;
  auto core = FakeChatCore::make(clock);
  const Value answer = state(*core);
  const std::filesystem::path golden =
      std::filesystem::path(ORVEX_SOURCE_DIR) / "desktop/chat/tests/golden/prompt_state.json";
  EXPECT_EQ(orvex_json::to_pretty_string(answer) + "\n", orvex_testing::read_file(golden));

  // The prompt is the built-in one with the context note closing the last section, one line break
  // and nothing after it.
  const std::string& text = answer.find("renderedPrompt")->as_string();
  EXPECT_EQ(text, built_in_prompt(kContextNote, ""));
  EXPECT_TRUE(text.ends_with("\n\n" + std::string(kContextNote) + "\n"));
  EXPECT_EQ(occurrences(text, kFallbackDeclarations), 1u);
  EXPECT_TRUE(answer.find("error")->is_null());
  EXPECT_EQ(*answer.find("declarationsRestored"), Value(false));
  EXPECT_EQ(answer.find("renderedContext")->as_string(), context::assemble(*core).to_text());
}

TEST(PromptBuiltIn, TemplateHasTheFixedHeadingsAndEachPlaceholderOnce) {
  const std::string tmpl = built_in_template();
  std::vector<std::string> titles;
  for (const auto& s : orvex_desktop_protocol::prompt_sections::sections(tmpl)) titles.push_back(s.title);
  const std::vector<std::string> fixed = {"Preamble",
                                          "When you are told no",
                                          "The `wm` API",
                                          "Looking at things",
                                          "Mailing an agent",
                                          "Managing every workspace, without moving anybody",
                                          "Never instruct an agent from a name you remember",
                                          "Driving a window with the cursor",
                                          "What you remember",
                                          "What was on screen when this message arrived"};
  EXPECT_EQ(titles, fixed);
  EXPECT_TRUE(tmpl.starts_with("You are the assistant inside a Linux workbench. You act by writing TypeScript "
                               "against the `wm` API; that is your only way to do anything.\n\n"));
  for (std::string_view slot : {"{{ declarations }}", "{{ context }}", "{{ house }}"}) {
    EXPECT_EQ(occurrences(tmpl, slot), 1u) << slot;
  }
  EXPECT_TRUE(tmpl.ends_with("{{ context }}\n{{ house }}"));
  // The declarations sit alone inside the code fence.
  EXPECT_NE(tmpl.find("```typescript\n{{ declarations }}```\n"), std::string::npos);
  // Nothing else in the prose reads as template syntax.
  EXPECT_EQ(occurrences(tmpl, "{{"), 3u);
  EXPECT_EQ(occurrences(tmpl, "{%"), 0u);
  EXPECT_EQ(occurrences(tmpl, "{#"), 0u);
}

TEST(PromptBuiltIn, SystemPromptIsTheRenderedTextWithTheBehaviourBlock) {
  orvex_clock::ManualClock clock;
  auto core = core_with(clock, {.instructions = "Be brief."});
  const auto settings = core->settings().get();
  EXPECT_EQ(system_prompt(*core), behavior::apply(rendered(*core).text, false, settings->prompt.behavior));
  EXPECT_NE(system_prompt(*core).find(behavior::block(false, settings->prompt.behavior)), std::string::npos);
  EXPECT_NE(system_prompt(*core).find(kContextNote), std::string::npos);
}

// ---- declarations ------------------------------------------------------------------------------

std::string first_declarations() { return "declare const wm: { one(): void };\n"; }
std::string second_declarations() { return "declare const wm: { two(): void };\n"; }

TEST(PromptDeclarations, TheFirstGeneratorWinsAndTheFallbackStandsUntilThen) {
  DeclarationsSlot slot;
  EXPECT_EQ(slot.text(), "interface Wm {}\ndeclare const wm: Wm;\n");
  EXPECT_EQ(slot.text().size(), 38u);
  EXPECT_FALSE(slot.set(nullptr));
  EXPECT_TRUE(slot.set(&first_declarations));
  EXPECT_FALSE(slot.set(&second_declarations));
  EXPECT_EQ(slot.text(), first_declarations());
}

struct Restore {
  std::string name;
  std::string system_template;
  std::string text;  // with "DECL" standing for the declarations
  bool restored;
};
void PrintTo(const Restore& c, std::ostream* os) { *os << c.name; }

class PromptRestoreTest : public ::testing::TestWithParam<Restore> {};

TEST_P(PromptRestoreTest, DeclarationsAreAppendedOnlyWhenTheOutputLacksThem) {
  orvex_clock::ManualClock clock;
  auto core = core_with(clock, {.system_template = GetParam().system_template});
  std::string expected = GetParam().text;
  if (const auto at = expected.find("DECL"); at != std::string::npos) expected.replace(at, 4, declarations());
  const Rendered out = rendered(*core);
  EXPECT_EQ(out.text, expected);
  EXPECT_EQ(out.declarations_restored, GetParam().restored);
  EXPECT_EQ(out.error, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Prompt, PromptRestoreTest,
    ::testing::Values(Restore{"no_declarations", "Just me.", "Just me.\n\nDECL", true},
                      Restore{"declarations_in_place", "A\n{{ declarations }}B\n", "A\nDECLB\n", false},
                      Restore{"written_by_hand", "declare const wm: Mine;\n", "declare const wm: Mine;\n", false},
                      Restore{"only_the_note", "{{ context }}", std::string(kContextNote) + "\n\nDECL", true}),
    [](const auto& info) { return info.param.name; });

// ---- sections switched off ---------------------------------------------------------------------

struct Disabled {
  std::string name;
  std::vector<std::string> disabled;
  std::vector<std::string> kept;     // texts still in the prompt
  std::vector<std::string> dropped;  // texts gone from it
  bool restored;
};
void PrintTo(const Disabled& c, std::ostream* os) { *os << c.name; }

class PromptDisabledTest : public ::testing::TestWithParam<Disabled> {};

TEST_P(PromptDisabledTest, RemovesExactlyThoseSections) {
  orvex_clock::ManualClock clock;
  auto core = core_with(clock, {.disabled = GetParam().disabled, .instructions = "Answer in French."});
  const Rendered out = rendered(*core);
  for (const std::string& text : GetParam().kept) EXPECT_NE(out.text.find(text), std::string::npos) << text;
  for (const std::string& text : GetParam().dropped) EXPECT_EQ(out.text.find(text), std::string::npos) << text;
  EXPECT_EQ(out.declarations_restored, GetParam().restored);
  EXPECT_EQ(out.error, std::nullopt);

  // The sections answer lists every section of the template, switched off or not.
  const Value listed = sections(*core);
  EXPECT_EQ(*listed.find("usingBuiltIn"), Value(true));
  for (const Value& section : listed.find("sections")->as_array()) {
    const std::string& id = section.find("id")->as_string();
    const bool disabled =
        std::find(GetParam().disabled.begin(), GetParam().disabled.end(), id) != GetParam().disabled.end();
    EXPECT_EQ(*section.find("enabled"), Value(!disabled)) << id;
  }
  EXPECT_EQ(listed.find("sections")->as_array().size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Prompt, PromptDisabledTest,
    ::testing::Values(
        Disabled{"screen_section_takes_the_note_and_house_rules",
                 {std::string(kScreenSection)},
                 {"## What you remember", "declare const wm"},
                 {std::string(kContextNote), "Standing instructions", "Answer in French.",
                  "## What was on screen"},
                 false},
        Disabled{"api_section_restores_the_declarations_at_the_end",
                 {std::string(kApiSection)},
                 {std::string(kContextNote), "Answer in French."},
                 {"## The `wm` API", "```typescript"},
                 true},
        Disabled{"preamble_and_a_middle_section",
                 {"preamble-1", "mailing-an-agent-1"},
                 {"## When you are told no", "## Looking at things", std::string(kContextNote)},
                 {"You are the assistant", "wm.agents.sendMessage", "## Mailing an agent"},
                 false},
        Disabled{"unknown_id_changes_nothing",
                 {"no-such-section-1"},
                 {"You are the assistant", std::string(kContextNote), "Answer in French."},
                 {},
                 false}),
    [](const auto& info) { return info.param.name; });

TEST(PromptSections, TemplateWithoutHeadingsIsOneWholeSection) {
  orvex_clock::ManualClock clock;
  auto core = core_with(clock, {.system_template = "one\ntwo\n{{ context }}\n", .disabled = {"whole-template"}});
  EXPECT_EQ(sections(*core), json(R"({"usingBuiltIn": false, "sections": [
      {"id": "whole-template", "title": "Whole template", "level": 1, "line": 1, "endLine": 4, "tokens": 6,
       "enabled": false}]})"));
}

TEST(PromptSections, WithoutSectionsKeepsTheTemplateWhenNoneAreDisabled) {
  const std::string tmpl = "# A\none\n## B\ntwo\n";
  EXPECT_EQ(without_sections(tmpl, {}), tmpl);
  const std::vector<std::string> off = {"b-1"};
  EXPECT_EQ(without_sections(tmpl, off), "# A\none\n");
}

// ---- the dynamic context -----------------------------------------------------------------------

TEST(PromptDynamicContext, PersonsTemplateWithoutTheNoteGetsNoBlock) {
  orvex_clock::ManualClock clock;
  auto core = core_with(clock, {.system_template = "You help.\n{{ house }}"});
  const std::string prompt = system_prompt(*core);
  EXPECT_EQ(prompt.find(kContextNote), std::string::npos);
  EXPECT_EQ(dynamic_context(*core, prompt), "");

  // The built-in template carries the note, so the same core gives a block there.
  EXPECT_TRUE(dynamic_context(*core, built_in_prompt(kContextNote, "")).starts_with("<dynamic_context>\n{"));
}

struct Block {
  std::string name;
  std::string context_template;
  bool note;
  std::optional<std::string> memory;
  std::optional<std::string> block;  // none: the pretty JSON of the context
};
void PrintTo(const Block& c, std::ostream* os) { *os << c.name; }

class PromptBlockTest : public ::testing::TestWithParam<Block> {};

constexpr std::string_view kMemoryJoin =
    "{% for b in blocks %}{% if b.key == \"memory\" %}{{ b.value.resident | join(\",\") }}{% endif %}{% endfor %}";

TEST_P(PromptBlockTest, WrapsTheRenderedContext) {
  orvex_clock::ManualClock clock;
  auto core = core_with(clock, {.context_template = GetParam().context_template});
  const std::string prompt = GetParam().note ? "Intro. " + std::string(kContextNote) + " More." : "Intro.";
  std::optional<Value> memory;
  if (GetParam().memory) memory = json(*GetParam().memory);

  std::string expected;
  if (GetParam().block) {
    expected = *GetParam().block;
  } else {
    std::string pretty = context::assemble(*core).to_text();
    while (!pretty.empty() && (pretty.back() == '\n' || pretty.back() == ' ')) pretty.pop_back();
    expected = "<dynamic_context>\n" + pretty + "\n</dynamic_context>\n\n";
  }
  EXPECT_EQ(dynamic_context_with_memory(*core, prompt, memory), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Prompt, PromptBlockTest,
    ::testing::Values(
        Block{"pretty_json_by_default", "", true, std::nullopt, std::nullopt},
        Block{"no_note_no_block", "", false, std::nullopt, ""},
        Block{"no_note_discards_memory", std::string(kMemoryJoin), false, R"({"resident": ["me"]})", ""},
        Block{"memory_reaches_the_template", std::string(kMemoryJoin), true, R"({"resident": ["me", "pinned"]})",
              "<dynamic_context>\nme,pinned\n</dynamic_context>\n\n"},
        Block{"blank_rendering_gives_no_block", std::string(kMemoryJoin), true, std::nullopt, ""},
        Block{"white_space_template_gives_no_block", "  \n{# nothing #}\t\n", true, std::nullopt, ""},
        Block{"only_trailing_white_space_goes", "  x \n\n", true, std::nullopt,
              "<dynamic_context>\n  x\n</dynamic_context>\n\n"},
        Block{"broken_template_falls_back_to_json", "{{ blocks | no_such_filter }}", true, std::nullopt,
              std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(PromptDynamicContext, TemplateSeesKeysInBlockOrder) {
  orvex_clock::ManualClock clock;
  auto core = core_with(
      clock, {.context_template =
                  "{% for b in blocks %}{{ b.key }}{% if not loop.last %},{% endif %}{% endfor %} {{ totalTokens }}"});
  const ContextText out = render_context_with_memory(*core, std::nullopt);
  EXPECT_EQ(out.text, "workspace,memory,windows,apps,jobs,operations " +
                          std::to_string(context::assemble(*core).total_tokens));
  EXPECT_EQ(out.problem, std::nullopt);
}

// ---- broken templates --------------------------------------------------------------------------

struct Broken {
  std::string name;
  std::string system_template;
  std::string context_template;
  bool fallback;           // the text is the built-in fallback
  std::string begins;      // the error's start
  std::string continues;   // and what it holds further on ("" for nothing more to check)
};
void PrintTo(const Broken& c, std::ostream* os) { *os << c.name; }

class PromptBrokenTest : public ::testing::TestWithParam<Broken> {};

TEST_P(PromptBrokenTest, FallsBackAndNamesTheTemplate) {
  orvex_clock::ManualClock clock;
  auto core = core_with(clock, {.system_template = GetParam().system_template,
                                .context_template = GetParam().context_template,
                                .instructions = "  Keep it short. "});
  const Value answer = state(*core);
  const std::string& text = answer.find("renderedPrompt")->as_string();
  if (GetParam().fallback) {
    EXPECT_EQ(text, built_in_prompt(kContextNote, house("Keep it short.")));
  } else {
    EXPECT_TRUE(text.starts_with("Mine.")) << text;
  }
  ASSERT_TRUE(answer.find("error")->is_string());
  const std::string& error = answer.find("error")->as_string();
  EXPECT_TRUE(error.starts_with(GetParam().begins)) << error;
  EXPECT_NE(error.find(GetParam().continues), std::string::npos) << error;
  EXPECT_EQ(*answer.find("declarationsRestored"), Value(false));
  // A broken context template never reaches the model: the context falls back to pretty JSON.
  EXPECT_EQ(answer.find("renderedContext")->as_string(), context::assemble(*core).to_text());
}

INSTANTIATE_TEST_SUITE_P(
    Prompt, PromptBrokenTest,
    ::testing::Values(Broken{"system_template", "Hello {{ declarations", "", true, "system template: line 1", ""},
                      Broken{"system_template_later_line", "ok\nok\n{% if context %}open", "", true,
                             "system template: ", "line "},
                      Broken{"context_template", "Mine. {{ declarations }}", "{{ blocks | no_such_filter }}", false,
                             "context template: line 1", ""},
                      Broken{"both", "{% for %}", "{{ blocks | no_such_filter }}", true, "context template: ",
                             "; system template: "}),
    [](const auto& info) { return info.param.name; });

// ---- standing instructions ---------------------------------------------------------------------

struct House {
  std::string name;
  std::string instructions;
  std::string text;
};
void PrintTo(const House& c, std::ostream* os) { *os << c.name; }

class PromptHouseTest : public ::testing::TestWithParam<House> {};

TEST_P(PromptHouseTest, FollowsTheContextNoteOnce) {
  EXPECT_EQ(house_rules(GetParam().instructions), GetParam().text);
  orvex_clock::ManualClock clock;
  auto core = core_with(clock, {.instructions = GetParam().instructions});
  const std::string prompt = rendered(*core).text;
  EXPECT_TRUE(prompt.ends_with(std::string(kContextNote) + "\n" + GetParam().text)) << prompt;
  EXPECT_EQ(occurrences(prompt, "## Standing instructions"), GetParam().text.empty() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Prompt, PromptHouseTest,
                         ::testing::Values(House{"spaces_only", " \t\n\u3000 ", ""}, House{"empty", "", ""},
                                           House{"trimmed", "\n  Speak Dutch.\n\nAlways.  \t",
                                                 house("Speak Dutch.\n\nAlways.")}),
                         [](const auto& info) { return info.param.name; });

struct SetInstructions {
  std::string name;
  std::string args;
  std::optional<std::string> stored;  // what the settings hold afterwards
  std::optional<std::string> refusal;  // the "invalid_args" message, when refused
};
void PrintTo(const SetInstructions& c, std::ostream* os) { *os << c.name; }

class PromptSetInstructionsTest : public ::testing::TestWithParam<SetInstructions> {};

constexpr std::string_view kTooLong =
    "instructions are limited to 4000 characters; they are sent with every message, so a long one costs on every "
    "turn";

TEST_P(PromptSetInstructionsTest, StoresTheTrimmedTextOrRefuses) {
  orvex_clock::ManualClock clock;
  auto core = core_with(clock, {.instructions = "old"});
  auto events = core->bus().subscribe();
  auto answer = command::set_instructions(*core, json(GetParam().args));
  if (GetParam().refusal) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "invalid_args");
    EXPECT_EQ(answer.error().message, *GetParam().refusal);
    EXPECT_EQ(chat_changes(events), 0u);
  } else {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer->find("instructions"), Value(GetParam().stored.value_or("")));
    EXPECT_EQ(chat_changes(events), 1u);
  }
  EXPECT_EQ(core->settings().get()->instructions, GetParam().stored);
  orvex_json::Object listed;
  listed.push_back("instructions", GetParam().stored.value_or(""));
  EXPECT_EQ(*command::get_instructions(*core, Value()), Value(std::move(listed)));
  EXPECT_EQ(instructions(*core), GetParam().stored.value_or(""));
}

const std::string kFourThousandE = repeated("\u00e9", 4000);

INSTANTIATE_TEST_SUITE_P(
    Prompt, PromptSetInstructionsTest,
    ::testing::Values(SetInstructions{"trimmed", R"({"text": "  Be brief.\n"})", "Be brief.", std::nullopt},
                      SetInstructions{"spaces_remove_them", R"({"text": " \t "})", std::nullopt, std::nullopt},
                      SetInstructions{"absent_text_removes_them", R"({"other": 1})", std::nullopt, std::nullopt},
                      SetInstructions{"text_of_another_type_removes_them", R"({"text": 5})", std::nullopt,
                                      std::nullopt},
                      SetInstructions{"no_arguments_remove_them", "null", std::nullopt, std::nullopt},
                      SetInstructions{"4000_characters_of_two_bytes", R"({"text": ")" + kFourThousandE + "\"}",
                                      kFourThousandE, std::nullopt},
                      SetInstructions{"4000_after_trimming", R"({"text": "  )" + repeated("a", 4000) + " \"}",
                                      repeated("a", 4000), std::nullopt},
                      SetInstructions{"4001_characters", R"({"text": ")" + kFourThousandE + "x\"}", "old",
                                      std::string(kTooLong)}),
    [](const auto& info) { return info.param.name; });

TEST(PromptInstructions, FailedSaveIsTheErrorAndAnnouncesNothing) {
  orvex_clock::ManualClock clock;
  auto core = core_with(clock, {.instructions = "old"});
  orvex_testing::write_file(core->settings().path().string() + ".d/keep", "x");
  std::filesystem::remove(core->settings().path());
  std::filesystem::rename(core->settings().path().string() + ".d", core->settings().path());
  auto events = core->bus().subscribe();

  auto answer = command::set_instructions(*core, json(R"({"text": "new"})"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "internal");
  EXPECT_EQ(core->settings().get()->instructions, "old");
  EXPECT_EQ(chat_changes(events), 0u);
}

// ---- system.setPrompt and system.previewPrompt -------------------------------------------------

struct SetPrompt {
  std::string name;
  std::string args;
  Stored after;
  std::optional<std::string> refusal_code;
};
void PrintTo(const SetPrompt& c, std::ostream* os) { *os << c.name; }

class PromptSetPromptTest : public ::testing::TestWithParam<SetPrompt> {};

TEST_P(PromptSetPromptTest, StoresTheGivenFieldsAndAnswersTheState) {
  orvex_clock::ManualClock clock;
  auto core = core_with(clock, {"sys {{ declarations }}", "ctx", {"a-1"}, std::nullopt});
  auto answer = command::set_prompt(*core, json(GetParam().args));
  if (GetParam().refusal_code) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, *GetParam().refusal_code);
  } else {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, state(*core));
  }
  const auto& group = core->settings().get()->prompt;
  EXPECT_EQ(group.system_template, GetParam().after.system_template);
  EXPECT_EQ(group.context_template, GetParam().after.context_template);
  EXPECT_EQ(group.disabled_sections, GetParam().after.disabled);
}

const Stored kUnchanged{"sys {{ declarations }}", "ctx", {"a-1"}, std::nullopt};

INSTANTIATE_TEST_SUITE_P(
    Prompt, PromptSetPromptTest,
    ::testing::Values(
        SetPrompt{"one_field", R"({"contextTemplate": ""})", {"sys {{ declarations }}", "", {"a-1"}}, std::nullopt},
        SetPrompt{"all_fields_unchecked",
                  R"({"systemTemplate": "{% broken", "contextTemplate": "{{", "disabledSections": []})",
                  {"{% broken", "{{", {}}, std::nullopt},
        SetPrompt{"unknown_keys_ignored", R"({"colour": "red", "disabledSections": ["x-1", "y-1"]})",
                  {"sys {{ declarations }}", "ctx", {"x-1", "y-1"}}, std::nullopt},
        SetPrompt{"no_arguments", "null", kUnchanged, std::nullopt},
        SetPrompt{"template_of_wrong_type", R"({"systemTemplate": 1})", kUnchanged, "invalid_args"},
        SetPrompt{"sections_of_wrong_type", R"({"disabledSections": "a-1"})", kUnchanged, "invalid_args"},
        SetPrompt{"not_an_object", R"("sys")", kUnchanged, "invalid_args"}),
    [](const auto& info) { return info.param.name; });

TEST(PromptSetPrompt, ReportsRenderingProblemsAtOnce) {
  orvex_clock::ManualClock clock;
  auto core = FakeChatCore::make(clock);
  auto answer = command::set_prompt(*core, json(R"({"systemTemplate": "{% if %}"})"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->find("error")->as_string().starts_with("system template: "));
  EXPECT_EQ(answer->find("renderedPrompt")->as_string(), built_in_prompt(kContextNote, ""));
  EXPECT_EQ(*answer->find("systemTemplate"), Value("{% if %}"));
}

struct Preview {
  std::string name;
  std::string args;
  std::string answer;  // with DECL standing for the declarations, JSON-quoted
};
void PrintTo(const Preview& c, std::ostream* os) { *os << c.name; }

class PromptPreviewTest : public ::testing::TestWithParam<Preview> {};

TEST_P(PromptPreviewTest, RendersTheGivenTextAlone) {
  orvex_clock::ManualClock clock;
  // Disabled sections and the behaviour step do not apply to a preview.
  auto core = core_with(clock, {.disabled = {"preamble-1", "whole-template"}});
  auto answer = command::preview_prompt(*core, json(GetParam().args));
  ASSERT_TRUE(answer) << answer.error();
  std::string expected = GetParam().answer;
  if (const auto at = expected.find("DECL"); at != std::string::npos) {
    expected.replace(at, 4, "interface Wm {}\\ndeclare const wm: Wm;\\n");
  }
  EXPECT_EQ(*answer, json(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Prompt, PromptPreviewTest,
    ::testing::Values(
        Preview{"no_arguments", "null", R"({"renderedPrompt": "", "error": null, "declarationsRestored": false})"},
        Preview{"empty_object", "{}", R"({"renderedPrompt": "", "error": null, "declarationsRestored": false})"},
        Preview{"blank_template", R"({"systemTemplate": " \n\t "})",
                R"({"renderedPrompt": "", "error": null, "declarationsRestored": false})"},
        Preview{"untrimmed_text", R"({"systemTemplate": "  Hi.\n"})",
                R"({"renderedPrompt": "  Hi.\n\n\nDECL", "error": null, "declarationsRestored": true})"},
        Preview{"template_with_everything", R"({"systemTemplate": "{{ declarations }}{{ house }}"})",
                R"({"renderedPrompt": "DECL", "error": null, "declarationsRestored": false})"}),
    [](const auto& info) { return info.param.name; });

TEST(PromptPreview, WrongTypeIsInvalidArgs) {
  orvex_clock::ManualClock clock;
  auto core = FakeChatCore::make(clock);
  auto answer = command::preview_prompt(*core, json(R"({"systemTemplate": ["x"]})"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "invalid_args");
}

}  // namespace
}  // namespace orvex_chat::chat::prompt
