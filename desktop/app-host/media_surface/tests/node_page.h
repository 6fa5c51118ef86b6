// A bare page for the scripts the core evaluates in web pages, run by Node: each case runs in a
// fresh context whose global is its `window`, with a page clock of its own (`pageNow`, 1000 at
// first, what `Date.now()` answers), `addEventListener` keeping the listeners, and
// `fire(type, trusted)` dispatching an event with that `isTrusted` to them. The steps of a case
// are evaluated one after another, the page's pending promise callbacks run between two, and each
// answers {"value": its value} or {"threw": name + ": " + message}.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/programs.h"

namespace orvex_app_host::media_surface::testing {

inline constexpr std::string_view kNodePage = R"js(
const vm = require('vm');
const fs = require('fs');
const cases = JSON.parse(fs.readFileSync(process.argv[process.argv.length - 1], 'utf8'));
(async () => {
  for (const steps of cases) {
    const page = vm.createContext({});
    vm.runInContext(`
      globalThis.window = globalThis;
      globalThis.pageNow = 1000;
      Date.now = () => pageNow;
      const listening = {};
      globalThis.addEventListener = (type, listener, capture) => {
        (listening[type] = listening[type] || []).push({ listener, capture });
      };
      globalThis.fire = (type, trusted) => {
        for (const { listener } of listening[type] || []) listener({ type, isTrusted: trusted });
        return (listening[type] || []).filter((l) => l.capture === true).length;
      };`, page);
    const answers = [];
    for (const step of steps) {
      try {
        answers.push({ value: vm.runInContext(step, page) });
      } catch (thrown) {
        answers.push({ threw: String(thrown && thrown.name) + ': ' + String(thrown && thrown.message) });
      }
      await new Promise((settled) => setImmediate(settled));
    }
    console.log(JSON.stringify(answers));
  }
})();
)js";

// What each step of each case answered, or none when Node did not run.
inline std::optional<std::vector<orvex_json::Value>> run_pages(const std::vector<std::vector<std::string>>& cases) {
  orvex_json::Array input;
  for (const std::vector<std::string>& steps : cases) {
    orvex_json::Array texts;
    for (const std::string& step : steps) texts.push_back(orvex_json::Value(step));
    input.push_back(orvex_json::Value(std::move(texts)));
  }
  auto lines = orvex_testing::script_lines("node -e", kNodePage, orvex_json::to_string(orvex_json::Value(std::move(input))));
  if (!lines || lines->size() != cases.size()) return std::nullopt;
  std::vector<orvex_json::Value> out;
  for (const std::string& line : *lines) {
    auto read = orvex_json::read(line);
    if (!read) return std::nullopt;
    out.push_back(std::move(*read));
  }
  return out;
}

}  // namespace orvex_app_host::media_surface::testing
