// The console of package instances, as code mode sees it: where a package isolate's console lines
// go besides the run's own lines and the "code.log" event. The desktop implements it; code mode
// only hands it lines.
#pragma once

#include <string_view>

namespace orvex_codemode_host::codemode::hooks {

class AppConsole {
 public:
  virtual ~AppConsole() = default;
  // Keeps one console line of the package instance whose console key is `key`. `stream` is
  // "stdout" or "stderr". Called from the isolate's thread; may be called from several isolates
  // at once.
  virtual void record(std::string_view key, std::string_view stream, std::string_view line) = 0;
};

}  // namespace orvex_codemode_host::codemode::hooks
