#include "libs/ai/memory-domain/dag_node_record.h"

#include <gtest/gtest.h>

#include "libs/ai/memory-domain/tests/dag_fixture.h"
#include "libs/ai/memory-domain/tests/dag_oracles.h"
#include "libs/platform/text/base64.h"

namespace memory_domain::dag::node {
namespace {

using namespace memory_domain::dag::testing;

// The id of a content text, from b3sum's digest.
std::string id_of(std::string_view content) {
  const std::string hex = b3sum_hex(content);
  EXPECT_EQ(hex.size(), 64u) << "b3sum is not installed (scripts/install-deps)";
  std::string bytes(1, '\x01');
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return "u" + orvex_text::base64_encode(bytes, orvex_text::Base64Alphabet::url, orvex_text::Base64Padding::refused);
}

struct Golden {
  const char* name;
  Node node;
  std::string content;  // the hashed text, written out here
  std::string value;    // a text inside the payload
};

std::vector<Golden> golden() {
  std::vector<Golden> out;
  const std::string genesis_payload = R"({"kind":"genesis","name":"Home","config":)" + kConfig + "}";
  Node genesis = Node::create({}, "desk", 1714557600000000, 0, {}, payload_of(genesis_payload));
  out.push_back({"genesis", genesis,
                 R"({"format":1,"parents":[],"author":"desk","time":{"micros":1714557600000000,"counter":0},"schema":1,)"
                 R"("derived_from":[],"payload":)" +
                     genesis_payload + "}",
                 "Home"});
  const NodeId g = genesis.id;

  const std::string notes_payload =
      R"({"kind":"message_notes","notes":[{"message_id":"m1","charge":{"stage":"observer","input_tokens":1,"output_tokens":2,"calls":1}},{"message_id":"m2"}]})";
  out.push_back({"message_notes", Node::create({g}, "desk", 1714557600000001, 1, {g}, payload_of(notes_payload)),
                 R"({"format":1,"parents":[")" + g.text + R"("],"author":"desk","time":{"micros":1714557600000001,"counter":1},)"
                 R"("schema":1,"derived_from":[")" + g.text + R"("],"payload":)" + notes_payload + "}",
                 "observer"});

  out.push_back(
      {"attempt_failed",
       Node::create({g}, "desk", 1714557600000002, 2, {},
                    payload_of(R"({"kind":"attempt_failed","attempt_id":"a1","expected_revision":3,"error":"boom"})")),
       R"({"author":"desk","derived_from":[],"format":1,"parents":[")" + g.text +
           R"("],"payload":{"attempt_id":"a1","error":"boom","expected_revision":3,"kind":"attempt_failed"},)"
           R"("schema":6,"time":{"counter":2,"micros":1714557600000002}})",
       "boom"});

  // A base whose state holds one attempt with an execution context: schema 5. Its content is
  // written in declared order here and sorted by Python.
  const std::string state = R"({"turn":2,"conversations":[],"messages":[],"observations":[],"reflections":[],)"
                            R"("wiki":{"pages":{},"folder_summaries":{}},"turn_summaries":{},"attempts":{"a1":{"captured":)" +
                            captured_attempt("a1", "c1") + R"(,"revision":1,"execution":{"config":)" + kConfig +
                            R"(,"heads":[")" + g.text + R"("],"node":"n1"}}}})";
  const std::string base_payload = R"({"kind":"base","state":)" + state + "}";
  const std::string base_direct =
      R"({"format":1,"parents":[")" + g.text + R"("],"author":"desk","time":{"micros":-5,"counter":7},"schema":5,)"
      R"("derived_from":[],"payload":)" + base_payload + "}";
  out.push_back({"base", Node::create({g}, "desk", -5, 7, {}, payload_of(base_payload)), python_canonical(base_direct), "req-a1"});
  return out;
}

TEST(Node, GoldenNodesHashTheirEncodings) {
  for (const auto& c : golden()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.content.empty());
    EXPECT_EQ(c.node.content_text(), c.content);
    EXPECT_EQ(c.node.id.text, id_of(c.content));
    EXPECT_TRUE(c.node.verify());
    EXPECT_EQ(c.node.fold_digest(), c.node.content_hash());
  }
  const auto all = golden();
  EXPECT_EQ(all[0].node.schema, 1);
  EXPECT_EQ(all[2].node.schema, 6);
  EXPECT_EQ(all[3].node.schema, 5);
}

TEST(Node, AnyChangedFieldFailsVerification) {
  for (const auto& c : golden()) {
    SCOPED_TRACE(c.name);
    const Node& n = c.node;
    std::vector<std::pair<const char*, Node>> changed;
    auto add = [&](const char* what, auto edit) {
      Node copy = n;
      edit(copy);
      changed.emplace_back(what, std::move(copy));
    };
    add("author", [](Node& x) { x.author += "x"; });
    add("counter", [](Node& x) { ++x.time.counter; });
    add("micros", [](Node& x) { ++x.time.micros; });
    add("parent", [](Node& x) { x.parents.push_back(x.id); });
    add("provenance", [](Node& x) { x.derived_from.push_back(x.id); });
    add("format", [](Node& x) { x.format = 2; });
    add("schema", [](Node& x) { x.schema = x.schema == 1 ? 2 : 1; });
    add("id", [](Node& x) { x.id = NodeId("genesis"); });
    add("payload byte", [&](Node& x) {
      std::string line = orvex_json::to_json(x.payload);
      const auto at = line.find(c.value);
      ASSERT_NE(at, std::string::npos);
      line[at + 1] ^= 1;
      auto p = orvex_json::from_text<payload::Payload>(line);
      ASSERT_TRUE(p.has_value()) << line;
      x.payload = std::move(*p);
    });
    for (const auto& [what, node] : changed) {
      EXPECT_FALSE(node.verify()) << what;
      EXPECT_NE(node, n) << what;
    }
  }
}

TEST(Node, StoredLines) {
  const auto all = golden();
  const Node& genesis = all[0].node;
  const Node& notes = all[1].node;
  // derived_from is left out when empty, and the line reads back verifying.
  const std::string line = genesis.to_line();
  EXPECT_EQ(line.find("derived_from"), std::string::npos);
  EXPECT_EQ(line.rfind(R"({"id":")" + genesis.id.text + R"(","format":1,"parents":[],"author":"desk","time":{"micros":)", 0), 0u)
      << line;
  for (const auto& c : all) {
    const auto back = Node::from_line(c.node.to_line());
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.node);
    EXPECT_TRUE(back->verify());
  }
  // The keys of a line in another order: the same node.
  const std::string reordered = R"({"payload":)" + orvex_json::to_json(notes.payload) + R"(,"derived_from":[")" +
                                notes.derived_from[0].text + R"("],"schema":1,"time":{"counter":1,"micros":1714557600000001},)"
                                R"("author":"desk","parents":[")" + notes.parents[0].text + R"("],"format":1,"id":")" +
                                notes.id.text + R"(","extra":true})";
  const auto read = Node::from_line(reordered);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, notes);
  EXPECT_TRUE(read->verify());

  struct Bad {
    std::string line;
    std::string message;
  } bad[] = {
      {R"({"id":"x","id":"y","format":1,"parents":[],"author":"a","time":{"micros":0,"counter":0},"schema":1,"payload":{"kind":"renamed","name":"n"}})",
       "duplicate field `id`"},
      {R"({"id":"x","format":1,"parents":[],"author":"a","time":{"micros":0},"schema":1,"payload":{"kind":"renamed","name":"n"}})",
       "missing field `counter`"},
      {R"({"id":"x","format":1,"parents":[],"time":{"micros":0,"counter":0},"schema":1,"payload":{"kind":"renamed","name":"n"}})",
       "missing field `author`"},
      {R"({"id":"x","format":1,"parents":[],"author":"a","time":{"micros":0,"counter":0},"schema":1})",
       "missing field `payload`"},
  };
  for (const auto& b : bad) {
    const auto n = Node::from_line(b.line);
    ASSERT_FALSE(n.has_value()) << b.line;
    EXPECT_NE(n.error().message.find(b.message), std::string::npos) << n.error().message;
  }
  // An id that is not well-formed reads, is kept as written, and does not verify; the fold then
  // takes its digest from the content.
  const auto odd = Node::from_line(
      R"({"id":"genesis","format":1,"parents":[],"author":"a","time":{"micros":0,"counter":0},"schema":10,"payload":{"kind":"renamed","name":"n"}})");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->id.text, "genesis");
  EXPECT_FALSE(odd->verify());
  EXPECT_EQ(odd->fold_digest(), odd->content_hash());
}

}  // namespace
}  // namespace memory_domain::dag::node
