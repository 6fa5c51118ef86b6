// A registry's entry read from index text and written back: the keys in their order with the
// optional ones left out, unknown keys ignored, and the reader's texts for what is wrong.
#include "desktop/packages-api/registry_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"

namespace desktop_packages_api {
namespace {

constexpr const char* kFull =
    R"({"id":"notes","name":"Notes","version":"1.2.0","description":"Keeps notes.","icon":"icon.png",)"
    R"("source":"https://example.invalid/notes.git","gitRef":"v1","path":"pkgs/notes","apiVersion":2,)"
    R"("publisher":"Someone","publishedAt":"2026-12-01"})";

TEST(RegistryEntry, IsWrittenInItsOrderWithTheAbsentOptionalKeysLeftOut) {
  auto full = orvex_json::from_text<RegistryEntry>(kFull);
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(orvex_json::to_string(orvex_json::to_value(*full)), kFull);

  auto bare = orvex_json::from_text<RegistryEntry>(
      R"({"source":"/srv/notes","icon":"","description":"d","version":"1","name":"N","id":"notes",)"
      R"("gitRef":null,"rating":5})");
  ASSERT_TRUE(bare) << bare.error().to_string();
  EXPECT_EQ(orvex_json::to_string(orvex_json::to_value(*bare)),
            R"({"id":"notes","name":"N","version":"1","description":"d","icon":"","source":"/srv/notes"})");
}

TEST(RegistryEntry, TheReaderNamesWhatIsWrongAndWhere) {
  struct Case {
    const char* text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {R"({"id":"notes","name":"N","version":"1","description":"d","icon":""})",
       "missing field `source` at line 1 column 67"},
      {R"({"id":"a","id":"b","name":"N","version":"1","description":"d","icon":"","source":"s"})",
       "duplicate field `id` at line 1 column 14"},
      {R"({"id":7,"name":"N","version":"1","description":"d","icon":"","source":"s"})",
       "invalid type: integer `7`, expected a string at line 1 column 7"},
      {R"("notes")", "invalid type: string \"notes\", expected struct RegistryEntry at line 1 column 7"},
      {R"({"id":"a","name":"N","version":"1","description":"d","icon":"","source":"s","apiVersion":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 91"},
  };
  for (const Case& c : cases) {
    auto read = orvex_json::from_text<RegistryEntry>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().to_string(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace desktop_packages_api
