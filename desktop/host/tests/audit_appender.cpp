// A second process appending to the audit log, for the log's tests across processes: it appends
// `count` records of kind "probe" and action <name>, the note of record i being "<name>-<i>" and
// its subject <padding> bytes of "p" (to give the lines the size the test wants). It prints i on
// standard output once append i is acknowledged, then "done"; a failed append is printed on
// standard error and ends it with status 1.
//
//   audit_appender <log> <name> <count> <padding>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "desktop/host/audit.h"
#include "libs/testing/reporting_child.h"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "audit_appender: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: audit_appender <log> <name> <count> <padding>");
  const std::string name = argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  const std::string padding(static_cast<std::size_t>(std::strtol(argv[4], nullptr, 10)), 'p');
  for (long i = 0; i < count; ++i) {
    orvex_host::audit::Record record;
    record.kind = "probe";
    record.action = name;
    record.subject = padding;
    record.note = fmt::format("{}-{}", name, i);
    auto appended = orvex_host::audit::append_at(argv[1], std::move(record));
    if (!appended) return fail(appended.error().message);
    orvex_testing::report_progress(std::to_string(i));
  }
  orvex_testing::report_progress("done");
  return 0;
}
