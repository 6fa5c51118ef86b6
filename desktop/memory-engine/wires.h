// The request context of the memory engine's commands: whose reading rights apply, and whether
// the person at the console is asking. The dispatcher builds one per command. Then the `memory`
// and `wiki` commands: their gates (who may read, who may write, what is the person's alone) and
// the commands themselves over the live memory engine.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/memory-engine/engine.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/wm-types/error.h"
#include "libs/ai/memory-domain/audience.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_memory_engine::wires {

using orvex_desktop_permissions::provenance::Origin;

// A request from inside the workbench with no restriction.
struct Person {
  friend bool operator==(const Person&, const Person&) = default;
};
// A viewer's request: the handles of the viewers it answers, in order, possibly none.
struct Viewers {
  std::vector<std::string> handles;
  friend bool operator==(const Viewers&, const Viewers&) = default;
};
// A request from outside the workbench (a mail, or a notice nobody could trace).
struct Outside {
  friend bool operator==(const Outside&, const Outside&) = default;
};
using Reader = std::variant<Person, Viewers, Outside>;

// The reader an origin speaks for.
Reader reader_of(const Origin& origin);

struct Ctx {
  Reader reader = Person{};
  bool is_console = false;
  bool public_mode = false;

  // With an origin, its reader; without one, viewers (none named) when the assistant's turn was
  // woken by live chat, else the person.
  static Ctx create(const std::optional<Origin>& origin, bool live_turn, bool console, bool public_mode);
};

using orvex_wm_types::error::ApiError;
template <class T>
using Result = std::expected<T, ApiError>;

inline constexpr std::string_view kViewerRead =
    " is not for a viewer's request: a live turn sees memory only as the approved notes about the viewers it answers";
inline constexpr std::string_view kPersonOnly = " is the person's to do, in Orvex itself: ask them";
inline constexpr std::string_view kOutsideWrite =
    "this request came from outside the workbench (a mail, or a notice nobody could trace), so it cannot write "
    "memory; offer it to the host";
inline constexpr std::string_view kOtherViewer =
    "a turn woken by live chat may only suggest a note about the viewer it answers; offer anything else to the host";
inline constexpr std::string_view kNotOpen = "Orvex's memory is not open; the log says why";
inline constexpr std::string_view kNoteNeeds = "a viewer note needs the viewer's handle and the note";
inline constexpr std::size_t kNoteChars = 500;
inline constexpr std::string_view kFactMissing = "That fact is not in this memory";
inline constexpr std::string_view kForgottenReason = "forgotten by the person";
inline constexpr std::string_view kNothing = "memory has nothing for that";

// "public mode is on, so <name> stays closed and personal memory stays off the stream".
std::string public_mode_refusal(std::string_view name);

// Gates; each refusal is "forbidden" and names the command.
//
// Viewers never read; with public mode on only the console reads. A request from outside reads.
std::optional<ApiError> may_read(const Ctx& ctx, std::string_view name);
// Only the console.
std::optional<ApiError> person_only(const Ctx& ctx, std::string_view name);
// A direct grant approves the note at once; a suggestion waits for the host.
enum class Grant : std::uint8_t { Direct, Suggestion };
Result<Grant> write(const Ctx& ctx, std::string_view viewer);
// The engine, or "unavailable".
Result<const Engine*> open(const Engine* engine);

// Trimmed of white space, of "/" at both ends, then of one trailing ".md".
std::string slug_of(std::string_view page);
// {id, handle, text, status[, source], created_turn}.
orvex_json::Value note_value(const memory_domain::audience::ViewerNote& note);
ApiError internal(std::string message);
ApiError not_found(std::string message);

// One `memory` or `wiki` command for the context: the gates first (in steps 1 and 3 before any
// argument is read), then the command. `engine` is none while the memory is not open;
// `conversation` is the chat record's conversation, which the turn tools read.
orvex_engine::Task<Result<orvex_json::Value>> dispatch_on(Ctx ctx, const Engine* engine, std::string name,
                                                          orvex_json::Value args,
                                                          std::optional<std::string> conversation);
// The read-only commands, past the read gate; "unknown_command" for any other name.
orvex_engine::Task<Result<orvex_json::Value>> read(const Engine& engine, std::string name, orvex_json::Value args,
                                                   std::optional<std::string> conversation);

}  // namespace orvex_memory_engine::wires
