#include "desktop/wm-types/post.h"

namespace orvex_wm_types::post {

std::string default_kind() { return "message"; }

}  // namespace orvex_wm_types::post

namespace orvex_wm_types::activity {

const char* wire(Activity a) { return orvex_json::word_of(a).data(); }

Activity derive(const ActivityInputs& in) {
  // A running turn reads as running code when one of the chat's own jobs runs, else thinking.
  const Activity turn = in.chat_job_running ? Activity::Running : Activity::Thinking;
  if (in.awaiting_approval) return Activity::AwaitingApproval;
  if (in.call_state == "live") {
    const std::string& phase = in.call_phase;
    if (phase == "hearing") return Activity::Hearing;
    if (phase == "speaking") return Activity::Speaking;
    if (phase == "listening") return Activity::Listening;
    if (phase == "transcribing") return Activity::Transcribing;
    if (phase == "thinking") return turn;
    if (in.turn_running) return turn;
    return in.jobs_running ? Activity::Working : Activity::Listening;
  }
  if (in.turn_running) return turn;
  return in.jobs_running ? Activity::Working : Activity::Idle;
}

}  // namespace orvex_wm_types::activity
