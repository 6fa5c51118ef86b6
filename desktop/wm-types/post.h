// Posting an event to the inbox, and the one-word summary of what the system's agent is doing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_wm_types::post {

// The kind an event gets when the poster names none.
std::string default_kind();

// The arguments of posting an event to the inbox (`inbox.post`, the inbox port's `post`, relays
// and resends). Keys in this order, which is also the positional order of an array.
struct PostArgs {
  std::string kind = default_kind();
  std::string to;
  std::optional<std::string> subject;
  std::string body;
  std::optional<orvex_json::Value> payload;
  bool wake = false;
  std::optional<std::int64_t> hops;
  std::optional<std::string> dedupe_key;
  std::optional<std::string> reply_to;
  std::optional<std::string> workspace_id;
  std::optional<bool> expect_reply;

  static auto json_record() {
    using orvex_json::field;
    using S = PostArgs;
    return orvex_json::record<S>("PostArgs", field("kind", &S::kind, default_kind()), field("to", &S::to),
                                 field("subject", &S::subject), field("body", &S::body, std::string()),
                                 field("payload", &S::payload), field("wake", &S::wake, false),
                                 field("hops", &S::hops), field("dedupeKey", &S::dedupe_key),
                                 field("replyTo", &S::reply_to), field("workspaceId", &S::workspace_id),
                                 field("expectReply", &S::expect_reply));
  }
};

}  // namespace orvex_wm_types::post

namespace orvex_wm_types::activity {

enum class Activity : std::uint8_t {
  Idle,
  Listening,
  Hearing,
  Transcribing,
  Thinking,
  Running,
  AwaitingApproval,
  Speaking,
  Working,
};

// The wire word of an activity ("idle", "awaiting_approval", ...).
const char* wire(Activity a);

inline auto json_words(std::type_identity<Activity>) {
  using enum Activity;
  return orvex_json::words<Activity>({{Idle, "idle"},
                                      {Listening, "listening"},
                                      {Hearing, "hearing"},
                                      {Transcribing, "transcribing"},
                                      {Thinking, "thinking"},
                                      {Running, "running"},
                                      {AwaitingApproval, "awaiting_approval"},
                                      {Speaking, "speaking"},
                                      {Working, "working"}});
}

// What the activity is derived from.
struct ActivityInputs {
  std::string call_state;  // "live" while a voice call is up
  std::string call_phase;  // the live call's phase
  bool turn_running = false;
  bool chat_job_running = false;
  bool awaiting_approval = false;
  bool jobs_running = false;
};

Activity derive(const ActivityInputs& in);

}  // namespace orvex_wm_types::activity
