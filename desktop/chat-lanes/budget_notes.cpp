#include "desktop/chat-lanes/budget_notes.h"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::budget {

std::string with_report_note(std::string_view report, std::uint64_t used, std::uint64_t limit) {
  if (used < limit && limit - used > 4) return std::string(report);
  constexpr std::string_view kClose = "</task-report>";
  const std::size_t at = report.rfind(kClose);
  if (at == std::string_view::npos) return std::string(report);
  const std::string note =
      used < limit ? fmt::format("budget: used {} of {} turns — close to the limit; make the next task like "
                                 "this one smaller",
                                 used, limit)
                   : fmt::format("budget: used all {} turns — the task was too broad; split what is left into "
                                 "smaller tasks, do not resend it whole",
                                 limit);
  std::string out;
  out.reserve(report.size() + note.size() + 1);
  out.append(report.substr(0, at)).append(note).append("\n").append(report.substr(at));
  return out;
}

std::string refused_tasks(std::string_view name, std::uint64_t limit, const std::vector<std::string>& texts) {
  std::string list;
  for (const std::string& text : texts) {
    if (!list.empty()) list += ", ";
    list += '"';
    list += orvex_text::trim(text);
    list += '"';
  }
  const std::string_view phrase = texts.size() == 1 ? "this task was" : "these tasks were";
  return fmt::format(
      "[out of turns: this request used all {} of {}'s turns, so {} not started: {}. Ask again to carry on, or "
      "raise \"{}'s turns per request\" in Settings ▸ Voice ▸ Turn limits.]",
      limit, name, phrase, list, name);
}

}  // namespace orvex_chat_lanes::lanes::budget
