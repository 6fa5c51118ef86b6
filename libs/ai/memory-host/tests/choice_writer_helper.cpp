// Writes the chat's choice file over and over, one progress line after each write, for the test
// that kills it part-way through a write. Arguments: the choice file. The choices alternate
// between one book and two, and carry a large extra member, so that a write takes a while.
#include <string>

#include "libs/ai/memory-host/repository.h"
#include "libs/testing/reporting_child.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string pad(4 * 1024 * 1024, 'p');
  for (int n = 0;; ++n) {
    const std::string books = n % 2 == 0 ? R"(["a"])" : R"(["a","b"])";
    if (!memory_host::sourcebooks::repository::write_atomically(argv[1], R"({"books":)" + books + R"(,"pad":")" + pad +
                                                                              "\"}")) {
      return 1;
    }
    orvex_testing::report_progress(std::to_string(n));
  }
}
