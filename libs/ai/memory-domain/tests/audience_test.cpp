#include "libs/ai/memory-domain/audience.h"

#include <gtest/gtest.h>

#include "libs/ai/memory-domain/tests/chat_record.h"
#include "libs/platform/json/json.h"
#include "libs/protocol/types/orvexcode-message/parts.h"

namespace memory_domain::audience {
namespace {

using orvexcode_message::session_record::MessageWithParts;

TEST(Audience, SameViewer) {
  struct Case {
    std::string_view a, b;
    bool same;
  } cases[] = {
      {"@Viewer-Sam", "sam", false},  // the capital V keeps the prefix: "viewersam"
      {"viewer-sam", "@sam", true},
      {"sam42", "Sam", true},
      {"Sam", "sam42", true},
      {"sam1", "sam2", false},
      {"al", "al", false},
      {"Zoë", "zo", false},
      {"  @@Sam_Lee ", "samlee", true},
      {"viewer-viewer-sam", "viewersam", true},  // the prefix is dropped once
      {"123", "123", true},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_viewer(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(Audience, ValidateNote) {
  const std::string handle_128 = "sam" + std::string(125, '_');
  const std::string text_1000(1000, 'x');
  struct Case {
    std::string handle, text;
    std::string_view error;  // empty: accepted
  } cases[] = {
      {"sam", "likes tea", ""},
      {handle_128, "likes tea", ""},
      {handle_128 + "_", "likes tea", kHandleMessage},
      {" @-! ", "likes tea", kHandleMessage},
      {"Zoë", "likes tea", kHandleMessage},  // two ASCII letters
      {"sam", text_1000, ""},
      {"sam", text_1000 + "x", kTextMessage},
      {"sam", "   ", kTextMessage},
      {"sam", "", kTextMessage},
      {"sam", "two\nlines", ""},
      {"al", "   ", kHandleMessage},  // the handle is checked first
  };
  for (const auto& c : cases) {
    const auto r = validate_note(c.handle, c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.handle << " / " << c.text.size();
    } else {
      ASSERT_FALSE(r.has_value()) << c.handle;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

MessageWithParts record_with(const std::vector<std::string_view>& metadata) {
  auto r = orvex_json::from_text<MessageWithParts>(testing::chat_record_json(metadata));
  EXPECT_TRUE(r) << r.error().to_string();
  return r.value_or(MessageWithParts{});
}

TEST(Audience, OfRecord) {
  struct Case {
    std::vector<std::string_view> metadata;
    Audience expected;
  } cases[] = {
      {{R"({"chat":1})", R"({"audience":{"kind":"viewer","handle":" sam "}})"}, Audience::viewer("sam")},
      {{"null", R"({"audience":{"kind":"withheld"}})"}, Audience::withheld()},
      {{R"({"audience":{"kind":"viewer","handle":"  "}})"}, Audience::withheld()},
      {{R"({"audience":{"kind":"viewer"}})", R"({"audience":{"kind":"withheld"}})"}, Audience::host()},
      {{R"({"audience":{"kind":"Viewer","handle":"sam"}})"}, Audience::host()},
      {{R"({"audience":"viewer"})"}, Audience::host()},
      {{R"({"audience":{"kind":"host"}})"}, Audience::host()},
      {{R"(["audience"])", R"({"other":true})"}, Audience::host()},
      {{}, Audience::host()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Audience::of_record(record_with(c.metadata)), c.expected)
        << (c.metadata.empty() ? "(no parts)" : c.metadata.back());
  }
}

TEST(Audience, MetadataReadsBackThroughTheRecord) {
  for (const Audience& a : {Audience::host(), Audience::withheld(), Audience::viewer("@sam")}) {
    const std::string meta = orvex_json::to_string(a.metadata());
    EXPECT_EQ(Audience::of_record(record_with({meta})), a) << meta;
  }
  EXPECT_EQ(orvex_json::to_string(Audience::viewer("sam").metadata()),
            R"({"audience":{"kind":"viewer","handle":"sam"}})");
}

TEST(Audience, JsonForms) {
  EXPECT_EQ(orvex_json::to_json(Audience::host()), R"({"kind":"host"})");
  EXPECT_EQ(orvex_json::to_json(Audience::withheld()), R"({"kind":"withheld"})");
  struct Case {
    std::string_view text, message;
  } failures[] = {
      {R"({"handle":"sam"})", "missing field `kind`"},
      {R"({"kind":"viewer"})", "missing field `handle`"},
      {R"({"kind":"Host"})", "unknown variant `Host`, expected one of `host`, `viewer`, `withheld`"},
  };
  for (const auto& c : failures) EXPECT_EQ(orvex_json::from_text<Audience>(c.text).error().message, c.message);
}

TEST(Audience, ViewerNoteJson) {
  auto note = orvex_json::from_text<ViewerNote>(
      R"({"id":"vn_1","handle":"@sam","text":"likes tea","status":"awaiting_host","created_turn":3,"extra":1})");
  ASSERT_TRUE(note) << note.error().to_string();
  EXPECT_EQ(orvex_json::to_json(*note),
            R"({"id":"vn_1","handle":"@sam","text":"likes tea","status":"awaiting_host","created_turn":3})");
  note->status = NoteStatus::Approved;
  note->source = "msg_1";
  EXPECT_EQ(
      orvex_json::to_json(*note),
      R"({"id":"vn_1","handle":"@sam","text":"likes tea","status":"approved","source":"msg_1","created_turn":3})");
  EXPECT_EQ(
      orvex_json::from_text<ViewerNote>(R"({"id":"v","handle":"h","text":"t","status":"pending","created_turn":1})")
          .error()
          .message,
      "unknown variant `pending`, expected `awaiting_host` or `approved`");
  EXPECT_EQ(orvex_json::from_text<ViewerNote>(R"({"id":"v","handle":"h","text":"t","created_turn":1})").error().message,
            "missing field `status`");
}

}  // namespace
}  // namespace memory_domain::audience
