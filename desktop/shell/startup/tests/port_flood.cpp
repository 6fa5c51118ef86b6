// The reconnecting flood the command-port tests of the real program run beside it, in a process
// of its own: 1,000 idle and 500 byte-a-second connections without the token, each opened again
// as soon as the server closes it. It reports "flooding" once they are all open, then floods until
// it is killed.
//
//   port_flood <port>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "desktop/telemetry/fd_limit.h"
#include "libs/testing/port_client.h"
#include "libs/testing/reporting_child.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: port_flood <port>\n");
    return 2;
  }
  orvex_telemetry::fd_limit::raise();  // 1,500 connections
  const auto port = static_cast<std::uint16_t>(std::stoul(argv[1]));
  orvex_testing::Crowd crowd(port, {.idle = 1000,
                                    .dripping = 500,
                                    .drip = "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 21\r\n\r\n",
                                    .reopen_at_once = true});
  orvex_testing::report_progress("flooding");
  for (;;) ::pause();
}
