#include "desktop/chat-lanes/subagent_wait.h"

namespace orvex_chat_lanes::lanes::subagent {

orvex_engine::Task<void> cancelled(std::shared_ptr<const registry::Task> task) {
  for (;;) {
    auto notified = task->cancel_notification().notified();
    if (task->cancel_requested()) co_return;
    co_await notified;
  }
}

}  // namespace orvex_chat_lanes::lanes::subagent
