#include "desktop/shell/core/voice_chat.h"

#include "desktop/chat/turn.h"
#include "desktop/shell/core/core.h"

namespace orvex_desktop::wiring::voice {

void CoreChat::say(std::string text) {
  if (auto core = core_.lock()) core->conversation().say(std::move(text), orvex_chat::chat::stamp::Stamp::on_call());
}

std::uint64_t CoreChat::epoch() {
  auto core = core_.lock();
  return core != nullptr ? core->interrupt().now() : 0;
}

bool CoreChat::is_stopped(std::uint64_t epoch) {
  auto core = core_.lock();
  return core != nullptr && core->interrupt().is_stopped(epoch);
}

void CoreChat::stop() {
  if (auto core = core_.lock()) core->interrupt().stop();
}

bool CoreChat::turn_running() {
  auto core = core_.lock();
  return core != nullptr && core->interrupt().is_running();
}

orvex_engine::Task<std::expected<void, orvex_wm_types::error::ApiError>> CoreChat::send_spoken(
    std::string text, std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) {
  using Result = std::expected<void, orvex_wm_types::error::ApiError>;
  auto core = core_.lock();
  std::shared_ptr<orvex_chat::core::ChatCore> env = core != nullptr ? core->chat_env() : nullptr;
  core.reset();
  if (env == nullptr) {
    co_return Result(std::unexpect, orvex_wm_types::error::ApiError("unavailable", "the workbench is shutting down"));
  }
  auto answered = co_await orvex_chat::chat::turn::send_with(std::move(env), std::move(text),
                                                             orvex_chat::chat::stamp::Entry::Person, true,
                                                             std::move(timeline));
  if (!answered) co_return Result(std::unexpect, std::move(answered.error()));
  co_return Result{};
}

}  // namespace orvex_desktop::wiring::voice
