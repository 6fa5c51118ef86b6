// The memory host's reads on a real memory folder, its states made by commits: the line budget,
// the folder, search and ledger views, the chat turns' blocks, the agents' tools and opening blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-host/seams.h"
#include "libs/ai/memory-host/tools.h"
#include "libs/ai/memory-host/views.h"
#include "libs/ai/memory-service/conversations.h"
#include "libs/ai/memory-service/tests/memory_fixture.h"
#include "libs/platform/json/json.h"

namespace memory_host {
namespace {

namespace payload = memory_domain::dag::payload;
using memory_domain::audience::Scope;
using memory_domain::models::WikiOp;
using memory_domain::models::WikiOpType;
using memory_service::memory::Memory;
using orvex_json::Value;

std::string text(const Value& v) { return orvex_json::to_string(v); }

WikiOp create_page(std::string slug, std::string title, std::string summary) {
  WikiOp op;
  op.op = WikiOpType::CreatePage;
  op.page_slug = std::move(slug);
  op.title = std::move(title);
  op.summary = std::move(summary);
  return op;
}
WikiOp add_claim(std::string slug, std::string claim) {
  WikiOp op;
  op.op = WikiOpType::AddClaim;
  op.page_slug = std::move(slug);
  op.text = std::move(claim);
  return op;
}

// A memory with the pages "me", "people/ann" and "people/bob", committed as one promotion.
struct Wiki : memory_service::testing::Folder {
  Memory m = created();
  Wiki() {
    payload::Promotion edit;
    edit.ops = {create_page("me", "Me", "The person"),
                add_claim("me", "Lives in Tarnholm."),
                create_page("people/ann", "Ann", "A friend from the choir"),
                add_claim("people/ann", "Sings alto in the choir."),
                create_page("people/bob", "Bob", "The son"),
                add_claim("people/bob", "Plays football on Saturdays.")};
    memory_service::testing::commit(m, std::move(edit));
  }
  std::string live_conversation() {
    auto conv = wait(m.start_conversation(std::string("Talk")));
    EXPECT_TRUE(conv) << conv.error().to_string();
    return conv->id;
  }
};

// ---- the budget ----

TEST(MemoryBudget, KeepsWholeLinesThatFit) {
  const struct {
    std::string_view name;
    std::string_view text;
    std::size_t chars;
    std::vector<std::string> kept;
    std::uint64_t dropped;
  } cases[] = {
      {"a line of exactly the remaining characters", "abcd\nefgh", 8, {"abcd", "efgh"}, 0},
      {"one more is dropped, a shorter one after it kept", "abcd\nefghi\nxyz", 8, {"abcd", "xyz"}, 1},
      {"blank lines count neither way", "ab\n\n   \n\t\ncd", 4, {"ab", "cd"}, 0},
      {"a carriage return before a line feed goes with it", "ab\r\ncd", 4, {"ab", "cd"}, 0},
      {"characters, not bytes", "äöü\nß", 4, {"äöü", "ß"}, 0},
      {"kept untrimmed", "  ab  ", 6, {"  ab  "}, 0},
      {"nothing fits", "abcdef", 3, {}, 1},
  };
  for (const auto& c : cases) {
    const seams::Budgeted got = seams::budget(c.text, c.chars);
    EXPECT_EQ(got.kept, c.kept) << c.name;
    EXPECT_EQ(got.dropped, c.dropped) << c.name;
  }
}

// ---- views ----

TEST(MemoryViews, LedgerPagesEndWithNextNull) {
  Wiki w;
  const std::uint64_t total = w.m.dag_summaries().size();
  ASSERT_GE(total, 2u);
  const struct {
    std::string_view name;
    std::uint64_t after, limit;
    std::uint64_t nodes;
    std::optional<std::uint64_t> next;
  } cases[] = {
      {"a first page", 0, 1, 1, 1},
      {"limit 0 gives one node", 0, 0, 1, 1},
      {"the last page, exactly full", total - 1, 1, 1, std::nullopt},
      {"after at the end", total, 10, 0, std::nullopt},
      {"after beyond the end", total + 5, 10, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const Value page = views::dag(w.m, c.after, c.limit);
    EXPECT_EQ(page.find("total")->to_u64(), total) << c.name;
    EXPECT_EQ(page.find("after")->to_u64(), c.after) << c.name;
    EXPECT_EQ(page.find("nodes")->as_array().size(), c.nodes) << c.name;
    if (c.next) {
      EXPECT_EQ(page.find("next")->to_u64(), c.next) << c.name;
    } else {
      EXPECT_TRUE(page.find("next")->is_null()) << c.name;
    }
  }
  const Value first = views::dag(w.m, 0, 1);
  EXPECT_EQ(text(first.find("nodes")->as_array()[0]), text(orvex_json::to_value(w.m.dag_summaries()[0])));
}

TEST(MemoryViews, SearchHitsCarryTheSummaryAndTheFolderViewItsKeys) {
  Wiki w;
  const Value hits = views::search(w.m, "Tarnholm", 6);
  ASSERT_EQ(hits.as_array().size(), 1u);
  const Value& hit = hits.as_array()[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : hit.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"slug", "title", "summary", "score", "matched"}));
  EXPECT_EQ(*hit.string_at("slug"), "me");
  EXPECT_EQ(*hit.string_at("summary"), "The person");
  EXPECT_EQ(text(*hit.find("matched")), R"(["tarnholm"])");

  const std::optional<Value> folder = views::folder(w.m, "people");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder->string_at("path"), "people");
  EXPECT_EQ(folder->find("pages")->as_array().size(), 2u);
  EXPECT_FALSE(views::folder(w.m, "nowhere"));
}

// ---- chat turns ----

TEST(MemoryBlocks, ResidentRendersMeOnceAndRecallForViewersOnlyTheirNotes) {
  Wiki w;
  auto config = w.m.config();
  config.retrieval.pinned_pages = {"me", "people/bob", "me"};
  ASSERT_TRUE(w.wait(w.m.set_config(config)));
  const Value resident = seams::resident(w.m);
  const std::string lines = text(*resident.find("resident"));
  EXPECT_EQ(lines.find("Tarnholm"), lines.rfind("Tarnholm")) << lines;
  EXPECT_NE(lines.find("Saturdays"), std::string::npos) << lines;
  EXPECT_EQ(*resident.string_at("source"), "memory");
  EXPECT_FALSE(resident.find("truncated")->as_bool());

  const std::string conv = w.live_conversation();
  auto note = w.wait(w.m.suggest_viewer_note("ann", "Ann likes the blue guitar.", std::nullopt));
  ASSERT_TRUE(note);
  ASSERT_TRUE(w.wait(w.m.decide_viewer_note(note->id, true)));

  // A public-chat turn asks with the empty question: the pages that match "Tarnholm" stay out.
  const seams::Recalled viewers = seams::recall(w.m, conv, "Tarnholm", {"ann"}, true, false);
  EXPECT_NE(viewers.text.find("blue guitar"), std::string::npos) << viewers.text;
  EXPECT_EQ(viewers.text.find("Tarnholm"), std::string::npos) << viewers.text;
  EXPECT_TRUE(viewers.text.starts_with("<recalled>\n")) << viewers.text;
  EXPECT_TRUE(viewers.text.ends_with("\n</recalled>")) << viewers.text;
  EXPECT_EQ(viewers.tokens, (viewers.text.size() + 3) / 4);

  const seams::Recalled person = seams::recall(w.m, conv, "Where does the person live? Tarnholm", {}, false, false);
  EXPECT_NE(person.text.find("Tarnholm"), std::string::npos) << person.text;
  EXPECT_EQ(person.text.find("blue guitar"), std::string::npos) << person.text;
  EXPECT_GT(person.lines, 0u);
}

// ---- tools ----

TEST(MemoryTools, NamesParseThreeWays) {
  for (std::string_view name : {"wiki.index", "wm.wiki.index", "list_folder", "  list_folder "}) {
    const auto tool = tools::Tool::parse(name);
    ASSERT_TRUE(tool) << name;
    EXPECT_EQ(tool->index, 0u) << name;
  }
  for (std::string_view name : {"wm.list_folder", "index", "Wiki.index", ""}) EXPECT_FALSE(tools::Tool::parse(name)) << name;
  EXPECT_EQ(tools::Tool::parse("sourcebook.readAround")->index, 13u);
}

TEST(MemoryTools, AnswersAndRefusals) {
  Wiki w;
  const std::string conv = w.live_conversation();
  const Scope host;
  const Scope viewers{std::vector<std::string>{"ann"}, true};
  const Scope on_air{std::nullopt, true};
  const auto call = [&](const Scope& scope, std::string_view name, std::string_view args) {
    return tools::call(w.m, scope, conv, name, orvex_json::read(args).value());
  };

  EXPECT_EQ(text(call(host, "wm.nothing", "{}")), R"({"tool":"wm.nothing","ok":false,"error":"no memory tool wm.nothing"})");
  EXPECT_EQ(text(call(viewers, "wm.nothing", "{}")), R"({"tool":"wm.nothing","ok":false,"error":"no memory tool wm.nothing"})");
  for (const auto& tool : tools::kTools) {
    for (const Scope* scope : {&viewers, &on_air}) {
      const Value refused = call(*scope, tool.full, R"({"path":"people"})");
      EXPECT_EQ(*refused.string_at("tool"), tool.short_name);
      EXPECT_EQ(*refused.string_at("refused"), "scope") << tool.full;
      EXPECT_EQ(*refused.string_at("error"), tools::kRefused) << tool.full;
    }
  }
  EXPECT_EQ(text(call(host, "sourcebook_lookup", "{}")),
            R"({"tool":"sourcebook_lookup","ok":false,"error":"sourcebook_lookup runs through wm.sourcebook.lookup"})");

  const Value read = call(host, "read_page", R"({"path":"people/ann"})");
  EXPECT_TRUE(read.find("ok")->as_bool()) << text(read);
  EXPECT_EQ(*read.string_at("slug"), "people/ann");
  EXPECT_EQ(*read.string_at("cite"), "[people/ann]");
  EXPECT_NE(read.string_at("text")->find("alto"), std::string::npos);
  const Value by_page = call(host, "wiki.read", R"({"slug":"","page":"people/bob"})");
  EXPECT_EQ(*by_page.string_at("slug"), "people/bob") << text(by_page);
  const Value missing = call(host, "read_page", R"({"slug":"people/zed"})");
  EXPECT_FALSE(missing.find("ok")->as_bool());
  EXPECT_FALSE(missing.string_at("error")->starts_with("Error: ")) << text(missing);
  // One call is no model's navigation: what it found, or what went wrong, and no word to a model.
  const struct {
    std::string_view tool;
    std::string_view args;
    std::optional<std::string_view> error;  // none: found
  } single[] = {
      {"related", R"({"slug":"nothing"})", "no page 'nothing'. Use wiki.search to find it."},
      {"memory.related", R"({"page":"nothing"})", "no page 'nothing'. Use wiki.search to find it."},
      {"follow_link", R"({"slug":"nothing"})", std::nullopt},
      {"memory.followLink", R"({"page":"nothing","from":["people/ann"]})", std::nullopt},
      // A command's client is told the command that reads a page, not the model's tool.
      {"memory.followLink", R"({"page":"people/zed","from":["people/ann"]})",
       "'people/zed' is not linked from a page you have read; use wiki.read instead."},
      {"follow_link", R"({"slug":"people/zed"})", "'people/zed' is not linked from a page you have read; use wiki.read instead."},
      {"read_page", R"({"slug":"people/zed"})", std::nullopt},
      {"related", R"({"slug":"people/ann"})", std::nullopt},
      {"read_page", R"({"slug":"people/bob"})", std::nullopt},
  };
  for (const auto& c : single) {
    const Value answered = call(host, c.tool, c.args);
    const std::string* said = answered.find("ok")->as_bool() ? answered.string_at("text") : answered.string_at("error");
    ASSERT_NE(said, nullptr) << text(answered);
    EXPECT_EQ(said->find("Navigation finished"), std::string::npos) << c.tool << ": " << *said;
    EXPECT_EQ(said->find("Answer now"), std::string::npos) << c.tool << ": " << *said;
    if (c.error) EXPECT_EQ(*said, *c.error) << c.tool;
  }

  EXPECT_EQ(text(call(host, "get_turns", R"({"from":3,"to":"5"})")),
            R"({"tool":"get_turns","ok":false,"error":"from and to must be turn numbers"})");
  EXPECT_EQ(text(tools::call(w.m, host, std::nullopt, "get_turns", orvex_json::read(R"({"from":1,"to":2})").value())),
            R"({"tool":"get_turns","ok":false,"error":"there is no live conversation to read"})");

  const Value people = call(host, "list_folder", R"({"path":"/people/"})");
  EXPECT_TRUE(people.find("ok")->as_bool()) << text(people);
  EXPECT_EQ(*people.find("folder")->string_at("path"), "people");
  EXPECT_EQ(text(call(host, "list_folder", R"({"path":"people.md"})")),
            R"({"tool":"list_folder","ok":false,"error":"no folder 'people.md'; search finds pages"})");

  const Value found = call(host, "search", R"({"query":"choir"})");
  EXPECT_EQ(*found.string_at("query"), "choir");
  EXPECT_EQ(*found.find("hits")->as_array()[0].string_at("slug"), "people/ann");
}

TEST(MemoryTools, TurnsOfTheLiveConversation) {
  Wiki w;
  const std::string conv = w.live_conversation();
  namespace external = memory_service::memory::external;
  const external::ReplyAuthor author{"orvex", "custom", "m"};
  auto user = external::user_text(conv, author, "My son plays football in Tarnholm.");
  auto reply = external::reply_text(conv, std::get<orvexcode_message::session_record::UserMessage>(user.message).id, author, "Noted.");
  auto recorded = w.wait(w.m.record(conv, {{user, true}, {reply, false}}));
  ASSERT_TRUE(recorded) << recorded.error().to_string();
  const Value summary = tools::call(w.m, {}, conv, "memory.getTurns", orvex_json::read(R"({"from":1,"to":1})").value());
  EXPECT_TRUE(summary.find("ok")->as_bool()) << text(summary);
  const Value full =
      tools::call(w.m, {}, conv, "memory.getTurns", orvex_json::read(R"({"from":1,"to":1,"detail":"full"})").value());
  EXPECT_NE(full.string_at("text")->find("football"), std::string::npos) << text(full);
  const Value hits = tools::call(w.m, {}, conv, "memory.searchTurns", orvex_json::read(R"({"query":"football"})").value());
  EXPECT_TRUE(hits.find("ok")->as_bool());
  EXPECT_TRUE(hits.string_at("text")->starts_with("1: ")) << text(hits);
  const auto search = [&](std::string_view query) {
    return *tools::call(w.m, {}, conv, "memory.searchTurns", Value(orvex_json::Object{{"query", Value(query)}}))
                .string_at("text");
  };
  EXPECT_EQ(search("ferry"), "No turns match 'ferry'.");
  // The kept search index follows the memory: a new turn is found at once.
  auto later = external::user_text(conv, author, "We took the ferry to the island.");
  auto later_reply = external::reply_text(
      conv, std::get<orvexcode_message::session_record::UserMessage>(later.message).id, author, "Lovely.");
  ASSERT_TRUE(w.wait(w.m.record(conv, {{later, true}, {later_reply, false}})));
  EXPECT_TRUE(search("ferry").starts_with("2: ")) << search("ferry");
  EXPECT_TRUE(search("football").starts_with("1: ")) << search("football");
}

TEST(MemoryTools, OpeningBlocksFollowTheScope) {
  Wiki w;
  const std::string conv = w.live_conversation();
  const Value host = tools::opening_with(w.m, conv, {}, std::nullopt);
  EXPECT_EQ(text(*host.find("tools")),
            R"(["wm.wiki.index","wm.wiki.read","wm.wiki.search","wm.memory.related","wm.memory.followLink",)"
            R"("wm.memory.getTurns","wm.memory.searchTurns"])");
  EXPECT_EQ(*host.string_at("cite"), tools::kCite);
  EXPECT_EQ(*host.string_at("scope"), "host");
  EXPECT_FALSE(host.find("sourcebooks"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : host.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "resident", "truncated", "dropped", "scope", "tools", "cite"}));

  const Value books = tools::opening_with(w.m, conv, {}, tools::Books{{"Cooking"}});
  EXPECT_EQ(books.find("tools")->as_array().size(), 14u);
  EXPECT_EQ(text(*books.find("sourcebooks")), R"(["Cooking"])");
  EXPECT_EQ(*books.string_at("citeSources"), tools::kCiteSources);
  EXPECT_FALSE(tools::opening_with(w.m, conv, {}, tools::Books{}).find("sourcebooks"));

  const Value viewers = tools::opening_with(w.m, conv, Scope{std::vector<std::string>{"ann"}, true}, tools::Books{{"Cooking"}});
  EXPECT_EQ(*viewers.string_at("scope"), "viewers");
  EXPECT_EQ(text(*viewers.find("tools")), "[]");
  EXPECT_FALSE(viewers.find("cite"));
  EXPECT_FALSE(viewers.find("sourcebooks"));

  const Value on_air = tools::opening_with(w.m, conv, Scope{std::nullopt, true}, std::nullopt);
  EXPECT_EQ(text(on_air), R"({"source":"memory","resident":[],"truncated":false,"dropped":0,"scope":"host","tools":[]})");
}

}  // namespace
}  // namespace memory_host
