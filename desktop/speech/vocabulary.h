// The names a transcript is likely to hold: hints for cloud transcription and
// the targets for mending a finished transcript, where a word that sounds like
// a known name and is spelled almost like it becomes that name. The same
// comparison decides whether a sleeping wake gate heard its name.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"

namespace orvex_speech::vocabulary {

// What the desktop wiring keeps in the host's typed state to add the names of
// what runs (agents, packages, workspaces) to the vocabulary.
struct Source {
  std::function<std::vector<std::string>(orvex_host::host::Host &)> names;
};

// Whether the lower-case word is one of the common English words that are never
// snapped.
bool is_common(std::string_view lower_word);

// "Orvex", the assistant's names, then the source's names: entries trimmed
// empty or holding "<",
// ">" or a line break dropped, and only the first of entries equal but for case
// kept.
std::vector<std::string> vocabulary(orvex_host::host::Host &host);
// The same filtering over given entries (after "Orvex"), for callers that have
// the names at hand.
std::vector<std::string> vocabulary_of(const std::vector<std::string> &names);

// "A spoken instruction to a window manager. Names that may be said: a, b."
std::string spoken_context(const std::vector<std::string> &names);

// Each run of letters and digits that sounds like a known word and is spelled
// almost like it becomes that word; a run two known words fit about equally
// well stays.
std::string snap_to_known(std::string_view text,
                          const std::vector<std::string> &vocabulary);
// Each run that `closest_name` (strict) matches becomes that name.
std::string snap_names(std::string_view text,
                       const std::vector<std::string> &names);

// The name the word is a near miss of: same Soundex code, within 2 edits (1 for
// a common word, which only lenient mode considers); none for a tie or when the
// word already is a name.
std::optional<std::string> closest_name(std::string_view word,
                                        const std::vector<std::string> &names,
                                        bool lenient);
// The first name other than the word with its Soundex code and within 3 edits.
std::optional<std::string> near_name(std::string_view word,
                                     const std::vector<std::string> &names);

// Levenshtein distance over characters (the one the agents' names are compared with).
std::size_t edit_distance(std::string_view a, std::string_view b);
// The American Soundex code: four characters, the first kept (an ASCII
// lower-case letter in upper case); empty for an empty word.
std::string soundex(std::string_view word);

} // namespace orvex_speech::vocabulary
