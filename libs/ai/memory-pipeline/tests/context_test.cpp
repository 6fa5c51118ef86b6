// The reply context on memories made by commits: its sections, labels and order, the recent
// window, the entity retrieval, the short-term memory and the audience scoping.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "libs/ai/memory-pipeline/context.h"
#include "libs/ai/memory-pipeline/prompts.h"
#include "libs/ai/memory-pipeline/tests/pipeline_fixture.h"
#include "libs/ai/memory-retrieval/bm25.h"

namespace memory_pipeline::context {
namespace {

using memory_domain::audience::Scope;
using memory_domain::config::RetrievalStrategy;
using memory_domain::models::EntityKind;
using memory_domain::models::ObservationKind;
using memory_domain::models::WikiOp;
using memory_domain::models::WikiOpType;
using testing::Pipeline;
using testing::payload::Promotion;

std::string prompt(std::string_view name) { return std::string(*prompts::load(name)); }

struct Built : Pipeline {
  ContextBuilder builder{std::make_shared<memory_retrieval::bm25::Bm25Retriever>(1.4, 0.75, 2)};

  ResponderContext build(std::string_view query, Scope scope = {}) {
    return memory.state.read(
        [&](const auto& s) { return builder.build_scoped(s, query, config, conversation, scope); });
  }
  // A plain page; its slug.
  std::string page(std::string slug, std::string title, std::string summary) {
    WikiOp op;
    op.op = WikiOpType::CreatePage;
    op.page_slug = slug;
    op.title = std::move(title);
    op.summary = std::move(summary);
    commit(Promotion{{}, {op}});
    return slug;
  }
  // An entity page; its slug.
  std::string entity(EntityKind kind, std::string name, bool sensitive = false) {
    WikiOp op;
    op.op = WikiOpType::CreateEntity;
    op.kind = kind;
    op.title = name;
    op.summary = "about " + name;
    op.sensitive = sensitive;
    commit(Promotion{{}, {op}});
    return memory.state.read([&](const auto& s) {
      for (const auto& [slug, p] : s.wiki.pages) {
        if (p.title == name) return slug;
      }
      return std::string();
    });
  }
  void note(std::string id, std::string handle, std::string text, bool approve) {
    commit(testing::payload::ViewerNoteSuggested{id, handle, text, std::nullopt});
    if (approve) commit(testing::payload::ViewerNoteDecided{id, true});
  }
};

std::vector<std::string> keys(const ResponderContext& c) {
  std::vector<std::string> out;
  for (const auto& s : c.sections) out.push_back(s.key);
  return out;
}
const ContextSection* section(const ResponderContext& c, std::string_view key) {
  for (const auto& s : c.sections) {
    if (s.key == key) return &s;
  }
  return nullptr;
}
std::vector<std::string> hit_slugs(const memory_retrieval::base::RetrievalResult& r) {
  std::vector<std::string> out;
  for (const auto& h : r.hits) out.push_back(h.slug);
  return out;
}

TEST(ContextBuilder, AnEmptyMemoryHasNoSection) {
  Built b;
  const auto c = b.build("hello");
  EXPECT_EQ(c.system, prompt("responder") + "\n\n(Memory is empty.)");
  EXPECT_TRUE(c.sections.empty());
  EXPECT_TRUE(c.messages.empty());
  EXPECT_EQ(c.strategy, "upfront");
  EXPECT_FALSE(c.short_term_turns);
  EXPECT_EQ(c.navigation_steps, 0u);
  EXPECT_EQ(c.navigation_rounds, 1u);
}

TEST(ContextBuilder, IndexLinesInBothWikiModesAndTheLabelledAssembly) {
  Built b;
  b.page("projects/atlas", "Atlas", "the mapping project");
  auto c = b.build("how is atlas going");
  ASSERT_EQ(keys(c), (std::vector<std::string>{"wiki_index", "wiki_pages"}));
  EXPECT_EQ(c.sections[0].text, "- [projects/atlas] Atlas: the mapping project");
  EXPECT_EQ(c.sections[1].ids, std::vector<std::string>{"projects/atlas"});
  const std::string expected_tail = "\n\n" + prompt("wiki_search") + "\n\n## WIKI INDEX\n" + c.sections[0].text +
                                    "\n\n## WIKI PAGES (retrieved)\n" + c.sections[1].text;
  EXPECT_EQ(c.system, prompt("responder") + expected_tail);

  Built e;
  e.config.wiki.entities = true;
  const auto ana = e.entity(EntityKind::Person, "Ana", true);
  const auto club = e.entity(EntityKind::Org, "Chess Club");
  c = e.build("nothing");
  const auto* index = section(c, "wiki_index");
  ASSERT_NE(index, nullptr);
  const std::string club_line = e.memory.state.read([&](const auto& s) { return s.wiki.entity_line(*s.wiki.page(club)); });
  EXPECT_NE(index->text.find("- [" + ana + "] Ana (person; sensitive)"), std::string::npos) << index->text;
  EXPECT_NE(index->text.find(club_line), std::string::npos) << index->text;
  EXPECT_NE(c.system.find(prompt("entities")), std::string::npos);
}

TEST(ContextBuilder, ProgressiveStrategy) {
  Built b;
  b.config.retrieval.strategy = RetrievalStrategy::Progressive;
  b.config.wiki.entities = true;
  const auto ana = b.entity(EntityKind::Person, "Ana");
  const auto bo = b.entity(EntityKind::Person, "Bruno");
  b.config.retrieval.pinned_pages = {ana, "people/nobody"};
  auto c = b.build("did Ana and Bruno meet");
  EXPECT_EQ(keys(c), (std::vector<std::string>{"wiki_folders", "pinned_pages", "wiki_pages"}));
  EXPECT_EQ(c.pinned, std::vector<std::string>{ana});
  EXPECT_EQ(section(c, "wiki_pages")->ids, std::vector<std::string>{bo});  // the pinned mention only once
  EXPECT_EQ(c.strategy, "progressive");
  EXPECT_NE(c.system.find(prompt("navigation")), std::string::npos);
  EXPECT_EQ(c.system.find(prompt("wiki_search")), std::string::npos);

  b.config.wiki.entities = false;
  c = b.build("did Ana and Bruno meet");
  EXPECT_EQ(section(c, "wiki_pages"), nullptr);
  EXPECT_TRUE(c.retrieval.hits.empty());
}

TEST(ContextBuilder, TenMentionedEntitiesGiveEightHitsInMentionOrder) {
  Built b;
  b.config.wiki.entities = true;
  const std::vector<std::string> names{"Anabel", "Bruno", "Cyrus", "Delia", "Evelyn", "Fabian", "Gustav", "Harold", "Ivana", "Jonas"};
  std::vector<std::string> slugs;
  for (const auto& n : names) slugs.push_back(b.entity(EntityKind::Person, n));
  std::string query = "I saw";
  for (const auto& n : names) query += " " + n + ",";
  const auto r = b.memory.state.read(
      [&](const auto& s) { return entity_retrieval(b.builder.retriever(), s, query, 0); });
  EXPECT_EQ(hit_slugs(r), std::vector<std::string>(slugs.begin(), slugs.begin() + 8));
  for (const auto& h : r.hits) {
    EXPECT_EQ(h.score, 0);
    EXPECT_EQ(h.matched.size(), 1u);
  }
}

TEST(ContextBuilder, RecentWindowRows) {
  struct Row {
    const char* name;
    std::uint64_t keep;
    std::uint64_t tokens;
    int unobserved;  // index of the one message left unobserved, -1 for none
    std::size_t first;
    std::uint64_t earlier;
  };
  const std::vector<Row> rows = {
      {"the last 4 of 10", 4, 0, -1, 6, 6},
      {"from the unobserved third", 4, 0, 2, 2, 2},
      {"a token extension back to the user's message", 1, 3, -1, 8, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Built b;
    b.conversation = b.memory.conv;
    b.config.thresholds.keep_recent_messages = row.keep;
    b.config.thresholds.keep_recent_tokens = row.tokens;
    b.config.short_term.enabled = false;
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) {
      // Each message costs one token; users on the even ones.
      ids.push_back(b.say(i % 2 == 0 ? testing::Speaker::User : testing::Speaker::Assistant, "m" + std::to_string(i),
                          i % 2 == 0));
    }
    std::vector<std::string> seen;
    for (int i = 0; i < 10; ++i) {
      if (i != row.unobserved) seen.push_back(ids[static_cast<std::size_t>(i)]);
    }
    b.observe(seen, {{"noted", ObservationKind::Fact, testing::Speaker::User, 0.9, {seen.front()}}});
    const auto c = b.build("next");
    ASSERT_FALSE(c.messages.empty());
    EXPECT_EQ(c.messages.front().id, ids[row.first]);
    EXPECT_EQ(c.messages.back().id, ids.back());
    EXPECT_EQ(c.earlier_messages, row.earlier);
  }
}

TEST(ContextBuilder, OtherConversationsAndTheShortTermMemory) {
  Built b;
  b.say(testing::Speaker::User, "hello there", true);
  b.say(testing::Speaker::Assistant, "hi");
  b.commit(testing::payload::ConversationStarted{"Other", "live", {}, {}});
  const std::string other = b.memory.state.read([](const auto& s) { return s.conversations.back().id; });
  const std::string far = b.say(testing::Speaker::User, std::string(600, 'x'), true, std::nullopt, other);
  b.conversation = b.memory.conv;
  auto c = b.build("hello again");
  const auto* others = section(c, "other_conversations");
  ASSERT_NE(others, nullptr);
  EXPECT_EQ(others->text, "- [Other] user: " + std::string(500, 'x'));
  EXPECT_EQ(others->ids, std::vector<std::string>{far});
  EXPECT_NE(section(c, "this_conversation"), nullptr);
  EXPECT_EQ(c.short_term_turns, 1u);
  EXPECT_NE(c.system.find(prompt("short_term") + "\n\n" + prompt("no_repeat")), std::string::npos);

  // A conversation that is not live (an imported one) has no short-term memory.
  b.commit(testing::payload::ConversationStarted{"Imported", "import", {}, {}});
  b.conversation = b.memory.state.read([](const auto& s) { return s.conversations.back().id; });
  b.say(testing::Speaker::User, "hello there", true, std::nullopt, b.conversation);
  b.say(testing::Speaker::Assistant, "hi", false, std::nullopt, b.conversation);
  c = b.build("hello again");
  EXPECT_EQ(section(c, "this_conversation"), nullptr);
  EXPECT_EQ(section(c, "recalled_turns"), nullptr);
  EXPECT_FALSE(c.short_term_turns);
}

TEST(ContextBuilder, ViewerScopeAndPublicMode) {
  Built b;
  b.config.wiki.entities = true;
  const auto ana = b.entity(EntityKind::Person, "Ana");
  const auto club = b.entity(EntityKind::Org, "Chess Club");
  const auto secret = b.entity(EntityKind::Project, "Vault", true);
  const auto m = b.say(testing::Speaker::User, "Ana runs the Chess Club and the Vault", true);
  b.observe({m}, {{"Ana runs the club", ObservationKind::Fact, testing::Speaker::User, 0.9, {m}}});
  b.note("vn1", "@sam", "likes chess", true);
  b.note("vn2", "sam", "waiting", false);
  b.note("vn3", "kim", "someone else", true);

  const std::string query = "tell me about Ana, the Chess Club and the Vault";
  const auto host = b.build(query);
  EXPECT_NE(section(host, "wiki_index"), nullptr);
  EXPECT_NE(section(host, "observations"), nullptr);
  EXPECT_EQ(hit_slugs(host.retrieval), (std::vector<std::string>{ana, club, secret}));

  const auto viewers = b.build(query, Scope{std::vector<std::string>{"sam"}, true});
  EXPECT_EQ(keys(viewers), (std::vector<std::string>{"wiki_pages", "viewer_notes"}));
  EXPECT_EQ(hit_slugs(viewers.retrieval), std::vector<std::string>{club});
  EXPECT_EQ(section(viewers, "wiki_pages")->ids, std::vector<std::string>{club});
  EXPECT_EQ(section(viewers, "viewer_notes")->text, "- [@sam] likes chess");
  EXPECT_EQ(section(viewers, "viewer_notes")->ids, std::vector<std::string>{"vn1"});
  EXPECT_NE(viewers.system.find("\n\n## NOTES ABOUT THE VIEWERS YOU ARE ANSWERING (approved by the host)\n- [@sam] likes chess"),
            std::string::npos);
  EXPECT_EQ(viewers.system.find(prompt("wiki_search")), std::string::npos);

  const auto open = b.build(query, Scope{std::nullopt, true});
  EXPECT_EQ(keys(open), std::vector<std::string>{"wiki_pages"});
}

}  // namespace
}  // namespace memory_pipeline::context
