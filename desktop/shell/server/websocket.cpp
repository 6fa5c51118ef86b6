// The WebSocket side of the command port: the handshake, the event-and-command channel and the
// audio channel's admission.
//
// An audio connection is run by its own task, which reads the page's messages (microphone bytes
// to the voice-call audio bridge, route messages to its route control, other texts to the page
// report), and a forwarding task that sends the bridge's speaker frames as binary messages. A page
// that reads too slowly falls behind the bridge's 64 frames and loses the oldest. An audio message
// may be at most 1 MiB (a 20 ms frame is 3,840 bytes): a larger one ends that connection.
//
// An event-and-command connection is run by two tasks and one more per request in flight: the
// connection's own task reads the client's messages and a writer task sends the texts of the
// outgoing queue one at a time. Bus events reach that queue from the listener's one forwarding
// task (`EventFanout`), which runs while any connection is open. The queue is the only path to
// the socket's sending side, so events and answers go out in the order they were queued. Every
// operation on the stream is started through its strand, so the reader and the writer, resumed on
// different workers, never touch it at once.
//
// An event waits in the queues as one text shared by all of them, however many there are (clients
// that do not read would otherwise each hold a copy of everything emitted until they are
// disconnected); an answer is its own queue's. The whole UI state waits in a queue at most once:
// a newer state takes the place of one not yet written, so a burst of changes is one push to
// each client, and a client that cannot keep up is sent the latest state, never each one.
//
// The queue is bounded in texts and in bytes, and each text has a time limit to go out: a client
// that lets the queue fill, or takes nothing for that long (as one that sent its close frame but
// reads no more, whose close the reader cannot see while a write is stuck), stopped reading and
// is disconnected. Ending a connection drops what waits in its queue at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/shared/protocol/ws.h"
#include "desktop/shell/server/connection.h"
#include "desktop/voice-call/audio_bridge.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/asio_bridge.h"
#include "libs/platform/engine/cancel.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/codec.h"

namespace orvex_desktop::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;
using orvex_desktop_protocol::ws::WsRequest;
using orvex_desktop_protocol::ws::WsResponse;
using orvex_engine::Task;
using orvex_engine::use_task;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNoAudioBridge = "this host has no voice-call audio bridge";
constexpr std::string_view kBinaryRefused = "this channel takes text messages only";
constexpr std::size_t kAudioMessageCap = 1 << 20;
constexpr std::string_view kLateMessage = "the message did not finish arriving";

// A server's close frame, as it goes on the wire (final, unmasked): the code, then as much of the
// reason as a control frame holds.
std::string close_frame(websocket::close_code code, std::string_view reason) {
  constexpr std::size_t kControlPayload = 125;
  reason = reason.substr(0, kControlPayload - 2);
  const auto number = static_cast<std::uint16_t>(code);
  std::string frame{'\x88', static_cast<char>(2 + reason.size()), static_cast<char>(number >> 8),
                    static_cast<char>(number & 0xFF)};
  frame += reason;
  return frame;
}

void ended(std::string_view why) { fmt::print(stderr, "[orvex-desktop] ws connection ended: {}\n", why); }

// The client closed the connection (a close frame, or the end of the stream): no log line.
bool closed_by_client(const error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof;
}

// The place of the UI state in a connection's queue: the state it holds until the writer takes
// it is the latest one emitted (under the connection's lock).
struct LatestState {
  std::shared_ptr<const std::string> text;
};

// A text going out: an answer, held by the one queue it waits in, or an event, shared by every
// queue it waits in, or the place of the latest UI state.
class Text {
 public:
  explicit Text(std::string own) : own_(std::move(own)) {}
  explicit Text(std::shared_ptr<const std::string> shared) : shared_(std::move(shared)) {}
  explicit Text(std::shared_ptr<LatestState> latest) : latest_(std::move(latest)) {}
  // Not for the place of the state, which the writer takes first (`Connection::take`).
  const std::string& get() const { return shared_ != nullptr ? *shared_ : own_; }
  const std::shared_ptr<LatestState>& latest() const { return latest_; }

 private:
  std::string own_;
  std::shared_ptr<const std::string> shared_;
  std::shared_ptr<LatestState> latest_;
};

// One event-and-command connection, shared by its tasks.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(http::TcpStream stream, const Limits& limits)
      : ws(std::move(stream)), bound_(limits.ws_queue), byte_bound_(limits.ws_queue_bytes), outbox_(limits.ws_queue) {}

  // Queues a text for the writer; false once the connection is ending. A text the queue cannot
  // take, by count or by bytes, means the client stopped reading: the connection is ended. (A
  // text larger than the bytes' bound still goes out when no other waits.)
  bool send(Text text) {
    const std::size_t size = text.get().size();
    return enqueue(size, std::move(text), nullptr);
  }
  bool send(std::string text) { return send(Text(std::move(text))); }

  // Queues the whole UI state, as `send` does, unless a state waits in the queue already: the new
  // one then takes its place, and the one it replaces is dropped. However many changes come while
  // the client reads (or fails to read) what was sent before, it is sent the latest state once,
  // in the place of the first that waited; a state being written goes out whole.
  bool send_latest(std::shared_ptr<const std::string> text) {
    const std::size_t size = text->size();
    auto latest = std::make_shared<LatestState>(LatestState{std::move(text)});
    return enqueue(size, Text(latest), &latest);
  }

  // The state a place of the latest state holds now, as the writer takes it: from now on a newer
  // state waits in a place of its own.
  Text take(const std::shared_ptr<LatestState>& latest) {
    std::lock_guard lock(waiting_mu_);
    if (latest_ == latest) latest_ = nullptr;
    return Text(std::move(latest->text));
  }

  // The writer sent a text whole: it no longer waits.
  void sent(std::size_t size) {
    std::lock_guard lock(waiting_mu_);
    waiting_bytes_ -= size;
    --waiting_texts_;
  }

  // The text being written did not go out within the limit.
  void send_timed_out(std::chrono::milliseconds limit) {
    std::string why;
    {
      std::lock_guard lock(waiting_mu_);
      why = fmt::format("{}, the first for over {}", waiting(), orvex_clock::compact_duration(limit));
    }
    stopped_reading(why);
  }

  // Ends the connection once: the first to end it says why (unless the client closed it), then
  // the queue is closed and emptied and the socket closed too, which stops the writer at once.
  void end(const error_code& ec) {
    if (ending_.exchange(true)) return;
    if (!closed_by_client(ec)) ended(ec.message());
    close();
  }

  // Ends the connection's sending once, without a log line, and leaves the socket open: what
  // waits is dropped, and the writer ends after the text it is writing, if any.
  void stop_sending() {
    if (ending_.exchange(true)) return;
    drop_waiting();
  }

  // Ends the connection once, without a log line.
  void end_quietly() {
    if (ending_.exchange(true)) return;
    close();
  }

  // The next text to send; none once the queue is closed and empty.
  auto next() { return outbox_.recv(); }

  websocket::stream<http::TcpStream> ws;

 private:
  // Queues a text of `size` bytes, as the place of the latest state when `latest` is given.
  bool enqueue(std::size_t size, Text text, std::shared_ptr<LatestState>* latest) {
    if (ending_) return false;
    std::string why;
    {
      std::lock_guard lock(waiting_mu_);
      if (latest != nullptr && latest_ != nullptr) {
        // A state waits already: this one replaces what it holds.
        waiting_bytes_ = waiting_bytes_ - latest_->text->size() + size;
        latest_->text = std::move((*latest)->text);
        return true;
      }
      if (waiting_texts_ > 0 && waiting_bytes_ + size > byte_bound_) {
        why = waiting();
      } else if (outbox_.try_send(std::move(text))) {
        waiting_bytes_ += size;
        ++waiting_texts_;
        if (latest != nullptr) latest_ = std::move(*latest);
        return true;
      } else {
        why = fmt::format("{} messages waiting", bound_);
      }
    }
    stopped_reading(why);
    return false;
  }

  // Under waiting_mu_.
  std::string waiting() const { return fmt::format("{} bytes in {} messages waiting", waiting_bytes_, waiting_texts_); }

  // Also after `stop_sending`, whose caller waits for the writer to let go of the socket: a write
  // the client does not take ends with the socket closed under it.
  void stopped_reading(std::string_view why) {
    if (!ending_.exchange(true)) ended(fmt::format("the client stopped reading ({})", why));
    close();
  }

  void drop_waiting() {
    outbox_.close();
    // What waits goes now, not when the last of the connection's tasks lets the connection go.
    while (outbox_.recv_for(std::chrono::seconds(0))) {
    }
  }

  void close() {
    drop_waiting();
    asio::dispatch(ws.get_executor(), [self = shared_from_this()] {
      error_code ignored;
      beast::get_lowest_layer(self->ws).close(ignored);
    });
  }

  const std::size_t bound_;
  const std::size_t byte_bound_;
  orvex_engine::Channel<Text> outbox_;
  std::atomic<bool> ending_{false};
  mutable std::mutex waiting_mu_;
  // The texts queued or being written, and their bytes.
  std::size_t waiting_bytes_ = 0;
  std::size_t waiting_texts_ = 0;
  std::shared_ptr<LatestState> latest_;  // the place of the state in the queue, until the writer takes it
};

// Sends the queue's texts one at a time. A text still going out when the send time limit has
// passed ends the connection: its socket is closed under the write, which ends every operation on
// it whatever state the WebSocket stream is in (a cancelled write may find it where it cannot be
// cancelled, waiting on a closing handshake that itself waits on the client).
Task<void> write_out(std::shared_ptr<Connection> conn, std::chrono::milliseconds limit) {
  // Only this task sets and cancels the watchdog; its handler runs on the stream's strand.
  asio::steady_timer watchdog(conn->ws.get_executor());
  const std::weak_ptr<Connection> weak = conn;
  while (std::optional<Text> text = co_await conn->next()) {
    if (text->latest() != nullptr) text = conn->take(text->latest());
    watchdog.expires_after(limit);
    watchdog.async_wait([weak, limit](const error_code& ec) {
      if (ec) return;  // cancelled: the text went out in time
      if (const std::shared_ptr<Connection> late = weak.lock()) late->send_timed_out(limit);
    });
    const auto [ec, n] = co_await conn->ws.async_write(asio::buffer(text->get()), use_task(conn->ws));
    watchdog.cancel();
    if (ec) {
      conn->end(ec);
      co_return;
    }
    conn->sent(text->get().size());
  }
}

// Forwards one subscription's events until the stop comes (or the bus closes); see `EventFanout`.
Task<void> forward_until_stopped(std::weak_ptr<EventFanout> weak, std::uint64_t subscription,
                                 orvex_host::events::EventBus::Receiver events, orvex_engine::CancelToken stop);

}  // namespace

// Every event of the bus, serialised once, goes to the outgoing queue of each WebSocket connection
// open when it is forwarded. One subscription serves them all while any of them is open: the first
// connection makes it and starts the task that forwards it, and the last one to end stops that
// task, which is freed at its wait for the next event, so no receiver is left on the bus once no
// client listens. Each subscription has a number and only the latest one's task delivers: a task
// stopped in the middle of a step may still try, with an event that may also have reached the
// next subscription.
class EventFanout : public std::enable_shared_from_this<EventFanout> {
 public:
  EventFanout(orvex_engine::Engine& engine, std::shared_ptr<orvex_host::host::Host> host)
      : engine_(engine), host_(std::move(host)) {}

  // The first connection subscribes to the bus before this returns: events emitted from now on
  // reach it.
  void add(const std::shared_ptr<Connection>& conn) {
    std::lock_guard lock(mu_);
    conns_.push_back(conn);
    if (stop_) return;
    stop_ = orvex_engine::CancelToken::make();
    orvex_engine::spawn(engine_,
                        forward_until_stopped(weak_from_this(), ++subscription_, host_->bus().subscribe(), *stop_));
  }
  // The last connection to go stops the forwarding task.
  void remove(const Connection* conn) {
    std::optional<orvex_engine::CancelToken> stop;
    {
      std::lock_guard lock(mu_);
      std::erase_if(conns_, [&](const std::shared_ptr<Connection>& c) { return c.get() == conn; });
      if (!conns_.empty()) return;
      stop = std::exchange(stop_, std::nullopt);
    }
    if (stop) stop->cancel();
  }
  // An event to every connection; `latest` when it is the whole UI state, which replaces one still
  // waiting (`Connection::send_latest`).
  void deliver(std::uint64_t subscription, const std::shared_ptr<const std::string>& text, bool latest) {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(mu_);
      if (subscription != subscription_) return;
      open = conns_;
    }
    // Outside the lock: a connection that cannot take the text ends itself.
    for (const auto& conn : open) {
      if (latest) {
        conn->send_latest(text);
      } else {
        conn->send(Text(text));
      }
    }
  }

 private:
  orvex_engine::Engine& engine_;
  const std::shared_ptr<orvex_host::host::Host> host_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Connection>> conns_;
  std::optional<orvex_engine::CancelToken> stop_;  // the forwarding task's stop, while there are connections
  std::uint64_t subscription_ = 0;                 // the number of the latest subscription
};

namespace {

// Forwards bus events until the bus closes or the fan-out is gone. Lost events of a lagging
// subscription are skipped without notice.
Task<std::monostate> forward_events(std::weak_ptr<EventFanout> weak, std::uint64_t subscription,
                                    orvex_host::events::EventBus::Receiver events) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) {
      if (event.error().kind == orvex_engine::BroadcastError::Kind::lagged) continue;
      co_return std::monostate{};
    }
    const std::shared_ptr<EventFanout> fanout = weak.lock();
    if (fanout == nullptr) co_return std::monostate{};
    const bool whole_state = std::holds_alternative<orvex_desktop_model::events::StateChanged>(event->event);
    fanout->deliver(subscription, std::make_shared<const std::string>(event->to_json()), whole_state);
  }
}

Task<std::monostate> until_stopped(orvex_engine::CancelToken stop) {
  co_await stop.wait();
  co_return std::monostate{};
}

// A forwarding raced against its stop: whichever ends first, the race frees the other where it
// waits, the forwarding with its receiver.
Task<void> until_stopped_or_done(Task<std::monostate> forwarding, orvex_engine::CancelToken stop) {
  const orvex_clock::SystemClock clock;  // no deadline is set
  orvex_engine::Race<std::monostate> race(clock);
  race.add(std::move(forwarding));
  race.add(until_stopped(std::move(stop)));
  const std::optional<orvex_clock::SteadyTime> no_deadline;
  (void)co_await race.next(no_deadline);
}

Task<void> forward_until_stopped(std::weak_ptr<EventFanout> weak, std::uint64_t subscription,
                                 orvex_host::events::EventBus::Receiver events, orvex_engine::CancelToken stop) {
  auto forwarding = forward_events(std::move(weak), subscription, std::move(events));
  co_await until_stopped_or_done(std::move(forwarding), std::move(stop));
}

// Runs one request and queues its answer under the request's id.
Task<void> answer(std::weak_ptr<Connection> weak, std::shared_ptr<orvex_host::host::Host> host, WsRequest request) {
  auto result = co_await host->dispatch_as(orvex_wm_types::caller::Caller::External{}, std::move(request.command),
                                           std::move(request.arguments).value_or(orvex_json::Value(orvex_json::Object{})));
  WsResponse response = result ? WsResponse::success(std::move(request.id), std::move(*result))
                               : WsResponse::failure(std::move(request.id), result.error());
  if (const std::shared_ptr<Connection> conn = weak.lock()) conn->send(orvex_json::to_json(response));
}

Task<void> events_and_commands(std::shared_ptr<Connection> conn, const Serving& serving) {
  conn->ws.text(true);
  // A command over the bound ends the connection, as one over HTTP is refused.
  conn->ws.read_message_max(http::kCommandBodyLimit);
  auto writer = orvex_engine::spawn(serving.engine, write_out(conn, serving.env.limits.ws_send_timeout));
  // Joined before the first message is read: a client that got an answer gets every event
  // emitted after it.
  const std::shared_ptr<EventFanout> fanout = serving.fanout();
  fanout->add(conn);

  error_code ended_with;
  bool binary = false;
  std::optional<std::chrono::milliseconds> late;  // the time a large message had when it ran out
  const http::ReadLimits& limits = serving.env.limits.read;
  const std::chrono::milliseconds budget = limits.body_timeout.value_or(http::body_budget("/command").timeout);
  asio::steady_timer turn_timer(conn->ws.get_executor());
  for (;;) {
    // A message is read frame by frame, each frame's head before its payload: one whose frames
    // go past the bound of a small one, as a frame's head declares its length, waits for a permit
    // of the large bodies before any more of it is read, as an HTTP body does, so that the
    // messages waiting their turn wait unread in their senders' sockets, not as text here (a
    // frame's first byte comes with its head, and Beast's read buffer holds what came with it).
    // From its turn it has the time of an HTTP body's (`http::turn_allowance`): a sender that
    // stalls or trickles loses the permit to the next. Each message is read into a text of its
    // own, handed whole to its reader, so that no connection keeps the room its largest message
    // took.
    std::string text;
    auto into = asio::dynamic_buffer(text);  // bounded by the stream's largest message
    std::optional<orvex_engine::Semaphore::Permit> permit;
    Clock::time_point turn;
    error_code ec;
    do {
      // What the message holds once the frame being read has arrived, and how much of that frame
      // is still to come (1 at the start of a frame, whose head is not read yet).
      const std::size_t rest = into.size() == 0 ? 1 : conn->ws.read_size_hint(1);
      if (!permit && into.size() > 0 && into.size() + rest > http::kInlineBodyBytes) {
        if (serving.env.waiting_turn) serving.env.waiting_turn(into.size());
        permit.emplace(co_await serving.large_bodies.acquire());
        turn = Clock::now();
      }
      if (permit) {
        const std::chrono::milliseconds allowed = http::turn_allowance(limits, into.size(), budget);
        const auto step = co_await conn->ws.async_read_some(into, http::kReadBuffer,
                                                            use_task(conn->ws).until(turn_timer, turn + allowed));
        ec = std::get<0>(step.results);
        if (step.timed_out) late = allowed;
      } else {
        ec = std::get<0>(co_await conn->ws.async_read_some(into, rest, use_task(conn->ws)));
      }
      // Pings are answered by Beast; a binary message is no request of this channel.
      if (!ec && conn->ws.got_binary()) binary = true;
    } while (!ec && !late && !binary && !conn->ws.is_message_done());
    if (late) break;
    if (ec) {
      ended_with = ec;
      break;
    }
    if (binary) break;
    auto read = [](std::string_view message) { return orvex_json::from_text<WsRequest>(message); };
    auto request = co_await http::read_body(std::move(text), serving.large_bodies, std::move(read), std::move(permit));
    if (request) {
      orvex_engine::spawn(serving.engine, answer(conn, serving.env.host, std::move(*request)));
    } else {
      conn->send(orvex_json::to_json(WsResponse::invalid_request(request.error().to_string())));
    }
  }
  fanout->remove(conn.get());
  if (late) {
    // The read was cut off in the middle of a frame, which leaves the WebSocket stream unusable:
    // once the writer has let go of the socket, the close frame is written on it as it stands.
    // The permit went with the read.
    const std::string why = fmt::format("{} within {}", kLateMessage, orvex_clock::compact_duration(*late));
    ended(why);
    conn->stop_sending();
    co_await std::move(writer);
    http::TcpStream& socket = beast::get_lowest_layer(conn->ws);
    const std::string frame = close_frame(websocket::close_code::policy_error, why);
    asio::steady_timer timer(socket.get_executor());
    const auto wrote = co_await asio::async_write(
        socket, asio::buffer(frame), use_task(socket).until(timer, Clock::now() + serving.env.limits.read.head_timeout));
    if (const auto& [write_ec, n] = wrote.results; !write_ec) {
      co_await http::linger_and_close(socket);
    } else {
      http::close_stream(socket);
    }
    co_return;
  }
  if (binary) {
    // Closed as the protocol has it for data of a kind the endpoint does not take (1003).
    asio::steady_timer timer(conn->ws.get_executor());
    const auto closing = co_await conn->ws.async_close(
        websocket::close_reason(websocket::close_code::unknown_data, kBinaryRefused),
        use_task(conn->ws).until(timer, Clock::now() + serving.env.limits.read.head_timeout));
    (void)closing;
    ended_with = websocket::error::closed;
  }
  conn->end(ended_with);
  co_await std::move(writer);
}

// A host without a voice-call audio bridge admits the channel and closes it at once with a close
// frame that says so.
Task<void> refuse_audio(std::shared_ptr<Connection> conn, const Serving& serving) {
  asio::steady_timer timer(conn->ws.get_executor());
  const auto closing = co_await conn->ws.async_close(
      websocket::close_reason(websocket::close_code::policy_error, kNoAudioBridge),
      use_task(conn->ws).until(timer, Clock::now() + serving.env.limits.read.head_timeout));
  (void)closing;
  http::close_stream(beast::get_lowest_layer(conn->ws));
}

using Frames = orvex_engine::Broadcast<orvex_voice_call::audio_bridge::Frame>::Receiver;

// Sends the speaker frames as binary messages, each unchanged, until the bridge's channel closes or
// a send fails; frames lost by lagging behind are skipped.
Task<std::monostate> forward_frames(std::shared_ptr<Connection> conn, Frames frames) {
  for (;;) {
    auto frame = co_await frames.recv();
    if (!frame) {
      if (frame.error().kind == orvex_engine::BroadcastError::Kind::lagged) continue;
      co_return std::monostate{};
    }
    const auto [ec, n] = co_await conn->ws.async_write(asio::buffer(*frame), use_task(conn->ws));
    if (ec) co_return std::monostate{};
  }
}

Task<void> handle_audio(std::shared_ptr<Connection> conn, const Serving& serving) {
  const auto* held = orvex_host::host::state<std::shared_ptr<orvex_voice_call::audio_bridge::AudioBridge>>(*serving.env.host);
  const std::shared_ptr<orvex_voice_call::audio_bridge::AudioBridge> bridge = held != nullptr ? *held : nullptr;
  if (bridge == nullptr) {
    co_await refuse_audio(std::move(conn), serving);
    co_return;
  }
  conn->ws.binary(true);
  conn->ws.read_message_max(kAudioMessageCap);
  orvex_engine::CancelToken stop = orvex_engine::CancelToken::make();
  auto forwarding =
      orvex_engine::spawn(serving.engine, until_stopped_or_done(forward_frames(conn, bridge->subscribe_out()), stop));

  beast::flat_buffer buffer;
  for (;;) {
    const auto [ec, n] = co_await conn->ws.async_read(buffer, use_task(conn->ws));
    if (ec) break;  // a close, the end of the stream, a read error or a message over the cap
    const auto data = buffer.cdata();
    const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    if (conn->ws.got_text()) {
      if (!bridge->route_control(bytes) && serving.env.page_report) serving.env.page_report(bytes);
    } else {
      bridge->feed_mic(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    buffer.consume(buffer.size());
  }
  bridge->release_route();
  stop.cancel();
  co_await std::move(forwarding);
  conn->end_quietly();
}

}  // namespace

std::shared_ptr<EventFanout> Serving::fanout() const {
  std::lock_guard lock(fanout_mu_);
  if (fanout_ == nullptr) fanout_ = std::make_shared<EventFanout>(engine, env.host);
  return fanout_;
}

HandshakeCheck check_handshake(std::string_view query, std::string_view token) {
  constexpr std::string_view kToken = "token=";
  HandshakeCheck check;
  for (std::size_t at = 0; at <= query.size();) {
    const std::size_t amp = std::min(query.find('&', at), query.size());
    const std::string_view part = query.substr(at, amp - at);
    if (part.starts_with(kToken) && http::token_matches(part.substr(kToken.size()), token)) check.token_ok = true;
    if (part == "channel=audio") check.audio = true;
    at = amp + 1;
  }
  return check;
}

Task<void> handle_websocket(http::TcpStream& stream, const Serving& serving, Seat& seat, std::string first) {
  // The upgrade request, read whole by Beast's parser from the bytes read already and what follows
  // them. Before its token is checked it may be no larger than an HTTP request's head, and it has
  // no body: one declared or sent ends the read (an upgrade request has none to carry).
  beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(first.size()), asio::buffer(first)));
  bhttp::request_parser<bhttp::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(http::kHeadCap));
  parser.body_limit(std::uint64_t{0});
  asio::steady_timer timer(stream.get_executor());
  const auto read = co_await bhttp::async_read(
      stream, buffer, parser, use_task(stream).until(timer, Clock::now() + serving.env.limits.read.head_timeout));
  if (const auto& [ec, n] = read.results; ec) {
    if (serving.evicted(seat)) co_return;  // closed to make room for another
    ended(read.timed_out ? "the upgrade request did not finish arriving" : ec.message());
    http::close_stream(stream);
    co_return;
  }

  const bhttp::request<bhttp::empty_body>& request = parser.get();
  const std::string_view target = request.target();
  const std::size_t question = target.find('?');
  const HandshakeCheck check =
      check_handshake(question == std::string_view::npos ? std::string_view() : target.substr(question + 1),
                      serving.token);
  if (!check.token_ok) {
    ended("the upgrade was refused: invalid token");
    bhttp::response<bhttp::string_body> refusal(bhttp::status::unauthorized, request.version());
    refusal.set(bhttp::field::content_type, "text/plain");
    refusal.keep_alive(false);
    refusal.body() = "invalid token";
    refusal.prepare_payload();
    co_await bhttp::async_write(stream, refusal, use_task(stream));  // a failure changes nothing: it closes
    http::close_stream(stream);
    co_return;
  }

  if (!serving.hold(seat)) co_return;  // closed to make room for another
  auto conn = std::make_shared<Connection>(std::move(stream), serving.env.limits);
  if (const auto [ec] = co_await conn->ws.async_accept(request, use_task(conn->ws)); ec) {
    ended(ec.message());
    http::close_stream(beast::get_lowest_layer(conn->ws));
    co_return;
  }
  if (check.audio) {
    co_await handle_audio(std::move(conn), serving);
  } else {
    co_await events_and_commands(std::move(conn), serving);
  }
}

}  // namespace orvex_desktop::ws
