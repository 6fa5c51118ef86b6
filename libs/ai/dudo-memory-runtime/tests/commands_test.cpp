// The runtime's command views: their JSON shapes, and the JSON words of the model's enumerations.
#include "libs/ai/dudo-memory-runtime/commands.h"

#include <gtest/gtest.h>

#include "libs/platform/json/json.h"

namespace dudo_memory_runtime::commands {
namespace {

namespace models = memory_domain::models;
using orvex_json::to_string;

TEST(RuntimeViews, EnumerationsReadAsTheirJsonWords) {
  const struct {
    std::string got;
    std::string_view want;
  } cases[] = {
      {enum_str(models::Speaker::User), "user"},
      {enum_str(models::Speaker::Assistant), "assistant"},
      {enum_str(models::Speaker::Tool), "tool"},
      {enum_str(models::Speaker::System), "system"},
      {enum_str(models::ClaimStatus::Active), "active"},
      {enum_str(models::ClaimStatus::Superseded), "superseded"},
      {enum_str(models::ClaimStatus::Deleted), "deleted"},
      {enum_str(models::ObservationStatus::Open), "open"},
      {enum_str(models::ObservationStatus::Reflected), "reflected"},
      {enum_str(models::ObservationStatus::Discarded), "discarded"},
      {enum_str(models::EntityKind::Me), "me"},
      {enum_str(models::EntityKind::Person), "person"},
      {enum_str(models::EntityKind::Org), "org"},
      {enum_str(models::EntityKind::Project), "project"},
      {enum_str(models::EntityKind::Place), "place"},
      {enum_str(models::EntityKind::Topic), "topic"},
      {enum_str(models::ObservationKind::Fact), "fact"},
      {enum_str(models::ObservationKind::Preference), "preference"},
      {enum_str(models::ObservationKind::Decision), "decision"},
      {enum_str(models::ObservationKind::Event), "event"},
      {enum_str(models::ObservationKind::Task), "task"},
      {enum_str(models::ObservationKind::Correction), "correction"},
      {enum_str(models::ObservationKind::Deletion), "deletion"},
      {enum_str(models::ObservationKind::Confirmation), "confirmation"},
      {enum_str(models::ReflectionStatus::Pending), "pending"},
      {enum_str(models::ReflectionStatus::Promoted), "promoted"},
      {enum_str(models::ReflectionStatus::Rejected), "rejected"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // Anything that is not a JSON string reads as "".
  EXPECT_EQ(enum_str(std::uint64_t{3}), "");
}

TEST(RuntimeViews, PagesAndTracesSerialiseEveryKeyInOrder) {
  memory_domain::wiki::Wiki wiki;
  models::WikiPage page = models::WikiPage::create("people/ann", "Ann", "A friend", 4);
  page.claims.push_back(models::WikiClaim::create("Sings alto.", {}, 4));
  page.claims[0].id = "cl_1";
  const WikiPageView view = page_view(wiki, page);  // not in the wiki: nothing renders
  EXPECT_EQ(to_string(orvex_json::to_value(view)),
            R"({"slug":"people/ann","title":"Ann","summary":"A friend","markdown":"","kind":null,"updated_turn":4,)"
            R"("claims":[{"id":"cl_1","text":"Sings alto.","status":"active","section":null}]})");

  page.kind = models::EntityKind::Person;
  page.claims[0].section = "Music";
  wiki.pages.insert_or_assign(page.slug, page);
  const WikiPageView kept = page_view(wiki, page);
  EXPECT_EQ(kept.kind, "person");
  EXPECT_EQ(kept.claims[0].section, "Music");
  EXPECT_NE(kept.markdown.find("Sings alto."), std::string::npos) << kept.markdown;

  EXPECT_EQ(to_string(orvex_json::to_value(trace_view(orvex_json::Value(orvex_json::Object{})))),
            R"({"reflections":[],"observations":[],"messages":[]})");
  const auto trace = orvex_json::read(
      R"({"reflections":[{"text":"r1"},{"text":3},"x"],"observations":[{"text":"o1"}],)"
      R"("messages":[{"role":"user","content":"I live in Tarnholm"},{"role":1}]})");
  EXPECT_EQ(to_string(orvex_json::to_value(trace_view(trace.value()))),
            R"({"reflections":["r1"],"observations":["o1"],"messages":[{"speaker":"user","text":"I live in Tarnholm"},)"
            R"({"speaker":"","text":""}]})");
}

TEST(RuntimeViews, ContentIsSortedBySlug) {
  memory_domain::state::MemoryState state;
  for (std::string slug : {"people/bob", "me", "people/Ann"}) {
    state.wiki.pages.insert_or_assign(slug, models::WikiPage::create(slug, slug, "", 1));
  }
  std::vector<std::string> slugs;
  for (const auto& view : page_views(state)) slugs.push_back(view.slug);
  EXPECT_EQ(slugs, (std::vector<std::string>{"me", "people/Ann", "people/bob"}));
  EXPECT_FALSE(trace_of(state, "cl_none"));
}

}  // namespace
}  // namespace dudo_memory_runtime::commands
