#include "desktop/chat/archived.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/json.h"
#include "libs/testing/captured_log.h"

namespace orvex_chat::chat {
namespace {

using rurodi_model::model::UserMessage;
using stamp::Surface;

std::string text_of(const Message& message) {
  const auto* u = std::get_if<UserMessage>(&message);
  return u != nullptr ? u->content : "";
}

// An archive that keeps its entries in memory and counts its reads; it can answer short (at
// most so many messages per read) and fail its flush.
class Archive final : public record::Record {
 public:
  void append(record::Entry entry) override { kept.append(std::move(entry)); }
  std::uint64_t len() const override { return kept.len(); }
  std::vector<record::Said> messages(std::uint64_t from, std::uint64_t to) const override {
    reads.push_back({from, to});
    std::vector<record::Said> said = kept.messages(from, to);
    if (at_most && said.size() > *at_most) said.resize(*at_most);
    return said;
  }
  std::vector<record::Call> calls(std::uint64_t from, std::uint64_t to) const override { return kept.calls(from, to); }
  std::vector<record::Call> waiting_calls() const override { return kept.waiting_calls(); }
  std::optional<record::Outcome> call_result(const Uuid& call) const override { return kept.call_result(call); }
  std::optional<std::uint64_t> observed_upto() const override { return observed; }
  std::optional<std::string> problem() const override { return std::nullopt; }
  std::expected<void, std::string> flush() override {
    if (flush_error) return std::unexpected(*flush_error);
    return {};
  }

  // Said messages "m<i>" at indices from the archive's length up to `n`.
  void fill(std::uint64_t n) {
    for (std::uint64_t i = kept.len(); i < n; ++i) {
      kept.append(record::Said{{}, Stamp::person(Surface::Chat), UserMessage{"m" + std::to_string(i)}, 0,
                               Uuid::new_v4(), i});
    }
  }
  std::vector<std::string> texts(std::uint64_t from, std::uint64_t to) const {
    std::vector<std::string> out;
    for (const record::Said& said : kept.messages(from, to)) out.push_back(text_of(said.message));
    return out;
  }

  record::InMemory kept;
  mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;
  std::optional<std::size_t> at_most;
  std::optional<std::string> flush_error;
  std::optional<std::uint64_t> observed;
};

std::vector<std::string> texts(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const Message& m : messages) out.push_back(text_of(m));
  return out;
}

std::vector<std::string> names(std::uint64_t from, std::uint64_t to) {
  std::vector<std::string> out;
  for (std::uint64_t i = from; i < to; ++i) out.push_back("m" + std::to_string(i));
  return out;
}

record::Call archived_call(std::optional<std::uint64_t> at, std::optional<record::Outcome> outcome) {
  record::Call call;
  call.at = at;
  if (outcome) call.finished = record::Finished{false, 0, std::move(*outcome), std::nullopt};
  call.name = "run";
  call.input = "wm.x()";
  call.stamp = Stamp::on_call();
  call.id = Uuid::new_v4();
  call.started = 1'700'000'000'250;
  return call;
}

class ArchivedTest : public ::testing::Test {
 protected:
  std::shared_ptr<orvex_clock::ManualClock> clock =
      std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{} + std::chrono::seconds(1'800'000'000));
  Chat chat{clock};
  std::shared_ptr<Archive> archive = std::make_shared<Archive>();

  // 2500 archived messages, restored.
  void restore_2500() {
    archive->fill(2500);
    ASSERT_TRUE(chat.attach_record(archive));
    archive->reads.clear();
  }
};

TEST_F(ArchivedTest, RestoresTheNewest2000InChunksOf500) {
  archive->fill(2500);
  const record::Call waiting = archived_call(std::nullopt, std::nullopt);
  const record::Call old = archived_call(100, record::Outcome::value(orvex_json::Value(1)));
  const record::Call recent = archived_call(2400, std::nullopt);
  for (const record::Call& call : {waiting, old, recent}) archive->append(record::CallBegun{call});
  chat.push_stamped(UserMessage{"before memory"}, Stamp::person(Surface::Chat));

  EXPECT_TRUE(chat.attach_record(archive));

  using Read = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(archive->reads, (std::vector<Read>{{500, 1000}, {1000, 1500}, {1500, 2000}, {2000, 2500}}));
  const Window window = chat.window();
  EXPECT_EQ(window.first_index, 500u);
  EXPECT_EQ(texts(window.messages), names(500, 2500));
  EXPECT_EQ(window.ids.size(), 2000u);
  EXPECT_EQ(window.stamps.size(), 2000u);
  EXPECT_EQ(chat.len(), 2500u);
  const Revs revs = chat.revisions();
  EXPECT_EQ(revs.per_message, std::vector<std::uint64_t>(2500, revs.reset_at));

  // The restored calls: those of the restored messages, then the loose ones; one that was running
  // when the program stopped failed.
  const Calls calls = chat.calls();
  ASSERT_EQ(calls.open.size(), 2u);
  EXPECT_EQ(calls.open[0].id, recent.id);
  EXPECT_EQ(calls.open[0].at, 2400u);
  EXPECT_EQ(calls.open[0].call_id, kNoIndex);
  EXPECT_EQ(calls.open[0].started, 1'700'000'000);
  EXPECT_EQ(calls.open[0].outcome, record::Outcome::failed(std::string(archived::kDidNotFinish)));
  EXPECT_EQ(calls.open[1].id, waiting.id);
  EXPECT_EQ(calls.open[1].at, kNoIndex);

  // Recording goes on after the restored messages.
  EXPECT_EQ(chat.push_stamped(UserMessage{"next"}, Stamp::person(Surface::Chat)), 2500u);
  EXPECT_EQ(archive->len(), 2501u);
}

TEST_F(ArchivedTest, AttachingEmptyOrTwice) {
  EXPECT_FALSE(chat.attach_record(archive));  // empty, but attached
  EXPECT_EQ(chat.attached_record(), archive);
  EXPECT_TRUE(chat.window().messages.empty());

  auto second = std::make_shared<Archive>();
  second->fill(3);
  EXPECT_FALSE(chat.attach_record(second));
  EXPECT_EQ(chat.attached_record(), archive);
  EXPECT_EQ(second.use_count(), 1);  // released
  EXPECT_EQ(chat.len(), 0u);
}

TEST_F(ArchivedTest, PagesReadTheArchiveBelowTheWindow) {
  restore_2500();
  using Read = std::pair<std::uint64_t, std::uint64_t>;
  struct Case {
    const char* name;
    std::uint64_t from, to;
    std::optional<std::size_t> at_most;  // the archive answers short
    std::uint64_t start;
    std::vector<std::string> texts;
    std::vector<Read> reads;
  } cases[] = {
      {"archive only", 0, 10, std::nullopt, 0, names(0, 10), {{0, 10}}},
      {"both", 400, 700, std::nullopt, 400, names(400, 700), {{400, 500}}},
      {"window only", 600, 610, std::nullopt, 600, names(600, 610), {}},
      {"past the end", 2490, 9000, std::nullopt, 2490, names(2490, 2500), {}},
      {"backwards", 700, 400, std::nullopt, 400, {}, {}},
      {"chunked", 0, 1200, std::nullopt, 0, names(0, 1200), {{0, 500}}},
      {"short archive", 400, 700, 50, 500, names(500, 700), {{400, 500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    archive->reads.clear();
    archive->at_most = c.at_most;
    const archived::Page page = chat.page(c.from, c.to);
    EXPECT_EQ(page.start, c.start);
    EXPECT_EQ(texts(page.messages), c.texts);
    EXPECT_EQ(archive->reads, c.reads);
  }
}

TEST_F(ArchivedTest, PageCallsPreferTheLiveCopy) {
  archive->fill(2500);
  const record::Call archived_only = archived_call(10, record::Outcome::value(orvex_json::Value("a")));
  const record::Call restored = archived_call(1000, std::nullopt);
  archive->append(record::CallBegun{archived_only});
  archive->append(record::CallBegun{restored});
  ASSERT_TRUE(chat.attach_record(archive));
  // A call begun now for an archived message: open in the chat and in the archive.
  const std::uint64_t live = chat.begin(20, "run", "wm.y()", Stamp::on_call());
  chat.finish_spoken_call(live, record::Outcome::value(orvex_json::Value(2)));

  const archived::Page page = chat.page(0, 1001);
  ASSERT_EQ(page.calls.size(), 3u);
  EXPECT_EQ(page.calls[0].id, archived_only.id);
  EXPECT_EQ(page.calls[0].call_id, kNoIndex);
  EXPECT_EQ(page.calls[0].outcome, record::Outcome::value(orvex_json::Value("a")));
  // Then the chat's open calls in their order: the restored one, and the live copy of the call
  // that the archive also holds.
  EXPECT_EQ(page.calls[1].id, restored.id);
  EXPECT_EQ(page.calls[2].call_id, live);
  EXPECT_EQ(page.calls[2].at, 20u);
  EXPECT_EQ(page.calls[2].outcome, record::Outcome::value(orvex_json::Value(2)));

  EXPECT_TRUE(chat.page(0, 10).calls.empty());  // `at` lies past the page
}

// A finished call tells the archive how long it ran, and a call read back keeps that duration;
// one the archive holds without it has no finish instant.
TEST_F(ArchivedTest, ACallsDurationGoesToTheArchiveAndComesBack) {
  ASSERT_FALSE(chat.attach_record(archive));
  chat.say("running it", Stamp::on_call());
  const std::uint64_t id = chat.begin(0, "run", "wm.slow()", Stamp::on_call());
  clock->advance(std::chrono::milliseconds(750));
  chat.finish_spoken_call(id, record::Outcome::value(orvex_json::Value(1)));
  const std::vector<record::Call> kept = archive->kept.calls(0, 1);
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_TRUE(kept[0].finished);
  EXPECT_EQ(kept[0].finished->ms, 750u);

  const ToolCall back = archived::call_of(kept[0]);
  ASSERT_TRUE(back.finished_ms);
  EXPECT_EQ(*back.finished_ms - back.started_ms, 750);
  EXPECT_FALSE(archived::call_of(archived_call(0, record::Outcome::value(orvex_json::Value(1)))).finished_ms);
}

TEST_F(ArchivedTest, ALongOutcomeIsHeldAndResolved) {
  ASSERT_FALSE(chat.attach_record(archive));
  chat.say("running it", Stamp::on_call());
  const std::uint64_t id = chat.begin(0, "run", "wm.big()", Stamp::on_call());
  orvex_json::Value big(std::string(4998, 'x'));  // 5000 bytes as JSON text
  chat.finish_spoken_call(id, record::Outcome::value(big));

  const ToolCall kept = chat.calls().open.at(0);
  EXPECT_TRUE(kept.held);
  EXPECT_EQ(kept.full_len, 5000u);
  const orvex_json::Value* cut = kept.outcome.value_if();
  ASSERT_NE(cut, nullptr);
  ASSERT_TRUE(cut->is_string());
  EXPECT_EQ(cut->as_string().size(), 2048u);

  const ToolCall whole = chat.resolved(kept);
  EXPECT_FALSE(whole.held);
  EXPECT_EQ(whole.outcome, record::Outcome::value(big));
  EXPECT_EQ(chat.resolved(whole), whole);  // nothing held: unchanged

  // Without an archive the outcome stays whole.
  Chat bare(clock);
  bare.say("running it", Stamp::on_call());
  const std::uint64_t other = bare.begin(0, "run", "wm.big()", Stamp::on_call());
  bare.finish_spoken_call(other, record::Outcome::value(big));
  EXPECT_FALSE(bare.calls().open.at(0).held);
  EXPECT_EQ(bare.calls().open.at(0).outcome, record::Outcome::value(big));
}

TEST_F(ArchivedTest, FlushAndCommit) {
  auto& log = orvex_testing::captured_log();
  // Without an archive: nothing to flush, nothing observed.
  EXPECT_TRUE(chat.flush().has_value());
  EXPECT_FALSE(chat.observed_upto().has_value());

  archive->observed = 7;
  archive->flush_error = "3 memory writes are still waiting";
  chat.attach_record(archive);
  EXPECT_EQ(chat.observed_upto(), 7u);
  const std::expected<void, ApiError> flushed = chat.flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error(), ApiError("internal", "chat: 3 memory writes are still waiting"));

  log.take();
  chat.commit();
  const std::vector<orvex_testing::CapturedLine> lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::error);
  EXPECT_EQ(lines[0].target, "orvex_chat::chat::archived");
  EXPECT_EQ(lines[0].text, "chat: 3 memory writes are still waiting");

  archive->flush_error.reset();
  chat.commit();
  EXPECT_TRUE(log.take().empty());
  // The conversation itself goes on.
  EXPECT_EQ(chat.push_stamped(UserMessage{"on"}, Stamp::person(Surface::Chat)), 0u);
}

TEST(CallOfTest, StartedInWholeSeconds) {
  struct Case {
    std::int64_t ms;
    std::int64_t seconds;
  } cases[] = {{1'700'000'000'999, 1'700'000'000}, {999, 0}, {0, 0}, {-999, 0}, {-1000, 0}, {-5'000'000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    record::Call call = archived_call(std::nullopt, record::Outcome::none());
    call.started = c.ms;
    const ToolCall back = archived::call_of(call);
    EXPECT_EQ(back.started, c.seconds);
    EXPECT_EQ(back.started_ms, c.ms);
    EXPECT_EQ(back.outcome, record::Outcome::none());
    EXPECT_FALSE(back.finished_ms.has_value());
  }
}

}  // namespace
}  // namespace orvex_chat::chat
