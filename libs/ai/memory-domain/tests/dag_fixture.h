// Stored forms of the records the ledger's payloads carry, written out once for the ledger tests,
// and payloads built from them.
#pragma once

#include <string>

#include "libs/ai/memory-domain/dag_attempt.h"
#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/platform/json/json.h"

namespace memory_domain::dag::testing {

// The default memory configuration as it is written.
inline const std::string kConfig =
    R"({"llm":"orvex","observer":{"model":"gpt-6.1-sol","effort":"low"},"reflector":{"model":"gpt-6.1-sol","effort":"low"},)"
    R"("promoter":{"model":"gpt-6.1-sol","effort":"medium"},"responder":{"model":"gpt-6.1-sol","effort":"low"},)"
    R"("summariser":{"model":"gpt-6-luna","effort":"low"},"thresholds":{"observe_after_messages":4,"keep_recent_messages":4,)"
    R"("keep_recent_tokens":0,"reflect_after_observations":6,"min_promote_confidence":0.6,"consolidate_on_conversation_end":true},)"
    R"("retrieval":{"strategy":"upfront","top_k_pages":4,"include_index":true,"upfront_search":true,"pinned_pages":["people/user"],)"
    R"("max_steps":8,"max_loaded_tokens":6000,"navigate_reflector":false},"short_term":{"enabled":true,"summary_lines_in_context":0,)"
    R"("max_full_turns":8,"max_summary_turns":100,"max_message_chars":3000,"search_hits":6,"recall_turns":2,"recall_answer_chars":800},)"
    R"("wiki":{"entities":false}})";

inline std::string captured_attempt(const std::string& id, const std::string& conversation) {
  return R"({"attempt":{"id":")" + id +
         R"(","model":"gpt-6.1-sol","phase":"Queued","binding":{"provider":"orvex","account_ref":"acct"},"usage":{"input":0,"output":0},)"
         R"("error":null,"tools":{"reads":true,"edits":false,"commands":false,"web_search":false,"code_search":false,"mcp":[]},"folder":null},)"
         R"("scope":{"memory_id":"mem","conversation_id":")" +
         conversation + R"(","request_id":"req-)" + id + R"(","user_message_id":"u-)" + id +
         R"(","assistant_message_id":"as-)" + id +
         R"(","input":{"input_id":"in","turn_id":"t"},"input_fingerprint":"blake3:00","heads":[],)"
         R"("authority":{"provider":"orvex","model":"gpt-6.1-sol","credential_source":null,"credential_identity":null}}})";
}

inline std::string user_record(const std::string& id, const std::string& conversation, const std::string& parts) {
  return R"({"message":{"role":"user","id":")" + id + R"(","session_id":")" + conversation +
         R"(","time":{"created":1714557600000},"agent":"a","model":{"provider_id":"p","model_id":"m"}},"parts":)" + parts + "}";
}

inline std::string assistant_record(const std::string& id, const std::string& conversation, const std::string& parent,
                                    const std::string& parts) {
  return R"({"message":{"role":"assistant","id":")" + id + R"(","session_id":")" + conversation +
         R"(","time":{"created":1714557601000},"parent_id":")" + parent +
         R"(","model_id":"gpt-6.1-sol","provider_id":"orvex","agent":"a","path":{"cwd":"/w","root":"/w"},"cost":0.0,)"
         R"("tokens":{"input":0,"output":0,"reasoning":0,"cache":{"read":0,"write":0}},"finish":"stop"},"parts":)" +
         parts + "}";
}

inline std::string text_part(const std::string& id, const std::string& message, const std::string& conversation,
                             const std::string& text, const std::string& flags = "") {
  return R"({"type":"text","id":")" + id + R"(","session_id":")" + conversation + R"(","message_id":")" + message +
         R"(","text":")" + text + "\"" + flags + "}";
}

inline std::string tool_part(const std::string& id, const std::string& message, const std::string& conversation) {
  return R"({"type":"tool","id":")" + id + R"(","session_id":")" + conversation + R"(","message_id":")" + message +
         R"(","call_id":"call-)" + id + R"(","tool":"read","state":{"status":"pending","input":null,"raw":""}})";
}

template <class T>
T read(const std::string& text) {
  auto v = orvex_json::from_text<T>(text);
  if (!v) throw std::runtime_error(v.error().message + " in " + text);
  return std::move(*v);
}

inline payload::Payload payload_of(const std::string& line) { return read<payload::Payload>(line); }

namespace sr = orvexcode_message::session_record;
namespace ar = orvexcode_message::attempt_record;

inline payload::ChatRecord user_message(const std::string& id, const std::string& conv) {
  sr::UserMessage u;
  u.id = id;
  u.session_id = conv;
  u.turn_id = "in-" + id;
  u.time.created = 1714557600000;
  sr::TextPart t;
  t.id = id + "-p";
  t.session_id = conv;
  t.message_id = id;
  t.text = "question";
  return {u, {t}};
}

// An attempt of the memory on the conversation, made on the ledger's head.
inline ar::CapturedAttempt capture_in(const std::string& a, const std::string& memory_id, const std::string& conv,
                                      const std::string& head, const payload::ChatRecord& user) {
  ar::CapturedAttempt c;
  c.attempt.id = a;
  c.attempt.model = "gpt-6.1-sol";
  c.attempt.binding = {"orvex", "acct"};
  c.attempt.tools.web_search = true;
  c.scope.memory_id = memory_id;
  c.scope.conversation_id = conv;
  c.scope.request_id = "req-" + a;
  c.scope.user_message_id = std::string(std::get<sr::UserMessage>(user.message).id);
  c.scope.assistant_message_id = "as-" + a;
  c.scope.input.input_id = *std::get<sr::UserMessage>(user.message).turn_id;
  c.scope.input.turn_id = "t-" + a;
  c.scope.input_fingerprint = *attempt::input_fingerprint(user);
  c.scope.heads = {head};
  c.scope.authority.provider = "orvex";
  c.scope.authority.model = "gpt-6.1-sol";
  c.scope.authority.route = "direct";
  c.scope.authority.credential_source = "keyring";
  c.scope.authority.credential_identity = "acct";
  return c;
}

inline payload::Payload start(const ar::CapturedAttempt& c, const payload::ChatRecord& user) {
  return payload::Payload(payload::AttemptStarted{Box<ar::CapturedAttempt>(c), Box<payload::ChatRecord>(user)});
}

// A web search call of attempt `a` and its records.
inline sr::ToolPart call(const std::string& a, const std::string& conv, sr::ToolState state) {
  sr::ToolPart p;
  p.id = "tp-" + a;
  p.session_id = conv;
  p.message_id = "as-" + a;
  p.call_id = "call-" + a;
  p.tool = "web_search";
  p.state = std::move(state);
  return p;
}
inline payload::Payload tool(const std::string& a, std::uint64_t rev, sr::ToolPart part, orvexcode_protocol::execution::ToolEvidence e) {
  return payload::Payload(payload::AttemptToolUpdated{a, rev, Box<tool_record::ToolRecord>(tool_record::ToolRecord{std::move(part), e})});
}
inline orvexcode_protocol::approval::ToolApproval approval(const std::string& a) {
  orvexcode_protocol::approval::ToolApproval ap;
  ap.id = "ap-" + a;
  ap.tool_part_id = "tp-" + a;
  ap.request.id = "call-" + a;
  ap.request.tool = "web_search";
  ap.request.action = "search";
  ap.request.description = "look it up";
  ap.request.details = orvex_json::Value(orvex_json::Object{});
  ap.original_input = orvex_json::Value(orvex_json::Object{});
  ap.declaration = *orvex_json::read(R"({"name":"web_search","parameters":{}})");
  ap.source_identity = "src";
  return ap;
}
inline payload::Payload approve(const std::string& a, std::uint64_t rev, orvexcode_protocol::approval::ToolApproval ap) {
  return payload::Payload(payload::AttemptApprovalUpdated{a, rev, Box<orvexcode_protocol::approval::ToolApproval>(std::move(ap))});
}

}  // namespace memory_domain::dag::testing
