#include "desktop/chat-lanes/route_jobs.h"

#include <algorithm>
#include <utility>

#include "desktop/chat-lanes/route.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::route::jobs {
namespace {

struct Synonym {
  std::string_view word;
  std::string_view becomes;
};
// Kept in byte order of the word.
constexpr Synonym kSynonyms[] = {
    {"bug", "issue"},   {"clip", "video"},  {"drawing", "image"}, {"email", "mail"},    {"film", "video"},
    {"illustration", "image"}, {"inbox", "mail"}, {"mailbox", "mail"}, {"movie", "video"}, {"photo", "image"},
    {"picture", "image"}, {"song", "music"}, {"ticket", "issue"}, {"tune", "music"},
};
static_assert(orvex_text::strictly_sorted(kSynonyms, &Synonym::word));

constexpr std::string_view kWorkItemWords[] = {"issue", "backlog"};
constexpr std::string_view kScheduleWords[] = {"calendar", "meeting", "event", "schedule", "appointment"};

// What ends the first clause of a command's help.
constexpr std::string_view kClauseEnds[] = {"(", ".", ":", ";", "\u2014"};
constexpr std::size_t kHelpWords = 12;

bool digits_only(std::string_view word) {
  return std::ranges::all_of(word, [](char c) { return c >= '0' && c <= '9'; });
}

// "listOpenIssues" → "list Open Issues".
std::string split_capitals(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i > 0 && name[i] >= 'A' && name[i] <= 'Z') out += ' ';
    out += name[i];
  }
  return out;
}

// The help before its first clause end, cut to its first words.
std::string first_clause(std::string_view help) {
  std::size_t end = help.size();
  for (std::string_view mark : kClauseEnds) end = std::min(end, help.find(mark));
  std::vector<std::string_view> cut = orvex_text::words(help.substr(0, end));
  if (cut.size() > kHelpWords) cut.resize(kHelpWords);
  std::string out;
  for (std::string_view word : cut) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace

bool is_stop(std::string_view word) { return orvex_text::find_sorted(kStopWords, word) != nullptr; }
bool is_action(std::string_view word) { return orvex_text::find_sorted(kActionWords, word) != nullptr; }

std::vector<std::string> index_words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string& word : route::words(text)) {
    if (const Synonym* synonym = orvex_text::find_sorted(kSynonyms, word, &Synonym::word)) {
      word = synonym->becomes;
    }
    if (orvex_json::utf8_length(word) < 2 || is_stop(word) || digits_only(word)) continue;
    out.push_back(std::move(word));
  }
  return out;
}

void Index::add(std::string_view word, double weight) {
  if (is_action(word)) weight /= 2;
  auto it = weights.find(word);
  if (it == weights.end()) {
    weights.emplace(std::string(word), weight);
  } else {
    it->second = std::max(it->second, weight);
  }
}

void Index::add_text(std::string_view text, double weight) {
  for (const std::string& word : index_words(text)) add(word, weight);
}

Index Index::of_manifest(const orvex_wm_types::manifest::AppManifest& manifest) {
  Index index;
  if (manifest.name) index.add_text(*manifest.name, 2);
  if (manifest.description) index.add_text(*manifest.description, 1);
  if (manifest.provider) {
    for (std::string_view word : kWorkItemWords) index.add(word, 2);
  }
  if (manifest.schedule_provider) {
    for (std::string_view word : kScheduleWords) index.add(word, 2);
  }
  for (const auto& [name, command] : manifest.commands) {
    index.add_text(split_capitals(name), 1);
    if (command.help) index.add_text(first_clause(*command.help), 0.5);
  }
  return index;
}

std::vector<std::size_t> find(std::string_view text, std::span<const Index* const> indexes) {
  std::vector<std::string> query = index_words(text);
  std::ranges::sort(query);
  query.erase(std::ranges::unique(query).begin(), query.end());

  // Which indexes take part, and how many of those hold each query word.
  std::vector<std::size_t> taking;
  std::vector<std::size_t> holders(query.size(), 0);
  for (std::size_t at = 0; at < indexes.size(); ++at) {
    double raw = 0;
    bool beyond_actions = false;
    for (const std::string& word : query) {
      auto it = indexes[at]->weights.find(word);
      if (it == indexes[at]->weights.end()) continue;
      raw += it->second;
      beyond_actions = beyond_actions || !is_action(word);
    }
    if (raw >= 1 && beyond_actions) taking.push_back(at);
  }
  if (taking.empty()) return {};
  for (std::size_t q = 0; q < query.size(); ++q) {
    for (std::size_t at : taking) holders[q] += indexes[at]->weights.contains(query[q]) ? 1 : 0;
  }

  std::vector<std::pair<double, std::size_t>> scored;
  for (std::size_t at : taking) {
    double score = 0;
    for (std::size_t q = 0; q < query.size(); ++q) {
      auto it = indexes[at]->weights.find(query[q]);
      if (it != indexes[at]->weights.end()) score += it->second / static_cast<double>(holders[q]);
    }
    scored.emplace_back(score, at);
  }
  std::ranges::stable_sort(scored, std::ranges::greater{}, &std::pair<double, std::size_t>::first);

  const double floor = 0.4 * scored.front().first;
  std::vector<std::size_t> found;
  for (const auto& [score, at] : scored) {
    if (score >= floor) found.push_back(at);
  }
  return found;
}

}  // namespace orvex_chat_lanes::lanes::route::jobs
