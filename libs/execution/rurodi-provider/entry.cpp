#include "libs/execution/rurodi-provider/entry.h"

#include <fmt/format.h>

#include "libs/execution/rurodi-provider/catalogue.h"
#include "libs/execution/rurodi-provider/strict.h"

namespace rurodi_provider::provider {
namespace {

constexpr std::string_view kRecoveryRule =
    R"(RURODI RECOVERY RULE: A changed failure signature proves that the previous action made durable progress and starts a new repair cycle. Do not return failed or blocked while enabled tools can address the current in-scope failure. Terminal failure is appropriate only after the same exact failure signature survives the template's bounded recovery policy, or when the remaining work is outside the task's declared ownership.)";

constexpr std::string_view kContextHeading = "Task context:";

constexpr std::string_view kProtocolRules =
    R"(You are running inside Rurodi. Named context facts, prerequisite results, and the TODO list are authoritative structured inputs; Rurodi assigns them no workflow-specific meaning. get_notes returns notes only; it says nothing about whether a named context fact exists. Use get_context with the supplied key whenever a task depends on a canonical named fact. Take the next necessary enabled tool action, or return the terminal artifact when this task reaches a terminal outcome. The TODO list contains the only actionable TODO IDs. Required-child entries identify their management mode: Rurodi activates and accepts scheduler-managed entries automatically, so never delegate, await, or complete those manually; model-managed entries may be delegated only with the exact supplied slot, template_id, and todo_id. Use apply_plan_patch for dynamic multi-step DAGs so Rurodi owns dependency validation and child activation. Self-delegation is rejected unless the template explicitly opts in. If a scheduler-managed dynamic item blocks and this task owns remediation, use revise_plan with stable plan refs; task UUIDs and TODO UUIDs are not interchangeable. Child results and typed artifacts are injected automatically and must not be summarized away. Use put_context for durable named decisions and run scope only when every branch must inherit the fact. The workspace root is authoritative. Inspect existing structure before creating files. Prefer edit_file for precise existing-file changes and write_file for new files or intentional replacement. Command tools do not invoke a shell: put only the executable in program. For input-driven behavior, supply scripted stdin and minimal observable output assertions explicitly required by acceptance criteria; leave expectation arrays empty when process success is sufficient. Never require the same observation on both stdout and stderr, and do not invent exact build-tool summaries or presentation labels. A zero exit status or text resembling interaction is not evidence that input was consumed. When verification policy requires a plan, persist every mandatory command and prefer verify_plan to execute every missing or stale command in order. Use verify_command only for a focused check that is not represented by the persisted plan. The latest durable verification receipts are authoritative: once every exact planned command has a current successful receipt after the latest workspace change, do not return a blocker based on an older failed receipt. Only use capabilities and IDs supplied in context.)";

constexpr std::string_view kTypedReturn =
    R"(Task completion is a typed return, not a tool call. When the task reaches a terminal outcome, return the response-format JSON object and no tool call.)";

constexpr std::string_view kResultEncoding =
    R"(Put a plain summary in result, or encode structured result data as a JSON string.)";

constexpr std::string_view kOutcomeRules =
    R"(Use outcome succeeded only when every active TODO and required-child obligation is complete, and then blockers must be empty. Use blocked only when progress requires genuinely external state or missing authority. Before returning blocked, complete owned work and call block_todo on every pending or in-progress item that the external condition prevents; Rurodi rejects a blocked return that abandons actionable TODOs. A defect in the current workspace or another plan item is owned remediation work, not an external blocker. Use failed when this bounded attempt cannot succeed and its parent should revise or retry the plan. A task that successfully produces an adverse analysis or review report still uses outcome succeeded; encode the domain verdict inside result. Never return prose or XML as terminal content.)";

// The declarations with the "parameters" of each replaced in place by their strict transport
// projection; a declaration without "function" or "parameters" is left as it is.
std::vector<orvex_json::Value> projected(std::vector<orvex_json::Value> declarations) {
  for (orvex_json::Value& declaration : declarations) {
    orvex_json::Value* function = declaration.is_object() ? declaration.as_object().find("function") : nullptr;
    orvex_json::Value* parameters = function != nullptr && function->is_object()
                                        ? function->as_object().find("parameters")
                                        : nullptr;
    if (parameters != nullptr) *parameters = strict_transport_projection(*parameters);
  }
  return declarations;
}

// All 29 declarations as sent when no required-context schemas are given.
const std::vector<orvex_json::Value>& every_declaration_without_context() {
  static const std::vector<orvex_json::Value> declarations = [] {
    std::vector<std::string> names;
    for (const CatalogueEntry& entry : catalogue()) names.emplace_back(entry.name);
    return projected(OpenAiProvider::tools(names, {}));
  }();
  return declarations;
}

}  // namespace

std::vector<orvex_json::Value> builtin_tool_schemas(std::span<const std::string> enabled,
                                                    const RequiredContextSchemas& schemas) {
  if (!schemas.empty()) return projected(OpenAiProvider::tools(enabled, schemas));
  // Without required-context schemas (the provider connection's every call) the declarations are
  // always the same: they are built once and the selected ones copied.
  std::vector<orvex_json::Value> declarations;
  for (const orvex_json::Value& declaration : every_declaration_without_context()) {
    if (tool_selected(declaration.find("function")->find("name")->as_string(), enabled)) {
      declarations.push_back(declaration);
    }
  }
  return declarations;
}

std::string task_protocol_prompt(std::string_view system_prompt, std::string_view context) {
  return fmt::format("{}\n\n{}\n\n{}\n{}\n\n{}\n\n{} {} {}", system_prompt, kRecoveryRule, kContextHeading, context,
                     kProtocolRules, kTypedReturn, kResultEncoding, kOutcomeRules);
}

}  // namespace rurodi_provider::provider
