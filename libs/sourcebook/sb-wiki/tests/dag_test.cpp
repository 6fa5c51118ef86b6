#include "libs/sourcebook/sb-wiki/dag.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/json.h"
#include "libs/sourcebook/sb-domain/cite.h"
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-wiki/tests/wiki_fixture.h"
#include "libs/testing/programs.h"

namespace sb_wiki::dag {
namespace {

namespace model = sb_domain::model;

class DagTest : public testing::WikiTest {
 protected:
  orvex_json::Value graph() {
    auto made = dag(*store_);
    EXPECT_TRUE(made.has_value()) << made.error().to_string();
    return made.value_or(orvex_json::Value());
  }
  static const orvex_json::Array& nodes(const orvex_json::Value& g) { return g.find("nodes")->as_array(); }
  static std::string text(const orvex_json::Value& node, std::string_view key) {
    const std::string* s = node.string_at(key);
    return s != nullptr ? *s : std::string();
  }
  static std::vector<std::string> parents(const orvex_json::Value& node) {
    std::vector<std::string> out;
    for (const auto& id : node.find("derived_from")->as_array()) out.push_back(id.as_string());
    return out;
  }
  // The nodes of a kind whose `key` is `value`.
  static std::vector<orvex_json::Value> find(const orvex_json::Value& g, std::string_view kind, std::string_view value,
                                             std::string_view key = "label") {
    std::vector<orvex_json::Value> out;
    for (const auto& node : nodes(g)) {
      if (text(node, "kind") == kind && text(node, key) == value) out.push_back(node);
    }
    return out;
  }
  std::string add_message(const std::string& conversation, std::string role, std::string content,
                          std::vector<model::Citation> citations = {}, std::vector<std::string> pages = {}) {
    auto added = store_->add_message(conversation, role, content, citations, {}, pages, orvex_json::Value());
    EXPECT_TRUE(added.has_value());
    return added ? added->id : std::string();
  }
};

TEST_F(DagTest, AnEmptyBookHasNoNodes) {
  EXPECT_EQ(orvex_json::to_string(graph()), R"({"nodes":[],"sources":0,"conversations":0})");
  ready_source("Reading", {"Owls."}, "fetching");
  EXPECT_EQ(orvex_json::to_string(graph()), R"({"nodes":[],"sources":0,"conversations":0})");
}

TEST_F(DagTest, IdsHangOnContentAndTheSetOfParents) {
  const std::vector<std::string> ab = {"b", "a"};
  const std::vector<std::string> ba = {"a", "b"};
  EXPECT_EQ(node_id("claim", "fact\nOwls", ab), node_id("claim", "fact\nOwls", ba));
  EXPECT_NE(node_id("claim", "fact\nOwls", ab), node_id("claim", "fact\nOwls.", ab));
  EXPECT_NE(node_id("claim", "fact\nOwls", ab), node_id("page", "fact\nOwls", ab));
  EXPECT_NE(node_id("claim", "fact\nOwls", ab), node_id("claim", "fact\nOwls", std::vector<std::string>{"a"}));

  Nodes list;
  orvex_json::Object extra;
  extra.push_back("kind", "replaced");
  extra.push_back("label", "x");
  const std::string id = list.add("page", "h\u00e9", {"p2", "p1"}, extra);
  list.add("page", "h\u00e9", {"p2", "p1"}, orvex_json::Value("ignored"));
  const auto all = std::move(list).take();
  ASSERT_EQ(all.size(), 2u);  // never deduplicated
  EXPECT_EQ(orvex_json::to_string(all[0]), R"({"id":")" + id + R"(","short":")" + id.substr(0, 10) +
                                               R"(","kind":"replaced","derived_from":["p2","p1"],"bytes":3,"label":"x"})");
  EXPECT_EQ(all[1].find("kind")->as_string(), "page");

  orvex_json::Object first;
  first.push_back("a", 1);
  first.push_back("b", 2);
  orvex_json::Object second;
  second.push_back("c", 3);
  second.push_back("a", 4);
  EXPECT_EQ(orvex_json::to_string(merge(orvex_json::Value(first), orvex_json::Value(second))), R"({"a":4,"b":2,"c":3})");
  EXPECT_EQ(orvex_json::to_string(merge(orvex_json::Value(first), orvex_json::Value(5))), R"({"a":1,"b":2})");
  EXPECT_EQ(orvex_json::to_string(merge(orvex_json::Value("x"), orvex_json::Value(second))), R"("x")");
}

// The hashed JSON is the one Python's json.dumps(…, separators=(",", ":"), ensure_ascii=False)
// writes, on every text that occurs in a book.
TEST_F(DagTest, IdsAgreeWithPythonsJsonOnEveryText) {
  std::vector<std::string> texts = {
      "plain", "line\nfeed\ttab\rreturn", std::string("nul\0ctl\x01\x1f\x7f", 10), "\"quoted\" and \\back\\slash",
      "caf\u00e9 \u00b7 \u2014 \U0001F989", "sep\u2028ara\u2029tor", "", "/slash/ \b\f",
  };
  // Each byte that is escaped, at every place of a word of eight bytes and of the tail after it.
  for (const char escaped : {'"', '\\', '\x01', '\x1f'}) {
    for (std::size_t at = 0; at < 17; ++at) {
      std::string text(17, 'a');
      text[at] = escaped;
      texts.push_back(text);
    }
  }
  std::string input;
  std::vector<std::string> ours;
  for (const std::string& t : texts) {
    const std::vector<std::string> parents = {"\u00e9b", "a\n", "Z"};
    ours.push_back(node_id("passage", t, parents));
    orvex_json::Array line{orvex_json::Value("passage"), orvex_json::Value(t),
                           orvex_json::Value(orvex_json::Array{orvex_json::Value("\u00e9b"), orvex_json::Value("a\n"),
                                                               orvex_json::Value("Z")})};
    input += orvex_json::to_string(orvex_json::Value(std::move(line))) + "\n";
  }
  constexpr std::string_view kScript = R"(
import hashlib, json, sys
for line in open(sys.argv[1], encoding="utf-8").read().split("\n"):
    if not line:
        continue
    kind, text, parents = json.loads(line)
    data = json.dumps([kind, text, sorted(parents, key=lambda p: p.encode())], separators=(",", ":"), ensure_ascii=False)
    print(hashlib.sha256(data.encode("utf-8")).hexdigest())
)";
  const auto lines = orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", kScript, input);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, ours);
}

// A fixture book: sources, sections and passages; claims, topic, area and domain pages; two
// conversations. Edges as derived, and every id recomputed in Python from the node it names.
TEST_F(DagTest, AFixtureBookDerivesItsNodes) {
  const auto owls = web_source("Owls", {{"Intro", "Owls hunt."}, {"Care > Feeding", "Mice."}, {"Care > Feeding", "Mice."}});
  ready_source("Unread", {"Hidden."}, "fetching");
  const auto second = ready_source("Hawks", {"Hawks soar."});
  auto topic = page("topic", "Owls");
  const auto owl_claims = claims(topic, {"Owls hunt at night.", "Owls eat mice."}, owls.id,
                                 {{owls.id + ":0", "gone:1", owls.id + ":0"}, {owls.id + ":1", owls.id + ":2"}});
  ASSERT_TRUE(store_->place(topic.id, "Nature > Birds").has_value());
  auto lonely = page("topic", "Lonely");
  const std::string area = *(**store_->page(topic.id)).parent;
  const std::string domain = *(**store_->page(area)).parent;

  auto chat = store_->add_conversation("About owls", std::nullopt);
  ASSERT_TRUE(chat.has_value());
  const auto cite = [&](int n, const std::string& chunk_id) {
    auto chunk = **store_->chunk(chunk_id);
    return sb_domain::cite::citation(n, chunk, owls);
  };
  add_message(chat->id, "user", "Do owls hunt?");
  add_message(chat->id, "assistant", "Yes **at night** [1][2].", {cite(1, owls.id + ":0"), cite(2, owls.id + ":0")},
              {topic.id, "missing", topic.id});
  add_message(chat->id, "user", "And mice?");
  add_message(chat->id, "user", "Really?");
  add_message(chat->id, "system", "They eat mice [1].", {cite(1, owls.id + ":1")});
  auto other = store_->add_conversation("Second", std::nullopt);
  ASSERT_TRUE(other.has_value());
  add_message(other->id, "assistant", "Hello.");

  const auto g = graph();
  EXPECT_EQ(g.find("sources")->to_i64(), 2);
  EXPECT_EQ(g.find("conversations")->to_i64(), 2);
  for (const auto& node : nodes(g)) {
    EXPECT_EQ(text(node, "short"), text(node, "id").substr(0, 10));
    EXPECT_EQ(text(node, "label").find("Hidden"), std::string::npos);  // the unread source is absent
    EXPECT_EQ(text(node, "label").find("Unread"), std::string::npos);
  }
  // Oldest source first: its node is the first.
  EXPECT_EQ(text(nodes(g)[0], "kind"), "source");
  EXPECT_EQ(text(nodes(g)[0], "label"), "Owls");
  const std::string source_node = text(nodes(g)[0], "id");

  const auto intro = find(g, "section", "Intro");
  const auto care = find(g, "section", "Care");
  const auto feeding = find(g, "section", "Feeding");
  ASSERT_EQ(intro.size(), 1u);
  ASSERT_EQ(care.size(), 1u);
  ASSERT_EQ(feeding.size(), 1u);
  EXPECT_EQ(parents(intro[0]), std::vector<std::string>{source_node});
  EXPECT_EQ(parents(feeding[0]), std::vector<std::string>{text(care[0], "id")});
  EXPECT_TRUE(care[0].find("first_seq")->is_null());
  EXPECT_EQ(feeding[0].find("first_seq")->to_i64(), 1);
  EXPECT_EQ(feeding[0].find("level")->to_i64(), 2);

  std::vector<orvex_json::Value> mice;
  for (const auto& node : nodes(g)) {
    if (text(node, "kind") == "passage" && text(node, "text") == "Mice.") mice.push_back(node);
  }
  ASSERT_EQ(mice.size(), 2u);
  EXPECT_EQ(text(mice[0], "id"), text(mice[1], "id"));  // same text, same section: one id
  EXPECT_EQ(text(mice[0], "label"), "Care > Feeding \u00b7 Mice.");
  EXPECT_EQ(parents(mice[0]), std::vector<std::string>{text(feeding[0], "id")});
  const auto hunt = find(g, "passage", "Intro \u00b7 Owls hunt.");
  ASSERT_EQ(hunt.size(), 1u);

  const auto night = find(g, "claim", "Owls hunt at night.");
  ASSERT_EQ(night.size(), 1u);
  EXPECT_EQ(parents(night[0]), std::vector<std::string>{text(hunt[0], "id")});  // once; the gone chunk dropped
  const auto eat = find(g, "claim", "Owls eat mice.");
  EXPECT_EQ(parents(eat[0]), std::vector<std::string>{text(mice[0], "id")});  // one id for the two passages

  const auto topic_node = find(g, "page", "Owls");
  const auto area_node = find(g, "page", "Birds");
  const auto domain_node = find(g, "page", "Nature");
  const auto lonely_node = find(g, "page", "Lonely");
  ASSERT_EQ(topic_node.size(), 1u);
  ASSERT_EQ(area_node.size(), 1u);
  ASSERT_EQ(domain_node.size(), 1u);
  EXPECT_EQ(parents(topic_node[0]), (std::vector<std::string>{text(night[0], "id"), text(eat[0], "id")}));
  EXPECT_EQ(parents(area_node[0]), std::vector<std::string>{text(topic_node[0], "id")});
  EXPECT_EQ(parents(domain_node[0]), std::vector<std::string>{text(area_node[0], "id")});
  EXPECT_EQ(parents(lonely_node[0]), std::vector<std::string>{});
  EXPECT_EQ(text(area_node[0], "page_id"), area);
  EXPECT_EQ(text(domain_node[0], "page_id"), domain);
  EXPECT_EQ(text(lonely_node[0], "page_id"), lonely.id);

  const auto q1 = find(g, "question", "Do owls hunt?");
  const auto a1 = find(g, "answer", "Yes **at night** [1][2].", "text");
  const auto q2 = find(g, "question", "And mice?");
  const auto q3 = find(g, "question", "Really?");
  const auto a2 = find(g, "answer", "They eat mice [1].", "text");
  const auto hello = find(g, "answer", "Hello.");
  ASSERT_EQ(q1.size(), 1u);
  ASSERT_EQ(a1.size(), 1u) << orvex_json::to_string(g);
  ASSERT_EQ(q2.size(), 1u);
  ASSERT_EQ(q3.size(), 1u);
  ASSERT_EQ(a2.size(), 1u);
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_EQ(parents(q1[0]), std::vector<std::string>{});
  EXPECT_EQ(parents(a1[0]), (std::vector<std::string>{text(q1[0], "id"), text(topic_node[0], "id"), text(hunt[0], "id")}));
  EXPECT_EQ(parents(q2[0]), std::vector<std::string>{text(a1[0], "id")});
  EXPECT_EQ(parents(q3[0]), std::vector<std::string>{text(q2[0], "id")});
  EXPECT_EQ(parents(a2[0]), (std::vector<std::string>{text(q3[0], "id"), text(mice[0], "id")}));
  EXPECT_EQ(parents(hello[0]), std::vector<std::string>{});
  EXPECT_EQ(a1[0].find("citations")->to_i64(), 2);
  EXPECT_EQ(text(a1[0], "label"), sb_domain::text::clip(sb_domain::text::plain("Yes **at night** [1][2]."), 120));
  EXPECT_EQ(text(a1[0], "text"), "Yes **at night** [1][2].");
  EXPECT_EQ(text(a1[0], "conversation_title"), "About owls");
  std::vector<std::string> keys;
  for (const auto& [key, value] : a1[0].as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "short", "kind", "derived_from", "bytes", "label", "text", "citations",
                                            "conversation_id", "conversation_title", "message_id", "created_at"}));

  // Every id, recomputed in Python from the node's own members.
  constexpr std::string_view kScript = R"(
import hashlib, json, sys
graph = json.load(open(sys.argv[1], encoding="utf-8"))
for n in graph["nodes"]:
    k = n["kind"]
    if k == "source":
        text = n["source_kind"] + "\n" + n["origin"] + "\n" + n["label"]
    elif k == "section":
        text = n["label"]
    elif k == "claim":
        text = n["claim_kind"] + "\n" + n["text"]
    elif k == "page":
        text = n["page_kind"] + "\n" + n["label"] + "\n" + n["text"]
    else:
        text = n["text"]
    data = json.dumps([k, text, sorted(n["derived_from"], key=lambda p: p.encode())], separators=(",", ":"),
                      ensure_ascii=False)
    ok = hashlib.sha256(data.encode("utf-8")).hexdigest() == n["id"] and n["bytes"] == len(text.encode("utf-8"))
    print(k + (" ok" if ok else " WRONG"))
)";
  const auto lines =
      orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", kScript, orvex_json::to_string(g));
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), nodes(g).size());
  for (const auto& line : *lines) EXPECT_TRUE(line.ends_with(" ok")) << line;
  (void)owl_claims;
  (void)second;
}

// The graph's text with the values the store draws at random (ids and clock readings) written
// as <n>, numbered by first appearance, so that one book shape always gives the same text.
std::string stable_text(sb_store::Store& store, const orvex_json::Value& graph) {
  std::vector<std::string> drawn;
  for (const auto& source : *store.sources()) drawn.push_back(source.id);
  for (const auto& claim : *store.all_claims()) drawn.push_back(claim.id);
  for (const auto& [conversation, messages] : *store.all_messages()) {
    drawn.push_back(conversation.id);
    for (const auto& message : messages) {
      drawn.push_back(message.id);
      drawn.push_back(message.created_at);
    }
  }
  const std::string text = orvex_json::to_string(graph);
  std::string out;
  std::map<std::string, std::size_t> number;
  for (std::size_t at = 0; at < text.size();) {
    const std::string* hit = nullptr;
    for (const std::string& value : drawn) {
      if (!value.empty() && text.compare(at, value.size(), value) == 0 && (hit == nullptr || value.size() > hit->size())) {
        hit = &value;
      }
    }
    if (hit == nullptr) {
      out += text[at++];
      continue;
    }
    out += "<" + std::to_string(number.try_emplace(*hit, number.size()).first->second) + ">";
    at += hit->size();
  }
  return out;
}

// Book shapes, each with the digest of its graph's stable text: a change in how the graph is built
// must leave every byte of it as it is.
TEST_F(DagTest, EachBookShapeGivesTheSameGraphText) {
  const auto source_of = [&](model::Kind kind, const std::string& title, const orvex_json::Object& meta,
                             const std::vector<std::pair<std::string, orvex_json::Object>>& parts) {
    auto added = store_->add_source(kind, title, "https://example.org/" + title, meta);
    EXPECT_TRUE(added.has_value());
    std::vector<model::Chunk> chunks;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      model::Chunk c;
      c.id = added->id + ":" + std::to_string(i);
      c.source_id = added->id;
      c.seq = static_cast<std::int64_t>(i);
      c.text = parts[i].first;
      c.locator = parts[i].second;
      chunks.push_back(std::move(c));
      texts.push_back(parts[i].first);
    }
    EXPECT_TRUE(store_->replace_chunks(added->id, chunks, vectors(texts)).has_value());
    sb_store::SourceUpdate update;
    update.status = "ready";
    EXPECT_TRUE(store_->update_source(added->id, update).has_value());
    return **store_->source(added->id);
  };
  const std::string long_text = "An owl's   wing\tis silent\n\nbecause its feathers have soft fringes that break the air "
                                "into small eddies, and the # heading *marks* > and [links] _stay_ `out` of the link "
                                "while \u00e9l\u00e8ve words and \"quotes\" \\ and \x01 control bytes stay in the text.";
  struct Shape {
    std::string name;
    std::function<void()> build;
    std::string digest;
  };
  const std::vector<Shape> shapes = {
      {"empty", [] {}, "a6aa5d271b93603f17aafd5db26cd9e6e196d16207580a4f8fdd80629c29daa0"},
      {"web sections, repeats and an unread source",
       [&] {
         web_source("Owls", {{"Intro", "Owls hunt."}, {"Care > Feeding", "Mice."}, {"Care > Feeding", "Mice."},
                             {"Care > Feeding > Night", long_text}, {"", "No heading."}});
         ready_source("Unread", {"Hidden."}, "fetching");
         ready_source("Hawks", {"Hawks soar.", long_text});
       },
       "f44d695977753169632a431113549be34b4312a1aafcf6157211b91eb204084b"},
      {"video and document sources",
       [&] {
         orvex_json::Object video;
         video.push_back("video_id", "abc123");
         source_of(model::Kind::Youtube, "Talk", video,
                   {{"Hello owls.", orvex_json::Object{{"start", 0}, {"end", 12.5}}},
                    {long_text, orvex_json::Object{{"start", 3725}, {"end", 3790}}}});
         source_of(model::Kind::Pdf, "Paper", {},
                   {{"Page one.", orvex_json::Object{{"page_start", 1}, {"page_end", 1}}},
                    {long_text, orvex_json::Object{{"page_start", 2}, {"page_end", 4}}},
                    {"Open end.", orvex_json::Object{{"page_start", 5}, {"page_end", nullptr}}}});
       },
       "b19a12d93c51bb77252bcb76bd4270f636f1bde8845b474e29b4f554aad10c7d"},
      {"claims and a page tree",
       [&] {
         const auto owls = web_source("Owls", {{"Intro", "Owls hunt."}, {"Care", "Mice."}, {"Care", long_text}});
         auto topic = page("topic", "Owls");
         claims(topic, {"Owls hunt at night.", long_text}, owls.id,
                {{owls.id + ":0", "gone:1", owls.id + ":0"}, {owls.id + ":2", owls.id + ":1"}});
         ASSERT_TRUE(store_->place(topic.id, "Nature > Birds").has_value());
         auto method = page("method", "Pellet study");
         claims(method, {"Dissect pellets."}, owls.id, {{owls.id + ":1"}});
         ASSERT_TRUE(store_->place(method.id, "Nature > Birds").has_value());
         page("topic", "Lonely");
       },
       "dd5fe7139305fa5213993edb74cf3b98fc5b5cbd098aeda3e7b07b5e006701b6"},
      {"chats of every role",
       [&] {
         const auto owls = web_source("Owls", {{"Intro", "Owls hunt."}, {"Care", "Mice."}});
         auto topic = page("topic", "Owls");
         claims(topic, {"Owls hunt at night."}, owls.id, {{owls.id + ":0"}});
         auto chat = *store_->add_conversation("About owls", std::nullopt);
         const auto cite = [&](int n, const std::string& chunk_id) {
           return sb_domain::cite::citation(n, **store_->chunk(chunk_id), owls);
         };
         add_message(chat.id, "user", "Do owls hunt?");
         add_message(chat.id, "assistant", "Yes **at night** [1][2].\n- " + long_text,
                     {cite(1, owls.id + ":0"), cite(2, owls.id + ":1"), cite(3, owls.id + ":0")},
                     {topic.id, "missing", topic.id});
         add_message(chat.id, "user", long_text);
         add_message(chat.id, "user", "Really?");
         add_message(chat.id, "system", "They eat mice [1].", {cite(1, owls.id + ":1")});
         auto other = *store_->add_conversation("Second \"one\"", std::nullopt);
         add_message(other.id, "assistant", "Hello.");
       },
       "504552205ff6334e7af731550acd5df35dd48209859399836ee49935ecf666d1"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    faulty_.reset();
    store_.reset();
    std::filesystem::remove_all(db_.parent_path());
    SetUp();
    shape.build();
    const std::string text = stable_text(*store_, graph());
    EXPECT_EQ(orvex_hash::sha256_hex(text), shape.digest) << text;
  }
}

TEST_F(DagTest, AStoreErrorEndsTheGraph) {
  ready_source("Owls", {"Owls."});
  for (const char* failing : {"sources", "chunks", "all_claims", "pages", "all_messages"}) {
    faulty_->fail({failing});
    auto made = dag(*faulty_);
    ASSERT_FALSE(made.has_value()) << failing;
    EXPECT_EQ(made.error().to_string(), "database error: injected failure");
  }
}

}  // namespace
}  // namespace sb_wiki::dag
