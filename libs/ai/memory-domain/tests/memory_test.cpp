// The metadata, queue and snapshot records: their JSON forms, what a missing key reads as, and
// the queue item of a transcript with its summary.
#include "libs/ai/memory-domain/memory.h"

#include <gtest/gtest.h>

#include "libs/platform/json/json.h"

namespace memory_domain::memory {
namespace {

using transcript::ImportedMessage;
using transcript::ImportedRole;
using transcript::Transcript;

ids::Timestamp at(std::string_view text) { return *ids::parse_time(text); }

TEST(MemoryRecords, MetaIsWrittenWholeAndReadWithDefaults) {
  const auto meta = MemoryMeta::create("m", "n", {});
  auto value = orvex_json::to_value(meta);
  std::vector<std::string> keys;
  for (const auto& [k, v] : value.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "created_at", "config", "replay_running",
                                            "replay_prioritised_only", "replay_lanes"}));
  EXPECT_EQ(*value.find("replay_running"), orvex_json::Value(false));
  EXPECT_EQ(*value.find("replay_prioritised_only"), orvex_json::Value(false));
  EXPECT_EQ(value.find("replay_lanes")->to_u64(), 1u);

  const auto before = ids::now();
  auto read = orvex_json::from_text<MemoryMeta>(R"({"id": "m", "name": "n", "other": 1})");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->config, config::MemoryConfig{});
  EXPECT_EQ(read->replay_lanes, 1u);
  EXPECT_GE(read->created_at, before);
  EXPECT_LE(read->created_at, ids::now());
  auto nameless = orvex_json::from_text<MemoryMeta>(R"({"id": "m"})");
  ASSERT_FALSE(nameless);
  EXPECT_NE(nameless.error().message.find("name"), std::string::npos) << nameless.error().message;
}

TEST(MemoryRecords, QueueItemsReadWithFreshIdsAndNeedTurns) {
  const std::string text = R"({"title": "t", "source": "s", "turns": 2})";
  auto a = orvex_json::from_text<QueueItem>(text);
  auto b = orvex_json::from_text<QueueItem>(text);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->id.starts_with("q_"));
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(orvex_json::to_json(*a), "{\"id\":\"" + a->id +
                                         "\",\"title\":\"t\",\"source\":\"s\",\"path\":null,\"turns\":2,"
                                         "\"started_at\":null,\"cursor\":0,\"conversation_id\":null,"
                                         "\"priority\":0,\"skipped\":false}");
  auto turnless = orvex_json::from_text<QueueItem>(R"({"title": "t", "source": "s"})");
  ASSERT_FALSE(turnless);
  EXPECT_NE(turnless.error().message.find("turns"), std::string::npos);
}

TEST(MemoryRecords, QueueItemOfATranscriptCountsTurnsAndTakesTheEarliestStamp) {
  Transcript t{"Talk", "import", "/t.md", {}};
  for (auto role : {ImportedRole::User, ImportedRole::Assistant, ImportedRole::Assistant, ImportedRole::User})
    t.messages.push_back(ImportedMessage{role, "x", std::nullopt});
  auto unstamped = QueueItem::of(t);
  EXPECT_EQ(unstamped.turns, 2u);
  EXPECT_EQ(unstamped.path, "/t.md");
  EXPECT_FALSE(unstamped.started_at);
  EXPECT_TRUE(unstamped.summary().find("started_at")->is_null());
  EXPECT_TRUE(unstamped.id.starts_with("q_"));

  t.messages[1].timestamp = at("2024-05-01T10:05:00Z");
  t.messages[2].timestamp = at("2024-05-01T10:01:00Z");
  auto stamped = QueueItem::of(t);
  EXPECT_EQ(stamped.started_at, at("2024-05-01T10:01:00Z"));
  EXPECT_EQ(stamped.cursor, 0u);
  EXPECT_FALSE(stamped.conversation_id);
  EXPECT_EQ(stamped.priority, 0);
  EXPECT_FALSE(stamped.skipped);
}

TEST(MemoryRecords, TheSummaryShowsTheDisplayFormAndNoPath) {
  QueueItem item;
  item.id = "q_1";
  item.title = "t";
  item.source = "s";
  item.path = "/p";
  item.turns = 3;
  item.started_at = at("2024-05-01T10:01:00Z");
  EXPECT_EQ(orvex_json::to_string(orvex_json::Value(item.summary())),
            R"({"id":"q_1","title":"t","source":"s","turns":3,"cursor":0,"conversation_id":null,)"
            R"("priority":0,"skipped":false,"started_at":"2024-05-01T10:01:00+00:00"})");
  EXPECT_NE(orvex_json::to_json(item).find(R"("started_at":"2024-05-01T10:01:00.000000Z")"), std::string::npos);
}

TEST(MemoryRecords, ASnapshotRecordWithoutItsBlobWritesNulls) {
  auto record = orvex_json::from_text<SnapshotRecord>(
      R"({"index": 3, "seq": 7, "label": "l", "stats": {"turn": 1, "transcript": {"items": 0, "chars": 0, "tokens": 0},
          "unobserved": {"items": 0, "chars": 0, "tokens": 0}, "open_observations": {"items": 0, "chars": 0, "tokens": 0},
          "pending_reflections": {"items": 0, "chars": 0, "tokens": 0}, "wiki": {"items": 0, "chars": 0, "tokens": 0}}})");
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_FALSE(record->offset);
  EXPECT_FALSE(record->length);
  const std::string json = orvex_json::to_json(*record);
  EXPECT_TRUE(json.starts_with(R"({"index":3,"seq":7,"label":"l","stats":{)")) << json;
  EXPECT_TRUE(json.ends_with(R"("offset":null,"length":null})")) << json;
}

}  // namespace
}  // namespace memory_domain::memory
