// The terminal manager with real bash on real pseudo-terminals: sessions opened under window ids,
// their output delivered to a callback (or the host's event bus) in order and ended once, input
// queued and pasted, the terminal resized, the shell's folder followed, identities kept, and the
// answers for windows that have no session.
#include "desktop/terminal/manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/host/events.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_terminal::pty {
namespace {

// What a session's callback got: its output as one text, and how many ends came after it. The
// callback shares what it fills, since the session's output thread may still deliver the end
// after the test is done with the session.
class Seen {
 public:
  SinkRoute route() {
    return [state = state_](PtyEvent event) {
      std::lock_guard lock(state->mu);
      if (event.kind == PtyEvent::Kind::Exit) {
        ++state->exits;
        return;
      }
      if (state->exits > 0) state->output_after_exit = true;
      state->output += event.text;
    };
  }
  bool has(std::string_view text) const {
    std::lock_guard lock(state_->mu);
    return state_->output.find(text) != std::string::npos;
  }
  int ended() const {
    std::lock_guard lock(state_->mu);
    return state_->exits;
  }
  bool output_after_exit() const {
    std::lock_guard lock(state_->mu);
    return state_->output_after_exit;
  }
  std::string output() const {
    std::lock_guard lock(state_->mu);
    return state_->output;
  }

 private:
  struct State {
    std::mutex mu;
    std::string output;
    int exits = 0;
    bool output_after_exit = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(PtyManagerTest, AWindowWithoutASessionIsAnsweredAsSuch) {
  PtyManager manager;
  EXPECT_EQ(manager.write("w9", "x").error(), "no terminal window w9");
  EXPECT_EQ(manager.paste("w9", "x").error(), "no terminal window w9");
  EXPECT_EQ(manager.resize("w9", 80, 24).error(), "no terminal window w9");
  EXPECT_FALSE(manager.backlog("w9"));
  EXPECT_FALSE(manager.has("w9"));
  EXPECT_FALSE(manager.cwd_of("w9"));
  EXPECT_FALSE(manager.identity("w9"));
  manager.close("w9");
  EXPECT_TRUE(manager.stalled().empty());
}

TEST(PtyManagerTest, ACommandsOutputComesInOrderAndEndsOnce) {
  PtyManager manager;
  Seen seen;
  ASSERT_TRUE(manager.open_in("w1", seen.route(), std::nullopt, std::string("printf 'one '; printf 'two\\n'")));
  EXPECT_TRUE(orvex_testing::eventually([&] { return seen.ended() == 1; }));
  EXPECT_TRUE(seen.has("one two")) << seen.output();
  EXPECT_FALSE(seen.output_after_exit());
  // The session stays until it is closed.
  EXPECT_TRUE(manager.has("w1"));
  EXPECT_TRUE(manager.backlog("w1"));
  manager.close("w1");
  EXPECT_FALSE(manager.has("w1"));
  EXPECT_EQ(seen.ended(), 1);
}

TEST(PtyManagerTest, AShellTakesInputPastesResizesAndFollowsItsFolder) {
  PtyManager manager;
  Seen seen;
  ASSERT_TRUE(manager.open_in("w2", seen.route(), std::string("/"), std::nullopt));
  ASSERT_TRUE(manager.write("w2", "echo ready-$((40+2))\n"));
  ASSERT_TRUE(orvex_testing::eventually([&] { return seen.has("ready-42"); })) << seen.output();

  ASSERT_TRUE(manager.resize("w2", 100, 30));
  ASSERT_TRUE(manager.write("w2", "stty size; cd /tmp\n"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return seen.has("30 100"); })) << seen.output();
  // Without columns the terminal keeps the ones it has.
  ASSERT_TRUE(manager.resize("w2", std::nullopt, 40));
  ASSERT_TRUE(manager.write("w2", "stty size\n"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return seen.has("40 100"); })) << seen.output();
  EXPECT_TRUE(orvex_testing::eventually([&] { return manager.cwd_of("w2") == std::optional<std::string>("/tmp"); }));

  // Bash asks for bracketed paste at its prompt: the paste is framed, so the line it makes waits
  // for an Enter of its own, as a pasted line should.
  ASSERT_TRUE(orvex_testing::eventually([&] { return manager.paste("w2", "echo pasted-$((2*3))") == true; }));
  ASSERT_TRUE(manager.write("w2", "\r"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return seen.has("pasted-6"); })) << seen.output();

  const std::optional<std::string> label = manager.identity("w2");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->size(), 36u);
  EXPECT_EQ(manager.window_of(*label), std::optional<std::string>("w2"));
  manager.adopt_identity("w2", "");
  EXPECT_EQ(manager.identity("w2"), label);
  manager.adopt_identity("w2", "earlier-label");
  EXPECT_EQ(manager.window_of("earlier-label"), std::optional<std::string>("w2"));
  manager.adopt_identity("w-none", "other");
  EXPECT_FALSE(manager.identity("w-none"));

  manager.close("w2");
  EXPECT_FALSE(manager.identity("w2"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return seen.ended() == 1; }));
  EXPECT_EQ(manager.write("w2", "x").error(), "no terminal window w2");
}

TEST(PtyManagerTest, ASessionOpenedAgainUnderItsIdReplacesTheFirst) {
  PtyManager manager;
  Seen first;
  Seen second;
  ASSERT_TRUE(manager.open_in("w3", first.route(), std::nullopt, std::nullopt));
  const std::optional<std::string> was = manager.identity("w3");
  ASSERT_TRUE(manager.open_in("w3", second.route(), std::nullopt, std::nullopt));
  EXPECT_NE(manager.identity("w3"), was);
  // The first terminal is hung up with its pair: its output ends.
  EXPECT_TRUE(orvex_testing::eventually([&] { return first.ended() == 1; }));
  ASSERT_TRUE(manager.write("w3", "echo second-$((1+1))\n"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return second.has("second-2"); })) << second.output();
  manager.close_all();
  EXPECT_FALSE(manager.has("w3"));
  EXPECT_FALSE(manager.identity("w3"));
}

TEST(PtyManagerTest, OnTheBusOutputIsNumberedAndTheEndIsPublishedOnce) {
  auto host = orvex_testing::FakeHost::make();
  orvex_host::events::EventBus::Receiver rx = host->bus().subscribe();
  PtyManager manager;
  ASSERT_TRUE(manager.open_in("w4", BusRoute{host}, std::nullopt, std::string("printf 'a'; sleep 0.05; printf 'b'")));
  std::vector<std::string> events;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    while (auto got = rx.try_recv()) events.push_back(got->to_json());
    return !events.empty() && events.back().find("terminal.exited") != std::string::npos;
  }));
  ASSERT_GE(events.size(), 2u);
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_NE(events[i].find("terminal.output"), std::string::npos) << events[i];
    EXPECT_NE(events[i].find("\"seq\":" + std::to_string(i)), std::string::npos) << events[i];
    EXPECT_NE(events[i].find("\"windowId\":\"w4\""), std::string::npos) << events[i];
  }
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.find("terminal.exited") != std::string::npos; }),
            1);
  manager.close("w4");
}

// A shell running `sleep` on a raw terminal never reads it: once the terminal's own buffer is full
// it takes no more (a line-editing terminal would drop what does not fit instead), the input
// waits in the queue, and the session counts as stalled from 5 seconds of waiting on.
TEST(PtyManagerTest, SessionsWhoseInputWaitedFiveSecondsAreStalledInIdOrder) {
  constexpr std::string_view kDeaf = "stty raw -echo; echo deaf; sleep 60";
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  PtyManager manager(input::Env{clock, nullptr});
  Seen seen_b;
  Seen seen_a;
  Seen seen_c;
  ASSERT_TRUE(manager.open_in("b", seen_b.route(), std::nullopt, std::string(kDeaf)));
  ASSERT_TRUE(manager.open_in("a", seen_a.route(), std::nullopt, std::string(kDeaf)));
  ASSERT_TRUE(manager.open_in("c", seen_c.route(), std::nullopt, std::string(kDeaf)));
  for (const Seen* seen : {&seen_a, &seen_b, &seen_c}) {
    ASSERT_TRUE(orvex_testing::eventually([&] { return seen->has("deaf"); }));
  }
  const std::string flood(256 * 1024, 'x');
  ASSERT_TRUE(manager.write("b", flood));
  ASSERT_TRUE(manager.write("a", flood));
  // The terminal takes a few kilobytes; the rest waits, once the writer has filled the terminal
  // and stopped making progress (each piece written restarts the wait).
  for (const char* id : {"a", "b"}) {
    ASSERT_TRUE(orvex_testing::eventually([&] {
      const auto before = manager.backlog(id);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const auto after = manager.backlog(id);
      return before && after && after->bytes > 0 && after->bytes == before->bytes && after->age;
    }));
  }
  EXPECT_EQ(manager.backlog("c")->bytes, 0u);

  clock->advance(std::chrono::milliseconds(4900));
  EXPECT_TRUE(manager.stalled().empty());
  clock->advance(std::chrono::milliseconds(100));
  const auto stalled = manager.stalled();
  ASSERT_EQ(stalled.size(), 2u);
  EXPECT_EQ(stalled[0].first, "a");
  EXPECT_EQ(stalled[1].first, "b");
  EXPECT_EQ(stalled[0].second.age, std::chrono::nanoseconds(std::chrono::seconds(5)));
  manager.close_all();
  EXPECT_FALSE(manager.has("a"));
}

}  // namespace
}  // namespace orvex_terminal::pty
