// The program's HTTP client.
//
// A `Client` owns one thread ("orvex-http") that drives all of its transfers through a libcurl
// multi handle. `send` hands a request to that thread and answers a `Response` at once; a task
// then awaits the response head and, after it, the body as a stream of chunks:
//
//   orvex_http::Response response = client.send({.url = url, .read_timeout = 60s});
//   std::expected<orvex_http::Head, orvex_http::Error> head = co_await response.head();
//   if (!head) ...;                                   // head.error().text: libcurl's error text
//   for (;;) {
//     orvex_http::Chunk chunk = co_await response.next_chunk();
//     if (chunk.is_end()) break;
//     if (chunk.is_error()) ...;                      // chunk.error(): the error that stopped it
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
#include <cstdint>
#include <expected>
#include <functional>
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
  // Connect only to this IP address (dotted decimal, or IPv6 without brackets) on the URL's port,
  // whatever the URL's host resolves to: for callers that checked the host's addresses themselves,
  // so that a name answering differently the second time (DNS rebinding) cannot move the
  // connection elsewhere. The host still names the server (the Host header, the TLS server name and
  // the certificate check). Such a request uses no proxy, whatever the environment says, and a
  // redirect to another origin fails it, since the address was checked for this origin only. A
  // value that is not an IP address fails the request before anything is sent.
  std::optional<std::string> resolve_to{};
  // Asked on the client's thread before each redirect is followed, with the URL it leads to (once
  // the client's own rules let it through): a text refuses the hop, and the transfer fails at
  // `head()` with that text. None: every hop the client's rules allow is followed.
  std::function<std::optional<std::string>(std::string_view next_url)> redirect_check{};
};

// Why a transfer failed: what kind of failure it was, the text that says so (libcurl's, or the
// client's own for a request it could not make) and the operating system's error number behind
// it, when libcurl reports one.
struct Error {
  enum class Kind : unsigned char {
    // No connection came about: the name did not resolve, the connection was refused or could
    // not be made, or connecting ran out of time (`os_errno` is then ETIMEDOUT). Nothing of the
    // request reached the server unless `os_errno` leaves it open.
    connect,
    // A time-out once connected: no byte within the read time-out, or the whole transfer ran
    // past its limit.
    timeout,
    // The TLS handshake or the server's certificate failed.
    tls,
    // Anything else: the connection broke off, the server answered what is not HTTP, the request
    // could not be made, the transfer was cancelled.
    other,
  };
  Kind kind = Kind::other;
  std::string text;
  int os_errno = 0;

  bool is_connect() const noexcept { return kind == Kind::connect; }
  // A time-out of any stage, connecting included.
  bool is_timeout() const noexcept;

  static Error other_error(std::string text) { return Error{Kind::other, std::move(text), 0}; }
  friend bool operator==(const Error&, const Error&) = default;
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

// One step of a body: bytes, its end, or the error that stopped it. The bytes point into the
// response and stay valid until the next `next_chunk()` or the response's end.
class Chunk {
 public:
  enum class Kind : unsigned char { bytes, end, error };

  static Chunk of_bytes(std::string_view bytes) noexcept { return Chunk(Kind::bytes, bytes); }
  static Chunk end() noexcept { return Chunk(Kind::end, {}); }
  static Chunk failure(Error error) { return Chunk(std::move(error)); }

  Kind kind() const noexcept { return kind_; }
  bool is_bytes() const noexcept { return kind_ == Kind::bytes; }
  bool is_end() const noexcept { return kind_ == Kind::end; }
  bool is_error() const noexcept { return kind_ == Kind::error; }
  // Never empty for a chunk of bytes.
  std::string_view bytes() const noexcept { return kind_ == Kind::bytes ? bytes_ : std::string_view(); }
  // The error of an error chunk; an empty error of kind other for any other chunk.
  const Error& error() const noexcept { return error_; }

 private:
  Chunk(Kind kind, std::string_view bytes) noexcept : kind_(kind), bytes_(bytes) {}
  explicit Chunk(Error error) noexcept : kind_(Kind::error), error_(std::move(error)) {}
  Kind kind_;
  std::string_view bytes_;
  Error error_;
};

// The most body bytes a response holds for its reader before pausing the transfer.
inline constexpr std::size_t kBodyBufferLimit = std::size_t{1} << 20;

// Whether the text is an HTTP token (RFC 9110's `token`: letters, digits and !#$%&'*+-.^_`|~),
// which every method, extension methods included, must be.
bool is_token(std::string_view text) noexcept;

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

// Where a transfer of the URL connects, read as the client reads URLs.
struct Target {
  std::string scheme;  // lower-case
  // As the URL names it, ASCII letters lower-cased, an international name in its ASCII (punycode)
  // form, an IPv6 address without brackets.
  std::string host;
  std::uint16_t port = 0;  // the URL's, or the scheme's default
  friend bool operator==(const Target&, const Target&) = default;
};
// The target of an http or https URL with a host; the reason the client would not fetch it
// otherwise ("the URL is not valid", ...).
std::expected<Target, std::string> target_of(std::string_view url);

// The URL a redirect from `from` with this Location leads to (a relative one read against `from`),
// as the client follows it; otherwise the reason the client would refuse to follow it, in the words
// `head()` fails with.
std::expected<std::string, std::string> redirect_target(std::string_view from, std::string_view location);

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

  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  class [[nodiscard]] HeadAwaiter {
   public:
    HeadAwaiter(Response& response, Deadline deadline) noexcept : response_(response), deadline_(deadline) {}
    HeadAwaiter(const HeadAwaiter&) = delete;
    HeadAwaiter& operator=(const HeadAwaiter&) = delete;
    ~HeadAwaiter();
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting);
    std::expected<Head, Error> await_resume();
    // After the await: the deadline came before the head or the transfer's end.
    bool lapsed() const noexcept { return lapsed_; }

   private:
    Response& response_;
    Deadline deadline_;
    std::coroutine_handle<> waiting_;
    bool lapsed_ = false;
  };

  class [[nodiscard]] ChunkAwaiter {
   public:
    ChunkAwaiter(Response& response, Deadline deadline) noexcept : response_(response), deadline_(deadline) {}
    ChunkAwaiter(const ChunkAwaiter&) = delete;
    ChunkAwaiter& operator=(const ChunkAwaiter&) = delete;
    ~ChunkAwaiter();
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting);
    Chunk await_resume();
    bool lapsed() const noexcept { return lapsed_; }

   private:
    Response& response_;
    Deadline deadline_;
    std::coroutine_handle<> waiting_;
    std::optional<Chunk> chunk_;
    bool lapsed_ = false;
  };

  // The same waits with a deadline: none when the engine's monotonic time reaches it first. The
  // transfer goes on; the head or the next chunk may be awaited again.
  template <class Inner, class Result>
  class [[nodiscard]] Timed {
   public:
    Timed(Response& response, std::chrono::steady_clock::time_point deadline) noexcept : inner_(response, deadline) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting) { return inner_.await_suspend(awaiting); }
    std::optional<Result> await_resume() {
      Result result = inner_.await_resume();
      if (inner_.lapsed()) return std::nullopt;
      return result;
    }

   private:
    Inner inner_;
  };

  // `co_await head()`: the final response's head, or why no response came: libcurl's error
  // (connection, TLS, address, time-out) or the client's (a request that cannot be made, a
  // redirect not followed). Taken once: a second await answers an error.
  HeadAwaiter head() noexcept { return HeadAwaiter(*this, std::nullopt); }
  Timed<HeadAwaiter, std::expected<Head, Error>> head_until(std::chrono::steady_clock::time_point deadline) noexcept {
    return {*this, deadline};
  }

  // `co_await next_chunk()`: every body byte that arrived since the last call (at least one), then
  // the end or the error that stopped the transfer. May be awaited without awaiting the head.
  ChunkAwaiter next_chunk() noexcept { return ChunkAwaiter(*this, std::nullopt); }
  Timed<ChunkAwaiter, Chunk> next_chunk_until(std::chrono::steady_clock::time_point deadline) noexcept {
    return {*this, deadline};
  }

 private:
  friend class Client;
  Response(std::shared_ptr<detail::Core> core, std::shared_ptr<detail::Transfer> transfer) noexcept;
  void cancel() noexcept;

  std::shared_ptr<detail::Core> core_;
  std::shared_ptr<detail::Transfer> transfer_;
  std::string taken_;  // the bytes of the last chunk handed out
};

// What a client keeps for all of its transfers.
struct ClientOptions {
  // An idle connection older than this is not used again; zero: libcurl's default (118 s).
  std::chrono::seconds idle_keep{0};
  // The most connections kept open for reuse; zero: libcurl's default.
  std::size_t max_idle_connections = 0;
};

class Client {
 public:
  // Starts the client's thread; libcurl's error text when it cannot.
  static std::expected<Client, std::string> create(ClientOptions options = {});

  // Hands the request to the client's thread. A request that cannot be sent fails at `head()`.
  Response send(Request request) const;

 private:
  explicit Client(std::shared_ptr<detail::Core> core) noexcept : core_(std::move(core)) {}
  std::shared_ptr<detail::Core> core_;
};

}  // namespace orvex_http
