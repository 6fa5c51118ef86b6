#include "libs/protocol/types/orvexcode-message/tool_part.h"

#include "libs/platform/json/same.h"

namespace orvexcode_message::session_record {

namespace tool_state {

bool operator==(const Pending& a, const Pending& b) {
  return a.raw == b.raw && orvex_json::same_json(a.input, b.input);
}

bool operator==(const Running& a, const Running& b) {
  return a.title == b.title && a.time == b.time && orvex_json::same_json(a.input, b.input) &&
         same_json_if_present(a.metadata, b.metadata);
}

bool operator==(const Completed& a, const Completed& b) {
  return a.output == b.output && a.title == b.title && a.time == b.time && a.attachments == b.attachments &&
         orvex_json::same_json(a.input, b.input) && orvex_json::same_json(a.metadata, b.metadata);
}

bool operator==(const Error& a, const Error& b) {
  return a.error == b.error && a.time == b.time && orvex_json::same_json(a.input, b.input) &&
         same_json_if_present(a.metadata, b.metadata);
}

}  // namespace tool_state

bool operator==(const ToolLifecycleSnapshot& a, const ToolLifecycleSnapshot& b) {
  return a.phase == b.phase && a.tool_name == b.tool_name && a.description == b.description && a.input == b.input &&
         a.input_bytes_received == b.input_bytes_received && a.input_complete == b.input_complete &&
         a.output == b.output && a.output_bytes_received == b.output_bytes_received &&
         a.terminal_status == b.terminal_status && same_json_if_present(a.metadata, b.metadata);
}

bool operator==(const ToolPart& a, const ToolPart& b) {
  return a.id == b.id && a.session_id == b.session_id && a.message_id == b.message_id && a.call_id == b.call_id &&
         a.tool == b.tool && a.state == b.state && a.lifecycle == b.lifecycle &&
         same_json_if_present(a.metadata, b.metadata) && a.order == b.order;
}

}  // namespace orvexcode_message::session_record
