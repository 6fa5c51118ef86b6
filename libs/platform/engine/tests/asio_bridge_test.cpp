#include "libs/platform/engine/asio_bridge.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/engine/tests/eventually.h"
#include "libs/platform/engine/tests/freed.h"

namespace orvex_engine {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::eventually;
using testing::Freed;

using Socket = asio::basic_stream_socket<tcp, asio::any_io_executor>;

// A connected pair on 127.0.0.1, each end on a strand of its own, made by tasks.
struct Pair {
  Socket a;
  Socket b;
};

Task<Pair> connected_pair(Engine& engine) {
  asio::io_context& io = io_of(engine);
  tcp::acceptor acceptor(asio::make_strand(io), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  Socket client(asio::make_strand(io));
  auto accepting = spawn(engine, [](tcp::acceptor& acc, asio::io_context& ctx) -> Task<Socket> {
    auto [ec, socket] = co_await acc.async_accept(asio::make_strand(ctx), use_task(acc));
    if (ec) throw boost::system::system_error(ec);
    co_return std::move(socket);
  }(acceptor, io));
  auto [ec] = co_await client.async_connect(acceptor.local_endpoint(), use_task(client));
  if (ec) throw boost::system::system_error(ec);
  Socket server = co_await std::move(accepting);
  co_return Pair{std::move(server), std::move(client)};
}

TEST(AsioBridge, ResumesWithTheCompletionArgumentsOnTheEngine) {
  Engine engine(2);
  // A timer and a socket pair, each awaited from a task: the task continues on a worker of its
  // engine with what the operation completed with.
  block_on(engine, [](Engine& e) -> Task<void> {
    asio::steady_timer timer(asio::make_strand(io_of(e)), 1ms);
    auto [waited] = co_await timer.async_wait(use_task(timer));
    EXPECT_FALSE(waited);
    EXPECT_EQ(Engine::current(), &e);

    Pair pair = co_await connected_pair(e);
    const std::string sent = "hello over loopback";
    auto [wrote, n] = co_await asio::async_write(pair.a, asio::buffer(sent), use_task(pair.a));
    EXPECT_FALSE(wrote);
    EXPECT_EQ(n, sent.size());
    std::string got(sent.size(), '\0');
    auto [read, m] = co_await asio::async_read(pair.b, asio::buffer(got), use_task(pair.b));
    EXPECT_FALSE(read);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(Engine::current(), &e);
  }(engine));
}

TEST(AsioBridge, ACompletionOnAnotherThreadIsQueuedOnTheEngine) {
  Engine engine(1);
  asio::io_context foreign;
  auto guard = asio::make_work_guard(foreign);
  std::thread runner([&] { foreign.run(); });
  block_on(engine, [](Engine& e, asio::io_context& other) -> Task<void> {
    asio::steady_timer timer(other, 1ms);
    auto [ec] = co_await timer.async_wait(use_task(timer));
    EXPECT_FALSE(ec);
    EXPECT_EQ(Engine::current(), &e);  // not the foreign thread that ran the handler
  }(engine, foreign));
  guard.reset();
  runner.join();
}

TEST(AsioBridge, CancelledOperationsResumeWithTheirError) {
  Engine engine(2);
  block_on(engine, [](Engine& e) -> Task<void> {
    Pair pair = co_await connected_pair(e);
    char byte = 0;
    // Closed from another task through the stream's strand: the waiting read ends in an error
    // (aborted, or refused when the close came before the read started).
    auto reading = spawn(e, [](Socket& s) -> Task<error_code> {
      char b = 0;
      auto [ec, n] = co_await s.async_read_some(asio::buffer(&b, 1), use_task(s));
      co_return ec;
    }(pair.a));
    co_await sleep_for(5ms);
    asio::dispatch(pair.a.get_executor(), [&s = pair.a] { s.close(); });
    const error_code closed = co_await std::move(reading);
    EXPECT_TRUE(closed == asio::error::operation_aborted || closed == asio::error::bad_descriptor)
        << closed.message();

    pair = co_await connected_pair(e);
    // Bounded by a deadline that passes first: cancelled, and told so.
    asio::steady_timer timer(pair.a.get_executor());
    auto late = co_await pair.a.async_read_some(asio::buffer(&byte, 1),
                                                use_task(pair.a).until(timer, Clock::now() + 20ms));
    EXPECT_TRUE(late.timed_out);
    EXPECT_EQ(std::get<0>(late.results), asio::error::operation_aborted);

    // Data that is there beats the deadline; the timer, cancelled, may still be armed again at once.
    auto [wrote, n] = co_await asio::async_write(pair.b, asio::buffer("x", 1), use_task(pair.b));
    EXPECT_FALSE(wrote);
    auto in_time = co_await pair.a.async_read_some(asio::buffer(&byte, 1),
                                                   use_task(pair.a).until(timer, Clock::now() + 60s));
    EXPECT_FALSE(in_time.timed_out);
    EXPECT_FALSE(std::get<0>(in_time.results));
    EXPECT_EQ(std::get<1>(in_time.results), 1u);
    EXPECT_EQ(byte, 'x');

    // The far end closing is an error like any other.
    pair.b.close();
    auto ended = co_await pair.a.async_read_some(asio::buffer(&byte, 1),
                                                 use_task(pair.a).until(timer, Clock::now() + 60s));
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(std::get<0>(ended.results), asio::error::eof);
  }(engine));
}

// An operation that ends before its deadline resumes the task at once: the cancelled timer's
// handler runs apart, later, and is not waited for. Here it never runs at all (the timer's
// io_context is not run), and the task still goes on, reads again with the same timer and ends.
TEST(AsioBridge, ADeadlineOperationThatEndsFirstDoesNotWaitForItsTimer) {
  asio::io_context never_run;  // outlives the engine, which frees the task should it be stuck
  Engine engine(2);
  std::atomic<int> reads{0};
  auto reading = spawn(engine, [](Engine& e, asio::io_context& idle, std::atomic<int>& done) -> Task<void> {
    Pair pair = co_await connected_pair(e);
    asio::steady_timer timer(idle);
    auto [wrote, n] = co_await asio::async_write(pair.b, asio::buffer("xy", 2), use_task(pair.b));
    EXPECT_FALSE(wrote);
    char byte = 0;
    for (int i = 0; i < 2; ++i) {
      auto timed = co_await pair.a.async_read_some(asio::buffer(&byte, 1),
                                                   use_task(pair.a).until(timer, Clock::now() + 60s));
      EXPECT_FALSE(timed.timed_out);
      EXPECT_FALSE(std::get<0>(timed.results));
      EXPECT_EQ(byte, i == 0 ? 'x' : 'y');
      done.fetch_add(1);
    }
  }(engine, never_run, reads));
  ASSERT_TRUE(eventually([&] { return reads.load() == 2; })) << reads.load() << " reads ended";
  reading.get();
}

constexpr std::size_t kPumped = 4 << 20;

// Writes kPumped patterned bytes to `out` from a task of its own while reading as many from `in`.
Task<bool> pump(Socket& out, Socket& in) {
  auto writer = spawn(*Engine::current(), [](Socket& s) -> Task<bool> {
    std::vector<char> chunk(64 << 10);
    for (std::size_t sent = 0; sent < kPumped; sent += chunk.size()) {
      for (std::size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<char>((sent + k) % 251);
      auto [ec, n] = co_await asio::async_write(s, asio::buffer(chunk), use_task(s));
      if (ec) co_return false;
    }
    co_return true;
  }(out));
  std::vector<char> buffer(50'000);
  std::size_t got = 0;
  bool in_order = true;
  while (got < kPumped) {
    auto [ec, n] = co_await in.async_read_some(asio::buffer(buffer), use_task(in));
    if (ec) co_return false;
    for (std::size_t k = 0; k < n; ++k) in_order &= buffer[k] == static_cast<char>((got + k) % 251);
    got += n;
  }
  const bool written = co_await std::move(writer);
  co_return written && in_order;
}

// Each end of one stream is read and written at the same time by tasks that resume on different
// workers: the strand keeps them apart, and every byte arrives in order both ways.
TEST(AsioBridge, AReaderAndAWriterShareOneStream) {
  Engine engine(4);
  block_on(engine, [](Engine& e) -> Task<void> {
    Pair pair = co_await connected_pair(e);
    auto forth = spawn(e, pump(pair.a, pair.b));
    auto back = spawn(e, pump(pair.b, pair.a));
    EXPECT_TRUE(co_await std::move(forth));
    EXPECT_TRUE(co_await std::move(back));
  }(engine));
}

TEST(AsioBridge, ManyTasksAwaitAtOnce) {
  Engine engine(4);
  constexpr int kTasks = 500;
  std::atomic<int> resumed{0};
  std::vector<JoinHandle<void>> handles;
  const Clock::time_point at = Clock::now() + 20ms;
  for (int i = 0; i < kTasks; ++i) {
    handles.push_back(spawn(engine, [](Engine& e, Clock::time_point when, std::atomic<int>& count) -> Task<void> {
      asio::steady_timer timer(asio::make_strand(io_of(e)), when);
      auto [ec] = co_await timer.async_wait(use_task(timer));
      if (!ec && Engine::current() == &e) count.fetch_add(1);
    }(engine, at, resumed)));
  }
  for (auto& handle : handles) handle.get();
  EXPECT_EQ(resumed.load(), kTasks);
}

// A task still waiting on an operation when its engine stops is freed; its handler is never run.
TEST(AsioBridge, ShutdownFreesATaskWaitingOnAnOperation) {
  auto engine = std::make_unique<Engine>(2);
  Pair pair = block_on(*engine, connected_pair(*engine));
  auto waiting = spawn(*engine, [](Socket& s) -> Task<void> {
    char byte = 0;
    auto [ec, n] = co_await s.async_read_some(asio::buffer(&byte, 1), use_task(s));
    ADD_FAILURE() << "resumed after shutdown: " << ec.message();
  }(pair.a));
  engine->shutdown();
  EXPECT_THROW(waiting.get(), EngineStopped);
}

// A race's child reading a pipe, the descriptor and the buffer in its own frame, cancelled while
// the read is pending: with one worker it is freed at its wait and the aborted read's completion
// touches nothing; with two, and a byte written just before the cancel, the read's completion is
// in flight at that moment and still reaches nothing (or the child ended first and its end is
// dropped). Every child is freed exactly once.
TEST(AsioBridge, CancelledRaceChildReadingAPipeIsFreedAndItsReadTouchesNothing) {
  struct Case {
    const char* name;
    std::size_t workers;
    int rounds;
    bool write_first;
  };
  const Case cases[] = {
      {"cancelled at its wait", 1, 20, false},
      {"completion in flight", 2, 400, true},
  };
  orvex_clock::ManualClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine(c.workers);
    std::atomic<int> freed{0};
    std::atomic<int> resumed{0};
    auto reader = [&](int fd, std::atomic<bool>* waiting) -> Task<int> {
      Freed guard(&freed);
      asio::posix::stream_descriptor pipe(asio::make_strand(io_of(engine)), fd);
      std::array<char, 64> buffer{};
      waiting->store(true);
      auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), use_task(pipe));
      resumed.fetch_add(1);
      co_return static_cast<int>(n);
    };
    auto body = [&]() -> Task<std::string> {
      int freed_at_cancel = 0;
      for (int round = 0; round < c.rounds; ++round) {
        int fds[2];
        if (::pipe(fds) != 0) co_return "no pipe";
        std::atomic<bool> waiting{false};
        {
          Race<int> race(clock);
          race.add(reader(fds[0], &waiting));
          while (!waiting.load()) co_await yield();
          if (c.write_first) (void)::write(fds[1], "x", 1);
          const int before = freed.load();
          race.cancel(0);
          freed_at_cancel += freed.load() - before;
        }
        ::close(fds[1]);
      }
      // Let the aborted reads' completions run.
      for (int i = 0; i < 8; ++i) co_await yield();
      co_return c.write_first ? "done" : "freed at cancel " + std::to_string(freed_at_cancel);
    };
    EXPECT_EQ(block_on(engine, body()),
              c.write_first ? std::string("done") : "freed at cancel " + std::to_string(c.rounds));
    ASSERT_TRUE(eventually([&] { return freed.load() == c.rounds; }));
    if (!c.write_first) {
      EXPECT_EQ(resumed.load(), 0);
    }
  }
}

}  // namespace
}  // namespace orvex_engine
