// A second process adding annotations, for the store's tests across processes: it adds the
// annotation "<name>-<i>" to the resource "url:shared" of the store in <folder>, for i = 0, 1, ...,
// and prints i on standard output once add i has answered, so the test knows which must be in the
// file (and can pick a moment to kill it by what it has reported).
//
//   annotations_writer <folder> <name> [count]
//
// With a count it stops after that many and prints "done"; without one it goes on until killed.
// A failed add is printed on standard error and ends it with status 1.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "desktop/canvas/annotation_store.h"
#include "libs/testing/reporting_child.h"

int main(int argc, char** argv) {
  using namespace orvex_canvas::annotations;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: annotations_writer <folder> <name> [count]\n");
    return 1;
  }
  const std::string name = argv[2];
  std::optional<long> count;
  if (argc == 4) count = std::strtol(argv[3], nullptr, 10);
  const Store store(argv[1]);
  for (long i = 0; !count || i < *count; ++i) {
    records::NewAnnotation n;
    n.anchor = Anchor{ResourceAnchor{}};
    n.text = fmt::format("{}-{}", name, i);
    auto added = store.add("url:shared", "", std::move(n));
    if (!added) {
      std::fprintf(stderr, "annotations_writer: %s\n", added.error().message.c_str());
      return 1;
    }
    orvex_testing::report_progress(std::to_string(i));
  }
  orvex_testing::report_progress("done");
  return 0;
}
