// A history page with the defaults (the newest 100 shown turns) on a conversation of 1,000 and of
// 100,000 messages, an in-memory archive attached, so that the long one holds most of its
// messages only in the archive. The person's lines alternate with replies in the tag protocol,
// every fourth reply with a finished call, and one result handed back to the model in every ten
// messages. The page is read newest first in chunks, so the long conversation should cost no more
// than twice the short one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/chat/chat.h"
#include "desktop/chat/history.h"
#include "desktop/chat/record.h"
#include "libs/platform/clock/clock.h"

namespace {

using orvex_chat::chat::Chat;
using orvex_chat::chat::Stamp;

std::unique_ptr<Chat> conversation(std::uint64_t length) {
  auto chat = std::make_unique<Chat>(std::make_shared<orvex_clock::SystemClock>());
  chat->attach_record(std::make_shared<orvex_chat::chat::record::InMemory>());
  const Stamp person = Stamp::person(orvex_chat::chat::stamp::Surface::Chat);
  for (std::uint64_t i = 0; i < length; ++i) {
    if (i % 10 == 9) {
      chat->push_stamped(rurodi_model::model::UserMessage{"<result>{\"ok\":true,\"n\":" + std::to_string(i) + "}</result>"},
                         person);
    } else if (i % 2 == 0) {
      chat->push_stamped(rurodi_model::model::UserMessage{"please look at item " + std::to_string(i) + " of the list"},
                         person);
    } else {
      const std::uint64_t at = chat->push_stamped(
          rurodi_model::model::AssistantMessage{"<say>Item " + std::to_string(i) + " is done.</say><run>wm.app.list()</run>",
                                                {}},
          Stamp::on_call());
      if (i % 8 == 1) {
        const std::uint64_t id = chat->begin(at, "run", "wm.app.list()", Stamp::on_call());
        chat->finish_spoken_call(id, orvex_chat::chat::record::Outcome::value(orvex_json::Value(std::string(600, 'r'))));
      }
    }
  }
  return chat;
}

void BM_HistoryPage(benchmark::State& state) {
  const std::unique_ptr<Chat> chat = conversation(static_cast<std::uint64_t>(state.range(0)));
  const orvex_chat::chat::history::HistoryArgs defaults;
  for (auto _ : state) benchmark::DoNotOptimize(chat->history_page(defaults));
}

BENCHMARK(BM_HistoryPage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
