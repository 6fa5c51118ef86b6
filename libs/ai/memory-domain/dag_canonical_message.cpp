#include "libs/ai/memory-domain/dag_canonical_message.h"

#include "libs/protocol/types/orvexcode-message/attempt_record.h"

namespace memory_domain::dag::canonical_message {

namespace sr = orvexcode_message::session_record;

std::vector<std::string> identities(const payload::ChatRecord& record) {
  std::vector<std::string> out;
  out.reserve(record.parts.size());
  for (const auto& part : record.parts) {
    out.emplace_back(sr::part_id(part));
    const auto* tool = std::get_if<sr::ToolPart>(&part);
    if (tool == nullptr) continue;
    const auto* completed = std::get_if<sr::tool_state::Completed>(&tool->state);
    if (completed == nullptr || !completed->attachments) continue;
    for (const auto& file : *completed->attachments) out.push_back(file.id);
  }
  return out;
}

std::string text_of(const payload::ChatRecord& record) {
  std::string out;
  bool first = true;
  for (const auto& part : record.parts) {
    const auto* text = std::get_if<sr::TextPart>(&part);
    if (text == nullptr || text->synthetic.value_or(false) || text->ignored.value_or(false)) continue;
    if (!first) out += '\n';
    out += text->text;
    first = false;
  }
  return out;
}

bool valid_id(std::string_view id) { return orvexcode_message::attempt_record::identity(id); }

}  // namespace memory_domain::dag::canonical_message
