// The definitions of the builtin tools and the two inbox tools, exactly as MCP clients receive them.
#include "desktop/mcp-server/lib.h"

#include <string_view>

#include "libs/platform/json/read.h"

namespace orvex_mcp_server {

namespace {

constexpr std::string_view kInboxTools = R"json([
{"name": "read_inbox",
 "description": "List the messages sent to you that are not yet settled, newest first: id, who sent it, subject, state, and the start of the body. `total` and `omitted` say how many more there are; page on with `offset`. Settled mail is history: ask for it with `state` (\"all\", or one state). Use it to find mail again after it has scrolled away or your context was compacted, or to collect what other agents sent you. Open one in full with `read_message`. Only your own mail: messages to you and to your package.",
 "inputSchema": {"type": "object", "properties": {
   "limit": {"type": "integer", "description": "How many, newest first. Default 20, at most 50."},
   "from": {"type": "string", "description": "Only messages from this sender, e.g. `birch` or `system`."},
   "offset": {"type": "integer", "description": "How many of the newest to skip, to read the next page."},
   "state": {"type": "string", "enum": ["pending", "claimed", "done", "failed", "deferred", "dropped", "all"], "description": "Only messages in this state; `all` for every state. Default: the ones not yet settled."},
   "since": {"type": "string", "description": "Only messages created at or after this RFC 3339 time."}}}},
{"name": "read_message",
 "description": "Open one message whole, by its id (from `read_inbox`, a `[message …]` header, or `send_message`). Opens only mail you sent or that was sent to you or your package.",
 "inputSchema": {"type": "object", "properties": {"id": {"type": "string", "description": "The message id."}}, "required": ["id"]}}
])json";

// The builtin tools before the inbox tools, and after them.
constexpr std::string_view kBefore = R"json([
{"name": "send_message",
 "description": "Send a message to another participant in this workbench: the assistant (`system`), the person (`console`), or another agent. USE THIS IN PREFERENCE TO ANY OTHER WAY OF REPLYING: printing to the terminal reaches nobody, because whoever asked is not reading your screen. Call `whoami` to learn who is waiting on you; your own address is stamped for you. The result, all three success: `handedOver` reached the agent's window but is not acceptance (until it settles, `wm.agents.owed(<agent>)` still names it), so call `message_status` with the returned id before saying an agent is on it; `inInbox` the recipient reads it on its next turn (`system` and `console` have no window, so that is arrival); `queued` the recipient is not running and gets it when it starts. Do not repeat yourself into your terminal to be safe.",
 "inputSchema": {"type": "object", "properties": {
   "to": {"type": "string", "description": "The address, e.g. `system`, `console` or an agent's name like `birch`. May be left out when `expect.ticket` names the work: the agent on that ticket is resolved as it is sent."},
   "text": {"type": "string", "description": "What you want to say."},
   "expect": {"type": "object", "description": "What you believe about the recipient, checked against the live records before sending. Names are runtime addresses, reassigned when windows close or the workbench restarts: say what the message is about and a wrong name becomes a refusal naming the right one, not a message to the wrong agent.",
     "properties": {
       "ticket": {"type": "string", "description": "The ticket or Brief this is about, e.g. `ORV-142`. The recipient's workspace must be on it."},
       "workspaceId": {"type": "string", "description": "The workspace the recipient must be working in."},
       "windowId": {"type": "string", "description": "The window it must be drawing in."},
       "role": {"type": "string", "description": "Text its assigned role must contain."}}},
   "deliver": {"type": "string", "enum": ["immediate", "whenIdle"], "description": "`immediate` (default) types it in now; a CLI mid-turn queues it until that turn ends. `whenIdle` holds it until they have finished what they are doing, for something wrong to read halfway through."},
   "expectReply": {"type": "boolean", "description": "`true` when you ask another agent something and need an answer. Otherwise a message between agents is one-way and nobody is alerted if it goes unanswered. Messages from `system` or the person expect an answer unless they say otherwise."},
   "noReply": {"type": "boolean", "description": "`true` for an FYI, status note or ring test: nothing is recorded as owed and their next message is not threaded to this one. Not with `expectReply: true`."}},
   "required": ["text"]}},
{"name": "whoami",
 "description": "Who you are in this workbench: your address, the window you are in, the workspace, and — if somebody sent you an instruction you have not answered yet — who is waiting and what they asked. CALL THIS FIRST when you are unsure who to reply to; it is cheaper and more reliable than guessing from context.",
 "inputSchema": {"type": "object", "properties": {}}},
{"name": "list_agents",
 "description": "Everyone who can be addressed: the assistant, the person, and every agent instance that is running. USE THIS BEFORE `send_message` when you do not already know an address, rather than guessing a name.",
 "inputSchema": {"type": "object", "properties": {}}},
{"name": "message_status",
 "description": "Where a message you sent has got to, by the id `send_message` returned. CALL THIS BEFORE REPORTING THAT AN AGENT IS WORKING ON SOMETHING. Only `accepted` means an agent took the instruction. `stage`: `queued` (nothing running), `handedOver` (an isolate has it, NOT the agent), `processing` (the agent is on it), `replied`, or `failed`/`dropped`; `latency` times each step. Minutes at `handedOver` while its agent finishes a turn are normal, and `note` says so.",
 "inputSchema": {"type": "object", "properties": {"id": {"type": "string", "description": "The message id `send_message` handed back."}}, "required": ["id"]}}
])json";

constexpr std::string_view kAfter = R"json([
{"name": "inbox_done",
 "description": "Mark an instruction you were given as handled. Use this when you have finished what was asked, after replying with `send_message`.",
 "inputSchema": {"type": "object", "properties": {"id": {"type": "string"}, "outcome": {"type": "string", "description": "One line on what happened."}}, "required": ["id"]}},
{"name": "inbox_failed",
 "description": "Mark an instruction as one you could not carry out, with the reason. Prefer this over silence: an instruction nobody answers looks identical to one that was never delivered.",
 "inputSchema": {"type": "object", "properties": {"id": {"type": "string"}, "reason": {"type": "string"}}, "required": ["id", "reason"]}},
{"name": "inbox_defer",
 "description": "Put an instruction aside until a time, when you cannot act on it yet. It comes back on its own.",
 "inputSchema": {"type": "object", "properties": {"id": {"type": "string"}, "until": {"type": "string", "description": "RFC3339 timestamp."}}, "required": ["id", "until"]}},
{"name": "permission_prompt",
 "description": "Internal: routes a tool-use permission decision to the person via the workbench. Not called directly.",
 "inputSchema": {"type": "object", "properties": {"tool_name": {"type": "string"}, "input": {"type": "object"}}, "required": ["tool_name", "input"]}},
{"name": "memory_search",
 "description": "Search what Orvex's memory has learned from the person's conversations, filed as wiki pages. Returns pages, best first; read one with memory_read. Prefer this over guessing at what the person told Orvex.",
 "inputSchema": {"type": "object", "properties": {"query": {"type": "string", "description": "What you want to know."}, "limit": {"type": "number", "description": "Max pages, default 6."}}, "required": ["query"]}},
{"name": "memory_index",
 "description": "One folder of the memory's wiki: its summary, child folders and pages. No path is the root.",
 "inputSchema": {"type": "object", "properties": {"path": {"type": "string", "description": "A folder, such as people."}}}},
{"name": "memory_read",
 "description": "One memory page by slug: its markdown and its facts, each with an id. A fact is what was learned, not settled truth; memory_trace shows where it came from.",
 "inputSchema": {"type": "object", "properties": {"page": {"type": "string", "description": "The page's slug."}}, "required": ["page"]}},
{"name": "memory_trace",
 "description": "Where one fact came from: the reflections, observations and messages behind it.",
 "inputSchema": {"type": "object", "properties": {"claim": {"type": "string", "description": "The fact's id from memory_read."}}, "required": ["claim"]}},
{"name": "set_status",
 "description": "Say what you are working on, for your card in the workbench and for whoever coordinates with you. CALL THIS when you start a task, when you cannot continue without the host, and when you finish. `working`: actively on it. `blocked`: you cannot continue until the host acts; say exactly what in `note` (blocked with no note shows as idle). `done`: finished and ready for more, including when only waiting for instructions. Keep it short. What the workbench sees directly (a permission prompt, a question, an exited process) still decides your card.",
 "inputSchema": {"type": "object", "properties": {
   "state": {"type": "string", "enum": ["working", "blocked", "done"], "description": "working, blocked (say what in note) or done. The older `waiting` means done."},
   "task": {"type": "string", "description": "The task, in a few words: `Fix the agent card layout`."},
   "note": {"type": "string", "description": "One short line: for blocked, exactly what the host must do; otherwise what is next."},
   "ticket": {"type": "string", "description": "The ticket, when there is one: `ORV-142`."},
   "waitingOn": {"type": "string", "description": "The agent whose result you cannot go on without, by name. Your status then says you wait on it, and its trouble is alerted on, not yours."}},
   "required": ["state"]}}
])json";

orvex_json::Array array_of(std::string_view text) {
  auto read = orvex_json::read(text);
  return read && read->is_array() ? std::move(read->as_array()) : orvex_json::Array{};
}

}  // namespace

namespace inbox {
orvex_json::Array tools() { return array_of(kInboxTools); }
}  // namespace inbox

orvex_json::Array builtin_tools() {
  orvex_json::Array all = array_of(kBefore);
  for (orvex_json::Value& tool : inbox::tools()) all.push_back(std::move(tool));
  for (orvex_json::Value& tool : array_of(kAfter)) all.push_back(std::move(tool));
  return all;
}

}  // namespace orvex_mcp_server
