// The docs topics: the index, every topic's text against the repository's files, paging a long
// topic from the start to the end, finding topics by name, and offsets inside a character and
// past the end.
#include "desktop/apps/dev_docs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"

#ifndef ORVEX_REPOSITORY_DIR
#error "ORVEX_REPOSITORY_DIR must name the repository"
#endif

namespace orvex_apps::dev_docs {
namespace {

using orvex_json::Value;

constexpr std::string_view kNames =
    "build-a-package, package-development, tools, oauth, media-surface, style-guide, performance, app-api, wm-api, "
    "example-hn-search, example-markdown";

std::string repository_file(std::string_view label) {
  return orvex_testing::read_file(std::filesystem::path(ORVEX_REPOSITORY_DIR) / label);
}

std::uint64_t number(const Value& value) { return value.to_u64().value_or(UINT64_MAX); }

// "ok <answer>" or "<code>: <message>".
std::string shown(const orvex_wm_types::error::Result<Value>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  return "ok " + orvex_json::to_string(*answer);
}

TEST(DevDocsTest, TheIndexListsTheElevenTopicsWithTheirSizesAndEachTextIsItsFiles) {
  const Value listed = index();
  // No topic, an empty one and one of blanks all answer the index.
  for (const std::optional<std::string>& topic : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>(" \t ")}) {
    EXPECT_EQ(shown(command(topic, 5)), "ok " + orvex_json::to_string(listed));
  }
  EXPECT_EQ(listed.as_object().find("start")->as_string(), "build-a-package");
  EXPECT_EQ(listed.as_object().find("read")->as_string(),
            "wm.dev.docs(topic) answers a page; pass `next` back as { offset } for the rest");
  const orvex_json::Array& entries = listed.as_object().find("topics")->as_array();
  ASSERT_EQ(entries.size(), 11u);
  std::string names;
  for (std::size_t at = 0; at < entries.size(); ++at) {
    const orvex_json::Object& entry = entries[at].as_object();
    const DocTopic& topic = topics()[at];
    names += (at == 0 ? "" : ", ") + entry.find("topic")->as_string();
    // The text is the single file, or each file under its label.
    std::string expected;
    for (const std::string_view label : topic.sources) {
      const std::string file = repository_file(label);
      ASSERT_FALSE(file.empty()) << label;
      if (topic.sources.size() == 1) {
        expected = file;
      } else {
        expected += (expected.empty() ? "// ===== " : "\n// ===== ") + std::string(label) + " =====\n\n" + file;
      }
    }
    EXPECT_EQ(topic.text(), expected) << topic.name;
    EXPECT_TRUE(orvex_json::valid_utf8(topic.text())) << topic.name;
    const std::size_t bytes = expected.size();
    EXPECT_EQ(orvex_json::to_string(entries[at]),
              orvex_json::to_string(Value(orvex_json::Object{
                  {"topic", Value(topic.name)},
                  {"title", Value(topic.title)},
                  {"summary", Value(topic.summary)},
                  {"bytes", Value(bytes)},
                  {"pages", Value((bytes + 23'999) / 24'000)},
                  {"sources", *entries[at].as_object().find("sources")},
              })));
    std::vector<std::string> labels;
    for (const Value& label : entries[at].as_object().find("sources")->as_array()) labels.push_back(label.as_string());
    EXPECT_EQ(labels, std::vector<std::string>(topic.sources.begin(), topic.sources.end()));
  }
  EXPECT_EQ(names, kNames);
  // The two declaration topics are the runtime's files themselves.
  EXPECT_EQ(find("app-api")->sources.front(), "orvex-runtime/app.d.ts");
  EXPECT_EQ(find("wm-api")->sources.front(), "orvex-runtime/wm.d.ts");
}

TEST(DevDocsTest, PagingWmApiFromTheStartByNextGivesTheFileExactlyOnce) {
  const std::string file = repository_file("orvex-runtime/wm.d.ts");
  ASSERT_GT(file.size(), 3 * 24'000u);
  std::string joined;
  std::optional<std::uint64_t> offset = 0;
  std::size_t pages = 0;
  while (offset) {
    auto page = read("wm-api", *offset);
    ASSERT_TRUE(page) << page.error().message;
    const orvex_json::Object& fields = page->as_object();
    EXPECT_EQ(fields.find("topic")->as_string(), "wm-api");
    EXPECT_EQ(fields.find("title")->as_string(), "The wm API (wm.d.ts)");
    EXPECT_EQ(number(*fields.find("offset")), *offset);
    EXPECT_EQ(number(*fields.find("bytes")), file.size());
    const std::string& text = fields.find("text")->as_string();
    ASSERT_FALSE(text.empty());
    joined += text;
    ++pages;
    const Value& next = *fields.find("next");
    if (next.is_null()) {
      offset.reset();
      continue;
    }
    ASSERT_EQ(number(next), *offset + text.size());
    EXPECT_LE(text.size(), 24'000u);
    // Cut after a line feed whenever one lies at or after byte 20,999 of the page.
    const bool line_feed_late = file.substr(*offset + 20'999, 24'000 - 20'999).find('\n') != std::string::npos;
    if (line_feed_late) EXPECT_EQ(text.back(), '\n') << "page at " << *offset;
    offset = number(next);
  }
  EXPECT_EQ(joined, file);
  const std::size_t counted = (file.size() + 23'999) / 24'000;
  EXPECT_GE(pages, counted);
}

TEST(DevDocsTest, TopicsAreFoundByTheirWholeNameTrimmedInAnyLetterCase) {
  struct Case {
    std::string topic;
    std::string answer;  // a prefix of what `command` answers
  };
  const Case cases[] = {
      {" WM-API ", R"x(ok {"topic":"wm-api","title":"The wm API (wm.d.ts)","offset":0,)x"},
      {"\tExample-Markdown\n", R"(ok {"topic":"example-markdown",)"},
      {"wm", "not_found: no docs topic \"wm\"; the topics are " + std::string(kNames)},
      {"wm-api.d.ts", "not_found: no docs topic \"wm-api.d.ts\";"},
      {" say \"hi\"\n", "not_found: no docs topic \"say \\\"hi\\\"\"; the topics are build-a-package, "},
  };
  for (const Case& c : cases) {
    const std::string answer = shown(command(c.topic, 0));
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.topic << "\n  " << answer.substr(0, 300);
  }
  EXPECT_EQ(shown(command("wm", 0)), "not_found: no docs topic \"wm\"; the topics are " + std::string(kNames));
  EXPECT_EQ(find("APP-api"), find("app-api"));
  EXPECT_EQ(find("app"), nullptr);
}

TEST(DevDocsTest, AnOffsetInsideACharacterStartsAtItsFirstByteAndOnePastTheEndFails) {
  const std::string_view text = find("wm-api")->text();
  std::size_t lead = 0;
  while (lead < text.size() && (static_cast<unsigned char>(text[lead]) & 0xC0) != 0xC0) ++lead;
  ASSERT_LT(lead, text.size()) << "wm.d.ts has a character of more than one byte";
  auto page = read("wm-api", lead + 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(number(*page->as_object().find("offset")), lead);
  const std::string& cut = page->as_object().find("text")->as_string();
  EXPECT_EQ(cut.substr(0, 2), text.substr(lead, 2));
  EXPECT_TRUE(orvex_json::valid_utf8(cut));

  // The end itself is an empty last page; past it, an error that names the offset as given.
  EXPECT_EQ(shown(read("wm-api", text.size())), "ok " + orvex_json::to_string(Value(orvex_json::Object{
                                                            {"topic", Value("wm-api")},
                                                            {"title", Value("The wm API (wm.d.ts)")},
                                                            {"offset", Value(text.size())},
                                                            {"bytes", Value(text.size())},
                                                            {"text", Value("")},
                                                            {"next", Value()},
                                                        })));
  const std::string size = std::to_string(text.size());
  EXPECT_EQ(shown(read("wm-api", text.size() + 1)), "invalid_args: offset " + std::to_string(text.size() + 1) +
                                                        " is past the end of wm-api (" + size + " bytes)");
  EXPECT_EQ(shown(command(" Wm-Api", UINT64_MAX)),
            "invalid_args: offset 18446744073709551615 is past the end of wm-api (" + size + " bytes)");
}

}  // namespace
}  // namespace orvex_apps::dev_docs
