// The writer the continuity tests kill part-way: it records one change after another for the
// agent "Ada" in the continuity file of the given folder, each with a long role so that a write
// takes a while, and reports each write once it is done.
//
//   continuity_writer <folder>
#include <cstdio>
#include <filesystem>
#include <string>

#include "desktop/agents/continuity.h"
#include "libs/testing/reporting_child.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: continuity_writer <folder>\n");
    return 2;
  }
  const std::filesystem::path path = std::filesystem::path(argv[1]) / orvex_agents::continuity::kFileName;
  const std::string padding(1 << 20, 'x');
  for (unsigned round = 1;; ++round) {
    orvex_agents::continuity::update(path, "Ada", [&](orvex_agents::continuity::Record& record) {
      record.app_id = "round-" + std::to_string(round);
      record.role = padding;
    });
    orvex_agents::continuity::settle_writes(path);
    orvex_testing::report_progress(std::to_string(round));
  }
}
