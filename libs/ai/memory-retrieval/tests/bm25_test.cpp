#include "libs/ai/memory-retrieval/bm25.h"

#include <gtest/gtest.h>

#include <random>

#include "libs/ai/memory-domain/text.h"
#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/ai/memory-retrieval/difflib.h"
#include "libs/ai/memory-retrieval/pyfmt.h"
#include "libs/ai/memory-retrieval/tests/python_oracle.h"

namespace memory_retrieval {
namespace {

using memory_domain::models::WikiClaim;
using memory_domain::models::WikiPage;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

memory_domain::state::MemoryState with_pages(std::vector<WikiPage> pages) {
  memory_domain::state::MemoryState s;
  for (auto& p : pages) s.wiki.pages.insert_or_assign(p.slug, std::move(p));
  return s;
}

WikiPage page(std::string slug, std::string title, std::string summary, std::vector<std::string> claims = {}) {
  auto p = WikiPage::create(std::move(slug), std::move(title), std::move(summary), 1);
  for (auto& c : claims) p.claims.push_back(WikiClaim::create(std::move(c), {}, 1));
  return p;
}

std::vector<std::string> slugs(const base::RetrievalResult& r) {
  std::vector<std::string> out;
  for (const auto& h : r.hits) out.push_back(h.slug);
  return out;
}

TEST(Bm25, RetrieverEdges) {
  const bm25::Bm25Retriever retriever;
  memory_domain::state::MemoryState fixture;
  fixture.wiki = memory_domain::testing::fixture_wiki();
  EXPECT_TRUE(retriever.retrieve("the a of I", fixture, 5).hits.empty());
  EXPECT_EQ(retriever.retrieve("", fixture, 5), base::RetrievalResult::empty(""));
  EXPECT_TRUE(retriever.retrieve("berlin", memory_domain::state::MemoryState{}, 5).hits.empty());

  const auto hits = retriever.retrieve("Berlin Acme", fixture, 10);
  EXPECT_EQ(hits.query, "Berlin Acme");
  ASSERT_FALSE(hits.hits.empty());
  EXPECT_EQ(hits.hits[0].slug, "people/mira-holt");  // both words
  EXPECT_EQ(hits.hits[0].matched, (std::vector<std::string>{"berlin", "acme"}));
  EXPECT_EQ(retriever.retrieve("Berlin Acme", fixture, 1).hits.size(), 1u);

  auto twins = with_pages({page("topics/a", "Alpha", "gardening"), page("topics/b", "Beta", "gardening"),
                           page("topics/c", "Gamma", "cooking")});
  EXPECT_EQ(slugs(retriever.retrieve("gardening", twins, 5)), (std::vector<std::string>{"topics/a", "topics/b"}));

  auto deep = with_pages({page("topics/deep-learning", "Neural nets", "models"), page("x", "Other", "things")});
  EXPECT_EQ(slugs(retriever.retrieve("learning", deep, 5)), (std::vector<std::string>{"topics/deep-learning"}));

  // The heading counts twice: a title match beats a summary match; superseded claims are left out.
  auto weights = with_pages({page("p/one", "Pottery", "a hobby"), page("p/two", "Hobby", "pottery"),
                             page("p/three", "Three", "x", {"pottery wheel"})});
  weights.wiki.pages.find(std::string_view("p/three"))->claims[0].status =
      memory_domain::models::ClaimStatus::Superseded;
  const auto weighted = retriever.retrieve("pottery", weights, 5);
  EXPECT_EQ(slugs(weighted), (std::vector<std::string>{"p/one", "p/two"}));
  EXPECT_GT(weighted.hits[0].score, weighted.hits[1].score);
  EXPECT_EQ(retriever.document(*weights.wiki.page("p/three")), "Three p/three Three p/three  x ");
}

// The same hits, order, tokens and scores as the formula written out in Python.
TEST(Bm25, ScoresAsPython) {
  std::mt19937 rng(5);
  const std::vector<std::string> vocabulary = [] {
    std::vector<std::string> words;
    for (const char* w : {"river", "garden", "piano", "rocket", "violet", "harbor", "lemon", "castle", "meadow",
                          "silver", "thunder", "pepper", "canyon", "falcon", "marble", "orchid", "willow", "ember"})
      words.emplace_back(w);
    return words;
  }();
  auto words = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += vocabulary[rng() % (i % 3 == 0 ? 4 : vocabulary.size())] + " ";
    return s;
  };
  std::vector<Value> cases;
  std::vector<std::pair<std::string, std::vector<bm25::TermCounts>>> inputs;
  for (int c = 0; c < 12; ++c) {
    std::vector<bm25::TermCounts> docs;
    Array docs_json;
    const int pages = c == 0 ? 1 : 100 + static_cast<int>(rng() % 300);
    for (int p = 0; p < pages; ++p) {
      const std::string text = words(static_cast<int>(rng() % 30));
      docs.push_back(bm25::term_counts(text));
      Array tokens;
      for (const auto& t : memory_domain::text::tokenize(text)) tokens.push_back(Value(t));
      docs_json.push_back(Value(std::move(tokens)));
    }
    const std::string query = words(1 + static_cast<int>(rng() % 4)) + "the";
    Array query_tokens;
    for (const auto& t : memory_domain::text::tokenize(query)) query_tokens.push_back(Value(t));
    cases.push_back(Value(Object{{"query", Value(std::move(query_tokens))}, {"docs", Value(std::move(docs_json))}}));
    inputs.emplace_back(query, std::move(docs));
  }
  const auto python = testing::python_on(R"(
import json, math, sys
from collections import Counter
k1, b = 1.4, 0.75
for line in open(sys.argv[1]):
    case = json.loads(line)
    terms = list(dict.fromkeys(case["query"]))
    docs = [Counter(d) for d in case["docs"]]
    out = []
    if docs and terms:
        N = float(len(docs))
        lengths = [sum(d.values()) for d in docs]
        avgdl = sum(lengths) / N or 1.0
        df = Counter(t for d in docs for t in d)
        for i, d in enumerate(docs):
            s, matched = 0.0, []
            for t in terms:
                tf = d.get(t, 0)
                if tf > 0:
                    matched.append(t)
                    idf = math.log((N - df[t] + 0.5) / (df[t] + 0.5) + 1)
                    s += ((k1 + 1) * (idf * tf)) / (k1 * ((1 - b) + (b * lengths[i]) / avgdl) + tf)
            if s > 0:
                out.append([i, repr(round(s, 3)), matched])
        out.sort(key=lambda r: -float(r[1]))
    print(json.dumps(out))
)",
                                         cases);
  ASSERT_EQ(python.size(), inputs.size());
  for (std::size_t c = 0; c < inputs.size(); ++c) {
    const auto ours = bm25::bm25_scores_with(inputs[c].first, inputs[c].second, 1.4, 0.75);
    const auto& theirs = python[c].as_array();
    ASSERT_EQ(ours.size(), theirs.size()) << c;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const auto& row = theirs[i].as_array();
      EXPECT_EQ(ours[i].index, *row[0].to_u64());
      EXPECT_EQ(pyfmt::float_repr(ours[i].score), row[1].as_string());
      std::vector<std::string> matched;
      for (const auto& t : row[2].as_array()) matched.push_back(t.as_string());
      EXPECT_EQ(ours[i].matched, matched);
    }
  }
}

TEST(Difflib, PartEdges) {
  EXPECT_EQ(difflib::ratio("", ""), 1.0);
  EXPECT_EQ(difflib::ratio("", "abc"), 0.0);
  EXPECT_EQ(difflib::ratio("abcd", "bcde"), 0.75);
  const std::vector<std::string> fruit{"ape", "apply", "peach", "puppy"};
  EXPECT_EQ(difflib::get_close_matches("apple", fruit, 3, 0.6), (std::vector<std::string>{"apply", "ape"}));
  EXPECT_EQ(difflib::get_close_matches("apple", fruit, 3, 0.5), (std::vector<std::string>{"apply", "ape"}));
  EXPECT_EQ(difflib::get_close_matches("ab", {"ax", "ay"}, 3, 0.5), (std::vector<std::string>{"ay", "ax"}));
  EXPECT_TRUE(difflib::get_close_matches("ab", {"ab"}, 0, 0.0).empty());
  EXPECT_EQ(difflib::ratio("é", "é"), 1.0);  // characters, not bytes
}

TEST(Difflib, AsPython) {
  std::mt19937 rng(9);
  auto word = [&](std::size_t length, std::string_view alphabet) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) {
      const std::size_t at = rng() % alphabet.size();
      s += alphabet[at];
    }
    return s;
  };
  std::vector<Value> cases;
  for (int c = 0; c < 60; ++c) {
    const bool long_word = c % 4 == 0;
    const std::string alphabet = c % 3 == 0 ? "abcab-/" : "abcdefghij-/";
    const std::string w = long_word ? word(200 + rng() % 100, alphabet + "xyz0123456789") : word(rng() % 12, alphabet);
    Array candidates;
    for (int i = 0; i < 40; ++i) {
      candidates.push_back(Value(long_word ? word(150 + rng() % 150, alphabet) : word(rng() % 14, alphabet)));
    }
    candidates.push_back(Value(std::string("caf\u00e9/\U0001F600")));
    cases.push_back(Value(Array{Value(w), Value(std::move(candidates))}));
  }
  const auto python = testing::python_on(R"(
import difflib, json, sys
for line in open(sys.argv[1]):
    word, candidates = json.loads(line)
    ratios = [repr(difflib.SequenceMatcher(None, c, word).ratio()) for c in candidates]
    print(json.dumps([ratios, difflib.get_close_matches(word, candidates, 5, 0.3)]))
)",
                                         cases);
  ASSERT_EQ(python.size(), cases.size());
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const std::string& w = cases[c].as_array()[0].as_string();
    std::vector<std::string> candidates;
    for (const auto& v : cases[c].as_array()[1].as_array()) candidates.push_back(v.as_string());
    const auto& ratios = python[c].as_array()[0].as_array();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      EXPECT_EQ(pyfmt::float_repr(difflib::ratio(candidates[i], w)), ratios[i].as_string()) << w << " ~ " << candidates[i];
    }
    std::vector<std::string> expected;
    for (const auto& v : python[c].as_array()[1].as_array()) expected.push_back(v.as_string());
    EXPECT_EQ(difflib::get_close_matches(w, candidates, 5, 0.3), expected) << w;
  }
}

}  // namespace
}  // namespace memory_retrieval
