#include "desktop/shared/protocol/prompt_sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex_desktop_protocol::prompt_sections {
namespace {

using Sections = std::vector<Section>;

TEST(PromptSections, Slugify) {
  struct Case {
    std::string_view heading, slug;
  } cases[] = {
      {"Tone & Style", "tone-style"},
      {"{{user_name}} notes", "user-name-notes"},
      {"  Hello,   World!! ", "hello-world"},
      {"v2.0 Release", "v2-0-release"},
      {"Café Menu", "caf-menu"},  // letters outside ASCII only separate
      {"{{a}}{{b}}", "ab"},
      {"日本語", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(slugify(c.heading), c.slug) << c.heading;
}

TEST(PromptSections, WithoutHeadingsTheTemplateIsOneSection) {
  EXPECT_EQ(sections("Be brief.\nBe kind.\n"),
            (Sections{{"whole-template", "Whole template", 1, 0, 19, 1, 3, 5}}));
  EXPECT_EQ(sections(""), (Sections{{"whole-template", "Whole template", 1, 0, 0, 1, 1, 0}}));
}

TEST(PromptSections, HeadingsCutTheTemplate) {
  const std::string_view text =
      "# Role\nYou help.\n\n"
      "## Tone & Style\nShort.\n\n\n"
      "## Tone & Style\nAgain.\n"
      "### {{user_name}} notes\nx";
  // Blank lines at a section's end belong to its range but not to its last line or its size.
  EXPECT_EQ(sections(text), (Sections{
                                {"role-1", "Role", 1, 0, 18, 1, 2, 4},
                                {"tone-style-1", "Tone & Style", 2, 18, 43, 4, 5, 6},
                                {"tone-style-2", "Tone & Style", 2, 43, 66, 8, 9, 6},
                                {"user-name-notes-1", "{{user_name}} notes", 3, 66, 91, 10, 11, 7},
                            }));

  EXPECT_EQ(sections("# A"), (Sections{{"a-1", "A", 1, 0, 3, 1, 1, 1}}));
  EXPECT_EQ(sections("## Setup \r\nText"), (Sections{{"setup-1", "Setup", 2, 0, 15, 1, 2, 4}}));
}

TEST(PromptSections, PreambleAndSectionComments) {
  const std::string_view text =
      "You are Orvex.\n"
      "#### Deep\n"  // none of these three is a heading
      "#No space\n"
      "# \n"
      "{# @section Tools #}\n"
      "Use tools.\n"
      "{#@section#}\n";  // a section comment without a name
  EXPECT_EQ(sections(text), (Sections{
                                {"preamble-1", "Preamble", 1, 0, 38, 1, 4, 10},
                                {"tools-1", "Tools", 2, 38, 83, 5, 7, 11},
                            }));
}

TEST(PromptSections, WithoutDisabled) {
  const std::string text = "intro\n# A\na\n## B\nb\n### C\nc";
  const Sections all = sections(text);
  ASSERT_EQ(all.size(), 4u);

  struct Case {
    std::vector<std::string> disabled;
    std::string_view result;
  } cases[] = {
      {{}, text},
      {{"b-1"}, "intro\n# A\na\n### C\nc"},
      {{"preamble-1", "c-1", "unknown-1"}, "# A\na\n## B\nb\n"},
      {{"preamble-1", "a-1", "b-1", "c-1"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(without_disabled(text, all, c.disabled), c.result);

  // Sections read from a longer version of the template stay within the text given.
  EXPECT_EQ(without_disabled("intro\n# A", all, {}), "intro\n# A");
}

}  // namespace
}  // namespace orvex_desktop_protocol::prompt_sections
