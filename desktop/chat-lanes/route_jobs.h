// The job index of routing: what each package can do, as a map from word to weight, and finding
// the packages whose index best covers the words of a task.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/text/sorted_table.h"

namespace orvex_wm_types::manifest {
struct AppManifest;
}

namespace orvex_chat_lanes::lanes::route::jobs {

// Words too common to tell packages apart, compared whole. Kept in byte order.
inline constexpr std::string_view kStopWords[] = {
    "a", "about", "after", "agent", "ai", "all", "an", "and", "any", "app", "are", "as", "assistant", "at",
    "be", "bench", "both", "but", "by", "can", "chat", "cheap", "com", "could", "current", "default",
    "design", "do", "doe", "each", "else", "every", "example", "expensive", "file", "first", "for", "from",
    "get", "give", "have", "help", "here", "how", "i", "id", "if", "in", "into", "is", "it", "its", "just",
    "last", "latest", "let", "like", "local", "me", "medium", "memory", "my", "name", "native", "need", "new",
    "newest", "next", "no", "not", "note", "now", "of", "on", "one", "only", "or", "orvex", "our", "out",
    "own", "package", "page", "performance", "person", "pick", "please", "provider", "search", "setting",
    "show", "site", "so", "some", "studio", "tab", "text", "than", "that", "the", "their", "them", "then",
    "there", "these", "they", "thi", "this", "tier", "to", "up", "us", "use", "want", "was", "way", "we",
    "what", "when", "where", "which", "while", "who", "why", "will", "window", "with", "work", "workbench",
    "worked", "workspace", "would", "you", "your",
};
static_assert(orvex_text::strictly_sorted(kStopWords));

// Words that say what to do rather than what with: they weigh half in an index, and a package
// found only through them is not found. Kept in byte order.
inline constexpr std::string_view kActionWords[] = {
    "add", "browse", "change", "check", "clear", "close", "comment", "create", "delete", "draft", "edit",
    "filter", "find", "generate", "list", "make", "modify", "open", "play", "read", "remove", "reply", "run",
    "send", "set", "start", "stop", "update", "view", "write",
};
static_assert(orvex_text::strictly_sorted(kActionWords));

bool is_stop(std::string_view word);
bool is_action(std::string_view word);

// The index words of a text, in text order with repeats: its plain words (`route::words`), each
// mapped through the synonyms (bug and ticket to issue; clip, film and movie to video; email,
// inbox and mailbox to mail; photo, picture, drawing and illustration to image; song and tune to
// music), without words shorter than 2 characters, stop words and words of digits only.
std::vector<std::string> index_words(std::string_view text);

// What one package can do: each word it answers to, with a weight.
struct Index {
  std::map<std::string, double, std::less<>> weights;

  // An installed package's index: its name (weight 2) and description (1); issue and backlog (2)
  // when it provides work items, calendar, meeting, event, schedule and appointment (2) when it
  // provides schedules; each command's name split at its capitals (1) and the first clause of its
  // help, at most 12 words (0.5).
  static Index of_manifest(const orvex_wm_types::manifest::AppManifest& manifest);

  // An action word counts half the weight; the word keeps the larger of its old and new weight.
  void add(std::string_view word, double weight);
  // Every index word of the text, with one weight.
  void add_text(std::string_view text, double weight);

  friend bool operator==(const Index&, const Index&) = default;
};

// The positions of the indexes that best cover the index words of the text, highest score first
// (equal scores: lower position first): empty when none takes part, one position when one stands
// out, several when others score at least 0.4 times the top score.
//
// An index takes part when the words of the query it holds weigh at least 1 together and one of
// them is not an action word. Each word held adds its weight divided by the number of taking-part
// indexes that hold it.
std::vector<std::size_t> find(std::string_view text, std::span<const Index* const> indexes);

}  // namespace orvex_chat_lanes::lanes::route::jobs
