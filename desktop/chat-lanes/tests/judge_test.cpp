#include "desktop/chat-lanes/judge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/telemetry/latency.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/testing/files.h"

namespace orvex_desktop_protocol::protocol {

// Readable failures: an element as its kind number and its first text.
void PrintTo(const Element& e, std::ostream* os) {
  *os << "#" << e.index();
  std::visit(
      [&](const auto& v) {
        if constexpr (requires { v.text; }) *os << " " << orvex_json::quoted(v.text);
        if constexpr (requires { v.body; }) *os << " " << orvex_json::quoted(v.body);
        if constexpr (requires { v.code; }) *os << " " << orvex_json::quoted(v.code);
      },
      e);
}

}  // namespace orvex_desktop_protocol::protocol

namespace orvex_chat_lanes::lanes::fast_stream {

void PrintTo(const Open&, std::ostream* os) { *os << "Open"; }
void PrintTo(const Stopped& s, std::ostream* os) { *os << "Stopped(" << s.bytes << ")"; }
void PrintTo(const Failed& f, std::ostream* os) { *os << "Failed(" << f.reason << ")"; }

}  // namespace orvex_chat_lanes::lanes::fast_stream

namespace {

namespace fast_stream = orvex_chat_lanes::lanes::fast_stream;
namespace protocol = orvex_desktop_protocol::protocol;
using fast_stream::Failed;
using fast_stream::Judge;
using fast_stream::Open;
using fast_stream::Stopped;
using fast_stream::Verdict;
using protocol::Element;

std::string fixture(std::string_view name) {
  return orvex_testing::read_file(std::filesystem::path(ORVEX_SOURCE_DIR) / "desktop/chat-lanes/tests/judge" /
                                  std::string(name));
}

Judge judged(const std::vector<std::string_view>& chunks, bool strict) {
  Judge judge(strict);
  for (std::string_view chunk : chunks) judge.push(chunk);
  return judge;
}

std::vector<std::string_view> in_chunks(std::string_view text, std::size_t size) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < text.size(); at += size) out.push_back(text.substr(at, size));
  return out;
}

std::vector<std::string_view> at_random(std::string_view text, std::mt19937_64& rng) {
  std::vector<std::string_view> out;
  std::uniform_int_distribution<std::size_t> size(1, 40);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = size(rng);
    out.push_back(text.substr(at, n));
    at += n;
  }
  return out;
}

// The seed of the random splits: ORVEX_JUDGE_SEED when set, else a fresh one; printed either way.
std::uint64_t split_seed() {
  static const std::uint64_t seed = [] {
    std::uint64_t chosen = (static_cast<std::uint64_t>(std::random_device{}()) << 32) | std::random_device{}();
    if (const char* env = std::getenv("ORVEX_JUDGE_SEED")) chosen = std::strtoull(env, nullptr, 10);
    std::cout << "judge split seed (ORVEX_JUDGE_SEED): " << chosen << "\n";
    return chosen;
  }();
  return seed;
}

// The end of the chunk that holds byte `end - 1` of the text.
std::size_t chunk_end_covering(const std::vector<std::string_view>& chunks, std::size_t end) {
  std::size_t at = 0;
  for (std::string_view chunk : chunks) {
    at += chunk.size();
    if (at >= end) return at;
  }
  return at;
}

struct FixtureCase {
  std::string_view file;
  bool strict = false;
  // The verdict of the whole reply in one chunk; a stop's byte count is checked separately.
  Verdict verdict;
  std::size_t elements = 0;
  std::size_t handoffs = 0;
};

const FixtureCase kFixtures[] = {
    {"plan.txt", true, Stopped{}, 5, 2},
    {"plan.txt", false, Stopped{}, 5, 2},
    {"promotion.txt", true, Stopped{}, 6, 1},
    {"loose.txt", true, Failed{std::string(fast_stream::kLooseText)}, 0, 0},
    {"loose.txt", false, Stopped{}, 3, 0},
    {"unknown_tag.txt", true, Failed{std::string(fast_stream::kLooseText)}, 1, 0},
    {"unknown_tag.txt", false, Stopped{}, 4, 1},
    {"every_kind.txt", true, Stopped{}, 9, 0},
    // The call's wait reply: held open while it streams (the parser waits for a closing tag).
    {"wait.txt", true, Open{}, 0, 0},
    {"open.txt", true, Open{}, 2, 1},
    {"token.txt", true, Failed{std::string(fast_stream::kModelTokens)}, 0, 0},
    {"token.txt", false, Failed{std::string(fast_stream::kModelTokens)}, 0, 0},
};

bool same_kind(const Verdict& a, const Verdict& b) {
  if (a.index() != b.index()) return false;
  return !fast_stream::is_failed(a) || a == b;
}

TEST(FastStreamJudge, FixturesGiveOneVerdictWhateverTheChunks) {
  std::mt19937_64 rng(split_seed());
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(testing::Message() << c.file << (c.strict ? " strict" : " lenient"));
    const std::string text = fixture(c.file);
    const Judge whole = judged({text}, c.strict);
    ASSERT_TRUE(same_kind(whole.verdict(), c.verdict)) << testing::PrintToString(whole.verdict());
    EXPECT_EQ(whole.elements().size(), c.elements) << testing::PrintToString(whole.elements());
    EXPECT_EQ(whole.handoffs(), c.handoffs);
    // Where the stop ends: one chunk took everything, so the count is the whole reply's.
    const std::size_t stop_end = text.find("<stop/>") + 7;
    if (std::holds_alternative<Stopped>(whole.verdict())) {
      EXPECT_EQ(whole.verdict(), Verdict(Stopped{text.size()}));
    }

    std::vector<std::vector<std::string_view>> chunkings;
    for (std::size_t size = 1; size <= 64; ++size) chunkings.push_back(in_chunks(text, size));
    for (int i = 0; i < 50; ++i) chunkings.push_back(at_random(text, rng));
    for (const auto& chunks : chunkings) {
      const Judge judge = judged(chunks, c.strict);
      SCOPED_TRACE(testing::Message() << chunks.size() << " chunks, the first of " << chunks.front().size());
      ASSERT_TRUE(same_kind(judge.verdict(), whole.verdict())) << testing::PrintToString(judge.verdict());
      if (const auto* stopped = std::get_if<Stopped>(&judge.verdict())) {
        // The count and the text end with the chunk that completed the stop.
        const std::size_t end = chunk_end_covering(chunks, stop_end);
        EXPECT_EQ(stopped->bytes, end);
        EXPECT_EQ(judge.text(), text.substr(0, end));
      }
      if (!std::holds_alternative<Failed>(judge.verdict()) ||
          std::get<Failed>(judge.verdict()).reason == fast_stream::kLooseText) {
        EXPECT_EQ(judge.elements(), whole.elements());
        EXPECT_EQ(judge.handoffs(), whole.handoffs());
      }
    }
  }
}

TEST(FastStreamJudge, AControlTokenSplitAcrossChunksIsFound) {
  const std::string before = "<say>" + std::string(100, 'a') + "</say>";
  const std::string token = "<|" + std::string(48, 'n') + "|>";
  const struct {
    std::string_view name;
    std::vector<std::string> chunks;
  } cases[] = {
      {"cut inside the name", {before + "<|im_", "end|>"}},
      {"the bars apart", {before + "<", "|eot_id|", ">"}},
      {"a name of 48 characters cut after its opening", {before + "<|", token.substr(2)}},
      {"a name of 48 characters one byte a chunk", {}},
      {"the closing form", {before + "</|", "assistant|>"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> chunks(c.chunks.begin(), c.chunks.end());
    const std::string whole = before + token;
    if (chunks.empty()) {
      chunks = in_chunks(whole, 1);
    }
    Judge judge(false);
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
      ASSERT_EQ(judge.push(chunks[i]), Verdict(Open{})) << c.name << " chunk " << i;
    }
    EXPECT_EQ(judge.push(chunks.back()), Verdict(Failed{std::string(fast_stream::kModelTokens)})) << c.name;
    EXPECT_EQ(judge.elements().size(), 1u) << c.name;  // the say that came before
  }
}

// The judge looks only where a token could be new; it must answer as a look at the whole window
// (the overlap before the chunk up to the end) would, at every chunk.
TEST(FastStreamJudge, TheTokenLookAnswersAsTheWholeWindowWould) {
  const std::string_view pieces[] = {"<", ">", "|", "<|", "|>", "</|", "/", "im_end", "é", "名", " ", "x",
                                     "<say>", "</say>", "<task>", "</task>", std::string_view("\xF0\x9F\x9A\x80", 4)};
  std::mt19937_64 rng(split_seed());
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), length(1, 120);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (std::size_t n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    const auto chunks = at_random(text, rng);
    Judge judge(false);
    std::size_t old = 0;
    for (std::string_view chunk : chunks) {
      const std::size_t now = old + chunk.size();
      const std::size_t from = orvex_text::floor_char_boundary(text, old < 64 ? 0 : old - 64);
      const bool want = protocol::has_model_tokens(std::string_view(text).substr(from, now - from));
      const Verdict got = judge.push(chunk);
      ASSERT_EQ(got == Verdict(Failed{std::string(fast_stream::kModelTokens)}), want)
          << orvex_json::quoted(text) << " after " << now << " bytes";
      if (want) break;
      old = now;
    }
  }
}

TEST(FastStreamJudge, TheLengthCapAllowsTwelveThousandBytes) {
  const auto say_of = [](std::size_t bytes, std::string_view tail) {
    const std::string open = "<say>", close = "</say>";
    return open + std::string(bytes - open.size() - close.size() - tail.size(), 'x') + close + std::string(tail);
  };
  const std::string at_cap = say_of(12'000, "");
  const std::string stopped_at_cap = say_of(12'000, "<stop/>");
  const std::string past_cap = say_of(12'001, "");
  ASSERT_EQ(at_cap.size(), 12'000u);
  ASSERT_EQ(past_cap.size(), 12'001u);

  for (std::size_t size : {std::size_t{1}, std::size_t{16}, std::size_t{12'001}}) {
    SCOPED_TRACE(size);
    const Judge open = judged(in_chunks(at_cap, size), true);
    EXPECT_EQ(open.verdict(), Verdict(Open{}));
    EXPECT_EQ(open.elements().size(), 1u);
    EXPECT_EQ(judged(in_chunks(stopped_at_cap, size), true).verdict(), Verdict(Stopped{12'000}));

    Judge past = judged(in_chunks(past_cap, size), true);
    EXPECT_EQ(past.verdict(), Verdict(Failed{std::string(fast_stream::kTooLong)}));
    EXPECT_EQ(past.text().size(), 12'001u);  // the chunk that crossed the cap is the last one kept
    EXPECT_EQ(past.push("<stop/>"), past.verdict());
    EXPECT_EQ(past.text().size(), 12'001u);
  }
  // Control tokens are reported before the length.
  const std::string both = say_of(12'001, "<|end|>");
  EXPECT_EQ(judged({both}, true).verdict(), Verdict(Failed{std::string(fast_stream::kModelTokens)}));
}

TEST(FastStreamJudge, AStopEndsTheElementsAndLaterChunksAreIgnored) {
  const std::string chunk = "<say>First.</say><stop/><say>Second.</say>";
  Judge judge(true);
  EXPECT_EQ(judge.push(chunk), Verdict(Stopped{chunk.size()}));
  const std::vector<Element> want = {protocol::Say{"First.", std::nullopt}, protocol::Stop{}};
  EXPECT_EQ(judge.elements(), want);
  EXPECT_EQ(judge.push("<say>Third.</say><|end|>"), Verdict(Stopped{chunk.size()}));
  EXPECT_EQ(judge.text(), chunk);
  EXPECT_EQ(judge.elements(), want);
}

TEST(FastStreamJudge, AStrayFailsAStrictReplyAtOnceAndIsKeptOtherwise) {
  const std::string_view chunks[] = {"<say>Done.</say>", "I moved it. <say>", "Anything else?</say>"};
  Judge strict(true), lenient(false);
  EXPECT_EQ(strict.push(chunks[0]), Verdict(Open{}));
  EXPECT_EQ(lenient.push(chunks[0]), Verdict(Open{}));
  // The stray is complete once the opening after it arrives.
  EXPECT_EQ(strict.push(chunks[1]), Verdict(Failed{std::string(fast_stream::kLooseText)}));
  EXPECT_EQ(lenient.push(chunks[1]), Verdict(Open{}));
  EXPECT_EQ(strict.push(chunks[2]), strict.verdict());
  EXPECT_EQ(lenient.push(chunks[2]), Verdict(Open{}));

  EXPECT_EQ(strict.text(), std::string(chunks[0]) + std::string(chunks[1]));
  const std::vector<Element> first = {protocol::Say{"Done.", std::nullopt}};
  EXPECT_EQ(strict.elements(), first);
  const std::vector<Element> all = {protocol::Say{"Done.", std::nullopt}, protocol::Stray{"I moved it."},
                                    protocol::Say{"Anything else?", std::nullopt}};
  EXPECT_EQ(lenient.elements(), all);
}

TEST(FastStreamJudge, HandoffsCountTasksAndRunsThatHandWorkOff) {
  const struct {
    std::string_view reply;
    std::size_t handoffs;
  } cases[] = {
      {"<task>Find the bug.</task>", 1},
      {"<task id=\"t2\">And the second one.</task>", 1},
      {"<task> \n\t </task>", 0},
      {"<task title=\"Only a title\"></task>", 0},
      {"<run>wm.windows.list()</run>", 1},
      {"<run>  </run>", 0},
      {"<run>wm.tasks.promote({task:'t1',finding:'f2',to:'conversation'})</run>", 0},
      {"<run>await wm.tasks.promote({task:'t1',finding:'f2',to:'t3'}); wm.windows.list()</run>", 1},
      {"<say>Talking about a <task> is no task.</say><result>ok</result><cancel>t1</cancel>", 0},
      {"<task>One.</task><run>wm.a()</run><task>Two.</task>", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(judged({c.reply}, true).handoffs(), c.handoffs) << c.reply;
}

TEST(FastStreamDegenerate, FinishedRepliesAreJudgedByTheSameRules) {
  const std::string too_long = "<say>" + std::string(12'000, 'x') + "</say>";
  const std::string at_cap = "<say>" + std::string(12'000 - 11, 'x') + "</say>";
  const std::optional<std::string> usable;
  const std::string tokens(fast_stream::kModelTokens), cap(fast_stream::kTooLong),
      loose(fast_stream::kLooseText), none(fast_stream::kNoElement);
  const struct {
    std::string_view name;
    std::string text;
    std::optional<std::string> strict, lenient;
  } cases[] = {
      {"plain prose", "Sure, the window is on the left now.", none, none},
      {"nothing at all", "", none, none},
      {"white space", " \n\t ", none, none},
      {"only an unknown tag", "<thinking>hmm</thinking>", none, none},
      {"a say and a stop", "<say>Done.</say><stop/>", usable, usable},
      {"a say without a stop", "<say>Done.</say>", usable, usable},
      {"a wait alone", "<wait reason=\"incompleteSentence\"/>", usable, usable},
      {"prose before the protocol", "Okay! <say>Done.</say><stop/>", loose, usable},
      {"prose after the last element", "<say>Done.</say> Bye.", loose, usable},
      {"prose after the stop", "<say>Done.</say><stop/> Bye.", usable, usable},
      {"a control token in a say", "<say>Done.<|eot_id|></say><stop/>", tokens, tokens},
      {"a control token after the stop", "<say>Done.</say><stop/><|end|>", tokens, tokens},
      {"12,000 bytes", at_cap, usable, usable},
      {"12,001 bytes and more", too_long, cap, cap},
      {"too long with a control token", too_long + "<|end|>", tokens, tokens},
  };
  ASSERT_EQ(at_cap.size(), 12'000u);
  for (const auto& c : cases) {
    EXPECT_EQ(fast_stream::degenerate(c.text, true), c.strict) << c.name << " strict";
    EXPECT_EQ(fast_stream::degenerate(c.text, false), c.lenient) << c.name << " lenient";
  }
}

TEST(FastStreamWatched, TheCallbackSignalsHandoffsAndTheVerdictOnce) {
  auto timeline = orvex_telemetry::latency::Timeline::start(false);
  fast_stream::Watched watched(true, timeline);

  auto handoff = watched.handoff().notified();
  auto verdict = watched.verdict().notified();
  EXPECT_TRUE(watched.on_chunk("<say>On it.</say>"));
  EXPECT_FALSE(handoff.ready());
  EXPECT_FALSE(timeline->has("task.closed"));

  EXPECT_TRUE(watched.on_chunk("<task>Tidy the desktop.</task>"));
  EXPECT_TRUE(handoff.ready());
  EXPECT_TRUE(timeline->has("task.closed"));
  EXPECT_FALSE(verdict.ready());

  auto handoff_again = watched.handoff().notified();
  EXPECT_TRUE(watched.on_chunk("<stop/>"));
  EXPECT_TRUE(verdict.ready());
  EXPECT_FALSE(handoff_again.ready());

  // Already told: later chunks do not signal again.
  auto verdict_again = watched.verdict().notified();
  EXPECT_TRUE(watched.on_chunk("<task>Ignored.</task>"));
  EXPECT_FALSE(verdict_again.ready());
  EXPECT_FALSE(handoff_again.ready());
  EXPECT_EQ(watched.with([](const Judge& j) { return j.handoffs(); }), 1u);
}

TEST(FastStreamWatched, AFailedReplyStopsTheStreamWithoutAHandoff) {
  auto timeline = orvex_telemetry::latency::Timeline::start(false);
  fast_stream::Watched watched(true, timeline);
  auto handoff = watched.handoff().notified();
  auto verdict = watched.verdict().notified();
  // The task is kept, but the loose text after it fails the reply in the same chunk.
  EXPECT_FALSE(watched.on_chunk("<task>Tidy the desktop.</task> and then <say>"));
  EXPECT_FALSE(handoff.ready());
  EXPECT_FALSE(timeline->has("task.closed"));
  EXPECT_TRUE(verdict.ready());
  EXPECT_FALSE(watched.on_chunk("more</say>"));
  EXPECT_EQ(watched.with([](const Judge& j) { return j.verdict(); }),
            Verdict(Failed{std::string(fast_stream::kLooseText)}));
}

}  // namespace
