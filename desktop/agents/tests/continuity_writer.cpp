// The writer the continuity tests kill. By default it records one change after another for the
// agent "Ada" in the continuity file of the given folder, each with a long role so that a write
// takes a while, and reports each write once it is done. With "renamed" it records "Ada", renames
// her to "Bob" as the rename command does (waiting for the write the answer tells of), reports
// "renamed" and waits to be killed.
//
//   continuity_writer <folder> [renamed]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/agents/continuity.h"
#include "libs/testing/reporting_child.h"

namespace continuity = orvex_agents::continuity;

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string_view(argv[2]) == "renamed")) {
    std::fprintf(stderr, "usage: continuity_writer <folder> [renamed]\n");
    return 2;
  }
  const std::filesystem::path path = std::filesystem::path(argv[1]) / continuity::kFileName;
  if (argc == 3) {
    continuity::update(path, "Ada", [](continuity::Record& record) { record.role = "lead"; });
    continuity::settle_writes(path);
    continuity::at_path::renamed(path, "Ada", "Bob");
    continuity::wait_written(path);
    orvex_testing::report_progress("renamed");
    for (;;) ::pause();
  }
  const std::string padding(1 << 20, 'x');
  for (unsigned round = 1;; ++round) {
    continuity::update(path, "Ada", [&](continuity::Record& record) {
      record.app_id = "round-" + std::to_string(round);
      record.role = padding;
    });
    continuity::settle_writes(path);
    orvex_testing::report_progress(std::to_string(round));
  }
}
