// Which addresses a connection to a URL may use, decided before anything connects, and sending a
// request pinned to them.
//
// A reader of addresses that come from outside (a page someone added, a redirect, a link inside
// an answer) must not be turned against this machine's services or a private network's. Such a
// reader takes an `AddressGate`, asks it before each hop (the first request and every redirect it
// follows), and connects only to an address the gate answered (`Request::resolve_to`), so that a
// name answering differently the second time cannot move the connection elsewhere.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/engine/task.h"
#include "libs/platform/http/client.h"

namespace orvex_http {

class AddressGate {
 public:
  virtual ~AddressGate() = default;
  // The IP addresses (dotted decimal, or IPv6 without brackets) a connection to the URL's target
  // may use, in the order to try them; otherwise the refusal, as a sentence saying why. Called from
  // any thread, for many URLs at once.
  virtual orvex_engine::Task<std::expected<std::vector<std::string>, std::string>> addresses(std::string url) = 0;
};

// A request sent to one of the addresses it may use.
struct Pinned {
  // The response whose head came, or the last one tried.
  std::optional<Response> response;
  std::expected<Head, Error> head;
};

// Sends `request` pinned to each address in turn (its `resolve_to` replaced) and awaits the head.
// When a connection is refused or cannot be made the next address is tried, as a client that
// resolves for itself does ("localhost" is often ::1 first, and a server may listen on 127.0.0.1
// alone); any other outcome, a time-out included, is the answer. No address fails at once.
orvex_engine::Task<Pinned> send_pinned(Client client, Request request, std::vector<std::string> addresses);

}  // namespace orvex_http
