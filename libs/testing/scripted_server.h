// A scripted HTTP/1.1 server on 127.0.0.1: the stand-in for model providers, the sign-in service
// and other outside services in tests. It answers each request with the next reply of its script
// and records every request it reads.
//
//   orvex_testing::ScriptedServer server;
//   orvex_testing::Gate gate;
//   server.reply("POST", "/oauth/token", orvex_testing::json_reply(200, R"({"access_token":"a"})"));
//   using orvex_testing::Step;
//   server.reply({.steps = {Step::write("par"), Step::wait(gate), Step::write("tial")}});
//   client.send({.url = server.url("/oauth/token"), ...});
//   auto request = server.wait_for_request(0);       // the first request, once read whole
//   gate.open();                                     // the stalled reply goes on
//
// A reply is a status, headers and body steps: separate writes (the body split at chosen bytes),
// gates the test opens to stall the reply mid-body, a clean end of the connection (FIN) or a reset
// (RST). The body is framed by Content-Length (the sum of its writes unless given), as chunks
// (each write one chunk), by the end of the connection, or not at all (the steps are the whole
// response as it goes on the wire).
//
// Every connection has a thread of its own, so a stalled reply holds up only its own connection.
// Connections are kept alive between requests unless the client or the reply says otherwise.
// Waiting for requests and disconnects uses a condition variable with a generous deadline, never
// a sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "libs/platform/json/value.h"

#include "libs/testing/sockets.h"

namespace orvex_testing {

inline constexpr std::chrono::seconds kScriptedWait{20};

// A point in a reply where the server stalls until the test opens it. Copies share one gate; an
// open gate stays open. While stalled the server watches its connection, so a client that leaves
// is noticed (and recorded) at once.
class Gate {
 public:
  Gate();
  void open() const;
  // Waits until the server has stalled at the gate `times` times in all; false after `deadline`.
  bool wait_reached(std::size_t times = 1, std::chrono::seconds deadline = kScriptedWait) const;

  struct State;

 private:
  friend class ScriptedServer;
  std::shared_ptr<State> state_;
};

// One step of writing a reply.
struct Step {
  enum class Kind : unsigned char { write, repeat, wait, close, reset };
  Kind kind = Kind::write;
  std::string bytes{};
  std::optional<Gate> gate{};

  // Bytes sent in one write (one chunk of a chunked body).
  static Step write(std::string bytes) { return {.kind = Kind::write, .bytes = std::move(bytes)}; }
  // The bytes sent again and again (each time one chunk of a chunked body) until the client
  // leaves: an endless body. Counts nothing toward a Content-Length, so it belongs in a body framed
  // by chunks or by the end of the connection (or one whose `content_length` is given).
  static Step repeat(std::string bytes) { return {.kind = Kind::repeat, .bytes = std::move(bytes)}; }
  // Stall until `gate` opens.
  static Step wait(const Gate& gate) { return {.kind = Kind::wait, .gate = gate}; }
  // End the connection cleanly (FIN) at this point, whatever the framing promised.
  static Step close() { return {.kind = Kind::close}; }
  // Reset the connection (RST: SO_LINGER with a zero time-out) at this point.
  static Step reset() { return {.kind = Kind::reset}; }
};

struct Header {
  std::string name;
  std::string value;
};

struct Reply {
  enum class Framing : unsigned char {
    content_length,  // Content-Length: `content_length`, else the bytes of all writes
    chunked,         // Transfer-Encoding: chunked, each write one chunk, then the last chunk
    until_close,     // neither header: the body ends with the connection
    raw,             // nothing of the server's own: the steps are the whole response
  };
  int status = 200;
  // Empty: the status line ends after the code (clients then use the standard phrase).
  std::string reason = "OK";
  std::vector<Header> headers{};
  std::vector<Step> steps{};
  Framing framing = Framing::content_length;
  // The Content-Length sent in place of the writes' sum (say more, then reset, to cut a body).
  std::optional<std::size_t> content_length{};
  // Close the connection after this reply (and say "Connection: close").
  bool close = false;
};

// A request as the server read it.
struct RecordedRequest {
  // Its place among all requests the server read, from 0.
  std::size_t index = 0;
  // Its connection's place among all connections the server accepted, from 0.
  std::size_t connection = 0;
  std::string method;
  std::string target;
  // In the order received; names as the client wrote them.
  std::vector<Header> headers{};
  // Decoded when it came chunked.
  std::string body;

  // The target without its query.
  std::string_view path() const;
  // The value of the first header of that name, ASCII letter case ignored.
  std::optional<std::string_view> header(std::string_view name) const;
  // The body read as application/x-www-form-urlencoded pairs, in order.
  std::vector<std::pair<std::string, std::string>> form() const;
  // The last value of that name in the form body.
  std::optional<std::string> form_field(std::string_view name) const;
  // The body read as JSON, or the reader's message.
  std::expected<orvex_json::Value, std::string> json() const;
};

class ScriptedServer {
 public:
  // Listens on 127.0.0.1 on a port the system chooses; throws std::runtime_error when it cannot.
  ScriptedServer();
  // Cuts open connections, releases every stall and joins all threads.
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;

  // A request takes the first scripted entry, in the order added, that matches it and is not used
  // up. A request nothing matches is answered "404 Not Found" with the body "no scripted reply".
  //
  // Served once, to any request.
  void reply(Reply reply);
  // Served once, to a request with this method and path (the target without its query).
  void reply(std::string_view method, std::string_view path, Reply reply);
  // Served to every request with this method and path.
  void always(std::string_view method, std::string_view path, Reply reply);
  // Served to every request with this method and path, each with the reply `make` writes for it
  // (called on the connection's thread with no lock of the server held, after the request was
  // recorded): for stand-ins whose answers depend on what was asked.
  using Answer = std::function<Reply(const RecordedRequest& request)>;
  void answer(std::string_view method, std::string_view path, Answer make);

  // Every request read so far, in order.
  std::vector<RecordedRequest> requests() const;
  // The request of that index once it has been read whole (before its reply is written); none
  // after `deadline`.
  std::optional<RecordedRequest> wait_for_request(std::size_t index,
                                                  std::chrono::seconds deadline = kScriptedWait) const;
  // The indices of the requests whose client left before their reply was written whole, in the
  // order noticed.
  std::vector<std::size_t> disconnects() const;
  // Waits until `count` such disconnects have been noticed; false after `deadline`.
  bool wait_for_disconnects(std::size_t count, std::chrono::seconds deadline = kScriptedWait) const;
  // How many body bytes of the reply to the request of that index the server has handed to its
  // connection (chunk framing not counted, and a chunk only once it went whole; some may still sit
  // in the system's socket buffers when the client left); final once the reply is written whole
  // or its disconnect was noticed.
  std::uint64_t body_bytes_sent(std::size_t index) const;
  // How many connections were accepted so far.
  std::size_t connections() const;

 private:
  struct Entry {
    std::string method;  // empty: any
    std::string path;    // empty: any
    Reply reply;
    bool once = true;
    bool used = false;
    Answer make{};  // set: the reply is made for each request
  };
  struct Connection;

  void add(std::string_view method, std::string_view path, Reply reply, bool once);
  void accept_loop();
  void serve(Connection& connection);
  // Records the request and picks its reply.
  std::pair<std::size_t, Reply> take(RecordedRequest request);
  void note_disconnect(std::size_t index);
  void note_sent(std::size_t index, std::uint64_t bytes);

  LoopbackSocket listener_{64};
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<Entry> script_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::size_t> disconnects_;
  std::vector<std::uint64_t> sent_;  // by request index
  std::vector<std::unique_ptr<Connection>> connections_;
  std::thread acceptor_;
};

// A reply with a JSON body (Content-Type: application/json).
Reply json_reply(int status, std::string body);

// Server-sent events. One event: an "event:" line when `event` is not empty, one "data:" line per
// line of `data`, then a blank line.
std::string sse_event(std::string_view data);
std::string sse_event(std::string_view event, std::string_view data);
// The "data: [DONE]" event that ends an OpenAI-style stream.
std::string sse_done();
// A 200 reply of Content-Type text/event-stream, chunked, one write per event.
Reply sse_reply(std::vector<std::string> events);

// An OpenAI-style model list, {"object":"list","data":[{"id":…,"object":"model",…},…]}.
Reply models_reply(const std::vector<std::string>& ids);
// An OpenAI-style embeddings answer, one embedding per vector, with usage counts of zero.
Reply embeddings_reply(const std::vector<std::vector<double>>& vectors, std::string_view model = "embedding-test");

}  // namespace orvex_testing
