// The server side of a browser's visit to a loopback port: reading the request line of an
// accepted connection within limits, decoding the query of its target, and writing a whole answer.
// A local process can connect to such a port and send nothing, so every read here is bounded in
// time and size.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/url/url.h"

namespace orvex_http::loopback {

// How long one connection may take to send its request line, and how much of it is read.
inline constexpr std::chrono::milliseconds kReadTimeout{5000};
inline constexpr std::size_t kReadLimit = 8192;

// The bytes of a connection's request line as they arrive.
struct RequestLine {
  std::string bytes;
  // A line feed, `kReadLimit` bytes, the end of the stream or a failure came: nothing more is read.
  bool whole = false;
};

// Adds what has arrived on the connection `fd` to `line`, without waiting for more.
void read_arrived(int fd, RequestLine& line);

// The second word of the first line of what a connection sent, or none when nothing came or the
// line has fewer than two words. Invalid UTF-8 is replaced.
std::optional<std::string> target_of(std::string_view bytes);

// The request target of the connection `fd`, read as `read_arrived` reads until the line is whole
// or `read_timeout` has passed since the call began; what was read by then is the request line.
// The connection's blocking mode is left as it is.
std::optional<std::string> request_target(int fd, std::chrono::milliseconds read_timeout = kReadTimeout);

// A poll(2) time-out that reaches `until` (at least 1 ms, so that a wait never spins).
int poll_wait(std::chrono::steady_clock::time_point until, std::chrono::steady_clock::time_point now);

// Whether an accept(2) failure belongs to one connection rather than to the listener: the system
// hands such failures over on accept, and the listener goes on working.
bool connection_error(int err);

// Writes all of `bytes` to the connection; a failure (a browser that has gone away) ends the write
// silently and never raises SIGPIPE.
void write_all(int fd, std::string_view bytes);

// The name-value pairs of form-encoded text (orvex_url::form_pairs).
using orvex_url::form_pairs;

// The query decoded as application/x-www-form-urlencoded pairs after reading it through the URL
// parser (percent escapes decoded, "+" read as a space, invalid UTF-8 replaced, the last value of
// a name kept), ordered by name. A text that does not make a valid URL gives an empty map.
std::map<std::string, std::string, std::less<>> parse_query(std::string_view query);

}  // namespace orvex_http::loopback
