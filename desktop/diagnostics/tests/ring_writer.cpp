// Pushes records into a small ring without end, reporting each push, for the crash test that
// kills it part-way: with 10 records kept, every 20th write compacts the file.
#include <string>

#include "desktop/diagnostics/ring.h"
#include "libs/testing/reporting_child.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  orvex_diagnostics::ring::Ring ring("mail.jsonl", 10);
  ring.attach(argv[1]);
  for (int n = 0;; ++n) {
    ring.push(orvex_json::Object{{"n", n}, {"reason", std::string(200, 'r')}});
    if (n % 4 == 0) orvex_diagnostics::ring_repository::flush();
    orvex_testing::report_progress(std::to_string(n));
  }
}
