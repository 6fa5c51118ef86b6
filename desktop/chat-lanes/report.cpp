#include "desktop/chat-lanes/report.h"

namespace orvex_chat_lanes::lanes::report {

std::string_view status_name(Status status) {
  switch (status) {
    case Status::done: return "done";
    case Status::partial: return "partial";
    case Status::failed: return "failed";
    case Status::blocked: return "blocked";
    case Status::cancelled: return "cancelled";
  }
  return "done";
}

}  // namespace orvex_chat_lanes::lanes::report
