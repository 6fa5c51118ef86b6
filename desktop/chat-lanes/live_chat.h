// The live stream's chat. While the person streams, viewers write to the assistant through
// chat-platform packages, and packages such as the music player keep a short text of their state
// fresh. Here are:
//
// - the live map: package id → the text its "context" command last gave, refreshed every 4 s by
//   one watcher task and rendered as the `<live>` block (`block`);
// - what answering live chat needs: the waiting messages (`waiting`), one line per message for
//   the model (`chat::line`, with `withheld` and `readable`), a viewer's persona switch when the
//   host allows it (`chat::switch_if_allowed`) and settling the messages (`chat::settle`);
// - the guard on a viewer's task: `chat::viewer_allows` for its scripts' text and
//   `chat::viewer_commands` for the commands its runs may dispatch.
//
// The map is process-wide (`map`); a map of its own, on an injected clock, serves tests. Texts
// from outside (package context texts, viewers' names and words) are written with "&", "<" and
// ">" as entities, so none of them can close the block it stands in.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/core.h"
#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::live {

// The watcher's pause between rounds, and how long a package's "context" command may take.
inline constexpr std::chrono::milliseconds kRoundPause{4000};
inline constexpr std::chrono::milliseconds kContextBound{1500};
// A live text older than this is not shown.
inline constexpr std::uint64_t kFreshMs = 60000;
// The longest live text kept, in characters (a longer one is cut and ends with "…").
inline constexpr std::size_t kLiveTextChars = 4000;

// Package id → its latest live text and when it came, in ascending order of id.
class LiveMap {
 public:
  explicit LiveMap(std::shared_ptr<const orvex_clock::Clock> clock);

  const orvex_clock::Clock& clock() const noexcept { return *clock_; }

  // The package's entry becomes `text`, stamped now.
  void put(std::string_view id, std::string text);
  // The package's entry is gone.
  void remove(std::string_view id);
  // The package's text, fresh or not; none without an entry.
  std::optional<std::string> text(std::string_view id) const;

  // "<live>\n" + "[" + id + ", " + age in whole seconds + " s ago]\n" + text for each entry at
  // most 60 s old, joined with "\n\n", + "\n</live>\n\n"; empty when none is that fresh. Older
  // entries are skipped, not removed.
  std::string block() const;

 private:
  struct Item {
    std::string text;
    std::uint64_t updated_ms = 0;
  };
  std::shared_ptr<const orvex_clock::Clock> clock_;
  mutable std::mutex mu_;
  std::map<std::string, Item, std::less<>> items_;
};

// The process-wide map, on the system clock, created on first use.
LiveMap& map();

// The text of a "context" answer: a JSON string, or an object's text "text"; trimmed; none when
// empty or of another shape; cut to 4000 characters and "…".
std::optional<std::string> text_of(const orvex_json::Value& answer);

// The process-wide map's `block`.
std::string block();

// One round of the watcher over `map`: every installed package that declares a "context" command
// and is running (an instance id equal to its id, or its id and "@" and more) is asked for its
// text, at most 1500 ms each; a package no longer running loses its entry. An error or a
// time-out is logged at debug level and keeps the entry.
orvex_engine::Task<void> refresh(std::shared_ptr<core::LanesCore> core, std::shared_ptr<LiveMap> map);

// The watcher: a round at once, then one 4 s after each round ends (on the map's clock), for as
// long as the lanes' environment exists.
orvex_engine::Task<void> watch(std::weak_ptr<core::LanesCore> core, std::shared_ptr<LiveMap> map);

// Starts the watcher over the process-wide map once per process, as a detached task on the
// calling task's engine (or the process's engine).
void ensure_started(const std::shared_ptr<core::LanesCore>& core);

// The pending live-chat mentions addressed to "system" in every workspace: up to `limit` of
// "restream.mention", then up to `limit` of "youtube-chat.mention". A listing that fails adds
// nothing and is logged.
std::vector<orvex_json::Value> waiting(core::LanesCore& core, std::size_t limit);

// When moderation blocked or held the message: its categories joined with ", " (or "not said").
std::optional<std::string> withheld(const orvex_json::Value& payload);

// The text with what moderation finds masked.
std::string readable(std::string_view text);

}  // namespace orvex_chat_lanes::live

namespace orvex_chat_lanes::lanes::chat {

// The commands a viewer's task may dispatch: the packages' commands behind the calls that
// `viewer_allows` lets through ("wm.sleep" is no command). A run of a viewer's task refuses every
// other command, whatever the script's text.
inline constexpr std::array<std::string_view, 15> viewer_commands{
    "app.confetti.trigger",         "app.confetti.status",     "app.restream.celebrate",
    "app.restream.celebrations",    "app.epidemic-sound.play", "app.epidemic-sound.search",
    "app.epidemic-sound.queue",     "app.epidemic-sound.playlists", "app.epidemic-sound.playlist",
    "app.epidemic-sound.context",   "app.epidemic-sound.next", "app.epidemic-sound.prev",
    "app.epidemic-sound.pause",     "app.epidemic-sound.resume", "app.epidemic-sound.shuffle",
};

// One line for the model about a viewer's message: author (or "a viewer"), platform (or "chat")
// in parentheses, then the readable words, or the withheld note when moderation stopped them.
// Its outside texts have "&", "<" and ">" as entities.
std::string line(const orvex_json::Value& payload);

// When the host lets viewers switch the persona, brings forward the persona the message is
// addressed to at its start.
void switch_if_allowed(core::LanesCore& core, const orvex_json::Value& payload);

// Settles each event done, "answered" or "skipped", on behalf of "system"; failures are logged
// and the next id is settled.
void settle(core::LanesCore& core, std::span<const std::string> ids, bool answered);

// Whether a script of a viewer's task may run: none of the forbidden fragments (a forbidden call
// also with white space before its "("), and every use of `wm` one of the viewer calls.
bool viewer_allows(std::string_view script);

// The live chat a wake turn answers, gathered and claimed for the assistant.
struct Taken {
  std::string block{};                                              // for the model, or empty
  std::vector<std::string> ids{};                                   // the claimed events, in order read
  std::vector<std::string> names{};                                 // their authors, each once
  std::vector<orvex_desktop_permissions::provenance::Origin> origins{};  // one per claimed event
  bool viewer_effects = false;  // a claimed event lets viewers trigger effects
};

// How long the stream's own chat history may take.
inline constexpr std::chrono::milliseconds kUnseenBound{1500};

// The newest "at" of the stream's chat history the assistant has been shown, for the process.
struct Seen {
  std::mutex mu;
  std::optional<std::string> at;
};
Seen& seen_until();

// The stream's chat since the assistant last looked ("restream" "list" {"limit": 50}, at most
// `kUnseenBound` by `clock`): the last 10 messages the first time, then those after the marker,
// at most the last 25, one line each ("author (platform): words", outside texts on one line with
// nothing that could close the block around them); messages moderation withheld are left out. The
// marker moves to the newest message read.
orvex_engine::Task<std::vector<std::string>> unseen(std::shared_ptr<core::LanesCore> core,
                                                    const orvex_clock::Clock& clock);

// Claims up to 12 waiting live-chat events for "system" (an event without a text id, or whose
// claim fails or answers null, is skipped), lets a viewer bring a persona forward, and builds the
// <live-chat> block of their lines after what the stream said since the assistant last looked.
orvex_engine::Task<Taken> take(std::shared_ptr<core::LanesCore> core, const orvex_clock::Clock& clock);

}  // namespace orvex_chat_lanes::lanes::chat
