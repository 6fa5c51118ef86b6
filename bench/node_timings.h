// The milliseconds a node script of a peer prints for its own timed runs, one a line: the peer
// runs warm inside its own process, as a page or a package would. Header only.
#pragma once

#include <string>
#include <vector>

#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_bench {

// Runs `node <script> --time <count> <file holding input>`; the numbers it printed.
inline std::vector<double> node_timings(const std::string& script, int count, const std::string& input) {
  orvex_testing::TempDir dir;
  const auto file = dir.path() / "input";
  orvex_testing::write_file(file, input);
  const auto printed = orvex_testing::run_capture("node " + orvex_testing::shell_quoted(script) + " --time " +
                                                  std::to_string(count) + " " + orvex_testing::shell_quoted(file.string()));
  std::vector<double> out;
  if (!printed) return out;
  for (std::size_t at = 0, nl; (nl = printed->find('\n', at)) != std::string::npos; at = nl + 1) {
    out.push_back(std::stod(printed->substr(at, nl - at)));
  }
  return out;
}

}  // namespace orvex_bench
