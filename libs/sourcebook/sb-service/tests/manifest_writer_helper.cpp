// Writes a book's manifest over and over, one progress line after each write, for the test that
// kills it part-way through a write. Arguments: the book folder. The manifests alternate between
// two names and carry a large extra member, so that a write takes a while.
#include <string>

#include "libs/sourcebook/sb-service/library.h"
#include "libs/testing/reporting_child.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string pad(4 * 1024 * 1024, 'p');
  for (int n = 0;; ++n) {
    orvex_json::Object manifest;
    manifest.push_back("id", "b");
    manifest.push_back("name", n % 2 == 0 ? "Even" : "Odd");
    manifest.push_back("created_at", "2026-03-01T00:00:00+00:00");
    manifest.push_back("pad", pad);
    if (!sb_service::library::write_manifest(argv[1], manifest)) return 1;
    orvex_testing::report_progress(std::to_string(n));
  }
}
