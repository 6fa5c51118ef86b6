#include "libs/platform/http/native_watch.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/testing/fake_suspend_source.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sockets.h"

namespace orvexcode_util::suspend_clock {
void PrintTo(const Sample& sample, std::ostream* out) {
  *out << "{awake " << sample.awake.count() << " ns, continuous " << sample.continuous.count() << " ns}";
}
}  // namespace orvexcode_util::suspend_clock

namespace orvex_http::native_watch {

void PrintTo(Interruption interruption, std::ostream* out) { *out << debug_name(interruption); }
void PrintTo(const WatchError& error, std::ostream* out) { *out << error.to_string(); }

namespace {

using namespace std::chrono_literals;
using orvex_engine::block_on;
using orvex_engine::Engine;
using orvex_engine::Task;
using orvex_testing::FakeSuspendSource;
using orvex_testing::Gate;
using orvex_testing::Reply;
using orvex_testing::ScriptedServer;
using orvex_testing::Step;
using ::testing::HasSubstr;

TEST(NativeWatchTest, InterruptionTexts) {
  EXPECT_EQ(to_string(Interruption::SystemResumed), "The system resumed during the request");
  EXPECT_EQ(to_string(Interruption::StreamStalled), "The connected stream stopped sending bytes");
  EXPECT_EQ(debug_name(Interruption::SystemResumed), "SystemResumed");
  EXPECT_EQ(debug_name(Interruption::StreamStalled), "StreamStalled");
  EXPECT_EQ(static_cast<int>(Interruption::SystemResumed), 0);
  EXPECT_EQ(static_cast<int>(Interruption::StreamStalled), 1);
  EXPECT_EQ(WatchError{Interruption::StreamStalled}.to_string(), "The connected stream stopped sending bytes");
  const WatchError http{Error{Error::Kind::other, "Recv failure", ECONNRESET}};
  EXPECT_EQ(http.to_string(), "Recv failure");
}

// A sample after `awake` of awake time, of which the sleep-including clock counted `slept` more.
Sample at(std::chrono::nanoseconds awake, std::chrono::nanoseconds slept = 0ns) {
  return Sample{.awake = awake, .continuous = 1000s + awake + slept};
}

TEST(NativeWatchTest, CheckJudgesEachSample) {
  struct Case {
    const char* name;
    Watch before;
    std::optional<Sample> sample;
    bool got_bytes;
    std::optional<Interruption> answer;
    Watch after;
  };
  const Watch stalling{.last = at(599s), .last_bytes = 0s, .stall_limit = 600s};
  const Case cases[] = {
      {"no sample: nothing judged, nothing changed",
       {.last = at(10s), .last_bytes = 5s, .stall_limit = 600s},
       std::nullopt,
       true,
       std::nullopt,
       {.last = at(10s), .last_bytes = 5s, .stall_limit = 600s}},
      {"the first sample is kept", {}, at(5s), true, std::nullopt, {.last = at(5s), .last_bytes = 5s}},
      {"100 ms between the clocks is jitter",
       {.last = at(10s)},
       at(11s, 100ms),
       false,
       std::nullopt,
       {.last = at(11s, 100ms)}},
      {"101 ms is a resume and leaves the watch as it was",
       {.last = at(10s), .last_bytes = 10s, .stall_limit = 600s},
       at(11s, 101ms),
       true,
       Interruption::SystemResumed,
       {.last = at(10s), .last_bytes = 10s, .stall_limit = 600s}},
      {"a resume comes before a stall", stalling, at(700s, 30s), false, Interruption::SystemResumed, stalling},
      {"just short of the limit", stalling, at(600s - 1ns), false, std::nullopt,
       {.last = at(600s - 1ns), .last_bytes = 0s, .stall_limit = 600s}},
      {"a tick or an empty chunk at the limit is a stall", stalling, at(600s), false, Interruption::StreamStalled,
       {.last = at(600s), .last_bytes = 0s, .stall_limit = 600s}},
      {"bytes at the limit start the stall time again", stalling, at(600s), true, std::nullopt,
       {.last = at(600s), .last_bytes = 600s, .stall_limit = 600s}},
      {"a sample before the last bytes judges no stall",
       {.last = at(900s), .last_bytes = 900s, .stall_limit = 600s},
       at(100s),
       false,
       std::nullopt,
       {.last = at(100s), .last_bytes = 900s, .stall_limit = 600s}},
      {"without a stall limit nothing stalls",
       {.last = at(0s), .last_bytes = 0s},
       at(10h),
       false,
       std::nullopt,
       {.last = at(10h), .last_bytes = 0s}},
      {"without a time of last bytes nothing stalls",
       {.last = at(0s), .stall_limit = 600s},
       at(10h),
       false,
       std::nullopt,
       {.last = at(10h), .stall_limit = 600s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watch watch = c.before;
    EXPECT_EQ(watch.check(c.sample, c.got_bytes), c.answer);
    EXPECT_EQ(watch.last, c.after.last);
    EXPECT_EQ(watch.last_bytes, c.after.last_bytes);
    EXPECT_EQ(watch.stall_limit, c.after.stall_limit);
  }
}

TEST(NativeWatchTest, DefinitelyUnsentOnlyForConnectionsThatNeverCameAbout) {
  using Kind = Error::Kind;
  struct Case {
    Error error;
    bool unsent;  // with the native flag on
  };
  const Case cases[] = {
      {{Kind::connect, "Connection refused", ECONNREFUSED}, true},
      {{Kind::connect, "No route to host", EHOSTUNREACH}, true},
      {{Kind::connect, "Network is unreachable", ENETUNREACH}, true},
      {{Kind::connect, "not connected", ENOTCONN}, true},
      {{Kind::connect, "Cannot assign requested address", EADDRNOTAVAIL}, true},
      {{Kind::connect, "Connection timed out after 300 milliseconds", ETIMEDOUT}, true},
      {{Kind::connect, "Could not resolve host: nowhere.invalid", 0}, false},
      {{Kind::connect, "Connection reset by peer", ECONNRESET}, false},
      {{Kind::tls, "SSL connect error", ECONNREFUSED}, false},
      {{Kind::timeout, "Operation too slow", ETIMEDOUT}, false},
      {{Kind::other, "Recv failure: Connection refused", ECONNREFUSED}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.text);
    EXPECT_EQ(definitely_unsent(c.error, true), c.unsent);
    EXPECT_FALSE(definitely_unsent(c.error, false));
  }
}

// What a task saw of one watched (or unwatched) request.
struct Seen {
  std::optional<WatchError> head_error;
  int status = 0;
  std::string body;
  // The error the body answered, if any.
  std::optional<WatchError> error;
  // After the body's end or error, asking again answered none.
  bool ended = false;
};

class NativeWatchServerTest : public ::testing::Test {
 protected:
  // Called with the body so far: once when the body stream is made, then after every chunk.
  using OnBytes = std::function<void(const std::string& so_far)>;

  // GET `path`: the head through `patient`, the body through `bytes`, both watched or not over
  // `clocks_`.
  Task<Seen> fetch(std::string path, bool watch, OnBytes on_bytes = {}) {
    Seen seen;
    Response response = client_.send({.url = server_.url(path)});
    std::expected<Answered, WatchError> answered = co_await patient(std::move(response), watch, clocks_);
    if (!answered) {
      seen.head_error = std::move(answered.error());
      co_return seen;
    }
    seen.status = answered->head.status;
    Body body = bytes(std::move(answered->response), watch, clocks_);
    if (on_bytes) on_bytes(seen.body);
    for (;;) {
      std::optional<std::expected<std::string_view, WatchError>> item = co_await body.next();
      if (!item) break;
      if (!item->has_value()) {
        seen.error = std::move(item->error());
        break;
      }
      EXPECT_FALSE((*item)->empty());
      seen.body.append(**item);
      if (on_bytes) on_bytes(seen.body);
    }
    const std::optional<std::expected<std::string_view, WatchError>> after = co_await body.next();
    seen.ended = !after.has_value();
    co_return seen;
  }

  Engine engine_{2};
  ScriptedServer server_;
  Client client_ = *Client::create();
  std::shared_ptr<FakeSuspendSource> clocks_ = std::make_shared<FakeSuspendSource>();
};

// Watched or not, the body's bytes and the client's error come through as they are, then the
// stream ends.
TEST_F(NativeWatchServerTest, ChunksAndErrorsPassThrough) {
  struct Case {
    const char* name;
    Step last;
    std::optional<std::size_t> content_length;
    std::string body;
    const char* error;  // empty: the body ends cleanly
  };
  const Case cases[] = {
      {"whole body", Step::write("second"), std::nullopt, "first,second", ""},
      {"reset mid-body", Step::reset(), 100, "first,", "reset by peer"},
  };
  for (const bool watch : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (watch ? ", watched" : ", unwatched"));
      Gate gate;
      server_.reply({.steps = {Step::write("first,"), Step::wait(gate), c.last}, .content_length = c.content_length});
      const Seen seen = block_on(engine_, fetch("/stream", watch, [&](const std::string& so_far) {
                                   if (so_far == "first,") gate.open();
                                 }));
      ASSERT_FALSE(seen.head_error.has_value()) << seen.head_error->to_string();
      EXPECT_EQ(seen.status, 200);
      EXPECT_EQ(seen.body, c.body);
      if (*c.error == '\0') {
        EXPECT_FALSE(seen.error.has_value()) << seen.error->to_string();
      } else {
        ASSERT_TRUE(seen.error.has_value());
        ASSERT_NE(seen.error->http(), nullptr) << seen.error->to_string();
        EXPECT_EQ(seen.error->http()->kind, Error::Kind::other);
        EXPECT_THAT(seen.error->http()->text, HasSubstr(c.error));
      }
      EXPECT_TRUE(seen.ended);
    }
  }
}

// Awake time passing without bytes (counted from when the stream was made, or from the last
// chunk) stalls the stream; the sleep-including clock running ahead says the machine slept. Either
// is answered once, the stream ends, and the connection is let go.
TEST_F(NativeWatchServerTest, AnInterruptionEndsTheBodyAndLeavesTheServer) {
  struct Case {
    const char* name;
    std::vector<Step> before_stall;
    std::string body;  // what came before the clocks move
    bool sleep;        // the machine sleeps 30 s, else 600 s of awake time pass
    Interruption interruption;
  };
  const Case cases[] = {
      {"no byte since the stream was made", {}, "", false, Interruption::StreamStalled},
      {"no byte since the last chunk", {Step::write("first,")}, "first,", false, Interruption::StreamStalled},
      {"asleep mid-body", {Step::write("first,")}, "first,", true, Interruption::SystemResumed},
  };
  std::size_t disconnects = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    std::vector<Step> steps = c.before_stall;
    steps.push_back(Step::wait(gate));
    steps.push_back(Step::write("never sent"));
    server_.reply({.steps = std::move(steps)});
    const Seen seen = block_on(engine_, fetch("/stall", true, [&](const std::string& so_far) {
                                 if (so_far != c.body) return;
                                 if (c.sleep) {
                                   clocks_->advance_continuous(30s);
                                 } else {
                                   clocks_->advance_awake(kStallLimit);
                                 }
                               }));
    ASSERT_FALSE(seen.head_error.has_value()) << seen.head_error->to_string();
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.error, WatchError{c.interruption});
    EXPECT_TRUE(seen.ended);
    EXPECT_TRUE(server_.wait_for_disconnects(++disconnects));
  }
}

// The machine sleeps while the head is awaited: the request is dropped and answers the resume.
TEST_F(NativeWatchServerTest, ASleepWhileTheHeadIsAwaitedEndsTheRequest) {
  Gate gate;
  server_.reply({.steps = {Step::wait(gate), Step::write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")},
                 .framing = Reply::Framing::raw});
  auto seen = orvex_engine::spawn(engine_, fetch("/head", true));
  // The first sample and at least one tick after it, so the sleep falls between two samples.
  ASSERT_TRUE(clocks_->wait_for_readings(2));
  clocks_->advance_continuous(30s);
  const Seen result = seen.get();
  EXPECT_EQ(result.head_error, WatchError{Interruption::SystemResumed});
  EXPECT_TRUE(server_.wait_for_disconnects(1));
}

// Without readings of the sleep-including clock nothing is judged: neither a sleep nor awake time
// far past the stall limit ends the stream.
TEST_F(NativeWatchServerTest, NoSleepIncludingClockDetectsNothing) {
  clocks_ = std::make_shared<FakeSuspendSource>(/*continuous=*/false);
  Gate gate;
  server_.reply({.steps = {Step::write("first,"), Step::wait(gate), Step::write("second")}});
  auto seen = orvex_engine::spawn(engine_, fetch("/blind", true, [&](const std::string& so_far) {
                                    if (so_far != "first,") return;
                                    clocks_->advance_awake(2 * kStallLimit);
                                    clocks_->advance_continuous(30s);
                                  }));
  // Ticks with the clocks moved, then the rest of the body.
  ASSERT_TRUE(clocks_->wait_for_readings(3, /*moves=*/2));
  gate.open();
  const Seen result = seen.get();
  ASSERT_FALSE(result.head_error.has_value()) << result.head_error->to_string();
  EXPECT_EQ(result.body, "first,second");
  EXPECT_FALSE(result.error.has_value()) << result.error->to_string();
  EXPECT_TRUE(result.ended);
}

// A port nobody listens on refuses the connection: the client's error comes through the watch as
// it is, and the request provably never went out, which only the native route relies on.
TEST_F(NativeWatchServerTest, ARefusedConnectionIsDefinitelyUnsent) {
  // Bound and never listening: the port stays ours, and connecting to it is refused.
  const orvex_testing::LoopbackSocket bound;
  const std::string url = bound.url("/x");
  const std::expected<Answered, WatchError> answered =
      block_on(engine_, patient(client_.send({.url = url}), true, clocks_));
  ASSERT_FALSE(answered.has_value());
  const Error* error = answered.error().http();
  ASSERT_NE(error, nullptr) << answered.error().to_string();
  EXPECT_EQ(error->kind, Error::Kind::connect);
  EXPECT_EQ(error->os_errno, ECONNREFUSED);
  EXPECT_TRUE(definitely_unsent(*error, true));
  EXPECT_FALSE(definitely_unsent(*error, false));
}

}  // namespace
}  // namespace orvex_http::native_watch
