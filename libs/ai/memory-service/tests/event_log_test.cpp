// The event log's numbering, its file and broadcast, the charging sink and the service errors.
#include "libs/ai/memory-service/event_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "libs/ai/memory-service/error.h"
#include "libs/ai/memory-service/tests/memory_fixture.h"
#include "libs/testing/captured_log.h"

namespace memory_service::event_log {
namespace {

using error::ServiceError;
using testing::Folder;
using testing::TestStore;

orvex_json::Object object(std::string_view text) {
  auto v = orvex_json::read(text);
  EXPECT_TRUE(v && v->is_object()) << text;
  return v ? v->as_object() : orvex_json::Object{};
}

TEST(EventLog, NumbersOnFromTheFileAcrossLoads) {
  Folder f;
  {
    auto m = f.created();
    m.emit("first", orvex_json::Value(7));
    auto events = f.opened()->load_events();
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->at(0).seq, 1u);
    EXPECT_EQ(orvex_json::to_string(orvex_json::Value(events->at(0).payload)), R"({"value":7})");
    for (int i = 0; i < 11; ++i) m.emit("more", orvex_json::Value(orvex_json::Object{}));
  }
  auto m = f.loaded();
  auto receiver = m.events()->subscribe();
  m.emit("next", orvex_json::Value(orvex_json::Object{}));
  auto event = receiver.try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->seq, 13u);
}

TEST(EventLog, AFailedAppendIsLoggedAndTheEventStillSent) {
  Folder f;
  { (void)f.created(); }
  auto store = std::make_shared<TestStore>(f.opened());
  auto m = f.loaded(store);
  auto receiver = m.events()->subscribe();
  auto& log = orvex_testing::captured_log();
  log.take();
  store->refuse_events = true;
  m.emit("lost", orvex_json::Value(orvex_json::Object{}));
  store->refuse_events = false;
  m.emit("kept", orvex_json::Value(orvex_json::Object{}));
  auto lost = receiver.try_recv();
  auto kept = receiver.try_recv();
  ASSERT_TRUE(lost && kept);
  EXPECT_EQ(lost->seq, 1u);
  EXPECT_EQ(kept->seq, 2u);
  bool logged = false;
  for (const auto& line : log.take()) {
    logged |= line.target == "memory_service::event_log" && line.text == "could not append event 1 (lost): not found: the event log";
  }
  EXPECT_TRUE(logged);
  // The file lacks the lost line; the next load still never reuses a number.
  auto again = f.loaded();
  auto later = again.events()->subscribe();
  again.emit("after", orvex_json::Value(orvex_json::Object{}));
  EXPECT_EQ(later.try_recv()->seq, 3u);
}

TEST(EventLog, ALargeLogOpensFromItsTailAndRotationKeepsTheNumbering) {
  Folder f;
  {
    auto m = f.created();
    for (int i = 0; i < 12; ++i) m.emit("e", orvex_json::Value(orvex_json::Object{}));
  }
  const std::string events = orvex_testing::read_file(f.path / "events.jsonl");
  {
    // 100 MiB of older events in front of the twelve, within the bound of twice the rotation size.
    const std::string pad = orvex_json::to_json(memory_domain::events::Event::create(0, "pad", 0, {})) + "\n";
    std::ofstream out(f.path / "events.jsonl", std::ios::trunc);
    for (std::uint64_t n = 0; n < (std::uint64_t{100} << 20); n += pad.size()) out << pad;
    out << events;
  }
  auto store = std::make_shared<TestStore>(f.opened());
  auto m = f.loaded(store);
  EXPECT_EQ(store->event_loads.load(), 0);
  EXPECT_EQ(m.events()->len(), 12u);

  // The twelve alone again, over a smaller rotation size but within twice it: the next event
  // rotates the log.
  {
    std::ofstream out(f.path / "events.jsonl", std::ios::trunc);
    out << events;
  }
  auto small = f.loaded(f.opened({.max_events_bytes = events.size() * 2 / 3}));
  auto receiver = small.events()->subscribe();
  for (int i = 0; i < 3; ++i) small.emit("e", orvex_json::Value(orvex_json::Object{}));
  EXPECT_TRUE(std::filesystem::exists(f.path / "events.1.jsonl"));
  EXPECT_LT(std::filesystem::file_size(f.path / "events.jsonl"), events.size() * 2 / 3);
  auto reopened = f.loaded();
  auto later = reopened.events()->subscribe();
  reopened.emit("e", orvex_json::Value(orvex_json::Object{}));
  EXPECT_EQ(later.try_recv()->seq, 16u);
}

TEST(ChargingSink, ChargesModelCallsOnItsMessage) {
  struct Row {
    const char* name;
    const char* type;
    const char* payload;
    bool with_message;
    std::vector<Charge> charges;
  };
  const std::vector<Row> rows = {
      {"usage", "llm.call", R"({"stage":"observer","usage":{"input_tokens":120,"output_tokens":30}})", true,
       {{"m1", "observer", 120, 30, 1}}},
      {"rounds 3", "llm.call", R"({"stage":"observer","usage":{"input_tokens":1,"output_tokens":2},"rounds":3})", true,
       {{"m1", "observer", 1, 2, 3}}},
      {"rounds 0", "llm.call", R"({"stage":"observer","rounds":0})", true, {{"m1", "observer", 0, 0, 1}}},
      {"a numeric stage", "llm.call", R"({"stage":5,"usage":{"input_tokens":-1,"output_tokens":"x"}})", true,
       {{"m1", "?", 0, 0, 1}}},
      {"no message id", "llm.call", R"({"stage":"observer","usage":{"input_tokens":9,"output_tokens":9}})", false, {}},
      {"another type", "stage.started", R"({"stage":"observer","usage":{"input_tokens":9,"output_tokens":9}})", true,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Folder f;
    auto m = f.created();
    auto receiver = m.events()->subscribe();
    ChargingSink sink(row.with_message ? std::optional<std::string>("m1") : std::nullopt, m.events());
    sink.emit(row.type, object(row.payload));
    auto forwarded = receiver.try_recv();
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(forwarded->type, row.type);
    EXPECT_EQ(sink.take_charges(), row.charges);
    EXPECT_TRUE(sink.take_charges().empty());
  }
}

TEST(ServiceErrors, Conversions) {
  using memory_pipeline::error::PipelineError;
  namespace dag = memory_domain::dag::ledger;
  const dag::DagError refused{dag::DagError::Kind::Invalid, "no"};
  EXPECT_EQ(ServiceError::from(PipelineError::llm(memory_llm::LlmError::auth("sign in"))),
            ServiceError::llm(memory_llm::LlmError::auth("sign in")));
  EXPECT_EQ(ServiceError::from(PipelineError::dag(refused)), ServiceError::internal(refused.text()));
  EXPECT_EQ(ServiceError::from(refused).to_string(), "invalid memory change: no");
  const auto missing = ServiceError::from(PipelineError::missing_prompt("observer"));
  ASSERT_TRUE(missing.is<error::service_error::Llm>());
  EXPECT_EQ(std::get<error::service_error::Llm>(missing.value).error.kind, memory_llm::LlmError::Kind::InvalidOutput);
  EXPECT_TRUE(missing.to_string().starts_with("no prompt for stage '")) << missing.to_string();
  EXPECT_EQ(ServiceError::from(PipelineError::invalid_output("observer returned invalid output: x")),
            ServiceError::llm(memory_llm::LlmError::invalid_output("observer returned invalid output: x")));
  EXPECT_EQ(ServiceError::storage(memory_storage::error::StorageError::not_found("meta.json")).to_string(),
            "storage: not found: meta.json");
  EXPECT_EQ(ServiceError::not_found("gone").to_string(), "gone");
  EXPECT_EQ(ServiceError::bad_request("bad").to_string(), "bad");
}

}  // namespace
}  // namespace memory_service::event_log
