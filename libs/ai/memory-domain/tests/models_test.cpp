#include "libs/ai/memory-domain/models.h"

#include <gtest/gtest.h>

#include <limits>

#include "libs/ai/memory-domain/tests/chat_record.h"
#include "libs/platform/json/json.h"

namespace memory_domain::models {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The record read from the text and written again, or the decoder's message.
template <class T>
std::string reread(std::string_view text) {
  auto r = orvex_json::from_text<T>(text);
  return r ? orvex_json::to_json(*r) : r.error().message;
}

// The keys of a record's JSON object, in order.
template <class T>
std::vector<std::string> keys_of(const T& record) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : orvex_json::to_value(record).as_object()) keys.push_back(k);
  return keys;
}

template <class T>
void expect_rows(const std::vector<std::pair<std::string_view, std::string_view>>& rows) {
  for (const auto& [text, expected] : rows) EXPECT_EQ(reread<T>(text), expected) << text;
}

bool is_id(std::string_view id, std::string_view prefix) {
  return id.size() == prefix.size() + 11 && id.starts_with(std::string(prefix) + "_");
}

TEST(Conversation, NewAndReadForms) {
  const auto before = ids::now();
  Conversation c = Conversation::create("Trip", "live");
  EXPECT_TRUE(is_id(c.id, "conv")) << c.id;
  EXPECT_EQ(keys_of(c), (std::vector<std::string>{"id", "title", "source", "path", "created_at", "started_turn",
                                                  "status", "archived"}));
  EXPECT_EQ(orvex_json::to_json(c),
            R"({"id":")" + c.id + R"(","title":"Trip","source":"live","path":null,"created_at":")" +
                ids::format_time(c.created_at) + R"(","started_turn":0,"status":"active","archived":false})");
  c.pinned = true;
  EXPECT_EQ(keys_of(c).back(), "pinned");

  auto read = orvex_json::from_text<Conversation>(R"({"title":"t","source":"s"})");
  ASSERT_TRUE(read);
  EXPECT_TRUE(is_id(read->id, "conv"));
  EXPECT_GE(read->created_at, before);
  EXPECT_LE(read->created_at, ids::now());
  EXPECT_EQ(read->started_turn, 0u);
  EXPECT_EQ(read->status, ConversationStatus::Active);
  EXPECT_FALSE(read->archived || read->pinned || read->path);

  const std::string stored =
      R"({"id":"conv_1","title":"t","source":"s","path":"/x.json","created_at":"2024-05-01T10:00:00.000000Z","started_turn":3,"status":"ended","archived":true,"pinned":true})";
  expect_rows<Conversation>({
      {stored, stored},
      {R"({"id":"conv_1","title":"t","source":"s","created_at":"2024-05-01T10:00:00Z","pinned":false,"later":[1]})",
       R"({"id":"conv_1","title":"t","source":"s","path":null,"created_at":"2024-05-01T10:00:00.000000Z","started_turn":0,"status":"active","archived":false})"},
      {R"({"source":"s"})", "missing field `title`"},
      {R"({"title":"t"})", "missing field `source`"},
      {R"({"title":"t","source":"s","title":"u"})", "duplicate field `title`"},
      {R"({"title":"t","source":"s","status":"Ended"})", "unknown variant `Ended`, expected `active` or `ended`"},
      {R"({"title":"t","source":"s","started_turn":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"title":"t","source":"s","created_at":"later"})", "invalid timestamp 'later'"},
  });
}

TEST(Conversation, IsLiveOnlyForTheExactWord) {
  for (auto [source, live] : std::vector<std::pair<std::string, bool>>{
           {"live", true}, {"Live", false}, {" live", false}, {"import", false}, {"", false}}) {
    EXPECT_EQ(Conversation::create("t", source).is_live(), live) << source;
  }
}

TEST(Message, NewAndReadForms) {
  Message m = Message::create("conv_1", Speaker::User, "hello", 2);
  EXPECT_TRUE(is_id(m.id, "msg"));
  EXPECT_EQ(
      orvex_json::to_json(m),
      R"({"id":")" + m.id + R"(","conversation_id":"conv_1","role":"user","content":"hello","turn":2,"created_at":")" +
          ids::format_time(m.created_at) + R"(","observed":false,"usage":null,"context_tokens":null,"lookups":null})");

  auto once = orvex_json::from_text<Message>(R"({"role":"tool","content":"c","turn":1})");
  auto twice = orvex_json::from_text<Message>(R"({"role":"tool","content":"c","turn":1})");
  ASSERT_TRUE(once && twice);
  EXPECT_TRUE(is_id(once->id, "msg"));
  EXPECT_NE(once->id, twice->id);

  const std::string stored =
      R"({"id":"msg_1","conversation_id":null,"role":"assistant","content":"c","turn":4,"created_at":"2024-05-01T10:00:00.000000Z","observed":true,)"
      R"("usage":{"reflector":{"calls":1,"input_tokens":2,"output_tokens":3},"observer":{"calls":0,"input_tokens":0,"output_tokens":0}},)"
      R"("context_tokens":12,"lookups":["a","b"],"audience":{"kind":"viewer","handle":"sam"}})";
  expect_rows<Message>({
      {stored, stored},
      // Usage entries read with defaults, unknown keys gone, the host held as no audience.
      {R"({"id":"msg_1","role":"system","content":"c","turn":0,"created_at":"2024-05-01T10:00:00Z","usage":{"observer":{}},"v2":true,"audience":{"kind":"host"}})",
       R"({"id":"msg_1","conversation_id":null,"role":"system","content":"c","turn":0,"created_at":"2024-05-01T10:00:00.000000Z","observed":false,"usage":{"observer":{"calls":0,"input_tokens":0,"output_tokens":0}},"context_tokens":null,"lookups":null})"},
      {R"({"id":"msg_1","role":"user","content":"c","turn":0,"created_at":"2024-05-01T10:00:00Z","audience":{"kind":"withheld"}})",
       R"({"id":"msg_1","conversation_id":null,"role":"user","content":"c","turn":0,"created_at":"2024-05-01T10:00:00.000000Z","observed":false,"usage":null,"context_tokens":null,"lookups":null,"audience":{"kind":"withheld"}})"},
      {R"({"content":"c","turn":1})", "missing field `role`"},
      {R"({"role":"user","turn":1})", "missing field `content`"},
      {R"({"role":"user","content":"c"})", "missing field `turn`"},
      {R"({"role":"User","content":"c","turn":1})",
       "unknown variant `User`, expected one of `user`, `assistant`, `tool`, `system`"},
      {R"({"role":"user","content":"c","turn":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"role":"user","content":"c","turn":1,"turn":2})", "duplicate field `turn`"},
      {R"({"role":"user","content":"c","turn":1,"audience":{"kind":"viewer"}})", "missing field `handle`"},
      {R"({"role":"user","content":"c","turn":1,"canonical":{"message":{"role":"user"},"parts":[]}})",
       "missing field `id`"},
  });
}

TEST(Message, CanonicalRecordIsKeptWhole) {
  const std::string record = testing::chat_record_json({R"({"chat":1})"});
  const std::string stored =
      R"({"id":"msg_1","conversation_id":"c","role":"user","content":"hi","turn":1,"created_at":"2024-05-01T10:00:00.000000Z","observed":false,"usage":null,"context_tokens":null,"lookups":null,"canonical":)" +
      orvex_json::to_json(*orvex_json::from_text<ChatRecord>(record)) + "}";
  auto m = orvex_json::from_text<Message>(stored);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(orvex_json::to_json(*m), stored);
  Message copy = *m;
  ASSERT_TRUE(copy.canonical);
  EXPECT_NE(&**copy.canonical, &**m->canonical);
  EXPECT_EQ(copy, *m);
  // A message moved from may still be copied and written.
  Message moved = std::move(copy);
  Message again = copy;  // NOLINT: reading the moved-from message on purpose
  EXPECT_EQ(moved, *m);
  EXPECT_TRUE(orvex_json::to_json(again).starts_with("{"));
}

TEST(Message, ChargeAddsPerStageInFirstChargedOrder) {
  Message m = Message::create(std::nullopt, Speaker::User, "c", 0);
  m.charge("observer", 100, 20, 1);
  m.charge("observer", 50, 5, 1);
  m.charge("reflector", 7, 8, 9);
  m.charge("observer", 0, 0, 0);
  EXPECT_EQ(
      orvex_json::to_json(*m.usage),
      R"({"observer":{"calls":2,"input_tokens":150,"output_tokens":25},"reflector":{"calls":9,"input_tokens":7,"output_tokens":8}})");
  Message full = Message::create(std::nullopt, Speaker::User, "c", 0);
  full.charge("observer", kMax, kMax - 1, kMax);
  full.charge("observer", 1, 5, kMax);
  EXPECT_EQ(*full.usage->find("observer"), (TokenUsage{kMax, kMax, kMax}));
}

TEST(Observation, JsonForms) {
  Observation o;
  o.id = obs_id();
  o.text = "Sam likes tea";
  o.certainty = 0.9;
  o.created_at = ids::now();
  EXPECT_EQ(keys_of(o), (std::vector<std::string>{"id", "text", "kind", "speaker", "certainty", "source_message_ids",
                                                  "turn", "created_at", "status"}));
  auto read = orvex_json::from_text<Observation>(
      R"({"text":"t","kind":"confirmation","speaker":"assistant","certainty":0.5,"source_message_ids":["msg_1"],"turn":2})");
  ASSERT_TRUE(read);
  EXPECT_TRUE(is_id(read->id, "obs"));
  EXPECT_EQ(static_cast<int>(read->kind), 7);
  EXPECT_EQ(read->status, ObservationStatus::Open);
  const std::string base =
      R"("text":"t","kind":"fact","speaker":"user","certainty":0.5,"source_message_ids":[],"turn":2)";
  expect_rows<Observation>({
      {R"({"id":"obs_1",)" + base + R"(,"created_at":"2024-05-01T10:00:00Z","status":"discarded","x":1})",
       R"({"id":"obs_1",)" + base + R"(,"created_at":"2024-05-01T10:00:00.000000Z","status":"discarded"})"},
      {R"({"kind":"fact","speaker":"user","certainty":0.5,"source_message_ids":[],"turn":2})", "missing field `text`"},
      {R"({"text":"t","speaker":"user","certainty":0.5,"source_message_ids":[],"turn":2})", "missing field `kind`"},
      {R"({"text":"t","kind":"fact","certainty":0.5,"source_message_ids":[],"turn":2})", "missing field `speaker`"},
      {R"({"text":"t","kind":"fact","speaker":"user","source_message_ids":[],"turn":2})", "missing field `certainty`"},
      {R"({"text":"t","kind":"fact","speaker":"user","certainty":0.5,"turn":2})", "missing field `source_message_ids`"},
      {R"({"text":"t","kind":"fact","speaker":"user","certainty":0.5,"source_message_ids":[]})",
       "missing field `turn`"},
      {R"({"text":"t","kind":"Fact","speaker":"user","certainty":0.5,"source_message_ids":[],"turn":2})",
       "unknown variant `Fact`, expected one of `fact`, `preference`, `decision`, `event`, `task`, `correction`, "
       "`deletion`, `confirmation`"},
      {R"({"text":"t","kind":"facts","speaker":"user","certainty":0.5,"source_message_ids":[],"turn":2})",
       "unknown variant `facts`, expected one of `fact`, `preference`, `decision`, `event`, `task`, `correction`, "
       "`deletion`, `confirmation`"},
      {R"({"text":"t","kind":"note","speaker":"user","certainty":0.5,"source_message_ids":[],"turn":2})",
       "unknown variant `note`, expected one of `fact`, `preference`, `decision`, `event`, `task`, `correction`, "
       "`deletion`, `confirmation`"},
      {R"({"text":"t","kind":"fact","speaker":"user","certainty":1e999,"source_message_ids":[],"turn":2})",
       "number out of range"},
      {R"({"text":"t","kind":"fact","speaker":"user","certainty":null,"source_message_ids":[],"turn":2})",
       "invalid type: null, expected f64"},
  });
}

// A number too large for a double never becomes a certainty: the reader refuses it in text, and
// decoding refuses it in a value built otherwise (where it would be infinity, written as null).
TEST(Observation, CertaintyIsFinite) {
  auto huge = orvex_json::Value::number("1e999");
  ASSERT_TRUE(huge);
  orvex_json::Object o{{"text", "t"},
                       {"kind", "fact"},
                       {"speaker", "user"},
                       {"certainty", *huge},
                       {"source_message_ids", orvex_json::Array{}},
                       {"turn", 1}};
  EXPECT_EQ(orvex_json::from_value<Observation>(orvex_json::Value(std::move(o))).error().message,
            "invalid type: floating point `inf`, expected a finite f64");
}

TEST(Reflection, JsonForms) {
  Reflection r;
  EXPECT_EQ(keys_of(r),
            (std::vector<std::string>{"id", "text", "kind", "confidence", "observation_ids", "promote", "reason",
                                      "fast_lane", "turn", "created_at", "status", "status_reason"}));
  const std::string base =
      R"("text":"t","kind":"correction","confidence":0.75,"observation_ids":["obs_1"],"promote":true,"reason":"r")";
  auto read = orvex_json::from_text<Reflection>("{" + base + R"(,"turn":1})");
  ASSERT_TRUE(read);
  EXPECT_TRUE(is_id(read->id, "ref"));
  EXPECT_FALSE(read->fast_lane);
  EXPECT_FALSE(read->status_reason);
  EXPECT_EQ(read->status, ReflectionStatus::Pending);
  expect_rows<Reflection>({
      {R"({"id":"ref_1",)" + base + R"(,"turn":1,"created_at":"2024-05-01T10:00:00Z"})",
       R"({"id":"ref_1",)" + base +
           R"(,"fast_lane":false,"turn":1,"created_at":"2024-05-01T10:00:00.000000Z","status":"pending","status_reason":null})"},
      {R"({"id":"ref_1",)" + base +
           R"(,"fast_lane":true,"turn":1,"created_at":"2024-05-01T10:00:00.000000Z","status":"rejected","status_reason":"dup"})",
       R"({"id":"ref_1",)" + base +
           R"(,"fast_lane":true,"turn":1,"created_at":"2024-05-01T10:00:00.000000Z","status":"rejected","status_reason":"dup"})"},
      {R"({"text":"t","kind":"fact","confidence":0.5,"observation_ids":[],"reason":"r","turn":1})",
       "missing field `promote`"},
      {R"({"text":"t","kind":"fact","confidence":0.5,"observation_ids":[],"promote":false,"turn":1})",
       "missing field `reason`"},
      {R"({"text":"t","kind":"fact","confidence":-1e400,"observation_ids":[],"promote":false,"reason":"r","turn":1})",
       "number out of range"},
  });
}

TEST(Wiki, PageAndClaimForms) {
  WikiPage p = WikiPage::create("people/sam", "Sam", "A friend", 3);
  EXPECT_EQ(
      orvex_json::to_json(p),
      R"({"slug":"people/sam","title":"Sam","summary":"A friend","claims":[],"links":[],"version":1,"created_turn":3,"updated_turn":3})");
  WikiClaim c = WikiClaim::create("Likes tea", {"ref_1"}, 3);
  EXPECT_TRUE(is_id(c.id, "clm"));
  EXPECT_EQ(
      orvex_json::to_json(c),
      R"({"id":")" + c.id +
          R"(","text":"Likes tea","status":"active","superseded_by":null,"source_reflection_ids":["ref_1"],"created_turn":3,"updated_turn":3,"history":[]})");
  c.section = "Food";
  EXPECT_EQ(keys_of(c).back(), "section");

  auto once = orvex_json::from_text<WikiClaim>(R"({"text":"t","created_turn":1,"updated_turn":1})");
  auto twice = orvex_json::from_text<WikiClaim>(R"({"text":"t","created_turn":1,"updated_turn":1})");
  ASSERT_TRUE(once && twice);
  EXPECT_TRUE(is_id(once->id, "clm"));
  EXPECT_NE(once->id, twice->id);

  const std::string full =
      R"({"slug":"people/sam","title":"Sam","summary":"s","claims":[{"id":"clm_1","text":"[redacted at user request]","status":"deleted","superseded_by":null,"source_reflection_ids":[],"created_turn":1,"updated_turn":2,"history":[],"section":"x"}],)"
      R"("links":["me"],"version":4,"created_turn":1,"updated_turn":2,"id":"ent_1","kind":"person","aliases":["Sammy"],"relations":[{"rel":"friend_of","target":"me"}],"disambiguation":"the neighbour","sensitive":true,"part_of":"people"})";
  expect_rows<WikiPage>({
      {full, full},
      {R"({"slug":"a","title":"A","summary":"s","created_turn":1,"updated_turn":1,"sensitive":false,"id":"","aliases":[],"later":2})",
       R"({"slug":"a","title":"A","summary":"s","claims":[],"links":[],"version":1,"created_turn":1,"updated_turn":1})"},
      {R"({"slug":"a","title":"A","summary":"s","updated_turn":1})", "missing field `created_turn`"},
      {R"({"slug":"a","title":"A","summary":"s","created_turn":1,"updated_turn":1,"kind":"Person"})",
       "unknown variant `Person`, expected one of `me`, `person`, `org`, `project`, `place`, `topic`"},
      {R"({"slug":"a","title":"A","summary":"s","created_turn":1,"updated_turn":1,"relations":[{"rel":"x"}]})",
       "missing field `target`"},
      {R"({"slug":"a","slug":"b","title":"A","summary":"s","created_turn":1,"updated_turn":1})",
       "duplicate field `slug`"},
  });
}

TEST(Wiki, PageClaimFindsEveryStatus) {
  auto page = orvex_json::from_text<WikiPage>(
      R"({"slug":"me","title":"Me","summary":"s","created_turn":1,"updated_turn":1,"claims":[)"
      R"({"id":"clm_a","text":"a","status":"superseded","superseded_by":"clm_b","created_turn":1,"updated_turn":1},)"
      R"({"id":"clm_b","text":"b","created_turn":1,"updated_turn":1},)"
      R"({"id":"clm_b","text":"second b","created_turn":1,"updated_turn":1}]})");
  ASSERT_TRUE(page) << page.error().to_string();
  ASSERT_NE(page->claim("clm_a"), nullptr);
  EXPECT_EQ(page->claim("clm_a")->status, ClaimStatus::Superseded);
  EXPECT_EQ(page->claim("clm_b")->text, "b");
  EXPECT_EQ(page->claim("clm_c"), nullptr);
  EXPECT_EQ(WikiPage::create("a", "A", "s", 1).claim("clm_a"), nullptr);
}

TEST(Wiki, EntityKindParse) {
  struct Case {
    std::string_view text;
    std::optional<EntityKind> kind;
  } cases[] = {
      {"  PERSON \t", EntityKind::Person},
      {"Me", EntityKind::Me},
      {"org", EntityKind::Org},
      {"Project", EntityKind::Project},
      {"\u00A0place", EntityKind::Place},
      {"TOPIC", EntityKind::Topic},
      {"people", std::nullopt},
      {"persons", std::nullopt},
      {"", std::nullopt},
      {"orgs", std::nullopt},
      {"p erson", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(EntityKind::parse(c.text), c.kind) << c.text;
}

TEST(Wiki, OperationForms) {
  WikiOp op;
  op.op = WikiOpType::AddClaim;
  op.page_slug = "me";
  EXPECT_EQ(
      orvex_json::to_json(op),
      R"({"op":"add_claim","page_slug":"me","title":null,"summary":null,"claim_id":null,"text":null,"target_slug":null,"reflection_ids":[],"reason":""})");
  op.sensitive = false;
  EXPECT_EQ(keys_of(op).back(), "sensitive");

  const std::string full =
      R"({"op":"create_entity","page_slug":"people/sam","title":"Sam","summary":"s","claim_id":"clm_1","text":"t","target_slug":"me","reflection_ids":["ref_1"],"reason":"r",)"
      R"("kind":"person","aliases":["Sammy"],"qualifier":"q","disambiguation":"d","sensitive":true,"relation":"friend_of","section":"x","claim_ids":["clm_2"],"mention":"Sam","candidates":["people/sam"]})";
  expect_rows<WikiOp>({
      {full, full},
      {R"({"op":"defer_mention","page_slug":""})",
       R"({"op":"defer_mention","page_slug":"","title":null,"summary":null,"claim_id":null,"text":null,"target_slug":null,"reflection_ids":[],"reason":""})"},
      {R"({"op":"resolve_mention"})", "missing field `page_slug`"},
      {R"({"op":"merge","page_slug":"a"})",
       "unknown variant `merge`, expected one of `create_page`, `set_summary`, `add_claim`, `update_claim`, "
       "`supersede_claim`, `delete_claim`, `link_pages`, `move_page`, `create_entity`, `set_entity`, `add_alias`, "
       "`add_relation`, `remove_relation`, `merge_entities`, `unmerge_entities`, `move_claims`, `defer_mention`, "
       "`resolve_mention`"},
      {R"({"op":"set_entity","page_slug":"a","kind":"Person"})",
       "unknown variant `Person`, expected one of `me`, `person`, `org`, `project`, `place`, `topic`"},
  });
}

}  // namespace
}  // namespace memory_domain::models
