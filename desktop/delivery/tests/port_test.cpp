#include "desktop/delivery/port.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/sqlite_cli.h"

namespace {

namespace delivery = orvex_delivery::delivery;
namespace port = orvex_delivery::port;
using orvex_delivery::Disposition;
using orvex_json::Value;
using orvex_testing::json;

// A fake delivery host over a real task database, with one pending message from fox to owl.
struct PortWorld : ::testing::Test {
  orvex_testing::TempDir dir;
  std::filesystem::path db = dir.path() / "tasks.db";
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  std::shared_ptr<rurodi::store::Store> store = host->open_store(db);
  Value event = post();

  Value post() {
    rurodi_inbox::inbox::NewInboxEvent fresh;
    fresh.kind = "message";
    fresh.workspace_id = "ws1";
    fresh.sender = "claude/fox";
    fresh.recipient = "codex/owl";
    fresh.body = "look at the build";
    rurodi_inbox::store::inbox::InboxStore inbox(store->db());
    auto posted = inbox.post_inbox_event_recorded(
        fresh, [](const rurodi_inbox::inbox::InboxEvent&, bool) -> std::optional<orvex_delivery::NewDelivery> {
          return std::nullopt;
        });
    if (!posted) throw std::runtime_error(posted.error().to_string());
    return orvex_json::to_value(posted->event);
  }
  std::string id() const { return event.find("id")->as_string(); }
  std::string rows() const {
    return orvex_testing::sqlite3_run(
        db, fmt::format("SELECT stage, disposition, handler, handler_run FROM inbox_deliveries WHERE event_id = '{}' "
                        "ORDER BY seq;",
                        id()));
  }
};

std::string text_of(const orvex_agents::Decision& decision) {
  if (const auto* go = std::get_if<orvex_agents::Decision::Disposition>(&decision.answer)) return go->name;
  return "hold " + orvex_json::to_string(std::get<orvex_agents::Decision::Hold>(decision.answer).held);
}

TEST_F(PortWorld, ClaimEntryReadsTheDispositionByNameAndFallsBackToAFirstDelivery) {
  const struct {
    std::string_view given;
    Disposition expected;
  } cases[] = {
      {"recorded", Disposition::Recorded},
      {"afterDefer", Disposition::AfterDefer},
      {"historicalReplay", Disposition::HistoricalReplay},
      {"sent", Disposition::FirstDelivery},
      {"", Disposition::FirstDelivery},
      {"Recorded", Disposition::FirstDelivery},
  };
  for (const auto& c : cases) {
    const std::optional<orvex_delivery::NewDelivery> entry =
        port::claim_entry(*host, event, "app:codex", "run-3", std::string("w2"), c.given);
    ASSERT_TRUE(entry.has_value()) << c.given;
    EXPECT_EQ(entry->disposition, c.expected) << c.given;
    EXPECT_EQ(entry->event_id, id());
    EXPECT_EQ(entry->stage, orvex_delivery::DeliveryStage::Handoff);
    EXPECT_EQ(entry->handler, "app:codex");
    EXPECT_EQ(entry->handler_run, "run-3");
    EXPECT_EQ(entry->window_id, "w2");
  }
  EXPECT_EQ(static_cast<int>(Disposition(Disposition::Recorded).value), 7);
  EXPECT_EQ(port::claim_entry(*host, json(R"({"sender": "x"})"), "app:codex", "run-3", std::nullopt, "recorded"),
            std::nullopt);
}

TEST_F(PortWorld, DecideNamesTheDispositionOrGivesTheHoldAsJson) {
  EXPECT_EQ(text_of(port::decide(*host, event, "run-2")), "firstDelivery");

  // Held by a run that still lives: the asking run is refused with the hold.
  delivery::hold(*host, event, "app:codex", "run-1", std::string("w2"));
  host->set_live_runs({"run-1"});
  EXPECT_EQ(text_of(port::decide(*host, event, "run-2")), R"(hold {"held":"byAnotherLiveHandler","run":"run-1"})");
  EXPECT_EQ(text_of(port::decide(*host, event, "run-1")), R"(hold {"held":"byTheHandlerAsking"})");
}

TEST_F(PortWorld, SuppressedDecodesTheHoldItWasGiven) {
  port::suppressed(*host, event, "app:codex", "run-2", std::nullopt,
                   json(R"({"held": "byAnotherLiveHandler", "run": "run-1"})"));
  port::suppressed(*host, event, "app:codex", "run-1", std::string("w2"), json(R"({"held": "byTheHandlerAsking"})"));
  EXPECT_EQ(rows(), "suppressed|duplicateSuppressed|app:codex|run-2\nsuppressed|duplicateSuppressed|app:codex|run-1\n");
  const std::string notes = orvex_testing::sqlite3_run(db, "SELECT note FROM inbox_deliveries ORDER BY seq;");
  EXPECT_NE(notes.find("run-1 is a different isolate"), std::string::npos) << notes;
}

// The hand-over as the agents ask it of their environment: decided, held, then claimed under the
// decided disposition with its ledger row in the same store call; another handler's claim then
// finds nothing and records nothing.
TEST_F(PortWorld, TheAgentsAskTheLedgerThroughTheirEnvironment) {
  orvex_agents::env::AgentsHost& agents = *host;
  EXPECT_EQ(text_of(agents.delivery_decide(event, "run-2")), "firstDelivery");

  const auto claimed = agents.delivery_claim(event, "app:codex", id(), "run-2", std::string("w2"), "recorded");
  ASSERT_TRUE(claimed.has_value()) << claimed.error().message;
  ASSERT_TRUE(claimed->is_object()) << orvex_json::to_string(*claimed);
  EXPECT_EQ(*claimed->string_at("id"), id());
  EXPECT_EQ(*claimed->string_at("owner"), "app:codex");
  EXPECT_EQ(rows(), "handoff|recorded|app:codex|run-2\n");
  const auto again = agents.delivery_claim(event, "app:other", id(), "run-3", std::nullopt, "firstDelivery");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_TRUE(again->is_null()) << orvex_json::to_string(*again);
  EXPECT_EQ(rows(), "handoff|recorded|app:codex|run-2\n");

  agents.delivery_hold(event, "app:codex", "run-2", std::string("w2"));
  host->set_live_runs({"run-2"});
  const orvex_agents::Decision refused = agents.delivery_decide(event, "run-3");
  EXPECT_EQ(text_of(refused), R"(hold {"held":"byAnotherLiveHandler","run":"run-2"})");
  agents.delivery_suppressed(event, "app:codex", "run-3", std::nullopt,
                             std::get<orvex_agents::Decision::Hold>(refused.answer).held);
  EXPECT_EQ(rows(), "handoff|recorded|app:codex|run-2\nsuppressed|duplicateSuppressed|app:codex|run-3\n");
}

TEST(DeliveryPort, HeldCountsTheHoldsFromZero) {
  orvex_delivery::DeliveryState state;
  EXPECT_EQ(state.held(), 0u);
  state.deliveries.put("e1", delivery::Holder{.handler = "app:codex", .run = "run-1"});
  state.deliveries.put("e2", delivery::Holder{.handler = "app:codex", .run = "run-1"});
  EXPECT_EQ(state.held(), 2u);
}

}  // namespace
