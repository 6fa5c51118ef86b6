#include "libs/platform/engine/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libs/platform/engine/tests/eventually.h"

namespace orvex_engine {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using Item = std::pair<int, int>;  // producer, sequence number

// Task and thread producers into a small channel, one task consumer: everything arrives, each
// producer's items in the order sent, and the consumer always resumes on its own engine.
TEST(ChannelTest, ManyProducersKeepTheirOwnOrder) {
  Engine engine(4);
  Channel<Item> channel(8);
  constexpr int kPerProducer = 2000;
  constexpr int kTaskProducers = 4;
  constexpr int kThreadProducers = 2;

  auto consumer = spawn(engine, [](Channel<Item>& ch, Engine& engine) -> Task<std::map<int, std::vector<int>>> {
    std::map<int, std::vector<int>> got;
    while (std::optional<Item> item = co_await ch.recv()) {
      EXPECT_EQ(Engine::current(), &engine);
      got[item->first].push_back(item->second);
    }
    co_return got;
  }(channel, engine));

  std::vector<JoinHandle<void>> tasks;
  for (int p = 0; p < kTaskProducers; ++p) {
    tasks.push_back(spawn(engine, [](Channel<Item>& ch, int p) -> Task<void> {
      for (int i = 0; i < kPerProducer; ++i) {
        if (i % 3 == 0 && ch.try_send({p, i})) continue;
        EXPECT_TRUE(co_await ch.send({p, i}));
      }
    }(channel, p)));
  }
  std::vector<std::thread> threads;
  for (int p = kTaskProducers; p < kTaskProducers + kThreadProducers; ++p) {
    threads.emplace_back([&channel, p] {
      for (int i = 0; i < kPerProducer; ++i) EXPECT_TRUE(channel.send_blocking({p, i}));
    });
  }
  for (auto& t : tasks) t.get();
  for (auto& t : threads) t.join();
  channel.close();

  std::map<int, std::vector<int>> got = consumer.get();
  ASSERT_EQ(got.size(), std::size_t{kTaskProducers + kThreadProducers});
  std::vector<int> in_order(kPerProducer);
  for (int i = 0; i < kPerProducer; ++i) in_order[i] = i;
  for (auto& [producer, sequence] : got) EXPECT_EQ(sequence, in_order) << "producer " << producer;
}

// A full channel refuses try_send and holds a sending task until a receiver makes room.
TEST(ChannelTest, FullChannelHoldsSenders) {
  Engine engine(2);
  Channel<int> channel(2);
  EXPECT_TRUE(channel.try_send(1));
  EXPECT_TRUE(channel.try_send(2));
  EXPECT_FALSE(channel.try_send(99));
  EXPECT_EQ(channel.size(), 2u);

  std::atomic<bool> sent{false};
  auto sender = spawn(engine, [](Channel<int>& ch, std::atomic<bool>& sent) -> Task<bool> {
    bool ok = co_await ch.send(3);
    sent = true;
    co_return ok;
  }(channel, sent));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());

  EXPECT_EQ(channel.recv_blocking(), 1);
  EXPECT_TRUE(sender.get());
  EXPECT_EQ(channel.size(), 2u);
  EXPECT_EQ(channel.recv_blocking(), 2);
  EXPECT_EQ(channel.recv_blocking(), 3);
  EXPECT_EQ(channel.size(), 0u);
}

// Closing wakes every waiter: receivers of an empty channel get the end; senders to a full one
// get false, while what was queued before can still be received.
TEST(ChannelTest, CloseWakesEveryWaiter) {
  Engine engine(2);
  {
    Channel<int> empty(4);
    std::vector<JoinHandle<std::optional<int>>> receivers;
    for (int i = 0; i < 3; ++i) {
      receivers.push_back(spawn(engine, [](Channel<int>& ch) -> Task<std::optional<int>> {
        co_return co_await ch.recv();
      }(empty)));
    }
    std::optional<int> plain = 7;
    std::thread plain_receiver([&] { plain = empty.recv_blocking(); });
    std::this_thread::sleep_for(20ms);
    empty.close();
    for (auto& r : receivers) EXPECT_EQ(r.get(), std::nullopt);
    plain_receiver.join();
    EXPECT_EQ(plain, std::nullopt);
  }
  {
    Channel<int> full(1);
    ASSERT_TRUE(full.try_send(1));
    std::vector<JoinHandle<bool>> senders;
    for (int i = 0; i < 3; ++i) {
      senders.push_back(spawn(engine, [](Channel<int>& ch, int v) -> Task<bool> {
        co_return co_await ch.send(v);
      }(full, 10 + i)));
    }
    bool plain = true;
    std::thread plain_sender([&] { plain = full.send_blocking(20); });
    std::this_thread::sleep_for(20ms);
    full.close();
    for (auto& s : senders) EXPECT_FALSE(s.get());
    plain_sender.join();
    EXPECT_FALSE(plain);
    EXPECT_FALSE(full.try_send(2));
    EXPECT_EQ(full.recv_blocking(), 1);
    EXPECT_EQ(full.recv_blocking(), std::nullopt);
  }
}

// A task sends faster than a plain thread takes (the task waits on a full channel), and the plain
// thread tells a pause from the end with recv_for.
TEST(ChannelTest, TaskToPlainThreadWithTimeouts) {
  Engine engine(2);
  Channel<std::string> channel(1);
  EXPECT_EQ(channel.recv_for(10ms), std::unexpected(RecvError::timeout));

  auto sender = spawn(engine, [](Channel<std::string>& ch) -> Task<void> {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(co_await ch.send("line " + std::to_string(i)));
    ch.close();
  }(channel));
  for (int i = 0; i < 50; ++i) {
    std::expected<std::string, RecvError> line = channel.recv_for(20s);
    ASSERT_TRUE(line.has_value()) << i;
    EXPECT_EQ(*line, "line " + std::to_string(i));
  }
  sender.get();
  EXPECT_EQ(channel.recv_for(20s), std::unexpected(RecvError::closed));
  EXPECT_EQ(channel.recv_for(std::chrono::hours::max()), std::unexpected(RecvError::closed));
}

}  // namespace
}  // namespace orvex_engine
