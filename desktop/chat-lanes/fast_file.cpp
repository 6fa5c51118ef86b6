#include "desktop/chat-lanes/fast_file.h"

#include <string_view>
#include <utility>

#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::fast {
namespace {

namespace protocol = orvex_desktop_protocol::protocol;

constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::fast";

std::string trimmed(std::string_view text) { return std::string(orvex_text::trim(text)); }

}  // namespace

Decided decide(std::span<const protocol::Element> elements) {
  Decided out;
  bool handed_off = false;
  for (const protocol::Element& element : elements) {
    if (const auto* say = std::get_if<protocol::Say>(&element)) {
      std::string text = trimmed(say->text);
      if (text.empty()) continue;
      if (handed_off) {
        ++out.dropped;
        continue;
      }
      if (say->persona) {
        std::string name = trimmed(*say->persona);
        if (!name.empty()) {
          out.lines.emplace_back(Persona{name});
          out.persona = std::move(name);
        }
      }
      out.lines.emplace_back(Say{std::move(text)});
    } else if (const auto* run = std::get_if<protocol::Run>(&element)) {
      std::string script = trimmed(run->code);
      if (script.empty()) continue;
      out.lines.emplace_back(Run{std::move(script)});
      handed_off = true;
    } else if (const auto* task = std::get_if<protocol::Task>(&element)) {
      std::string text = trimmed(task->body);
      if (text.empty()) continue;
      std::optional<std::string> id;
      if (task->id && !orvex_text::trim(*task->id).empty()) id = *task->id;
      out.lines.emplace_back(TaskLine{std::move(text), std::move(id), task->title});
      handed_off = true;
    } else if (const auto* cancel = std::get_if<protocol::Cancel>(&element)) {
      out.lines.emplace_back(Cancel{trimmed(cancel->text)});
    } else if (const auto* persona = std::get_if<protocol::Persona>(&element)) {
      std::string name = trimmed(persona->name);
      if (name.empty()) continue;
      out.lines.emplace_back(Persona{name});
      out.persona = std::move(name);
    } else if (std::holds_alternative<protocol::Sleep>(element)) {
      out.sleep = true;
    } else if (std::holds_alternative<protocol::Stop>(element)) {
      break;
    } else if (std::holds_alternative<protocol::Wait>(element)) {
      out.wait = true;
      break;
    }
    // Results, loads, progress notes, reports and stray text are skipped.
  }
  if (out.dropped > 0) ORVEX_LOG_WARN(kTarget, "lanes: dropped {} sentence(s) written after a hand-off", out.dropped);
  return out;
}

}  // namespace orvex_chat_lanes::lanes::fast
