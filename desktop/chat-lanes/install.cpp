#include "desktop/chat-lanes/install.h"

#include <utility>

#include "desktop/chat-lanes/fast.h"
#include "desktop/chat-lanes/fast_turn.h"
#include "desktop/chat-lanes/live_chat.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/task_repository.h"
#include "desktop/chat-lanes/workbench_turn.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::fast {
namespace {

constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::fast";

namespace provenance = orvex_desktop_permissions::provenance;
using orvex_chat::chat::stamp::Entry;
using orvex_json::Value;

// Whether the turn's answer says it completed: none of "failed", "stopped" and "steered" true.
bool completed(const Value& answer) {
  for (std::string_view key : {"failed", "stopped", "steered"}) {
    const Value* flag = answer.find(key);
    if (flag != nullptr && flag->is_bool() && flag->as_bool()) return false;
  }
  return true;
}

orvex_engine::Task<orvex_chat::chat::TurnResult> live_chat_turn(std::shared_ptr<core::LanesCore> lanes,
                                                               std::string text, bool voice,
                                                               std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) {
  const orvex_clock::Clock& clock = core::registry_of(*lanes).clock();
  auto taking = chat::take(lanes, clock);
  chat::Taken taken = co_await std::move(taking);
  timeline->fact("liveChat", Value(static_cast<std::uint64_t>(taken.ids.size())));
  std::string turn_text = taken.block + text;
  const recall::Recalled recalled = lanes->recall(recall::Cue{.text = {}, .names = taken.names, .live = true});
  provenance::Origin origin =
      provenance::Origin::from_inputs(std::move(taken.origins)).value_or(provenance::Origin::inbox());
  auto answering = turn(std::move(origin), lanes, std::move(turn_text), timeline, recalled, voice,
                        taken.viewer_effects ? 2 : 1, static_cast<std::uint8_t>(Kind::wake));
  orvex_chat::chat::TurnResult answered = co_await std::move(answering);
  if (answered && completed(*answered)) {
    const Value* answer = answered->find("answer");
    const bool said = answer != nullptr && answer->is_string() && !orvex_text::trim(answer->as_string()).empty();
    chat::settle(*lanes, taken.ids, said);
  } else if (!taken.ids.empty()) {
    ORVEX_LOG_INFO(kTarget, "lanes: the turn did not complete; {} live chat message(s) left for the next one",
                   taken.ids.size());
  }
  co_return answered;
}

}  // namespace

orvex_engine::Task<orvex_chat::chat::TurnResult> chat_turn(std::shared_ptr<core::LanesCore> lanes, std::string text,
                                                          Entry entry, bool voice,
                                                          std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) {
  timeline->fact("lane", Value("fast"));
  // Any door past the wake is a command-port client's.
  const Kind kind = entry == Entry::Person ? Kind::person : entry == Entry::Wake ? Kind::wake : Kind::command_port;
  if (kind != Kind::wake) (void)lanes->chat().begin_person_turn();
  if (kind == Kind::wake && text.find(kLiveChatFirst) != std::string::npos) {
    auto live = live_chat_turn(std::move(lanes), std::move(text), voice, std::move(timeline));
    co_return co_await std::move(live);
  }
  recall::Recalled recalled;
  provenance::Origin origin;
  if (kind == Kind::wake) {
    origin = lanes->take_wake_origin().value_or(provenance::Origin::inbox());
  } else {
    recalled = lanes->recall(recall::Cue{.text = text, .names = {}, .live = false});
    origin = kind == Kind::person ? provenance::Origin::host(voice ? provenance::Surface::Voice : provenance::Surface::Chat)
                                  : provenance::Origin::command_port();
  }
  auto answering = turn(std::move(origin), std::move(lanes), std::move(text), std::move(timeline), std::move(recalled),
                        voice, 0, static_cast<std::uint8_t>(kind));
  co_return co_await std::move(answering);
}

}  // namespace orvex_chat_lanes::lanes::fast

namespace orvex_chat_lanes {
namespace {

orvex_engine::Task<void> restore_once(std::shared_ptr<core::LanesCore> lanes) {
  auto restore = [lanes] { lanes::task_repository::ensure_restored(*lanes); };
  co_await orvex_engine::blocking(std::move(restore));
}

// The handler's future: it holds its own copies, not the handler's.
orvex_engine::Task<orvex_chat::chat::TurnResult> handle(std::weak_ptr<core::LanesCore> weak, std::string text,
                                                       orvex_chat::chat::stamp::Entry entry, bool voice,
                                                       std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) {
  std::shared_ptr<core::LanesCore> held = weak.lock();
  if (!held) co_return std::unexpected(orvex_wm_types::error::ApiError("unavailable", "the workbench is shutting down"));
  auto answering = lanes::fast::chat_turn(std::move(held), std::move(text), entry, voice, std::move(timeline));
  co_return co_await std::move(answering);
}

}  // namespace

void install(std::shared_ptr<core::LanesCore> lanes) {
  if (orvex_engine::Engine* engine = orvex_engine::Engine::global()) {
    orvex_engine::spawn(*engine, restore_once(lanes));  // nobody waits for it
  }
  const std::weak_ptr<core::LanesCore> weak = lanes;
  auto handler = std::make_shared<const orvex_chat::chat::PersonTurn>(
      [weak](std::shared_ptr<orvex_chat::core::ChatCore> given, std::string text, orvex_chat::chat::stamp::Entry entry,
             bool voice, std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) {
        given.reset();  // the handler works only through its own handle on the lanes
        return handle(weak, std::move(text), entry, voice, std::move(timeline));
      });
  lanes->chat().set_person_turn(std::move(handler));
  lanes::fast::install_relays();
}

}  // namespace orvex_chat_lanes
