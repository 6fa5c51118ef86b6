// A second process changing the settings file, for the store's tests across processes: it loads
// the store on the file and adds "<name>-<i>" to the granted hosts, one update per entry, for
// i = 0, 1, ... It prints i on standard output once update i is acknowledged, so the test knows
// which changes must be in the file (and can pick a moment to kill it by what it has reported).
//
//   settings_writer <settings file> <secrets vault> <name> [count]
//
// With a count it stops after that many updates and prints "done"; without one it goes on until
// killed. A failed load or update is printed on standard error and ends it with status 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "desktop/host/secrets.h"
#include "desktop/settings/store.h"
#include "libs/testing/reporting_child.h"

namespace {

using orvex_settings::settings::Settings;
using orvex_settings::settings::SettingsStore;

int fail(const std::string& what) {
  std::fprintf(stderr, "settings_writer: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return fail("usage: settings_writer <settings file> <secrets vault> <name> [count]");
  const std::string name = argv[3];
  std::optional<long> count;
  if (argc == 5) count = std::strtol(argv[4], nullptr, 10);
  orvex_host::secrets::Secrets secrets(argv[2], std::nullopt, nullptr);
  auto store = SettingsStore::load(argv[1], secrets);
  if (!store) return fail(store.error().message);
  for (long i = 0; !count || i < *count; ++i) {
    const std::string entry = fmt::format("{}-{}", name, i);
    auto done = (*store)->update([&entry](Settings& s) { s.granted_hosts.push_back(entry); });
    if (!done) return fail(done.error().message);
    orvex_testing::report_progress(std::to_string(i));
  }
  orvex_testing::report_progress("done");
  return 0;
}
