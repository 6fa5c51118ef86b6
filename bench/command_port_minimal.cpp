// command-port-baseline: the least a server can do for the command port's ping, to compare the
// real server with (bench/command-port.sh).
//
// It accepts on 127.0.0.1, reads one request up to its blank line and the body its Content-Length
// declares, writes the very bytes the command port answers to {"cmd":"system.ping"} and closes,
// like the real server, on as many threads running one io_context as the engine has workers. No
// token, no routing, no JSON: what is left is the cost of the sockets.
//
//   command-port-baseline [port] [threads]     prints "listening on <port>" once ready
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "desktop/shell/server/http.h"
#include "libs/platform/engine/workers.h"
#include "libs/platform/json/value.h"
#include "libs/platform/text/ascii.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// The content length declared in a head, 0 when there is none.
std::size_t content_length(std::string_view head) {
  constexpr std::string_view kName = "content-length:";
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t end = std::min(head.find("\r\n", at), head.size());
    const std::string_view line = head.substr(at, end - at);
    if (line.size() > kName.size()) {
      if (orvex_text::ascii_iequal(line.substr(0, kName.size()), kName)) {
        std::string_view value = line.substr(kName.size());
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        std::size_t n = 0;
        std::from_chars(value.data(), value.data() + value.size(), n);
        return n;
      }
    }
    at = end + 2;
  }
  return 0;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const std::string& answer) : socket_(std::move(socket)), answer_(answer) {}

  void start() { read(); }

 private:
  void read() {
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return;
      self->received_.append(self->buffer_.data(), n);
      if (self->complete()) {
        self->answer();
      } else {
        self->read();
      }
    });
  }

  bool complete() {
    const std::size_t blank = received_.find("\r\n\r\n");
    if (blank == std::string::npos) return false;
    return received_.size() >= blank + 4 + content_length(std::string_view(received_).substr(0, blank));
  }

  void answer() {
    asio::async_write(socket_, asio::buffer(answer_), [self = shared_from_this()](error_code, std::size_t) {
      error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
      self->socket_.close(ignored);
    });
  }

  tcp::socket socket_;
  const std::string& answer_;
  std::array<char, 4096> buffer_;
  std::string received_;
};

void accept(tcp::acceptor& acceptor, asio::io_context& io, const std::string& answer) {
  acceptor.async_accept(asio::make_strand(io), [&](error_code ec, tcp::socket socket) {
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(std::move(socket), answer)->start();
    }
    accept(acceptor, io, answer);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const auto port = static_cast<unsigned short>(argc > 1 ? std::atoi(argv[1]) : 0);
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2]))
                                    : static_cast<unsigned>(orvex_engine::kProcessWorkers);
  const std::string answer = orvex_desktop::http::answer_bytes(
      200, orvex_json::Object{{"ok", true}, {"result", orvex_json::Object{{"pong", true}}}});

  asio::io_context io(static_cast<int>(threads));
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), port));
  std::printf("listening on %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  accept(acceptor, io, answer);

  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&] { io.run(); });
  io.run();
  for (auto& worker : workers) worker.join();
  return 0;
}
