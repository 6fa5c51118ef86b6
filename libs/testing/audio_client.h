// A Beast WebSocket client of the command port, run on the test's own thread: the
// event-and-command channel (texts, answers by id) and the audio channel (binary microphone frames
// out, speaker frames in, route messages as texts).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"

namespace orvex_testing {

namespace ws_client_detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using orvex_json::Value;

class WsClient {
 public:
  // Connects to the port and asks for an upgrade to `target`; the handshake's error, with the
  // server's answer in `response()`.
  error_code open(std::uint16_t port, std::string_view target, std::optional<std::string> authorization = {},
                  std::optional<int> receive_buffer = {}) {
    ws_.next_layer().open(tcp::v4());
    if (receive_buffer) ws_.next_layer().set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
    ws_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    if (authorization) {
      ws_.set_option(websocket::stream_base::decorator(
          [a = *authorization](websocket::request_type& r) { r.set(bhttp::field::authorization, a); }));
    }
    error_code ec;
    ws_.handshake(response_, "127.0.0.1", target, ec);
    return ec;
  }

  const websocket::response_type& response() const { return response_; }

  // Sends one message; the error when the connection failed first (the server may close it while
  // a message it refuses is still being written).
  error_code send(std::string_view text) {
    error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(text), ec);
    return ec;
  }
  error_code send_binary(std::string_view bytes) {
    error_code ec;
    ws_.binary(true);
    ws_.write(asio::buffer(bytes), ec);
    return ec;
  }

  // Writes the bytes as they stand, frames a test made itself (`websocket_frame_head`): a message
  // in the fragments it chooses, or a frame cut off part way.
  error_code send_raw(std::string_view bytes) {
    error_code ec;
    asio::write(ws_.next_layer(), asio::buffer(bytes), ec);
    return ec;
  }

  // The next message, or the error that ended reading.
  std::expected<std::string, error_code> read() {
    beast::flat_buffer buffer;
    error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::unexpected(ec);
    return beast::buffers_to_string(buffer.data());
  }
  // Whether the message `read` answered last was binary.
  bool got_binary() const { return ws_.got_binary(); }
  // The next binary message, skipping texts; the error that ended reading.
  std::expected<std::string, error_code> read_binary() {
    for (;;) {
      auto message = read();
      if (!message || got_binary()) return message;
    }
  }

  // Reads until the answer with that id, skipping events.
  std::string answer_to(std::string_view id) {
    for (;;) {
      auto text = read();
      if (!text) return "read failed: " + text.error().message();
      auto v = orvex_json::read(*text);
      if (v && v->find("id") != nullptr && *v->find("id") == Value(id)) return *text;
    }
  }

  websocket::close_reason reason() const { return ws_.reason(); }

  // The socket, to wait on with poll() until the server has begun to write (nothing is read).
  int fd() { return ws_.next_layer().native_handle(); }

  // Closes the connection with a close frame and waits for the server's: the error when the
  // connection had already ended.
  error_code close() {
    error_code ec;
    ws_.close(websocket::close_code::normal, ec);
    return ec;
  }
  // Ends the connection while another thread waits in `read`: the socket is shut down by the
  // system call alone, which touches none of the stream's state (a close from a second thread
  // would race the reader over it), and the waiting read fails, so its thread can be joined.
  void shut_down() { ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR); }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  websocket::response_type response_;
};

}  // namespace ws_client_detail

using ws_client_detail::WsClient;

// The audio channel's address on a port: the token and "channel=audio" in the query.
inline std::string audio_target(std::string_view token) { return "/?token=" + std::string(token) + "&channel=audio"; }

}  // namespace orvex_testing
