// Recording a message into the chat with an in-memory archive attached, when 10 and when 100,000
// messages are already recorded. Each iteration times 2,000 further messages on a chat filled
// beforehand (untimed), so the figure is the cost per message at that length: the window trims
// itself once per 251 messages and the archive grows, and neither should make a long conversation
// dearer per message than a short one.
//
// The archive alone at two lengths, 1,000 and 100,000 messages, each message with a call of its
// own (begun, then the message that makes it its own, then its finish): each iteration appends
// 1,000 more such messages to both archives, only the appends timed, each archive's apart (the
// short archive made afresh first; which archive is appended to first alternates),
// and the ratio of their costs per message is printed as a counter (1 when an append costs the
// same however long the archive is).
//
// The transcript of a conversation of 10,000 archived messages (the newest 2,000 restored into the
// window, the rest read back from the archive page by page), alternating the person's lines and
// replies in the tag protocol, every fourth reply with a finished call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/chat/chat.h"
#include "desktop/chat/record.h"
#include "desktop/chat/transcript.h"
#include "libs/platform/clock/clock.h"

namespace {

using orvex_chat::chat::Chat;
using orvex_chat::chat::Message;
using orvex_chat::chat::Stamp;

constexpr int kBatch = 2000;

Message said(std::uint64_t n) {
  return rurodi_model::model::UserMessage{"please open the notes for the review of item " + std::to_string(n) +
                                          " and put the summary beside the draft"};
}

void BM_RecordWithArchive(benchmark::State& state) {
  const auto clock = std::make_shared<orvex_clock::SystemClock>();
  const std::uint64_t held = static_cast<std::uint64_t>(state.range(0));
  const Stamp stamp = Stamp::person(orvex_chat::chat::stamp::Surface::Chat);
  for (auto _ : state) {
    state.PauseTiming();
    auto chat = std::make_unique<Chat>(clock);
    chat->attach_record(std::make_shared<orvex_chat::chat::record::InMemory>());
    for (std::uint64_t i = 0; i < held; ++i) chat->record(said(i), std::nullopt, false, stamp);
    state.ResumeTiming();
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(chat->record(said(held + i), std::nullopt, true, stamp));
    }
    state.PauseTiming();
    chat.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_RecordWithArchive)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordWithArchive)->Arg(100000)->Iterations(20)->Unit(benchmark::kMicrosecond);

// The two lengths above measured paired: each iteration records 2,000 further messages on a chat
// of 10 messages made afresh (untimed) and on one chat kept from 100,000 messages on (growing by
// 2,000 per iteration), in turn, which goes first alternating; the counter "ratio" is the long
// chat's cost per message over the short one's (1 when length costs nothing).
void BM_RecordLongOverShort(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr std::uint64_t kShort = 10;
  constexpr std::uint64_t kLong = 100000;
  const auto clock = std::make_shared<orvex_clock::SystemClock>();
  const Stamp stamp = Stamp::person(orvex_chat::chat::stamp::Surface::Chat);
  const auto filled = [&](std::uint64_t held) {
    auto chat = std::make_unique<Chat>(clock);
    chat->attach_record(std::make_shared<orvex_chat::chat::record::InMemory>());
    for (std::uint64_t i = 0; i < held; ++i) chat->record(said(i), std::nullopt, false, stamp);
    return chat;
  };
  const auto batch = [&](Chat& chat, std::uint64_t from, Clock::duration& total) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(chat.record(said(from + i), std::nullopt, true, stamp));
    total += Clock::now() - start;
  };
  std::unique_ptr<Chat> long_chat = filled(kLong);
  std::uint64_t long_len = kLong;
  Clock::duration short_time{};
  Clock::duration long_time{};
  bool short_first = true;
  for (auto _ : state) {
    std::unique_ptr<Chat> short_chat = filled(kShort);
    if (short_first) {
      batch(*short_chat, kShort, short_time);
      batch(*long_chat, long_len, long_time);
    } else {
      batch(*long_chat, long_len, long_time);
      batch(*short_chat, kShort, short_time);
    }
    long_len += kBatch;
    short_first = !short_first;
  }
  state.counters["ratio"] = std::chrono::duration<double>(long_time) / std::chrono::duration<double>(short_time);
}
BENCHMARK(BM_RecordLongOverShort)->Iterations(20)->Unit(benchmark::kMillisecond);

// The entries of messages [from, to), each with a call of its own: begun, said, finished.
std::vector<orvex_chat::chat::record::Entry> with_calls(std::uint64_t from, std::uint64_t to) {
  using namespace orvex_chat::chat;
  std::vector<record::Entry> entries;
  entries.reserve(3 * (to - from));
  for (std::uint64_t i = from; i < to; ++i) {
    record::Call call;
    call.name = "run";
    call.input = "await wm.fs.write('notes-" + std::to_string(i) + ".md', summary)";
    call.stamp = Stamp::on_call();
    call.id = Uuid::new_v4();
    call.started = static_cast<std::int64_t>(i);
    entries.emplace_back(record::CallBegun{call});
    entries.emplace_back(record::Said{{call.id}, Stamp::on_call(), said(i), 0, Uuid::new_v4(), i});
    call.finished = record::Finished{false, 0, record::Outcome::value(orvex_json::Object{{"ok", true}}), std::nullopt};
    entries.emplace_back(record::CallFinished{std::move(call)});
  }
  return entries;
}

void append_all(orvex_chat::chat::record::InMemory& archive, std::vector<orvex_chat::chat::record::Entry> entries) {
  for (auto& entry : entries) archive.append(std::move(entry));
}

void BM_ArchiveAppendGrowth(benchmark::State& state) {
  using orvex_chat::chat::record::InMemory;
  using Clock = std::chrono::steady_clock;
  constexpr std::uint64_t kShort = 1000;
  constexpr std::uint64_t kLong = 100000;
  constexpr std::uint64_t kMore = 1000;
  InMemory long_archive;
  append_all(long_archive, with_calls(0, kLong));
  std::uint64_t long_len = kLong;
  Clock::duration short_time{};
  Clock::duration long_time{};
  bool short_first = true;
  for (auto _ : state) {
    InMemory short_archive;
    append_all(short_archive, with_calls(0, kShort));
    std::vector<orvex_chat::chat::record::Entry> short_more = with_calls(kShort, kShort + kMore);
    std::vector<orvex_chat::chat::record::Entry> long_more = with_calls(long_len, long_len + kMore);
    const auto timed = [](InMemory& archive, std::vector<orvex_chat::chat::record::Entry>& more,
                          Clock::duration& total) {
      const Clock::time_point start = Clock::now();
      for (auto& entry : more) archive.append(std::move(entry));
      total += Clock::now() - start;
    };
    if (short_first) {
      timed(short_archive, short_more, short_time);
      timed(long_archive, long_more, long_time);
    } else {
      timed(long_archive, long_more, long_time);
      timed(short_archive, short_more, short_time);
    }
    short_first = !short_first;
    long_len += kMore;
  }
  const auto us_per_message = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(state.iterations() * kMore);
  };
  state.counters["us_per_msg_at_1k"] = us_per_message(short_time);
  state.counters["us_per_msg_at_100k"] = us_per_message(long_time);
  state.counters["ratio"] = us_per_message(long_time) / us_per_message(short_time);
}

BENCHMARK(BM_ArchiveAppendGrowth)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_Transcript(benchmark::State& state) {
  using namespace orvex_chat::chat;
  const auto clock = std::make_shared<orvex_clock::SystemClock>();
  auto archive = std::make_shared<record::InMemory>();
  for (std::uint64_t i = 0; i < 10000; ++i) {
    const bool person = i % 2 == 0;
    Message message = person ? said(i)
                             : Message(rurodi_model::model::AssistantMessage{
                                   "<say>Done: the notes of item " + std::to_string(i) + " are beside the draft.</say>", {}});
    const Stamp stamp = person ? Stamp::person(stamp::Surface::Chat) : Stamp::on_call();
    archive->append(record::Said{{}, stamp, std::move(message), 0, Uuid::new_v4(), i});
    if (i % 8 == 1) {
      record::Call call;
      call.at = i;
      call.name = "run";
      call.input = "await wm.fs.write('notes-" + std::to_string(i) + ".md', summary)";
      call.stamp = Stamp::on_call();
      call.id = Uuid::new_v4();
      call.finished = record::Finished{false, 0, record::Outcome::value(orvex_json::Object{{"ok", true}, {"bytes", 512}}), std::nullopt};
      archive->append(record::CallFinished{std::move(call)});
    }
  }
  Chat chat(clock);
  chat.attach_record(archive);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = chat.transcript();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * 10000);
}

BENCHMARK(BM_Transcript)->Unit(benchmark::kMillisecond);

}  // namespace
