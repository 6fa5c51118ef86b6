#include "libs/platform/http/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <charconv>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/thread/thread.h"

namespace orvex_http {

namespace {

constexpr std::string_view kLogTarget = "orvex_http::client";

std::string_view trim_blanks(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Reason {
  int status;
  std::string_view text;
};

constexpr std::array kReasons{
    Reason{100, "Continue"},
    Reason{101, "Switching Protocols"},
    Reason{102, "Processing"},
    Reason{103, "Early Hints"},
    Reason{200, "OK"},
    Reason{201, "Created"},
    Reason{202, "Accepted"},
    Reason{203, "Non-Authoritative Information"},
    Reason{204, "No Content"},
    Reason{205, "Reset Content"},
    Reason{206, "Partial Content"},
    Reason{207, "Multi-Status"},
    Reason{208, "Already Reported"},
    Reason{226, "IM Used"},
    Reason{300, "Multiple Choices"},
    Reason{301, "Moved Permanently"},
    Reason{302, "Found"},
    Reason{303, "See Other"},
    Reason{304, "Not Modified"},
    Reason{305, "Use Proxy"},
    Reason{307, "Temporary Redirect"},
    Reason{308, "Permanent Redirect"},
    Reason{400, "Bad Request"},
    Reason{401, "Unauthorized"},
    Reason{402, "Payment Required"},
    Reason{403, "Forbidden"},
    Reason{404, "Not Found"},
    Reason{405, "Method Not Allowed"},
    Reason{406, "Not Acceptable"},
    Reason{407, "Proxy Authentication Required"},
    Reason{408, "Request Timeout"},
    Reason{409, "Conflict"},
    Reason{410, "Gone"},
    Reason{411, "Length Required"},
    Reason{412, "Precondition Failed"},
    Reason{413, "Payload Too Large"},
    Reason{414, "URI Too Long"},
    Reason{415, "Unsupported Media Type"},
    Reason{416, "Range Not Satisfiable"},
    Reason{417, "Expectation Failed"},
    Reason{418, "I'm a teapot"},
    Reason{421, "Misdirected Request"},
    Reason{422, "Unprocessable Entity"},
    Reason{423, "Locked"},
    Reason{424, "Failed Dependency"},
    Reason{425, "Too Early"},
    Reason{426, "Upgrade Required"},
    Reason{428, "Precondition Required"},
    Reason{429, "Too Many Requests"},
    Reason{431, "Request Header Fields Too Large"},
    Reason{451, "Unavailable For Legal Reasons"},
    Reason{500, "Internal Server Error"},
    Reason{501, "Not Implemented"},
    Reason{502, "Bad Gateway"},
    Reason{503, "Service Unavailable"},
    Reason{504, "Gateway Timeout"},
    Reason{505, "HTTP Version Not Supported"},
    Reason{506, "Variant Also Negotiates"},
    Reason{507, "Insufficient Storage"},
    Reason{508, "Loop Detected"},
    Reason{510, "Not Extended"},
    Reason{511, "Network Authentication Required"},
};

// A header name is a token; a value may hold anything but line breaks and NUL.
bool valid_header_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == ':') return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) noexcept {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool valid_method(std::string_view method) noexcept { return valid_header_name(method); }

}  // namespace

bool is_token(std::string_view text) noexcept {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  if (text.empty()) return false;
  for (const char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kMarks.find(c) == std::string_view::npos) return false;
  }
  return true;
}

namespace {

// ---- Redirects ----
//
// libcurl's own following would send every caller-set header to wherever a redirect points, so the
// client follows redirects itself: each hop is judged first, from URLs read by libcurl's own URL
// parser (the one its transfers connect by), and the request is then made again on the same
// handle.

struct UrlFree {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// A request's URL, read as libcurl reads the URL of a transfer; null when it cannot be read.
Url parse_url(const std::string& text) {
  Url url(curl_url());
  if (url == nullptr ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return nullptr;
  }
  return url;
}

// The URL a redirect's Location names, relative ones resolved against `from`, read as libcurl
// reads them when it follows; null when it cannot be read.
Url resolve_location(CURLU* from, std::string_view location) {
  Url url(curl_url_dup(from));
  const std::string text(location);
  if (url == nullptr || curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                                     CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

// One part of a URL; empty when it has none.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// How a hop is taken, and why when it is refused.
struct Hop {
  RedirectKind kind;
  std::string_view refusal{};
};

Hop judge_hop(CURLU* from, CURLU* to) {
  const std::string scheme = url_part(to, CURLUPART_SCHEME);
  const bool to_http = orvex_text::ascii_iequal(scheme, "http");
  if (!to_http && !orvex_text::ascii_iequal(scheme, "https")) {
    return {RedirectKind::refused, "a redirect to a URL that is neither http nor https was refused"};
  }
  const std::string from_scheme = url_part(from, CURLUPART_SCHEME);
  if (to_http && orvex_text::ascii_iequal(from_scheme, "https")) {
    return {RedirectKind::refused, "a redirect from https to http was refused"};
  }
  const auto port = [](CURLU* url) { return url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT); };
  const bool same = orvex_text::ascii_iequal(scheme, from_scheme) &&
                    orvex_text::ascii_iequal(url_part(to, CURLUPART_HOST), url_part(from, CURLUPART_HOST)) &&
                    port(to) == port(from);
  return {same ? RedirectKind::same_origin : RedirectKind::other_origin};
}

// The statuses whose Location is followed.
bool followed_status(int status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Caller-set headers that still go with the request once a redirect has left its origin: they say
// what is wanted and carry no credential. Every other header is taken to be able to carry one,
// whatever its name.
constexpr std::array<std::string_view, 7> kSentToAnyOrigin{
    "Accept", "Accept-Encoding", "Accept-Language", "Cache-Control", "Content-Type", "Range", "User-Agent"};

bool sent_to_any_origin(std::string_view name) noexcept {
  for (const std::string_view kept : kSentToAnyOrigin) {
    if (orvex_text::ascii_iequal(name, kept)) return true;
  }
  return false;
}

// A header that describes the request's body.
bool describes_body(std::string_view name) noexcept {
  return name.size() >= 8 && orvex_text::ascii_iequal(name.substr(0, 8), "Content-");
}

// The CURLOPT_CONNECT_TO entry that sends every connection of a transfer to `address` on the URL's
// own port; empty when `address` is not an IP address.
std::string connect_to_entry(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return "::" + address + ":";
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return "::[" + address + "]:";
  return {};
}

}  // namespace

std::expected<Target, std::string> target_of(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return std::unexpected(std::string("the URL holds a NUL byte"));
  const Url parsed = parse_url(std::string(url));
  if (parsed == nullptr) return std::unexpected(std::string("the URL is not valid"));
  Target target;
  target.scheme = orvex_text::ascii_lower(url_part(parsed.get(), CURLUPART_SCHEME));
  if (target.scheme != "http" && target.scheme != "https") {
    return std::unexpected(std::string("only http and https URLs are fetched"));
  }
  // libcurl connects to an international name by its ASCII form; without IDN support it has none.
  target.host = url_part(parsed.get(), CURLUPART_HOST, CURLU_PUNYCODE);
  if (target.host.empty()) target.host = url_part(parsed.get(), CURLUPART_HOST);
  if (target.host.size() >= 2 && target.host.front() == '[' && target.host.back() == ']') {
    target.host = target.host.substr(1, target.host.size() - 2);
  }
  if (target.host.empty()) return std::unexpected(std::string("the URL has no host"));
  target.host = orvex_text::ascii_lower(target.host);
  const std::string port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), target.port);
  if (ec != std::errc() || end != port.data() + port.size()) {
    return std::unexpected(std::string("the URL is not valid"));
  }
  return target;
}

std::expected<std::string, std::string> redirect_target(std::string_view from, std::string_view location) {
  const Url base = parse_url(std::string(from));
  if (base == nullptr) return std::unexpected(std::string("the URL is not valid"));
  const Url next = resolve_location(base.get(), location);
  if (next == nullptr) return std::unexpected(std::string("a redirect's Location is not a valid URL"));
  const Hop hop = judge_hop(base.get(), next.get());
  if (hop.kind == RedirectKind::refused) return std::unexpected(std::string(hop.refusal));
  std::string text = url_part(next.get(), CURLUPART_URL);
  if (text.empty()) return std::unexpected(std::string("a redirect's Location is not a valid URL"));
  return text;
}

RedirectKind redirect_kind(std::string_view from, std::string_view to) {
  const Url base = parse_url(std::string(from));
  if (base == nullptr) return RedirectKind::refused;
  const Url next = resolve_location(base.get(), to);
  if (next == nullptr) return RedirectKind::refused;
  return judge_hop(base.get(), next.get()).kind;
}

std::string_view standard_reason(int status) noexcept {
  for (const Reason& r : kReasons) {
    if (r.status == status) return r.text;
  }
  return {};
}

std::optional<std::string_view> Head::header(std::string_view name) const noexcept {
  for (const Header& h : headers) {
    if (orvex_text::ascii_iequal(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

namespace detail {

using orvex_engine::detail::TaskContext;
using orvex_engine::detail::Wake;

struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
    if (connect_to != nullptr) curl_slist_free_all(connect_to);
  }

  // Made by `send`; after that, only the client's thread touches them.
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;  // the pinned address, for `Request::resolve_to`
  bool pinned = false;
  Url url;                            // the URL being fetched, which libcurl reads from here
  std::vector<Header> asked_headers;  // the caller's headers, for the requests after a redirect
  std::string method;                 // the method being sent
  int max_redirects = 0;
  std::function<std::optional<std::string>(std::string_view)> redirect_check;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // The client's thread alone.
  Head building;           // the head of the response being received
  bool head_done = false;  // the final head was published: later header lines are trailers
  bool in_multi = false;
  std::size_t slot = 0;  // place in Core::active
  bool redirecting = false;  // the response being received is a redirect to follow; its body is not read
  std::string location;      // its Location
  int redirects = 0;         // how many were followed
  bool left_origin = false;  // a redirect left the first URL's origin: credentials stay behind
  bool body_dropped = false;  // a redirect turned the request into a GET without its body

  std::mutex mu;
  // Guarded by mu.
  bool head_ready = false;
  bool head_taken = false;
  Head head;
  std::string pending;        // body bytes not yet taken
  bool paused = false;        // the body callback answered "pause"
  bool resume_asked = false;  // the reader took the bytes and asked the thread to resume
  bool cancelled = false;     // the response was dropped
  bool finished = false;      // from then on `failed` and `error` no longer change
  bool failed = false;
  Error error;
  std::uint64_t wait_no = 0;  // counts the waits registered, so a lapsed deadline wakes only its own
  TaskContext* waiter_task = nullptr;
  std::coroutine_handle<> waiter;
  bool waiter_wants_body = false;

  // Under mu: the waiting task, when it waits for this kind of event.
  Wake take_waiter(bool body_event) noexcept {
    if (!waiter || waiter_wants_body != body_event) return {};
    return take_any_waiter();
  }
  Wake take_any_waiter() noexcept {
    if (!waiter) return {};
    Wake wake = Wake::of(*waiter_task, waiter);
    waiter = {};
    waiter_task = nullptr;
    return wake;
  }
  // Under mu: a frame being freed while it waits (its engine shut down).
  void forget(std::coroutine_handle<> handle) noexcept {
    if (waiter == handle) {
      waiter = {};
      waiter_task = nullptr;
    }
  }
};

struct Core {
  enum class Op : unsigned char { add, cancel, resume };
  struct Command {
    Op op;
    std::shared_ptr<Transfer> transfer;
  };

  Core() = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core() {
    if (thread.joinable()) {
      {
        std::lock_guard lock(mu);
        stopping = true;
      }
      curl_multi_wakeup(multi);
      thread.join();
    }
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  void post(Op op, std::shared_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mu);
      commands.push_back(Command{op, std::move(transfer)});
    }
    curl_multi_wakeup(multi);
  }

  void run();
  void apply(Command& command);
  void add(const std::shared_ptr<Transfer>& transfer);
  // Makes the request again where the redirect just received points, or fails the transfer.
  void follow(Transfer& transfer);
  // Takes the transfer out of the multi handle; answers the thread's reference to it.
  std::shared_ptr<Transfer> detach(Transfer& transfer);
  static void complete(Transfer& transfer, bool failed, Error error);
  static void complete(Transfer& transfer, std::string_view error) {
    complete(transfer, true, Error::other_error(std::string(error)));
  }

  CURLM* multi = nullptr;
  std::thread thread;

  std::mutex mu;
  std::vector<Command> commands;  // guarded by mu
  bool stopping = false;          // guarded by mu

  std::vector<std::shared_ptr<Transfer>> active;  // the thread's alone: transfers in `multi`
  ClientOptions options;
};

namespace {

// What libcurl's result says of a failed transfer, read from its handle before that goes.
Error error_of(CURL* easy, CURLcode result, const char* buffer) {
  Error error;
  error.text = buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(result));
  long os_errno = 0;
  if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK) error.os_errno = static_cast<int>(os_errno);
  switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      error.kind = Error::Kind::connect;
      break;
    case CURLE_OPERATION_TIMEDOUT: {
      // Before the request went out (connecting, TLS) it is a connection that timed out.
      curl_off_t pretransfer = 0;
      if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer == 0) {
        error.kind = Error::Kind::connect;
        error.os_errno = ETIMEDOUT;
      } else {
        error.kind = Error::Kind::timeout;
      }
      break;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      error.kind = Error::Kind::tls;
      break;
    default:
      error.kind = Error::Kind::other;
      break;
  }
  return error;
}

}  // namespace

void Core::run() {
  std::vector<Command> batch;
  for (;;) {
    bool stop;
    {
      std::lock_guard lock(mu);
      batch.swap(commands);
      stop = stopping;
    }
    for (Command& command : batch) apply(command);
    batch.clear();
    if (stop) break;

    int running = 0;
    if (const CURLMcode rc = curl_multi_perform(multi, &running); rc != CURLM_OK) {
      ORVEX_LOG_WARN(kLogTarget, "curl_multi_perform failed: {}", curl_multi_strerror(rc));
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      const CURLcode result = message->data.result;
      void* owner = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      Transfer& transfer = *static_cast<Transfer*>(owner);
      // A redirect's head was read whole; its body was cut off on purpose.
      if (transfer.redirecting) {
        follow(transfer);
        continue;
      }
      // Read before the handle goes.
      Error error = result == CURLE_OK ? Error{} : error_of(message->easy_handle, result, transfer.error_buffer);
      std::shared_ptr<Transfer> keep = detach(transfer);
      complete(transfer, result != CURLE_OK, std::move(error));
    }
    if (const CURLMcode rc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr); rc != CURLM_OK) {
      ORVEX_LOG_WARN(kLogTarget, "curl_multi_poll failed: {}", curl_multi_strerror(rc));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // do not spin on a lasting failure
    }
  }
  while (!active.empty()) {
    std::shared_ptr<Transfer> keep = detach(*active.back());
    complete(*keep, "the HTTP client stopped");
  }
}

void Core::apply(Command& command) {
  Transfer& transfer = *command.transfer;
  switch (command.op) {
    case Op::add:
      add(command.transfer);
      break;
    case Op::cancel:
      if (transfer.in_multi) {
        std::shared_ptr<Transfer> keep = detach(transfer);
        complete(transfer, "cancelled");
      }
      break;
    case Op::resume:
      if (transfer.in_multi) {
        {
          std::lock_guard lock(transfer.mu);
          transfer.paused = false;
          transfer.resume_asked = false;
        }
        // May deliver the held bytes at once, through the body callback.
        curl_easy_pause(transfer.easy, CURLPAUSE_CONT);
      }
      break;
  }
}

void Core::add(const std::shared_ptr<Transfer>& transfer) {
  {
    std::lock_guard lock(transfer->mu);
    if (transfer->cancelled) return;  // dropped before it started
  }
  if (const CURLMcode rc = curl_multi_add_handle(multi, transfer->easy); rc != CURLM_OK) {
    complete(*transfer, curl_multi_strerror(rc));
    return;
  }
  transfer->in_multi = true;
  transfer->slot = active.size();
  active.push_back(transfer);
}

std::shared_ptr<Transfer> Core::detach(Transfer& transfer) {
  const std::size_t slot = transfer.slot;
  std::shared_ptr<Transfer> keep = std::move(active[slot]);
  if (slot + 1 != active.size()) {
    active[slot] = std::move(active.back());
    active[slot]->slot = slot;
  }
  active.pop_back();
  curl_multi_remove_handle(multi, transfer.easy);
  curl_easy_cleanup(transfer.easy);
  transfer.easy = nullptr;
  curl_slist_free_all(transfer.headers);
  transfer.headers = nullptr;
  transfer.in_multi = false;
  return keep;
}

void Core::complete(Transfer& transfer, bool failed, Error error) {
  Wake wake;
  {
    std::lock_guard lock(transfer.mu);
    if (transfer.finished) return;
    if (!failed && !transfer.head_ready) {
      failed = true;
      error = Error::other_error("the server answered no response head");
    }
    transfer.finished = true;
    transfer.failed = failed;
    if (failed) transfer.error = std::move(error);
    wake = transfer.take_any_waiter();
  }
  wake.post();
}

namespace {

void publish_head(Transfer& transfer) {
  transfer.head_done = true;
  if (transfer.building.reason.empty()) transfer.building.reason = standard_reason(transfer.building.status);
  Wake wake;
  {
    std::lock_guard lock(transfer.mu);
    transfer.head = std::move(transfer.building);
    transfer.head_ready = true;
    wake = transfer.take_waiter(false);
  }
  wake.post();
}

// "HTTP/1.1 404 Not Found", "HTTP/2 200 ": a new response begins (after a redirect or an interim
// 1xx answer the earlier one is dropped).
void start_head(Head& head, std::string_view line) {
  head = Head{};
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = trim_blanks(line.substr(space + 1));
  int status = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
    status = status * 10 + (rest[digits] - '0');
    ++digits;
  }
  if (digits != 3) return;
  head.status = status;
  head.reason.assign(trim_blanks(rest.substr(3)));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t length = size * count;
  Transfer& transfer = *static_cast<Transfer*>(user);
  if (transfer.head_done) return length;  // trailers
  {
    std::lock_guard lock(transfer.mu);
    if (transfer.cancelled) return 0;
  }
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  Head& head = transfer.building;
  if (line.starts_with("HTTP/")) {
    start_head(head, line);
  } else if (line.empty()) {
    const std::optional<std::string_view> location = head.header("location");
    const bool followed = transfer.max_redirects > 0 && followed_status(head.status) && location.has_value();
    const bool interim = head.status >= 100 && head.status < 200;
    if (followed) {
      transfer.redirecting = true;
      transfer.location.assign(*location);
    } else if (!interim) {
      publish_head(transfer);
    }
  } else if (line.front() == ' ' || line.front() == '\t') {
    if (!head.headers.empty()) {  // a folded line continues the previous value
      std::string& value = head.headers.back().value;
      value.push_back(' ');
      value.append(trim_blanks(line));
    }
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    head.headers.push_back(Header{std::string(trim_blanks(line.substr(0, colon))),
                                  std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t length = size * count;
  Transfer& transfer = *static_cast<Transfer*>(user);
  // A redirect's body is not wanted: stopping here also keeps one that never ends from holding the
  // transfer.
  if (transfer.redirecting) return 0;
  if (!transfer.head_done) publish_head(transfer);
  if (length == 0) return 0;
  Wake wake;
  {
    std::lock_guard lock(transfer.mu);
    if (transfer.cancelled) return 0;  // fails the transfer at once
    if (!transfer.pending.empty() && transfer.pending.size() + length > kBodyBufferLimit) {
      transfer.paused = true;  // libcurl keeps these bytes and hands them over again on resume
      return CURL_WRITEFUNC_PAUSE;
    }
    transfer.pending.append(data, length);
    wake = transfer.take_waiter(true);
  }
  wake.post();
  return length;
}

// Gives the handle the caller's headers that go to the URL being fetched (see `Request::headers`);
// false when out of memory.
bool set_headers(Transfer& transfer) {
  curl_slist* list = nullptr;
  std::string line;
  for (const Header& h : transfer.asked_headers) {
    if (transfer.left_origin && !sent_to_any_origin(h.name)) continue;
    if (transfer.body_dropped && describes_body(h.name)) continue;
    line.assign(h.name);
    // "Name;" is libcurl's way of sending a header with an empty value ("Name:" would remove it).
    if (h.value.empty()) {
      line.push_back(';');
    } else {
      line.append(": ");
      line.append(h.value);
    }
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(list);
      return false;
    }
    list = grown;
  }
  curl_easy_setopt(transfer.easy, CURLOPT_HTTPHEADER, list);
  curl_slist_free_all(std::exchange(transfer.headers, list));  // libcurl no longer reads the old list
  return true;
}

// Sets the transfer's easy handle up for the request; the reason it cannot be sent otherwise.
std::string configure(Transfer& transfer, const Request& request, const ClientOptions& options) {
  if (!valid_method(request.method)) return "the request method is not valid";
  if (request.url.find('\0') != std::string::npos) return "the URL holds a NUL byte";
  for (const Header& h : request.headers) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value)) {
      return "the request header is not valid: a name must be a token, and neither may hold a line break";
    }
  }
  transfer.url = parse_url(request.url);
  if (transfer.url == nullptr) return "the URL is not valid";
  transfer.easy = curl_easy_init();
  if (transfer.easy == nullptr) return "libcurl could not make a transfer";
  CURL* easy = transfer.easy;
  transfer.asked_headers = request.headers;
  transfer.method = request.method;

  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(easy, CURLOPT_CURLU, transfer.url.get()));
  if (!set_headers(transfer)) return "out of memory";
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_buffer));
  set(curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(&transfer)));
  set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(&transfer)));
  set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(&transfer)));
  set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  // HTTP/1.1 only: pausing and resuming HTTP/2 streams, which every slow reader relies on, is known
  // to stall transfers in libcurl releases of this age.
  set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  if (request.resolve_to) {
    const std::string entry = connect_to_entry(*request.resolve_to);
    if (entry.empty()) return "the address to connect to is not an IP address";
    transfer.connect_to = curl_slist_append(nullptr, entry.c_str());
    if (transfer.connect_to == nullptr) return "out of memory";
    set(curl_easy_setopt(easy, CURLOPT_CONNECT_TO, transfer.connect_to));
    // A proxy would make the connection where it likes.
    set(curl_easy_setopt(easy, CURLOPT_NOPROXY, "*"));
    transfer.pinned = true;
  }

  if (request.body) {
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())));
    set(curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->data()));
    if (request.method != "POST") set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  } else if (request.method == "GET") {
    set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
  } else if (request.method == "HEAD") {
    set(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
  } else {
    set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }

  if (request.read_timeout.count() > 0) {
    set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.read_timeout.count())));
  }
  if (request.connect_timeout.count() > 0) {
    set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())));
  }
  if (request.transfer_timeout.count() > 0) {
    set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.transfer_timeout.count())));
  }
  if (options.idle_keep.count() > 0) {
    set(curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_keep.count())));
  }
  transfer.max_redirects = request.max_redirects > 0 ? request.max_redirects : 0;
  transfer.redirect_check = request.redirect_check;
  if (rc != CURLE_OK) return curl_easy_strerror(rc);
  return {};
}

// Points the transfer's handle at the redirect it received: the next URL, the method and the
// headers that go there. The reason when the redirect is not followed.
std::string redirect(Transfer& transfer) {
  transfer.redirecting = false;
  if (++transfer.redirects > transfer.max_redirects) {
    return "more than " + std::to_string(transfer.max_redirects) + " redirects";
  }
  Url next = resolve_location(transfer.url.get(), transfer.location);
  if (next == nullptr) return "a redirect's Location is not a valid URL";
  const Hop hop = judge_hop(transfer.url.get(), next.get());
  if (hop.kind == RedirectKind::refused) return std::string(hop.refusal);
  if (hop.kind == RedirectKind::other_origin && transfer.pinned) {
    return "a redirect to another origin was refused: the request may connect to one address only";
  }
  if (transfer.redirect_check) {
    if (std::optional<std::string> refusal = transfer.redirect_check(url_part(next.get(), CURLUPART_URL))) {
      return std::move(*refusal);
    }
  }
  if (hop.kind == RedirectKind::other_origin) transfer.left_origin = true;

  CURL* easy = transfer.easy;
  CURLcode rc = curl_easy_setopt(easy, CURLOPT_CURLU, next.get());
  transfer.url = std::move(next);  // libcurl reads the new one from now on
  // 303 asks for the answer with GET; after 301 and 302 a POST goes on as GET too, as browsers do.
  // The body stays behind, and with it the headers that describe it.
  const int status = transfer.building.status;
  if ((status == 303 && transfer.method != "GET" && transfer.method != "HEAD") ||
      ((status == 301 || status == 302) && transfer.method == "POST")) {
    transfer.method = "GET";
    transfer.body_dropped = true;
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  }
  if (rc != CURLE_OK) return curl_easy_strerror(rc);
  if (!set_headers(transfer)) return "out of memory";
  transfer.error_buffer[0] = '\0';
  return {};
}

}  // namespace

void Core::follow(Transfer& transfer) {
  curl_multi_remove_handle(multi, transfer.easy);
  bool cancelled;
  {
    std::lock_guard lock(transfer.mu);
    cancelled = transfer.cancelled;
  }
  std::string problem = cancelled ? std::string("cancelled") : redirect(transfer);
  if (problem.empty()) {
    if (const CURLMcode rc = curl_multi_add_handle(multi, transfer.easy); rc != CURLM_OK) {
      problem = curl_multi_strerror(rc);
    }
  }
  if (!problem.empty()) {
    std::shared_ptr<Transfer> keep = detach(transfer);
    complete(transfer, problem);
  }
}
}  // namespace detail

// ---- Client ----

bool Error::is_timeout() const noexcept {
  return kind == Kind::timeout || (kind == Kind::connect && os_errno == ETIMEDOUT);
}

std::expected<Client, std::string> Client::create(ClientOptions options) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);  // once per process
  if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));
  auto core = std::make_shared<detail::Core>();
  core->multi = curl_multi_init();
  if (core->multi == nullptr) return std::unexpected(std::string("libcurl could not make a multi handle"));
  core->options = options;
  if (options.max_idle_connections > 0) {
    curl_multi_setopt(core->multi, CURLMOPT_MAXCONNECTS, static_cast<long>(options.max_idle_connections));
  }
  try {
    core->thread = orvex_thread::start("orvex-http", [c = core.get()] { c->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return Client(std::move(core));
}

Response Client::send(Request request) const {
  auto transfer = std::make_shared<detail::Transfer>();
  if (std::string problem = detail::configure(*transfer, request, core_->options); !problem.empty()) {
    transfer->finished = true;
    transfer->failed = true;
    transfer->error = Error::other_error(std::move(problem));
    return Response(core_, std::move(transfer));
  }
  core_->post(detail::Core::Op::add, transfer);
  return Response(core_, std::move(transfer));
}

// ---- Response ----

Response::Response(std::shared_ptr<detail::Core> core, std::shared_ptr<detail::Transfer> transfer) noexcept
    : core_(std::move(core)), transfer_(std::move(transfer)) {}

Response::Response(Response&& other) noexcept
    : core_(std::move(other.core_)), transfer_(std::move(other.transfer_)), taken_(std::move(other.taken_)) {}

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    cancel();
    core_ = std::move(other.core_);
    transfer_ = std::move(other.transfer_);
    taken_ = std::move(other.taken_);
  }
  return *this;
}

Response::~Response() { cancel(); }

void Response::cancel() noexcept {
  if (transfer_ == nullptr) return;
  bool live;
  {
    std::lock_guard lock(transfer_->mu);
    transfer_->cancelled = true;
    live = !transfer_->finished;
  }
  if (live) {
    try {
      core_->post(detail::Core::Op::cancel, std::move(transfer_));
    } catch (...) {
      // Out of memory for the command: the body callback still stops the transfer at its next
      // bytes, since it sees the flag.
    }
  }
  transfer_.reset();
}

namespace {

// Under the transfer's lock: the next chunk for the reader, when there is one. Sets `resume` when
// the reader made room in a paused transfer.
bool take_chunk(detail::Transfer& t, std::string& taken, std::optional<Chunk>& out, bool& resume) {
  if (!t.pending.empty()) {
    taken.clear();
    taken.swap(t.pending);  // the two buffers trade places and keep their capacity
    if (t.paused && !t.resume_asked) {
      t.resume_asked = true;
      resume = true;
    }
    out = Chunk::of_bytes(taken);
    return true;
  }
  if (t.finished) {
    out = t.failed ? Chunk::failure(t.error) : Chunk::end();
    return true;
  }
  return false;
}

}  // namespace

namespace {

// Registers the awaiting task as the transfer's waiter (under its lock) and, with a deadline,
// arranges for it to be woken then if nothing else woke it first.
class WaitRegistration {
 public:
  WaitRegistration(const std::shared_ptr<detail::Transfer>& transfer, std::coroutine_handle<> awaiting, bool body)
      : transfer_(transfer) {
    detail::Transfer& t = *transfer;
    orvex_engine::detail::TaskContext& task = orvex_engine::detail::running_task();
    engine_ = task.engine;
    t.waiter_task = &task;
    t.waiter = awaiting;
    t.waiter_wants_body = body;
    number_ = ++t.wait_no;
  }

  // After the transfer's lock is let go: the task may already be running again, so only what was
  // copied above is used.
  void arm(const Response::Deadline& deadline) && {
    if (!deadline) return;
    std::weak_ptr<detail::Transfer> weak = transfer_;
    const std::uint64_t number = number_;
    orvex_engine::detail::start_alarm(*engine_, *deadline, [weak = std::move(weak), number] {
      std::shared_ptr<detail::Transfer> t = weak.lock();
      if (!t) return;
      orvex_engine::detail::Wake wake;
      {
        std::lock_guard lock(t->mu);
        if (t->wait_no != number) return;  // a later wait, or none
        wake = t->take_any_waiter();
      }
      wake.post();
    });
  }

 private:
  std::shared_ptr<detail::Transfer> transfer_;
  orvex_engine::Engine* engine_ = nullptr;
  std::uint64_t number_ = 0;
};

}  // namespace

Response::HeadAwaiter::~HeadAwaiter() {
  if (waiting_ && response_.transfer_ != nullptr) {
    std::lock_guard lock(response_.transfer_->mu);
    response_.transfer_->forget(waiting_);
  }
}

bool Response::HeadAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
  detail::Transfer* t = response_.transfer_.get();
  if (t == nullptr) return false;
  if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
    std::lock_guard lock(t->mu);
    lapsed_ = !t->head_ready && !t->finished;
    return false;
  }
  std::optional<WaitRegistration> registration;
  {
    std::lock_guard lock(t->mu);
    if (t->head_ready || t->finished) return false;
    registration.emplace(response_.transfer_, awaiting, false);
    waiting_ = awaiting;
  }
  std::move(*registration).arm(deadline_);
  return true;
}

std::expected<Head, Error> Response::HeadAwaiter::await_resume() {
  waiting_ = {};
  detail::Transfer* t = response_.transfer_.get();
  if (t == nullptr) return std::unexpected(Error::other_error("the response was moved away"));
  std::lock_guard lock(t->mu);
  if (t->head_ready) {
    lapsed_ = false;
    if (t->head_taken) return std::unexpected(Error::other_error("the response head was already taken"));
    t->head_taken = true;
    return std::move(t->head);
  }
  if (!t->finished) {
    lapsed_ = true;
    return std::unexpected(Error::other_error("the wait for the response head lapsed"));
  }
  lapsed_ = false;
  return std::unexpected(t->error);
}

Response::ChunkAwaiter::~ChunkAwaiter() {
  if (waiting_ && response_.transfer_ != nullptr) {
    std::lock_guard lock(response_.transfer_->mu);
    response_.transfer_->forget(waiting_);
  }
}

bool Response::ChunkAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
  detail::Transfer* t = response_.transfer_.get();
  if (t == nullptr) {
    chunk_ = Chunk::failure(Error::other_error("the response was moved away"));
    return false;
  }
  bool resume = false;
  std::optional<WaitRegistration> registration;
  {
    std::lock_guard lock(t->mu);
    if (!take_chunk(*t, response_.taken_, chunk_, resume)) {
      if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
        lapsed_ = true;
        chunk_ = Chunk::end();
        return false;
      }
      registration.emplace(response_.transfer_, awaiting, true);
      waiting_ = awaiting;
    }
  }
  if (registration) {
    std::move(*registration).arm(deadline_);
    return true;
  }
  if (resume) response_.core_->post(detail::Core::Op::resume, response_.transfer_);
  return false;
}

Chunk Response::ChunkAwaiter::await_resume() {
  waiting_ = {};
  if (chunk_) return *chunk_;
  detail::Transfer& t = *response_.transfer_;
  bool resume = false;
  {
    std::lock_guard lock(t.mu);
    if (!take_chunk(t, response_.taken_, chunk_, resume)) {
      // Woken with nothing to take: only the deadline does that.
      lapsed_ = true;
      chunk_ = Chunk::end();
    }
  }
  if (resume) response_.core_->post(detail::Core::Op::resume, response_.transfer_);
  return *chunk_;
}

}  // namespace orvex_http
