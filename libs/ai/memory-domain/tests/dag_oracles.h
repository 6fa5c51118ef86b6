// The independent tools the ledger's tests check against: b3sum and Python's json module.
#pragma once

#include <string>
#include <string_view>

#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace memory_domain::dag::testing {

// The hex digest b3sum (the BLAKE3 team's tool) gives for the bytes; empty when it cannot run.
inline std::string b3sum_hex(std::string_view bytes) {
  orvex_testing::TempDir dir("orvex-b3sum");
  orvex_testing::write_file(dir.path() / "in", bytes);
  const auto out = orvex_testing::run_capture("b3sum --no-names " + orvex_testing::shell_quoted((dir.path() / "in").string()));
  return out && out->size() >= 64 ? out->substr(0, 64) : std::string();
}

// The canonical text Python writes for a JSON text (keys sorted, no white space, text as it is).
inline std::string python_canonical(std::string_view json) {
  orvex_testing::TempDir dir("orvex-canonical");
  orvex_testing::write_file(dir.path() / "in.json", json);
  const auto out = orvex_testing::run_capture(
      "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding=\"utf-8\")), "
      "sort_keys=True, separators=(\",\", \":\"), ensure_ascii=False))' " +
      orvex_testing::shell_quoted((dir.path() / "in.json").string()));
  return out.value_or("");
}

}  // namespace memory_domain::dag::testing
