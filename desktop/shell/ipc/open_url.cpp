#include "desktop/shell/ipc/open_url.h"

#include <exception>
#include <utility>
#include <vector>

#include "libs/platform/json/quote.h"
#include "libs/platform/log/log.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/thread/thread.h"
#include "libs/platform/url/url.h"

namespace orvex_desktop::ipc_guard {
namespace {

constexpr std::string_view kTarget = "orvex_desktop::ipc_guard";

// The scheme of a link, lower-cased, or "" when the text has none.
std::string scheme_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  return orvex_text::ascii_lower(url.substr(0, colon));
}

std::unexpected<std::string> refused(std::string_view url, std::string_view why) {
  return std::unexpected("cannot open " + orvex_json::quoted(url) + ": " + std::string(why));
}

}  // namespace

std::expected<void, std::string> open_url(const Opener& opener, std::string_view url) {
  std::string link;
  const std::string scheme = scheme_of(url);
  if (scheme == "mailto" || scheme == "tel") {
    link = std::string(url);
  } else {
    auto parsed = orvex_url::parse(url);
    if (!parsed) return refused(url, parsed.error());
    if (parsed->scheme() != "http" && parsed->scheme() != "https") {
      return refused(url, "only http, https, mailto and tel links are opened");
    }
    link = parsed->href();
  }

  orvex_process::Spawn spawn;
  spawn.program = opener.program;
  spawn.search_path = opener.search_path;
  spawn.args = {link};
  auto pid = orvex_process::spawn(spawn);
  if (!pid) return std::unexpected("could not start " + opener.program + ": " + pid.error().message());

  // The opener usually ends at once, handing the link on; it is waited for apart so that the
  // caller never blocks and no ended child is left unreaped.
  try {
    orvex_thread::start("wm-open-url", [child = *pid, program = opener.program] {
      const auto status = orvex_process::wait_for(child);
      if (status && *status != 0) {
        ORVEX_LOG_WARN(kTarget, "{} ended with {}", program, orvex_process::status_text(*status));
      }
    }).detach();
  } catch (const std::exception& e) {
    ORVEX_LOG_WARN(kTarget, "no thread to wait for {}: {}", opener.program, e.what());
  }
  return {};
}

}  // namespace orvex_desktop::ipc_guard
