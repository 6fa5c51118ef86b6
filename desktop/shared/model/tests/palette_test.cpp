#include "desktop/shared/model/palette.h"

#include <gtest/gtest.h>

namespace orvex_desktop_model {
namespace {

TEST(PaletteJson, DefaultsAndWrittenForms) {
  auto entry = orvex_json::from_text<PaletteEntry>(R"X({"title":"Open","snippet":"wm.window.open({kind: $kind} )"})X");
  ASSERT_TRUE(entry) << entry.error().to_string();
  EXPECT_EQ(entry->source, "wm");
  EXPECT_TRUE(entry->args.empty());
  EXPECT_EQ(orvex_json::to_json(*entry),
            R"X({"title":"Open","snippet":"wm.window.open({kind: $kind} )","args":[],"source":"wm"})X");

  auto arg = orvex_json::from_text<PaletteArg>(R"({"name":"kind"})");
  ASSERT_TRUE(arg);
  EXPECT_EQ(arg->type, "string");
  EXPECT_EQ(orvex_json::to_json(*arg), R"({"name":"kind","type":"string"})");

  PaletteEntry full{"T", "s", {{"k", "enum", "a", {"a", "b"}}}, "notes", "help line"};
  const std::string text =
      R"({"title":"T","snippet":"s","args":[{"name":"k","type":"enum","default":"a","options":["a","b"]}],)"
      R"("source":"notes","help":"help line"})";
  EXPECT_EQ(orvex_json::to_json(full), text);
  EXPECT_EQ(orvex_json::from_text<PaletteEntry>(text).value(), full);
}

TEST(PaletteJson, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"title":"T"})", "missing field `snippet` at line 1 column 13"},
      {R"({"title":"T","snippet":"s","args":[{"type":"x"}]})", "missing field `name` at line 1 column 47"},
      {R"({"title":"T","snippet":"s","title":"U"})", "duplicate field `title` at line 1 column 34"},
      {R"({"title":"T","snippet":"s","args":[{"name":"n","options":"a"}]})",
       R"(invalid type: string "a", expected a sequence at line 1 column 60)"},
  };
  for (const Case& c : cases) {
    auto r = orvex_json::from_text<PaletteEntry>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace orvex_desktop_model
