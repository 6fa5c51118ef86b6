#include "libs/platform/json/tagged.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "libs/platform/json/read.h"

namespace tagged_fixture {

// A state tagged by "status" nested inside parts tagged by "type": the shape of a tool part.
struct Pending {
  std::string raw;
  static auto json_record() { return orvex_json::record<Pending>("Pending", orvex_json::field("raw", &Pending::raw)); }
  friend bool operator==(const Pending&, const Pending&) = default;
};
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};
using State = std::variant<Pending, Done>;
inline auto json_tagged(std::type_identity<State>) {
  return orvex_json::tagged<State>("State", "status", orvex_json::alternative<Pending>("pending"),
                                   orvex_json::alternative<Done>("done"));
}

struct TextPart {
  std::string text;
  std::optional<std::uint32_t> order;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<TextPart>("TextPart", field("text", &TextPart::text), field("order", &TextPart::order));
  }
  friend bool operator==(const TextPart&, const TextPart&) = default;
};
struct ToolPart {
  std::string tool;
  State state;
  std::optional<State> previous;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ToolPart>("ToolPart", field("tool", &ToolPart::tool), field("state", &ToolPart::state),
                                        field("previous", &ToolPart::previous));
  }
  friend bool operator==(const ToolPart&, const ToolPart&) = default;
};
// Refuses unknown keys: the tag must not reach it.
struct StrictPart {
  std::string id;
  static auto json_record() {
    return orvex_json::record<StrictPart>("StrictPart", orvex_json::field("id", &StrictPart::id)).refuse_unknown();
  }
  friend bool operator==(const StrictPart&, const StrictPart&) = default;
};
struct StepStart {
  friend bool operator==(const StepStart&, const StepStart&) = default;
};
using Part = std::variant<TextPart, ToolPart, StrictPart, StepStart>;
inline auto json_tagged(std::type_identity<Part>) {
  using orvex_json::alternative;
  return orvex_json::tagged<Part>("Part", "type", alternative<TextPart>("text"), alternative<ToolPart>("tool"),
                                  alternative<StrictPart>("strict"), alternative<StepStart>("step-start"));
}

// A variant read with its tag as a plain word.
using Word = std::variant<Done, StepStart>;
inline auto json_tagged(std::type_identity<Word>) {
  return orvex_json::tagged<Word>("Word", "kind", orvex_json::alternative<Done>("done"),
                                  orvex_json::alternative<StepStart>("start"))
      .tag_expecting("a string");
}

}  // namespace tagged_fixture

namespace orvex_json {
namespace {

using namespace tagged_fixture;

struct Written {
  const char* name;
  Part value;
  std::string_view text;
};

TEST(TaggedVariant, WritesTagFirstThenTheAlternativesFields) {
  const Written cases[] = {
      {"record", TextPart{"hi", std::nullopt}, R"({"type":"text","text":"hi"})"},
      {"optional present as 0", TextPart{"hi", 0}, R"({"type":"text","text":"hi","order":0})"},
      {"nested variant", ToolPart{"ls", Pending{"{}"}, std::nullopt},
       R"({"type":"tool","tool":"ls","state":{"status":"pending","raw":"{}"}})"},
      {"nested empty alternative and optional variant", ToolPart{"ls", Done{}, State{Pending{"x"}}},
       R"({"type":"tool","tool":"ls","state":{"status":"done"},"previous":{"status":"pending","raw":"x"}})"},
      {"empty alternative", StepStart{}, R"({"type":"step-start"})"},
  };
  for (const Written& c : cases) {
    EXPECT_EQ(to_json(c.value), c.text) << c.name;
    EXPECT_EQ(to_string(to_value(c.value)), c.text) << c.name;  // the value sink agrees
    auto back = from_text<Part>(c.text);
    ASSERT_TRUE(back) << c.name << ": " << back.error().to_string();
    EXPECT_EQ(*back, c.value) << c.name;
  }
  EXPECT_EQ(tag_of(Part{StepStart{}}), "step-start");
}

struct Read {
  const char* text;
  std::optional<Part> value;  // expected value, or none when `message` is expected
  std::string_view message;   // the full error text, position included
};

TEST(TaggedVariant, ReadsTheTagAnywhereAndReportsTheDecodersMessages) {
  const Read cases[] = {
      {R"({"text":"hi","order":3,"type":"text"})", TextPart{"hi", 3}, ""},
      {R"({"state":{"raw":"r","status":"pending"},"type":"tool","tool":"t"})", ToolPart{"t", Pending{"r"}, std::nullopt},
       ""},
      {R"({"type":"step-start","extra":[1]})", StepStart{}, ""},
      {R"({"type":"text","text":"hi","unknown":1})", TextPart{"hi", std::nullopt}, ""},
      {R"({"id":"s","type":"strict"})", StrictPart{"s"}, ""},
      {R"({"type":"tool","tool":"t","state":{"status":"done"},"previous":null})", ToolPart{"t", Done{}, std::nullopt},
       ""},
      {R"({"text":"hi"})", std::nullopt, "missing field `type` at line 1 column 13"},
      {R"({"type":"txt","text":"hi"})", std::nullopt,
       "unknown variant `txt`, expected one of `text`, `tool`, `strict`, `step-start` at line 1 column 13"},
      {R"({"type":"Text"})", std::nullopt,
       "unknown variant `Text`, expected one of `text`, `tool`, `strict`, `step-start` at line 1 column 14"},
      {R"({"type":"step_start"})", std::nullopt,
       "unknown variant `step_start`, expected one of `text`, `tool`, `strict`, `step-start` at line 1 column 20"},
      {R"({"type":"text","text":"a","type":"text"})", std::nullopt, "duplicate field `type` at line 1 column 32"},
      {R"({"type":"text","text":"a","text":"b"})", std::nullopt, "duplicate field `text` at line 1 column 32"},
      {R"({"type":7})", std::nullopt, "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
      {R"({"type":{"text":null}})", std::nullopt, "invalid type: map, expected variant identifier at line 1 column 8"},
      {R"(["text","hi"])", std::nullopt, "invalid type: sequence, expected internally tagged enum Part at line 1 column 0"},
      {R"("text")", std::nullopt, R"(invalid type: string "text", expected internally tagged enum Part at line 1 column 6)"},
      {R"({"type":"text"})", std::nullopt, "missing field `text` at line 1 column 15"},
      {R"({"type":"strict","id":"s","more":1})", std::nullopt,
       "unknown field `more`, expected `id` at line 1 column 32"},
      // The tag is checked where it stands, before the fields after it.
      {R"({"type":"nope","text":5})", std::nullopt,
       "unknown variant `nope`, expected one of `text`, `tool`, `strict`, `step-start` at line 1 column 14"},
      {R"({"text":5,"type":"text"})", std::nullopt, "invalid type: integer `5`, expected a string at line 1 column 9"},
      // Failures inside a nested variant name the nested tag.
      {R"({"type":"tool","tool":"t","state":{"raw":"r"}})", std::nullopt, "missing field `status` at line 1 column 45"},
      {R"({"type":"tool","tool":"t","state":{"status":"Done"}})", std::nullopt,
       "unknown variant `Done`, expected `pending` or `done` at line 1 column 50"},
      {R"({"type":"tool","tool":"t","state":[]})", std::nullopt,
       "invalid type: sequence, expected internally tagged enum State at line 1 column 34"},
  };
  for (const Read& c : cases) {
    auto got = from_text<Part>(c.text);
    if (c.value) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
      EXPECT_EQ(*got, *c.value) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().to_string(), c.message) << c.text;
    }
  }
}

TEST(TaggedVariant, ListsOfVariantsAndFromValue) {
  const std::vector<Part> parts{TextPart{"a", 1}, StepStart{}, ToolPart{"t", Done{}, std::nullopt}};
  const std::string text = to_json(parts);
  EXPECT_EQ(text,
            R"([{"type":"text","text":"a","order":1},{"type":"step-start"},{"type":"tool","tool":"t","state":{"status":"done"}}])");
  auto back = from_value<std::vector<Part>>(read(text).value());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, parts);
}

TEST(TaggedVariant, TagExpectingNamesWhatANonStringTagShouldBe) {
  auto got = from_text<Word>(R"({"kind":["done"]})");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "invalid type: sequence, expected a string");
  EXPECT_EQ(to_json(Word{StepStart{}}), R"({"kind":"start"})");
}

}  // namespace
}  // namespace orvex_json
