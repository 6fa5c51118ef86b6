#include "desktop/chat-lanes/live_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace {

namespace live = orvex_chat_lanes::live;
using orvex_testing::json;
using std::chrono::milliseconds;

constexpr std::string_view kRestream = "restream.mention";
constexpr std::string_view kYoutube = "youtube-chat.mention";

// A log on a clock that starts at the epoch and moves only when told.
struct LogOnClock {
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>();
  live::LiveLog log{clock};

  void at(std::uint64_t ms) {
    const std::uint64_t now = live::now_ms(*clock);
    clock->advance(milliseconds(ms - now));
  }
  orvex_json::Value event(std::size_t index) const { return log.report().find("events")->as_array().at(index); }
  orvex_json::Value summary() const { return *log.report().find("summary"); }
};

std::vector<std::string> ids(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(LiveLog, FollowsOnlyLiveChatMentionsEachIdOnce) {
  LogOnClock t;
  t.log.posted("a", "chat.mention");
  t.log.posted("b", "");
  t.log.posted("c", "restream.mention.extra");
  EXPECT_TRUE(t.log.entries().empty());

  t.log.posted("r", kRestream);
  t.at(500);
  t.log.posted("y", kYoutube);
  t.log.posted("r", kYoutube);  // the same id again: the first posting stands
  const std::vector<live::Entry> entries = t.log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (live::Entry{.id = "r", .kind = std::string(kRestream), .posted_at = 0}));
  EXPECT_EQ(entries[1], (live::Entry{.id = "y", .kind = std::string(kYoutube), .posted_at = 500}));
}

TEST(LiveLog, KeepsTheNewestTwoHundred) {
  LogOnClock t;
  for (int i = 0; i <= 200; ++i) t.log.posted("m" + std::to_string(i), kRestream);
  const std::vector<live::Entry> entries = t.log.entries();
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().id, "m1");
  EXPECT_EQ(entries.back().id, "m200");
  EXPECT_EQ(t.summary().find("n")->to_u64(), 200u);
  // The dropped id is not followed any more: its later stamps change nothing.
  t.log.claimed("m0");
  EXPECT_EQ(t.log.entries(), entries);
}

// How a message came before the assistant, by the calls that brought it there.
TEST(LiveLog, NoticeComesFromTheFirstCallThatShowsTheMessage) {
  struct Case {
    const char* name;
    std::function<void(live::LiveLog&)> calls;
    const char* noticed_by;  // null: not noticed
  };
  const std::vector<std::string> one = ids({"m"});
  const Case cases[] = {
      {"woken then delivered", [&](live::LiveLog& l) { l.woke(one, false); l.delivered(); }, "wake"},
      {"delivered without a wake", [&](live::LiveLog& l) { l.delivered(); }, nullptr},
      {"listed by a turn", [&](live::LiveLog& l) { l.noticed(one, true); }, "turn"},
      {"listed for the wake", [&](live::LiveLog& l) { l.noticed(one, false); }, "wake"},
      {"claimed after a wake", [&](live::LiveLog& l) { l.woke(one, true); l.claimed("m"); }, "wake"},
      {"claimed without a wake", [&](live::LiveLog& l) { l.claimed("m"); }, "turn"},
      {"settled unseen", [&](live::LiveLog& l) { l.settled("m", "answered"); }, "turn"},
      {"a turn before the wake's delivery",
       [&](live::LiveLog& l) { l.woke(one, false); l.noticed(one, true); l.delivered(); }, "turn"},
      {"another id", [&](live::LiveLog& l) { l.noticed(ids({"other"}), true); l.claimed("other"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogOnClock t;
    t.log.posted("m", kYoutube);
    t.at(1200);
    c.calls(t.log);
    const orvex_json::Value event = t.event(0);
    if (c.noticed_by == nullptr) {
      EXPECT_TRUE(event.find("noticedBy")->is_null());
      EXPECT_TRUE(event.find("noticeMs")->is_null());
    } else {
      EXPECT_EQ(*event.find("noticedBy"), orvex_json::Value(c.noticed_by));
      EXPECT_EQ(event.find("noticeMs")->to_u64(), 1200u);
    }
  }
}

TEST(LiveLog, EveryStampIsWrittenOnce) {
  LogOnClock t;
  t.log.posted("m", kRestream);
  t.at(100);
  t.log.woke(ids({"m"}), true);
  t.log.claimed("m");
  t.log.settled("m", "answered");
  t.at(900);
  t.log.woke(ids({"m"}), false);
  t.log.noticed(ids({"m"}), true);
  t.log.claimed("m");
  t.log.settled("m", "skipped");
  EXPECT_EQ(orvex_json::to_string(t.event(0)),
            R"({"id":"m","kind":"restream.mention","woke":100,"steered":true,"noticeMs":100,"noticedBy":"wake",)"
            R"("claimMs":100,"handleMs":100,"outcome":"answered","missed":false})");
}

TEST(LiveLog, MissedAfterThirtySecondsOrWhenThePersonBroughtIt) {
  struct Case {
    const char* name;
    std::uint64_t noticed_at;  // 0: never noticed
    bool by_turn;
    std::uint64_t report_at;
    bool missed;
  };
  const Case cases[] = {
      {"unseen for 29 s", 0, false, 29000, false},
      {"unseen for 31 s", 0, false, 31000, true},
      {"unseen for exactly 30 s", 0, false, 30000, false},
      {"woken and delivered after 30 s", 30000, false, 40000, false},
      {"woken and delivered after 30.001 s", 30001, false, 40000, true},
      {"brought by the person's turn after 2 s", 2000, true, 3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogOnClock t;
    t.log.posted("m", kRestream);
    if (c.noticed_at != 0) {
      t.at(c.noticed_at);
      t.log.woke(ids({"m"}), false);
      t.log.noticed(ids({"m"}), c.by_turn);
    }
    t.at(c.report_at);
    EXPECT_EQ(t.event(0).find("missed")->as_bool(), c.missed);
    EXPECT_EQ(t.summary().find("missed")->to_u64(), c.missed ? 1u : 0u);
    EXPECT_EQ(t.summary().find("promptedByPerson")->to_u64(), c.by_turn ? 1u : 0u);
  }
}

TEST(LiveLog, SummarySpreadsTheTimes) {
  LogOnClock t;
  EXPECT_EQ(t.summary(), json(R"({"n":0,"pending":0,"missed":0,"promptedByPerson":0,"noticeMs":null,)"
                              R"("handleMs":null,"missedAfterMs":30000})"));
  t.log.posted("a", kRestream);
  t.log.posted("b", kRestream);
  t.log.posted("c", kYoutube);
  t.log.posted("d", kYoutube);
  t.at(100);
  t.log.woke(ids({"a", "b", "c"}), false);
  t.log.delivered();
  t.log.settled("b", "answered");
  t.at(200);
  t.log.settled("c", "skipped");
  t.at(300);
  t.log.settled("a", "answered");
  EXPECT_EQ(t.summary(), json(R"({"n":4,"pending":1,"missed":0,"promptedByPerson":0,)"
                              R"("noticeMs":{"median":100,"worst":100},"handleMs":{"median":200,"worst":300},)"
                              R"("missedAfterMs":30000})"));
}

TEST(LiveLog, SpreadTakesTheMiddleAndTheWorst) {
  EXPECT_TRUE(live::spread({}).is_null());
  EXPECT_EQ(live::spread({7}), json(R"({"median":7,"worst":7})"));
  EXPECT_EQ(live::spread({300, 100, 200}), json(R"({"median":200,"worst":300})"));
  EXPECT_EQ(live::spread({4, 1, 3, 2}), json(R"({"median":3,"worst":4})"));
}

TEST(LiveLog, TimesBeforeTheEpochReadAsZero) {
  orvex_clock::ManualClock before(orvex_clock::WallTime{} - std::chrono::seconds(5));
  EXPECT_EQ(live::now_ms(before), 0u);
}

}  // namespace
