#include "libs/testing/scripted_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>

#include "libs/platform/http/loopback_request.h"
#include "libs/platform/json/number.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_testing {

struct Gate::State {
  int event_fd = -1;
  std::mutex mu;
  std::condition_variable cv;
  std::size_t reached = 0;

  State() : event_fd(::eventfd(0, EFD_CLOEXEC)) {
    if (event_fd < 0) throw std::runtime_error("scripted server: no eventfd for a gate");
  }
  ~State() { ::close(event_fd); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

Gate::Gate() : state_(std::make_shared<State>()) {}

void Gate::open() const {
  // The counter stays above zero, so the gate reads as open to every later wait.
  const std::uint64_t one = 1;
  (void)!::write(state_->event_fd, &one, sizeof one);
}

bool Gate::wait_reached(std::size_t times, std::chrono::seconds deadline) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, deadline, [&] { return state_->reached >= times; });
}

namespace {

std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (orvex_text::ascii_iequal(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Sends every byte, adding what the connection took to `sent` as it goes.
bool send_counted(int fd, std::string_view bytes, std::uint64_t& sent) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool send_all(int fd, std::string_view bytes) {
  std::uint64_t ignored = 0;
  return send_counted(fd, bytes, ignored);
}

// The peer has shut its end (or the connection broke, or the server cut it).
bool peer_gone(short revents) { return (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0; }

std::string hex(std::size_t n) {
  char buf[2 * sizeof n + 1];
  const auto end = std::to_chars(buf, buf + sizeof buf, n, 16).ptr;
  return std::string(buf, end);
}

}  // namespace

std::string_view RecordedRequest::path() const {
  std::string_view t(target);
  return t.substr(0, t.find('?'));
}

std::optional<std::string_view> RecordedRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::form() const {
  return orvex_http::loopback::form_pairs(body);
}

std::optional<std::string> RecordedRequest::form_field(std::string_view name) const {
  std::optional<std::string> found;
  for (auto& [key, value] : form()) {
    if (key == name) found = std::move(value);
  }
  return found;
}

std::expected<orvex_json::Value, std::string> RecordedRequest::json() const {
  auto value = orvex_json::read(body);
  if (!value) return std::unexpected(value.error().to_string());
  return std::move(*value);
}

// One accepted connection: its socket and the thread that serves it.
struct ScriptedServer::Connection {
  std::size_t index = 0;
  int fd = -1;  // guarded by the server's mutex; -1 once closed
  std::thread thread;
  std::string buffer;  // bytes read past the last request

  // Reads until `want` bytes are buffered; false at the end of the stream or a failure.
  bool fill(std::size_t want) {
    char chunk[16 * 1024];
    while (buffer.size() < want) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads up to and including the next CRLF; none at the end of the stream.
  std::optional<std::string> line() {
    for (;;) {
      const std::size_t end = buffer.find("\r\n");
      if (end != std::string::npos) {
        std::string out = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return out;
      }
      if (!fill(buffer.size() + 1)) return std::nullopt;
    }
  }
  std::optional<std::string> bytes(std::size_t n) {
    if (!fill(n)) return std::nullopt;
    std::string out = buffer.substr(0, n);
    buffer.erase(0, n);
    return out;
  }

  // The next request, or none when the client closed the connection or sent something unreadable.
  std::optional<RecordedRequest> read_request() {
    RecordedRequest request;
    std::optional<std::string> first = line();
    while (first && first->empty()) first = line();  // stray line breaks between requests
    if (!first) return std::nullopt;
    const std::size_t sp1 = first->find(' ');
    const std::size_t sp2 = first->find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
    request.method = first->substr(0, sp1);
    request.target = first->substr(sp1 + 1, sp2 - sp1 - 1);
    for (;;) {
      std::optional<std::string> header = line();
      if (!header) return std::nullopt;
      if (header->empty()) break;
      const std::size_t colon = header->find(':');
      if (colon == std::string::npos) return std::nullopt;
      request.headers.push_back({header->substr(0, colon), std::string(orvex_text::trim(std::string_view(*header).substr(colon + 1)))});
    }
    if (auto expect = request.header("Expect"); expect && orvex_text::ascii_iequal(*expect, "100-continue")) {
      if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
    }
    if (auto te = request.header("Transfer-Encoding"); te && orvex_text::ascii_iequal(*te, "chunked")) {
      for (;;) {
        std::optional<std::string> size_line = line();
        if (!size_line) return std::nullopt;
        std::size_t size = 0;
        const std::string_view digits = orvex_text::trim(std::string_view(*size_line).substr(0, size_line->find(';')));
        if (std::from_chars(digits.data(), digits.data() + digits.size(), size, 16).ec != std::errc{}) {
          return std::nullopt;
        }
        if (size == 0) break;
        std::optional<std::string> data = bytes(size + 2);
        if (!data) return std::nullopt;
        request.body.append(*data, 0, size);
      }
      for (std::optional<std::string> trailer = line(); trailer && !trailer->empty(); trailer = line()) {
      }
    } else if (auto length = request.header("Content-Length")) {
      std::size_t size = 0;
      if (std::from_chars(length->data(), length->data() + length->size(), size).ec != std::errc{}) return std::nullopt;
      std::optional<std::string> data = bytes(size);
      if (!data) return std::nullopt;
      request.body = std::move(*data);
    }
    return request;
  }
};

ScriptedServer::ScriptedServer() {
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Wakes every connection thread: reads end, and stalls at a gate see the connection gone.
    for (const auto& c : connections_) {
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  ::shutdown(listener_.fd(), SHUT_RDWR);
  acceptor_.join();
  // The acceptor has stopped, so the list no longer grows.
  for (const auto& c : connections_) c->thread.join();
}

std::string ScriptedServer::url(std::string_view path) const {
  std::string out = "http://127.0.0.1:" + std::to_string(listener_.port());
  out.append(path);
  return out;
}

void ScriptedServer::add(std::string_view method, std::string_view path, Reply reply, bool once) {
  std::lock_guard lock(mu_);
  script_.push_back({std::string(method), std::string(path), std::move(reply), once});
}

void ScriptedServer::reply(Reply reply) { add({}, {}, std::move(reply), true); }

void ScriptedServer::reply(std::string_view method, std::string_view path, Reply reply) {
  add(method, path, std::move(reply), true);
}

void ScriptedServer::always(std::string_view method, std::string_view path, Reply reply) {
  add(method, path, std::move(reply), false);
}

void ScriptedServer::answer(std::string_view method, std::string_view path, Answer make) {
  std::lock_guard lock(mu_);
  script_.push_back({std::string(method), std::string(path), Reply{}, false, false, std::move(make)});
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::optional<RecordedRequest> ScriptedServer::wait_for_request(std::size_t index, std::chrono::seconds deadline) const {
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, deadline, [&] { return requests_.size() > index; })) return std::nullopt;
  return requests_[index];
}

std::vector<std::size_t> ScriptedServer::disconnects() const {
  std::lock_guard lock(mu_);
  return disconnects_;
}

bool ScriptedServer::wait_for_disconnects(std::size_t count, std::chrono::seconds deadline) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, deadline, [&] { return disconnects_.size() >= count; });
}

std::uint64_t ScriptedServer::body_bytes_sent(std::size_t index) const {
  std::lock_guard lock(mu_);
  return index < sent_.size() ? sent_[index] : 0;
}

void ScriptedServer::note_sent(std::size_t index, std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (sent_.size() <= index) sent_.resize(index + 1, 0);
  sent_[index] = bytes;
}

std::size_t ScriptedServer::connections() const {
  std::lock_guard lock(mu_);
  return connections_.size();
}

void ScriptedServer::accept_loop() {
  for (;;) {
    const int fd = listener_.accept();
    if (fd < 0) return;
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->index = connections_.size();
    connection->fd = fd;
    Connection& c = *connection;
    connections_.push_back(std::move(connection));
    c.thread = std::thread([this, &c] { serve(c); });
  }
}

std::pair<std::size_t, Reply> ScriptedServer::take(RecordedRequest request) {
  Answer make;
  std::optional<RecordedRequest> asked;
  std::pair<std::size_t, Reply> chosen{0, Reply{.status = 404, .reason = "Not Found", .steps = {Step::write("no scripted reply")}}};
  {
    std::lock_guard lock(mu_);
    chosen.first = requests_.size();
    request.index = chosen.first;
    for (Entry& e : script_) {
      if (e.used || (!e.method.empty() && e.method != request.method) || (!e.path.empty() && e.path != request.path())) {
        continue;
      }
      e.used = e.once;
      if (e.make) {
        make = e.make;
        asked = request;
      } else {
        chosen.second = e.reply;
      }
      break;
    }
    requests_.push_back(std::move(request));
    changed_.notify_all();
  }
  if (make) chosen.second = make(*asked);
  return chosen;
}

void ScriptedServer::note_disconnect(std::size_t index) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  disconnects_.push_back(index);
  changed_.notify_all();
}

void ScriptedServer::serve(Connection& c) {
  enum class End : unsigned char { keep, fin, reset };
  End end = End::keep;
  while (end == End::keep) {
    std::optional<RecordedRequest> request = c.read_request();
    if (!request) {
      end = End::fin;
      break;
    }
    request->connection = c.index;
    const auto client_close = request->header("Connection");
    const bool client_wants_close = client_close && orvex_text::ascii_iequal(*client_close, "close");
    auto [index, reply] = take(std::move(*request));

    const bool framed = reply.framing == Reply::Framing::content_length || reply.framing == Reply::Framing::chunked;
    bool cut_short = false;
    for (const Step& s : reply.steps) cut_short = cut_short || s.kind == Step::Kind::close || s.kind == Step::Kind::reset;
    const bool keep = framed && !reply.close && !client_wants_close && !cut_short;

    bool ok = true;
    if (reply.framing != Reply::Framing::raw) {
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
      for (const Header& h : reply.headers) head += h.name + ": " + h.value + "\r\n";
      if (reply.framing == Reply::Framing::content_length) {
        std::size_t total = 0;
        for (const Step& s : reply.steps) total += s.kind == Step::Kind::write ? s.bytes.size() : 0;
        head += "Content-Length: " + std::to_string(reply.content_length.value_or(total)) + "\r\n";
      } else if (reply.framing == Reply::Framing::chunked) {
        head += "Transfer-Encoding: chunked\r\n";
      }
      if (!keep) head += "Connection: close\r\n";
      head += "\r\n";
      ok = send_all(c.fd, head);
    }
    std::uint64_t sent = 0;
    // One write of body bytes, framed as a chunk (in one send, counted once it went whole) when
    // the body is chunked.
    auto write_body = [&](const std::string& bytes) {
      if (reply.framing != Reply::Framing::chunked) return send_counted(c.fd, bytes, sent);
      if (!send_all(c.fd, hex(bytes.size()) + "\r\n" + bytes + "\r\n")) return false;
      sent += bytes.size();
      return true;
    };
    for (std::size_t i = 0; ok && end == End::keep && i < reply.steps.size(); ++i) {
      const Step& s = reply.steps[i];
      switch (s.kind) {
        case Step::Kind::write:
          if (s.bytes.empty()) break;  // an empty chunk would end a chunked body
          ok = write_body(s.bytes);
          break;
        case Step::Kind::repeat:
          if (s.bytes.empty()) break;
          while (ok) ok = write_body(s.bytes);
          break;
        case Step::Kind::wait: {
          const auto& gate = s.gate->state_;
          {
            std::lock_guard lock(gate->mu);
            ++gate->reached;
          }
          gate->cv.notify_all();
          pollfd fds[2] = {{.fd = gate->event_fd, .events = POLLIN, .revents = 0},
                           {.fd = c.fd, .events = POLLRDHUP, .revents = 0}};
          for (;;) {
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || peer_gone(fds[1].revents)) ok = false;
            break;
          }
          break;
        }
        case Step::Kind::close:
          end = End::fin;
          break;
        case Step::Kind::reset:
          end = End::reset;
          break;
      }
    }
    if (ok && end == End::keep && reply.framing == Reply::Framing::chunked) ok = send_all(c.fd, "0\r\n\r\n");
    note_sent(index, sent);
    if (!ok) {
      note_disconnect(index);
      end = End::fin;
    } else if (end == End::keep && !keep) {
      end = End::fin;
    }
  }

  if (end == End::reset) {
    const linger hard{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else {
    // A clean end: FIN, then wait for the client to close, so that bytes it still sends never turn
    // the close into a reset.
    ::shutdown(c.fd, SHUT_WR);
    char drain[4096];
    while (::recv(c.fd, drain, sizeof drain, 0) > 0) {
    }
  }
  std::lock_guard lock(mu_);
  ::close(c.fd);
  c.fd = -1;
}

Reply json_reply(int status, std::string body) {
  return {.status = status,
          .reason = status == 200 ? "OK" : "",
          .headers = {{"Content-Type", "application/json"}},
          .steps = {Step::write(std::move(body))}};
}

std::string sse_event(std::string_view data) { return sse_event({}, data); }

std::string sse_event(std::string_view event, std::string_view data) {
  std::string out;
  if (!event.empty()) {
    out += "event: ";
    out += event;
    out += '\n';
  }
  for (;;) {
    const std::size_t nl = data.find('\n');
    out += "data: ";
    out += data.substr(0, nl);
    out += '\n';
    if (nl == std::string_view::npos) break;
    data.remove_prefix(nl + 1);
  }
  out += '\n';
  return out;
}

std::string sse_done() { return sse_event("[DONE]"); }

Reply sse_reply(std::vector<std::string> events) {
  Reply reply{.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}},
              .framing = Reply::Framing::chunked};
  for (std::string& e : events) reply.steps.push_back(Step::write(std::move(e)));
  return reply;
}

Reply models_reply(const std::vector<std::string>& ids) {
  std::string body = R"({"object":"list","data":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) body += ',';
    body += R"({"id":)";
    orvex_json::append_quoted(body, ids[i]);
    body += R"(,"object":"model","created":0,"owned_by":"orvex-test"})";
  }
  body += "]}";
  return json_reply(200, std::move(body));
}

Reply embeddings_reply(const std::vector<std::vector<double>>& vectors, std::string_view model) {
  std::string body = R"({"object":"list","data":[)";
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    if (i > 0) body += ',';
    body += R"({"object":"embedding","index":)" + std::to_string(i) + R"(,"embedding":[)";
    for (std::size_t j = 0; j < vectors[i].size(); ++j) {
      if (j > 0) body += ',';
      orvex_json::write_double(body, vectors[i][j]);
    }
    body += "]}";
  }
  body += R"(],"model":)";
  orvex_json::append_quoted(body, model);
  body += R"(,"usage":{"prompt_tokens":0,"total_tokens":0}})";
  return json_reply(200, std::move(body));
}

}  // namespace orvex_testing
