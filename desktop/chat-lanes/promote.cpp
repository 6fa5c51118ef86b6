#include "desktop/chat-lanes/promote.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "desktop/chat-lanes/quick.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/rows.h"
#include "desktop/chat-lanes/task_repository.h"
#include "desktop/chat/core.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::promote {
namespace {

constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::promote";
constexpr std::string_view kCall = "wm.tasks.promote";
constexpr std::string_view kConversation = "conversation";

// Drops `word` and the white space after it from the front of `text`, when `text` starts so.
bool drop_word(std::string_view& text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  const std::string_view rest = text.substr(word.size());
  const std::string_view after = orvex_text::trim_start(rest);
  if (after.size() == rest.size()) return false;  // no white space right after the word
  text = after;
  return true;
}

// The member as a trimmed, non-blank string.
std::optional<std::string> member(const orvex_json::Value& args, std::string_view key) {
  const orvex_json::Value* v = args.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(v->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string attribute(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + rows::tag_safe(value) + "\"";
}

std::string refusal_message(const Ask& ask, std::string_view reason) {
  std::string out = "<promote-refused " + attribute("task", ask.task) + " " + attribute("finding", ask.finding) +
                    " " + attribute("to", ask.to) + ">";
  rows::append_element_text(out, reason);
  out += "</promote-refused>";
  return out;
}

Outcome refused(std::string reason) { return Outcome{std::move(reason)}; }

}  // namespace

std::string Ask::script() const {
  const orvex_json::Value args(orvex_json::Object{{"task", task}, {"finding", finding}, {"to", to}});
  return std::string(kCall) + "(" + orvex_json::to_string(args) + ")";
}

std::optional<Ask> parse(std::string_view script) {
  std::string_view text = orvex_text::trim(script);
  // Trailing semicolons, with or without white space between them.
  while (!text.empty() && text.back() == ';') text = orvex_text::trim_end(text.substr(0, text.size() - 1));
  if (text.size() < 5) return std::nullopt;
  if (drop_word(text, "return") && text.size() <= 4) return std::nullopt;
  drop_word(text, "await");
  if (!text.starts_with(kCall)) return std::nullopt;
  text = orvex_text::trim_start(text.substr(kCall.size()));
  if (text.size() < 2 || !text.starts_with('(') || !text.ends_with(')')) return std::nullopt;
  const std::optional<orvex_json::Value> args = quick::json_args(orvex_text::trim(text.substr(1, text.size() - 2)));
  if (!args || !args->is_object()) return std::nullopt;
  std::optional<std::string> task = member(*args, "task");
  std::optional<std::string> finding = member(*args, "finding");
  std::optional<std::string> to = member(*args, "to");
  if (!task || !finding || !to) return std::nullopt;
  return Ask{std::move(*task), std::move(*finding), std::move(*to)};
}

std::string Outcome::message(const Ask& ask) const {
  if (const std::string* reason = std::get_if<std::string>(&value)) return refusal_message(ask, *reason);
  const checkpoint::Promotion& promotion = std::get<checkpoint::Promotion>(value);
  if (promotion.to == kConversation) return promotion.element();
  std::string out = "<promote-done " + attribute("task", promotion.from) + " " +
                    attribute("finding", promotion.finding.id) + " " + attribute("to", promotion.to) + ">";
  rows::append_element_text(out, "Task " + promotion.to + " has it now.");
  out += "</promote-done>";
  return out;
}

Outcome carry_out(orvex_chat::core::ChatCore& core, registry::Registry& registry, const Ask& ask,
                  const Caller& caller) {
  if (caller.viewer || caller.origin.is_public_chat()) return refused("a viewer's request cannot promote a finding");
  const std::shared_ptr<registry::Task> source = registry.get(ask.task);
  if (!source) return refused("there is no such task");
  if (source->is_viewer()) return refused("that task came from a viewer, so its findings stay in it");

  std::vector<checkpoint::Finding> findings = checkpoint::findings(*source);
  const auto found = std::find_if(findings.begin(), findings.end(),
                                  [&](const checkpoint::Finding& f) { return f.id == ask.finding; });
  if (found == findings.end()) return refused("that task has no such finding");

  std::shared_ptr<registry::Task> receiver;
  const bool to_conversation = orvex_text::ascii_iequal(ask.to, kConversation);
  if (!to_conversation) {
    if (ask.to == source->id()) return refused("a finding is already in its own task");
    receiver = registry.get(ask.to);
    if (!receiver) return refused("there is no such task to promote to");
    if (receiver->is_viewer()) return refused("a viewer's task cannot be given another task's findings");
    const registry::State state = receiver->state();
    if (state.is_finished() && !state.is_blocked()) {
      return refused("that task has finished; hand off a new task that names the finding");
    }
  }

  task_repository::open(core, *source);
  checkpoint::Promotion promotion{
      .from = source->id(),
      .from_uid = source->durable.with([](const registry::Durable& d) { return d.uid; }),
      .finding = std::move(*found),
      .to = to_conversation ? std::string(kConversation) : receiver->id(),
      .by = caller.by,
      .at_ms = registry::now_ms(registry.clock()),
  };
  task_repository::record_promotion(core, *source, "finding_promoted", promotion);
  if (receiver) {
    task_repository::record_promotion(core, *receiver, "finding_received", promotion);
    // What another task found, asked for in this turn, is input to the receiver from both.
    receiver->taint(source->origin());
    receiver->taint(caller.origin);
    receiver->deliver(promotion);
  }
  ORVEX_LOG_INFO(kTarget, "lanes: {} promoted {} {} to {} ({})", caller.by, promotion.from, promotion.finding.id,
                 promotion.to, promotion.finding.verified ? "verified" : "unverified");
  return Outcome{std::move(promotion)};
}

}  // namespace orvex_chat_lanes::lanes::promote
