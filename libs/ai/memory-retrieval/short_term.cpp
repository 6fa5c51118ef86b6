#include "libs/ai/memory-retrieval/short_term.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "libs/ai/memory-domain/text.h"
#include "libs/ai/memory-retrieval/bm25.h"
#include "libs/ai/memory-retrieval/pyfmt.h"
#include "libs/platform/json/record.h"
#include "libs/platform/text/white_space.h"

namespace memory_retrieval::short_term {

namespace {

using memory_domain::turns::Turn;
using orvex_json::Object;
using orvex_json::Value;
namespace text = memory_domain::text;

// The text cut to n characters, with "…" when it was longer.
std::string cut(std::string_view s, std::size_t n) {
  std::string out(text::take_chars(s, n));
  if (out.size() < s.size()) out += "…";
  return out;
}

TermSet terms_of(std::string_view s) {
  auto tokens = text::tokenize(s);
  return TermSet(std::make_move_iterator(tokens.begin()), std::make_move_iterator(tokens.end()));
}

Value spec_parameters(std::vector<std::string> required, Object properties) {
  orvex_json::Array names;
  for (auto& r : required) names.push_back(Value(std::move(r)));
  return Value(Object{{"type", Value("object")},
                      {"additionalProperties", Value(false)},
                      {"required", Value(std::move(names))},
                      {"properties", Value(std::move(properties))}});
}

}  // namespace

Value int_param(std::string_view description) {
  return Value(Object{{"type", Value("integer")}, {"description", Value(description)}});
}

std::vector<memory_llm::ToolSpec> tool_specs() {
  return {
      {"get_turns",
       "Read earlier turns of THIS conversation (a turn = one user message and your reply). detail \"summary\" "
       "gives one line per turn (cheap; use it to skim and find the right turns), \"full\" gives the exact "
       "messages.",
       spec_parameters(
           {"from", "to", "detail"},
           Object{{"from", int_param("First turn number (1 = the start of the conversation).")},
                  {"to", int_param("Last turn number, inclusive.")},
                  {"detail", Value(Object{{"type", Value("string")},
                                          {"enum", Value(orvex_json::Array{Value("summary"), Value("full")})}})}})},
      {"search_turns",
       "Keyword search over the earlier turns of THIS conversation only (not long-term memory: for what you know "
       "about the user from past conversations, use the wiki). Returns matching turn numbers with one-line "
       "summaries; read them with get_turns(detail=\"full\").",
       spec_parameters({"query"}, Object{{"query", Value(Object{{"type", Value("string")},
                                                                {"description", Value("Search keywords.")}})}})},
  };
}

std::optional<std::int64_t> py_int(const Value* value) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  if (value == nullptr) return std::nullopt;
  if (value->is_bool()) return value->as_bool() ? 1 : 0;
  if (value->is_number()) {
    if (const auto i = value->to_i64()) return *i;
    const auto d = value->to_f64();
    if (!d || !std::isfinite(*d)) return std::nullopt;
    const double t = std::trunc(*d);
    if (t <= static_cast<double>(lo)) return lo;
    if (t >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(t);
  }
  if (!value->is_string()) return std::nullopt;
  std::string s(orvex_text::trim(value->as_string()));
  std::erase(s, '_');
  std::size_t at = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) at = 1;
  if (at == s.size() || !std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at), s.end(),
                                     [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t out = 0;
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(first, s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

ShortTermMemory::ShortTermMemory(const memory_domain::state::MemoryState& state, std::string_view conversation_id,
                                 memory_domain::config::ShortTermConfig config)
    : turns_(memory_domain::turns::conversation_turns(state, conversation_id)),
      config_(config),
      forgotten_(memory_domain::turns::forgotten_message_ids(state)) {
  refresh(state);
}

void ShortTermMemory::refresh(const memory_domain::state::MemoryState& state) {
  index_.reset();
  summaries_.clear();
  for (const auto& turn : turns_) {
    if (const auto* s = state.turn_summaries.find(turn.key())) summaries_.insert_or_assign(std::string(turn.key()), *s);
  }
}

bool ShortTermMemory::removed(const Turn& turn) const {
  return std::ranges::any_of(turn.messages, [&](const auto& m) { return forgotten_.contains(m.id); });
}

std::string ShortTermMemory::summary(const Turn& turn) const {
  if (const auto* s = summaries_.find(turn.key()); s != nullptr && !s->empty()) return *s;
  const std::string first = turn.messages.empty() ? std::string() : text::one_line(turn.messages.front().content);
  return "(no summary) user: " + cut(first, 100);
}

std::string ShortTermMemory::summary_line(const Turn& turn) const {
  return std::to_string(turn.number) + ": " + (removed(turn) ? std::string(kRemoved) : summary(turn));
}

std::string ShortTermMemory::full(const Turn& turn) const {
  std::string out = "## Turn " + std::to_string(turn.number);
  if (removed(turn)) return out + "\n" + std::string(kRemoved);
  for (const auto& m : turn.messages) {
    out += '\n';
    out += orvex_json::word_of(m.role);
    out += ": ";
    const std::size_t chars = text::char_len(m.content);
    if (chars > config_.max_message_chars) {
      out += text::take_chars(m.content, config_.max_message_chars);
      out += "\n[…truncated, " + std::to_string(chars - config_.max_message_chars) + " more characters]";
    } else {
      out += m.content;
    }
  }
  return out;
}

std::expected<std::string, std::string> ShortTermMemory::get_turns(std::int64_t from, std::int64_t to,
                                                                   std::string_view detail) const {
  if (turns_.empty()) return std::unexpected("this conversation has no turns yet");
  const auto n = static_cast<std::int64_t>(turns_.size());
  const std::int64_t low = std::max<std::int64_t>(std::min(from, to), 1);
  const std::int64_t high = std::min(std::max(from, to), n);
  if (low > n) return std::unexpected("there are only " + std::to_string(n) + " turns so far");
  const bool full_detail = detail == "full";
  const std::uint64_t limit = full_detail ? config_.max_full_turns : config_.max_summary_turns;
  std::vector<std::string> items;
  std::int64_t last = 0;
  for (std::int64_t i = low; i <= high && items.size() < limit; ++i) {
    const Turn& turn = turns_[static_cast<std::size_t>(i - 1)];
    items.push_back(full_detail ? full(turn) : summary_line(turn));
    last = i;
  }
  if (items.empty()) return std::unexpected("no turns in that range");
  if (last < high) {
    items.push_back("[…stopped at turn " + std::to_string(last) + ": at most " + std::to_string(limit) +
                    " turns per call with detail=\"" + std::string(detail) + "\". Ask again from turn " +
                    std::to_string(last + 1) + ".]");
  }
  return orvex_text::join(items, full_detail ? "\n\n" : "\n");
}

namespace {

// A turn's search document: its summary, then its messages.
std::string document_of(const ShortTermMemory& memory, const Turn& turn) {
  std::string doc = memory.summary(turn);
  doc += ' ';
  bool first = true;
  for (const auto& m : turn.messages) {
    if (!first) doc += ' ';
    first = false;
    doc += m.content;
  }
  return doc;
}

}  // namespace

void ShortTermMemory::index() {
  SearchIndex made;
  made.documents.reserve(turns_.size());
  for (const Turn& turn : turns_) {
    made.documents.push_back(bm25::term_counts(document_of(*this, turn)));
    made.postings.add(made.documents.back());
  }
  index_ = std::move(made);
}

void ShortTermMemory::count_again(std::size_t at) {
  if (!index_) return;
  bm25::TermCounts counts = bm25::term_counts(document_of(*this, turns_[at]));
  if (at < index_->documents.size()) {
    index_->postings.replace(at, index_->documents[at], counts);
    index_->documents[at] = std::move(counts);
  } else {
    index_->postings.add(counts);
    index_->documents.push_back(std::move(counts));
  }
}

bool ShortTermMemory::advance(const memory_domain::state::MemoryState& state, std::string_view conversation_id) {
  // The messages held must still begin the conversation, unchanged.
  std::size_t held = 0;
  for (const Turn& t : turns_) held += t.messages.size();
  std::vector<const memory_domain::models::Message*> added;
  // Held messages whose other fields (marks the fold sets later) changed: copied again.
  std::vector<std::pair<memory_domain::models::Message*, const memory_domain::models::Message*>> marked;
  std::size_t turn = 0;
  std::size_t within = 0;
  std::size_t matched = 0;
  for (const auto& m : state.messages) {
    if (!m.conversation_id || *m.conversation_id != conversation_id) continue;
    if (matched == held) {
      added.push_back(&m);
      continue;
    }
    while (within == turns_[turn].messages.size()) {
      ++turn;
      within = 0;
    }
    auto& held_message = turns_[turn].messages[within];
    if (!(held_message == m)) {
      if (held_message.id != m.id || held_message.role != m.role || held_message.content != m.content) return false;
      marked.emplace_back(&held_message, &m);
    }
    ++within;
    ++matched;
  }
  if (matched < held) return false;
  for (auto [to, from] : marked) *to = *from;

  std::vector<bool> changed(turns_.size(), false);
  for (const auto* m : added) {
    if (turns_.empty() || m->role == memory_domain::models::Speaker::User) {
      turns_.push_back({{}, turns_.size() + 1});
      changed.push_back(true);
    }
    turns_.back().messages.push_back(*m);
    changed.back() = true;
  }
  forgotten_ = memory_domain::turns::forgotten_message_ids(state);
  for (std::size_t i = 0; i < turns_.size(); ++i) {
    const std::string_view key = turns_[i].key();
    const std::string* now = state.turn_summaries.find(key);
    const std::string* had = summaries_.find(key);
    if (now == nullptr ? had == nullptr : had != nullptr && *had == *now) continue;
    if (now != nullptr) {
      summaries_.insert_or_assign(std::string(key), *now);
    } else {
      summaries_.erase(key);
    }
    changed[i] = true;
  }
  for (std::size_t i = 0; i < turns_.size(); ++i)
    if (changed[i]) count_again(i);
  return true;
}

std::vector<std::pair<const Turn*, std::vector<std::string>>> ShortTermMemory::scored(
    std::string_view query, const std::vector<const Turn*>& candidates) const {
  std::vector<std::pair<const Turn*, std::vector<std::string>>> out;
  if (index_) {
    std::vector<bool> included(turns_.size(), false);
    for (const Turn* turn : candidates) included[static_cast<std::size_t>(turn - turns_.data())] = true;
    for (auto& s : index_->postings.scores(query, &included, 1.4, 0.75)) out.emplace_back(&turns_[s.index], std::move(s.matched));
    return out;
  }
  std::vector<bm25::TermCounts> documents;
  documents.reserve(candidates.size());
  for (const Turn* turn : candidates) documents.push_back(bm25::term_counts(document_of(*this, *turn)));
  for (auto& s : bm25::bm25_scores_with(query, documents, 1.4, 0.75)) {
    out.emplace_back(candidates[s.index], std::move(s.matched));
  }
  return out;
}

std::string ShortTermMemory::search_turns(std::string_view query) const {
  std::vector<const Turn*> candidates;
  for (const auto& t : turns_) {
    if (!removed(t)) candidates.push_back(&t);
  }
  std::vector<std::string> lines;
  for (const auto& [turn, matched] : scored(query, candidates)) {
    if (lines.size() >= config_.search_hits) break;
    lines.push_back(summary_line(*turn));
  }
  if (!lines.empty()) return orvex_text::join(lines, "\n");
  if (!text::tokenize(query).empty()) return "No turns match '" + std::string(query) + "'.";
  return "Give some search keywords.";
}

namespace {

struct TurnTexts {
  std::string user;    // the user's messages, one a line
  std::string answer;  // the assistant's
};

TurnTexts texts_of(const Turn& turn) {
  std::vector<std::string> user, answer;
  for (const auto& m : turn.messages) {
    if (m.role == memory_domain::models::Speaker::User) user.push_back(m.content);
    if (m.role == memory_domain::models::Speaker::Assistant) answer.push_back(m.content);
  }
  return {orvex_text::join(user, "\n"), orvex_text::join(answer, "\n")};
}

// Whether the user's words overlap the question's by at least 60 percent.
bool asked_before(const std::string& user_text, const TermSet& question_terms) {
  const TermSet t = terms_of(user_text);
  std::size_t both = 0;
  for (const auto& term : question_terms) both += t.contains(term) ? 1 : 0;
  const std::size_t either = question_terms.size() + t.size() - both;
  return either > 0 && 10 * both >= 6 * either;
}

}  // namespace

std::vector<Recalled> ShortTermMemory::recall(std::string_view question, std::uint64_t before, std::size_t limit,
                                              std::size_t answer_chars) const {
  const TermSet q = terms_of(question);
  if (q.empty() || limit == 0) return {};
  std::vector<const Turn*> candidates;
  for (const auto& t : turns_) {
    if (t.number < before && t.finished() && !removed(t)) candidates.push_back(&t);
  }
  const std::size_t minimum = q.size() < 3 ? q.size() : std::max<std::size_t>(2, (q.size() + 1) / 2);
  std::vector<Recalled> out;
  for (const auto& [turn, matched] : scored(question, candidates)) {
    if (out.size() >= limit) break;
    if (matched.size() < minimum) continue;
    out.push_back({recalled(*turn, q, answer_chars), turn->number, asked_before(texts_of(*turn).user, q)});
  }
  return out;
}

std::string ShortTermMemory::recalled(const Turn& turn, const TermSet& question_terms, std::size_t answer_chars) const {
  const TurnTexts texts = texts_of(turn);
  std::string out = "Turn " + std::to_string(turn.number);
  if (asked_before(texts.user, question_terms)) out += " (the user asked this before)";
  out += ":\n  User: " + cut(text::one_line(texts.user), 300);
  out += "\n  You answered: " + cut(text::one_line(texts.answer), answer_chars);
  return out;
}

std::string ShortTermMemory::context_text(std::uint64_t first_shown, std::uint64_t summary_lines) const {
  const std::uint64_t n = turns_.size();
  if (first_shown <= 1) {
    return "Current turn: " + std::to_string(n) + ". The whole conversation is shown below as messages.";
  }
  std::string out = "Current turn: " + std::to_string(n) + ". Only turns " + std::to_string(first_shown) + "\u2013" +
                    std::to_string(n) + " are shown below as messages. Turns 1\u2013" +
                    std::to_string(first_shown - 1) +
                    " are not in your context: if the user refers to anything said earlier in this conversation, "
                    "look it up with get_turns or search_turns before answering.";
  const std::uint64_t before_end = std::min(first_shown - 1, n);  // the last turn before f that exists
  if (summary_lines > 0 && before_end > 0) {
    out += "\nSummaries of the turns just before:";
    const std::uint64_t start = first_shown - 1 > summary_lines ? first_shown - summary_lines : 1;
    for (std::uint64_t i = start; i <= before_end; ++i) out += "\n" + summary_line(turns_[i - 1]);
  }
  return out;
}

std::optional<std::uint64_t> ShortTermMemory::turn_of(std::string_view message_id) const {
  for (const auto& t : turns_) {
    if (t.contains(message_id)) return t.number;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> ShortTermMemory::execute(std::string_view tool,
                                                                 const orvex_json::Value& arguments) const {
  const Value* query = arguments.find("query");
  if (tool == "search_turns") return search_turns(query != nullptr ? pyfmt::py_str(*query) : std::string());
  if (tool == "get_turns") {
    const Value* detail = arguments.find("detail");
    const auto from = py_int(arguments.find("from"));
    const auto to = py_int(arguments.find("to"));
    if (!from || !to) return std::unexpected("from and to must be turn numbers");
    return get_turns(*from, *to, detail != nullptr ? pyfmt::py_str(*detail) : std::string("summary"));
  }
  return std::unexpected("unknown tool " + std::string(tool));
}

}  // namespace memory_retrieval::short_term
