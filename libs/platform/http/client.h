// The program's HTTP client.
//
// A `Client` owns one thread ("orvex-http") that drives all of its transfers through a libcurl
// multi handle. `send` hands a request to that thread and answers a `Response` at once; a task
// then awaits the response head and, after it, the body as a stream of chunks:
//
//   orvex_http::Response response = client.send({.url = url, .read_timeout = 60s});
//   std::expected<orvex_http::Head, std::string> head = co_await response.head();
//   if (!head) ...;                                   // libcurl's error text
//   for (;;) {
//     orvex_http::Chunk chunk = co_await response.next_chunk();
//     if (chunk.is_end()) break;
//     if (chunk.is_error()) ...;                      // chunk.error(): libcurl's error text
//     use(chunk.bytes());
//   }
//
// Body bytes that arrive before the task asks for them wait in a buffer of the response. When
// more than `kBodyBufferLimit` bytes are waiting the transfer is paused, and it resumes once the
// task has taken them, so a slow reader holds at most that much in memory. Dropping the
// `Response` cancels its transfer and closes its connection. A `Response` keeps its client's
// thread alive, so it may outlive the `Client` it came from.
//
// Only http and https URLs are fetched, always over HTTP/1.1. Redirects are followed by the client
// itself (see `Request::max_redirects`), so that what the caller sent for one server never reaches
// another: see `Request::headers` and `redirect_kind`.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex_http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  // "GET" and "HEAD" are sent as such; any other method as given, with the body when there is one.
  std::string method = "GET";
  std::string url;
  // Sent as given, after libcurl's own; an empty value sends the header empty. Names and values
  // holding a line break or a NUL byte fail the request before anything is sent.
  //
  // Once a redirect has left the URL's origin (its scheme, host or port differ), any header may
  // carry a credential meant for the first server (Authorization, Cookie, Proxy-Authorization, an
  // API key under a name of its own), so only those that merely say what is wanted go on: Accept,
  // Accept-Encoding, Accept-Language, Cache-Control, Content-Type, Range and User-Agent. The rest
  // stay behind for the remainder of the transfer, also when a later redirect comes back to the
  // first origin. Redirects within the origin keep every header.
  std::vector<Header> headers{};
  std::optional<std::string> body{};
  // The transfer fails when less than one byte arrives in this many seconds, at any stage
  // (connecting, waiting for the head, reading the body); zero: never. The time a transfer spends
  // paused because its reader is behind does not count.
  std::chrono::seconds read_timeout{0};
  // The limit for setting up the connection (TCP and TLS); zero: libcurl's default of 300 s.
  std::chrono::milliseconds connect_timeout{0};
  // The limit for the whole transfer, from connecting to the body's last byte, time paused for a
  // slow reader included; zero: none. A transfer that reaches it fails at `head()` or, once the
  // head has come, with an error chunk.
  std::chrono::milliseconds transfer_timeout{0};
  // How many redirects (301, 302, 303, 307 and 308 with a Location) to follow; zero: none, a
  // redirect is then the response itself. After 303, and after 301 or 302 to a POST, the request
  // goes on as GET without its body and the caller's Content-* headers; otherwise method and body
  // stay. A redirect from https to http, to a scheme other than http and https, to a Location that
  // is not a URL, or one past this many, fails the transfer (`head()` says which).
  int max_redirects = 10;
};

// Status line and header fields of the final response (after redirects and interim 1xx answers).
struct Head {
  int status = 0;
  // The server's reason phrase; the standard one for the status when the server sent none; empty
  // when neither exists.
  std::string reason;
  // In the order received; names as the server wrote them.
  std::vector<Header> headers{};

  // The value of the first header of that name, ASCII letter case ignored; none when absent.
  std::optional<std::string_view> header(std::string_view name) const noexcept;
};

// One step of a body: bytes, its end, or the error that stopped it. The texts point into the
// response and stay valid until the next `next_chunk()` or the response's end.
class Chunk {
 public:
  enum class Kind : unsigned char { bytes, end, error };

  static Chunk of_bytes(std::string_view bytes) noexcept { return Chunk(Kind::bytes, bytes); }
  static Chunk end() noexcept { return Chunk(Kind::end, {}); }
  static Chunk failure(std::string_view error) noexcept { return Chunk(Kind::error, error); }

  Kind kind() const noexcept { return kind_; }
  bool is_bytes() const noexcept { return kind_ == Kind::bytes; }
  bool is_end() const noexcept { return kind_ == Kind::end; }
  bool is_error() const noexcept { return kind_ == Kind::error; }
  // Never empty for a chunk of bytes.
  std::string_view bytes() const noexcept { return kind_ == Kind::bytes ? text_ : std::string_view(); }
  std::string_view error() const noexcept { return kind_ == Kind::error ? text_ : std::string_view(); }

 private:
  Chunk(Kind kind, std::string_view text) noexcept : kind_(kind), text_(text) {}
  Kind kind_;
  std::string_view text_;
};

// The most body bytes a response holds for its reader before pausing the transfer.
inline constexpr std::size_t kBodyBufferLimit = std::size_t{1} << 20;

// The standard reason phrase of an HTTP status, or empty for a status without one.
std::string_view standard_reason(int status) noexcept;

// How the client takes a redirect from the URL `from` to `to` (a Location: relative ones are read
// against `from`), both read as libcurl reads URLs.
enum class RedirectKind : unsigned char {
  same_origin,   // same scheme, host (ASCII case aside) and port: every header goes on
  other_origin,  // only the headers named at `Request::headers` go on
  refused,       // https to http, a scheme other than http and https, or no URL: the transfer fails
};
RedirectKind redirect_kind(std::string_view from, std::string_view to);

namespace detail {
struct Core;
struct Transfer;
}  // namespace detail

// One request in flight. Awaited by one task at a time; must not be moved while awaited.
class Response {
 public:
  Response(Response&& other) noexcept;
  Response& operator=(Response&& other) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  // Cancels the transfer when it has not ended.
  ~Response();

  class [[nodiscard]] HeadAwaiter {
   public:
    explicit HeadAwaiter(Response& response) noexcept : response_(response) {}
    HeadAwaiter(const HeadAwaiter&) = delete;
    HeadAwaiter& operator=(const HeadAwaiter&) = delete;
    ~HeadAwaiter();
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting);
    std::expected<Head, std::string> await_resume();

   private:
    Response& response_;
    std::coroutine_handle<> waiting_;
  };

  class [[nodiscard]] ChunkAwaiter {
   public:
    explicit ChunkAwaiter(Response& response) noexcept : response_(response) {}
    ChunkAwaiter(const ChunkAwaiter&) = delete;
    ChunkAwaiter& operator=(const ChunkAwaiter&) = delete;
    ~ChunkAwaiter();
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting);
    Chunk await_resume();

   private:
    Response& response_;
    std::coroutine_handle<> waiting_;
    std::optional<Chunk> chunk_;
  };

  // `co_await head()`: the final response's head, or the error text when no response came:
  // libcurl's (connection, TLS, address, time-out) or the client's (a request that cannot be made,
  // a redirect not followed). Taken once: a second await answers an error.
  HeadAwaiter head() noexcept { return HeadAwaiter(*this); }

  // `co_await next_chunk()`: every body byte that arrived since the last call (at least one), then
  // the end or the error that stopped the transfer. May be awaited without awaiting the head.
  ChunkAwaiter next_chunk() noexcept { return ChunkAwaiter(*this); }

 private:
  friend class Client;
  Response(std::shared_ptr<detail::Core> core, std::shared_ptr<detail::Transfer> transfer) noexcept;
  void cancel() noexcept;

  std::shared_ptr<detail::Core> core_;
  std::shared_ptr<detail::Transfer> transfer_;
  std::string taken_;  // the bytes of the last chunk handed out
};

class Client {
 public:
  // Starts the client's thread; libcurl's error text when it cannot.
  static std::expected<Client, std::string> create();

  // Hands the request to the client's thread. A request that cannot be sent fails at `head()`.
  Response send(Request request) const;

 private:
  explicit Client(std::shared_ptr<detail::Core> core) noexcept : core_(std::move(core)) {}
  std::shared_ptr<detail::Core> core_;
};

}  // namespace orvex_http
