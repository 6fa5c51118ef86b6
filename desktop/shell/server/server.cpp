#include "desktop/shell/server/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <string_view>
#include <tuple>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "desktop/host/loopback.h"
#include "desktop/shell/endpoint/command_api.h"
#include "desktop/shell/server/connection.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/engine/asio_bridge.h"

namespace orvex_desktop::ws {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using orvex_engine::Task;
using orvex_engine::use_task;
using Clock = std::chrono::steady_clock;

// The 503 answer of a connection beyond a cap of busy ones, lingering so that closing does not
// reset the connection before the client has read the answer.
Task<void> refuse(http::TcpStream stream) {
  orvex_json::Value body = orvex_json::Object{{"error", "too many connections; try again shortly"}};
  (void)co_await http::respond_lingering(stream, 503, std::move(body));
}

std::expected<tcp::acceptor, error_code> listen_on(asio::io_context& io, std::uint16_t port) {
  tcp::acceptor acceptor(asio::make_strand(io));
  error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  return acceptor;
}

}  // namespace

// A connection's stream and its place in the registry. The stream is closed from the accept loop
// through its strand (on which the connection's task also runs between its reads and writes), by
// a handler that holds the seat, so the stream outlives it.
struct Seat {
  explicit Seat(http::TcpStream s) : stream(std::move(s)), strand(stream.get_executor()) {}

  http::TcpStream stream;
  const asio::any_io_executor strand;  // the stream's, copied while only the accept loop has it
  // Under the registry's mutex.
  enum class State { reclaimable, waiting, busy, evicted, ended } state = State::reclaimable;
  std::list<std::shared_ptr<Seat>>::iterator place;  // in `reclaimable_` while reclaimable
  orvex_clock::SteadyTime accepted;                  // by the serving's clock
};

Serving::Serving(orvex_engine::Engine& e, std::string t, Env v)
    : engine(e),
      token(std::move(t)),
      env(std::move(v)),
      clock(env.clock != nullptr ? env.clock
                                  : std::shared_ptr<const orvex_clock::Clock>(std::make_shared<orvex_clock::SystemClock>())),
      large_bodies(http::kLargeBodiesAtOnce) {}

std::shared_ptr<Seat> Serving::admit(http::TcpStream& stream) const {
  const orvex_clock::SteadyTime now = clock->steady_now_coarse();
  const Limits& limits = env.limits;
  std::shared_ptr<Seat> evicted;
  std::shared_ptr<Seat> seat;
  {
    std::lock_guard lock(seats_mu_);
    const std::size_t open = reclaimable_.size() + busy_;
    if (open >= limits.max_connections) {
      if (reclaimable_.empty()) return nullptr;
      // The oldest reclaimable connection is the one longest past its grace, if any is.
      const bool graced = now - reclaimable_.front()->accepted < limits.connection_grace;
      if (!graced || open >= limits.max_connections + limits.grace_room) {
        evicted = std::move(reclaimable_.front());
        reclaimable_.pop_front();
        evicted->state = Seat::State::evicted;
      }
    }
    seat = std::make_shared<Seat>(std::move(stream));
    seat->accepted = now;
    seat->place = reclaimable_.insert(reclaimable_.end(), seat);
  }
  if (evicted != nullptr) {
    // Ends the connection's pending read at once; it answers nothing.
    asio::dispatch(evicted->strand, [evicted] {
      error_code ignored;
      evicted->stream.close(ignored);
    });
  }
  return seat;
}

bool Serving::hold(Seat& seat) const {
  std::lock_guard lock(seats_mu_);
  if (seat.state == Seat::State::waiting) {
    --waiting_;
  } else if (seat.state == Seat::State::reclaimable) {
    reclaimable_.erase(seat.place);
  } else {
    return seat.state == Seat::State::busy;
  }
  seat.state = Seat::State::busy;
  ++busy_;
  return true;
}

bool Serving::wait_turn(Seat& seat) const {
  std::lock_guard lock(seats_mu_);
  if (seat.state != Seat::State::reclaimable) return seat.state == Seat::State::waiting;
  if (waiting_ >= env.limits.large_waiting) return false;
  reclaimable_.erase(seat.place);
  seat.state = Seat::State::waiting;
  ++waiting_;
  return true;
}

bool Serving::evicted(const Seat& seat) const {
  std::lock_guard lock(seats_mu_);
  return seat.state == Seat::State::evicted;
}

void Serving::release(Seat& seat) const {
  std::lock_guard lock(seats_mu_);
  if (seat.state == Seat::State::reclaimable) reclaimable_.erase(seat.place);
  if (seat.state == Seat::State::busy) --busy_;
  if (seat.state == Seat::State::waiting) --waiting_;
  if (seat.state != Seat::State::evicted) seat.state = Seat::State::ended;
}

namespace {

// One accepted connection: classified by its first bytes, then served as a WebSocket or as one
// HTTP request, each taking those bytes as the start of what it reads. A connection closed to make
// room for another ends without a word.
Task<void> connection(std::shared_ptr<Serving> serving, std::shared_ptr<Seat> seat) {
  struct Release {
    const Serving& serving;
    Seat& seat;
    ~Release() { serving.release(seat); }
  } release{*serving, *seat};
  http::TcpStream& stream = seat->stream;

  // From here on the task runs on the stream's strand: it enters it now, and every later wait is
  // an operation on the stream or its timers, whose handlers run there and resume the task in
  // place. Bytes already there can so be taken at once (the stream does not block), without
  // arming and cancelling a timer for a wait that does not happen.
  co_await asio::dispatch(seat->strand, use_task(seat->strand));
  error_code mode;
  stream.non_blocking(true, mode);

  // One read, which the request's reader then goes on from (a peek here would cost a second
  // system call for the same bytes).
  std::array<char, 1024> first;
  error_code ec = asio::error::would_block;
  std::size_t got = 0;
  if (!mode) got = stream.read_some(asio::buffer(first), ec);
  bool timed_out = false;
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    asio::steady_timer timer(seat->strand);
    const auto read = co_await stream.async_read_some(
        asio::buffer(first), use_task(seat->strand).until(timer, Clock::now() + serving->env.limits.read.head_timeout));
    std::tie(ec, got) = read.results;
    timed_out = read.timed_out;
  }
  std::expected<void, std::string> served;
  if (ec) {
    if (serving->evicted(*seat)) co_return;
    // Nothing can be read: the answer is the one reading on would end in.
    const http::ReadOutcome outcome = timed_out                ? http::ReadOutcome(http::TimedOut{})
                                      : ec == asio::error::eof ? http::ReadOutcome(http::Malformed{})
                                                               : http::read_failed(ec.message());
    http::Answer answer = *http::early_answer(outcome);
    served = co_await http::respond(stream, answer.status, std::move(answer.body));
  } else if (std::string begun(first.data(), got); http::is_websocket_upgrade(begun)) {
    co_await handle_websocket(stream, *serving, *seat, std::move(begun));
  } else {
    served = co_await http::serve(stream, *serving, *seat, std::move(begun));
  }
  if (!served && !serving->evicted(*seat)) {
    fmt::print(stderr, "[orvex-desktop] http request ended: {}\n", served.error());
  }
}

}  // namespace

struct Listener::Impl {
  Impl(orvex_engine::Engine& e, tcp::acceptor a, std::uint16_t p) : engine(e), acceptor(std::move(a)), port(p) {}

  orvex_engine::Engine& engine;
  tcp::acceptor acceptor;
  const std::uint16_t port;
  std::atomic<bool> stopped{false};
};

Listener::Listener(std::shared_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

std::uint16_t Listener::port() const noexcept { return impl_->port; }

void Listener::stop() {
  impl_->stopped.store(true);
  asio::dispatch(impl_->acceptor.get_executor(), [impl = impl_] {
    error_code ignored;
    impl->acceptor.close(ignored);
  });
}

std::expected<Listener, std::error_code> bind(orvex_engine::Engine& engine, std::uint16_t port) {
  asio::io_context& io = orvex_engine::io_of(engine);
  const auto listener = [&](tcp::acceptor acceptor, std::uint16_t tried) {
    error_code ec;
    const tcp::endpoint bound = acceptor.local_endpoint(ec);
    return Listener(std::make_shared<Listener::Impl>(engine, std::move(acceptor), ec ? tried : bound.port()));
  };
  if (port != 0) {
    // At most 100 ports; 65535 itself is never tried this way.
    const std::uint32_t end = std::min<std::uint32_t>(port + 100u, 65535u);
    for (std::uint32_t p = port; p < end; ++p) {
      if (auto acceptor = listen_on(io, static_cast<std::uint16_t>(p))) {
        return listener(std::move(*acceptor), static_cast<std::uint16_t>(p));
      }
    }
  }
  auto acceptor = listen_on(io, 0);
  if (!acceptor) return std::unexpected(std::error_code(acceptor.error()));
  return listener(std::move(*acceptor), port);
}

Task<void> accept_connections(Listener& listener, std::string token, Env env) {
  Listener::Impl& impl = *listener.impl_;
  orvex_engine::Engine& engine = impl.engine;
  auto serving = std::make_shared<Serving>(engine, std::move(token), std::move(env));
  asio::io_context& io = orvex_engine::io_of(engine);
  for (;;) {
    auto [ec, stream] = co_await impl.acceptor.async_accept(asio::make_strand(io), use_task(impl.acceptor));
    if (impl.stopped.load()) co_return;
    if (ec) {
      fmt::print(stderr, "[orvex-desktop] ws accept error: {}\n", ec.message());
      // An error that repeats (no descriptors left) is not retried in a busy loop.
      co_await orvex_engine::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Answers are small and written whole: sent at once rather than held back for more.
    error_code ignored;
    stream.set_option(tcp::no_delay(true), ignored);
    http::TcpStream accepted(std::move(stream));
    std::shared_ptr<Seat> seat = serving->admit(accepted);
    if (seat == nullptr) {
      orvex_engine::spawn(engine, refuse(std::move(accepted)));
      continue;
    }
    orvex_engine::spawn(engine, connection(serving, std::move(seat)));
  }
}

Task<void> run(std::uint16_t port, std::string token, Env env) {
  auto listener = bind(*orvex_engine::Engine::current(), port);
  if (!listener) {
    fmt::print(stderr, "[orvex-desktop] failed to bind command API: {}\n", listener.error().message());
    co_return;
  }
  const std::uint16_t bound = listener->port();
  if (env.record) env.record(bound, token);
  orvex_host::loopback::note_own_port(bound);
  orvex_telemetry::perf::startup("commandApi");
  if (auto published = orvex_desktop::command_api::publish(bound, token)) {
    // The token itself is never printed: the file holds it.
    fmt::print(stdout, "[orvex-desktop] command API ready: ws://127.0.0.1:{}/ (token in {})\n", bound,
               published->string());
    std::fflush(stdout);
  } else {
    fmt::print(stderr, "[orvex-desktop] command API on port {}, but its endpoint file could not be written: {}\n",
               bound, published.error().message());
  }
  co_await accept_connections(*listener, std::move(token), std::move(env));
}

}  // namespace orvex_desktop::ws
