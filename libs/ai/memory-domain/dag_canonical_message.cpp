#include "libs/ai/memory-domain/dag_canonical_message.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "libs/ai/memory-domain/dag_attempt.h"
#include "libs/ai/memory-domain/dag_fold.h"
#include "libs/platform/text/white_space.h"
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

namespace {

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

std::string_view id_of(const payload::ChatRecord& r) {
  return std::visit([](const auto& m) -> std::string_view { return m.id; }, r.message);
}
std::string_view session_of(const payload::ChatRecord& r) {
  return std::visit([](const auto& m) -> std::string_view { return m.session_id; }, r.message);
}
std::int64_t created_of(const payload::ChatRecord& r) {
  return std::visit([](const auto& m) -> std::int64_t { return m.time.created; }, r.message);
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian), and back: the year of a day.
std::int64_t year_of_day(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return yoe + era * 400 + (month <= 2 ? 1 : 0);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

bool valid_time(std::int64_t millis) {
  const std::int64_t days = floor_div(floor_div(millis, 1000), 86400);
  const std::int64_t year = year_of_day(days);
  return year >= -262143 && year <= 262142;
}

namespace {

bool valid_cost(double cost) { return std::isfinite(cost) && !(cost < 0); }

bool inline_bytes(std::string_view url) {
  url = orvex_text::trim_start(url);
  if (url.size() < 5) return false;
  std::string head(url.substr(0, 5));
  for (auto& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return head == "data:";
}

const models::Conversation* conversation_in(const state::MemoryState& s, std::string_view id) {
  return s.conversation(std::optional<std::string_view>(id));
}

}  // namespace

Check file(const sr::FilePart& part, const payload::ChatRecord& rec) {
  if (part.message_id != id_of(rec) || part.session_id != session_of(rec))
    return refuse("Attachment belongs to a different message or conversation");
  if (part.url && inline_bytes(*part.url)) return refuse("Inline attachment bytes must be retained outside the DAG");
  return {};
}

Check record(const state::MemoryState& s, std::string_view conversation_id, const payload::ChatRecord& rec) {
  if (!valid_id(id_of(rec)) || session_of(rec) != conversation_id || conversation_in(s, conversation_id) == nullptr)
    return refuse("Canonical message has an invalid identity or conversation");
  if (!valid_time(created_of(rec))) return refuse("Canonical message timestamp is out of range");
  if (const auto* a = std::get_if<sr::AssistantMessage>(&rec.message)) {
    if (!valid_cost(a->cost)) return refuse("Canonical message cost must be finite and nonnegative");
    const auto* parent = s.message(a->parent_id);
    if (parent == nullptr || parent->role != models::Speaker::User || !parent->conversation_id ||
        *parent->conversation_id != conversation_id)
      return refuse("Assistant parent must be a user message in this conversation");
  }
  const auto parts = identities(rec);
  std::unordered_set<std::string_view> seen;
  for (const auto& id : parts)
    if (!valid_id(id) || !seen.insert(id).second || id == id_of(rec))
      return refuse("Canonical part identities must be nonempty and unique");
  for (const auto& part : rec.parts) {
    if (sr::part_message_id(part) != id_of(rec) || sr::part_session_id(part) != conversation_id)
      return refuse("Part belongs to a different message or conversation");
    if (const auto* f = std::get_if<sr::FilePart>(&part)) {
      if (auto ok = file(*f, rec); !ok) return ok;
    } else if (const auto* step = std::get_if<sr::StepFinishPart>(&part)) {
      if (!valid_cost(step->cost)) return refuse("Step cost must be finite and nonnegative");
    } else if (const auto* tool = std::get_if<sr::ToolPart>(&part)) {
      const auto* done = std::get_if<sr::tool_state::Completed>(&tool->state);
      if (done != nullptr && done->attachments)
        for (const auto& a : *done->attachments)
          if (auto ok = file(a, rec); !ok) return ok;
    }
  }
  return {};
}

Check new_record(const state::MemoryState& s, std::string_view conversation_id, const payload::ChatRecord& rec,
                 bool new_turn, const std::set<std::string>* allowed) {
  if (auto ok = record(s, conversation_id, rec); !ok) return ok;
  const auto* assistant = std::get_if<sr::AssistantMessage>(&rec.message);
  if (new_turn && assistant != nullptr) return refuse("Only a user message may start a turn");
  if (s.node_of.contains(id_of(rec)) || s.message(id_of(rec)) != nullptr)
    return refuse("Canonical message identity already exists");
  for (const auto& id : identities(rec))
    if (s.node_of.contains(id) && (allowed == nullptr || !allowed->contains(id)))
      return refuse("Canonical part identity already exists");
  if (!s.node_of.contains(conversation_id) || (assistant != nullptr && !s.node_of.contains(assistant->parent_id)))
    return refuse("Canonical message inputs have no durable source node");
  return {};
}

Check validate_completion(const state::MemoryState& s, const payload::ChatRecord& rec,
                          const std::map<std::string, tool_record::ToolRecord>& tools) {
  constexpr std::string_view kFacts = "Completion must retain every exact known terminal tool fact";
  using orvexcode_protocol::execution::ToolEvidence;
  std::size_t count = 0;
  for (const auto& part : rec.parts) {
    const auto* tool = std::get_if<sr::ToolPart>(&part);
    if (tool == nullptr) continue;
    ++count;
    const auto it = tools.find(tool->id);
    if (it == tools.end() || !(it->second.part == *tool)) return refuse(kFacts);
    const auto evidence = it->second.evidence;
    const bool fits = std::holds_alternative<sr::tool_state::Completed>(tool->state)
                          ? evidence == ToolEvidence::Confirmed
                      : std::holds_alternative<sr::tool_state::Error>(tool->state)
                          ? (evidence == ToolEvidence::ProvenUnexecuted || evidence == ToolEvidence::Confirmed)
                          : false;
    if (!fits) return refuse(kFacts);
  }
  if (count != tools.size()) return refuse(kFacts);
  std::set<std::string> allowed;
  for (const auto& [key, _] : tools) allowed.insert(key);
  return new_record(s, session_of(rec), rec, false, &allowed);
}

Check validate_payload(const state::MemoryState& s, const payload::Payload& p) {
  if (const auto* c = p.get<payload::CanonicalMessage>()) return new_record(s, c->conversation_id, *c->record, c->new_turn, nullptr);
  const auto* base = p.get<payload::Base>();
  if (base == nullptr || p.schema() <= 1) return {};
  const auto& b = *base->state;
  // The set owns its texts: the part identities of each record are a list made for that record
  // and gone once it has been checked, so a view into one would outlive it.
  std::unordered_set<std::string> ids;
  for (const auto& c : b.conversations) ids.insert(c.id);
  for (const auto& m : b.messages)
    if (!ids.insert(m.id).second) return refuse("Base repeats a message identity");
  const auto claimed = [&](std::string_view id) {
    if (attempt::reserved(s, id)) return true;
    return std::ranges::any_of(s.attempts, [&](const auto& e) {
      return e.second.tools.contains(std::string(id)) || e.second.approvals.contains(std::string(id));
    });
  };
  for (const auto& d : b.messages) {
    if (!d.canonical) continue;
    const auto& r = **d.canonical;
    const auto parts = identities(r);
    bool claims = claimed(id_of(r));
    for (const auto& id : parts) claims = claims || claimed(id);
    if (claims && std::ranges::none_of(s.messages, [&](const auto& m) { return m.canonical && **m.canonical == r; }))
      return refuse("Base cannot claim execution fact identities for another record");
    if (!d.conversation_id) return refuse("Canonical message has no conversation");
    if (auto ok = record(b, *d.conversation_id, r); !ok) return ok;
    const bool user = std::holds_alternative<sr::UserMessage>(r.message);
    const std::int64_t millis = created_of(r);
    const auto micros = d.created_at.seconds.time_since_epoch().count() * 1000000 + d.created_at.nanos / 1000;
    if (d.id != id_of(r) || d.role != (user ? models::Speaker::User : models::Speaker::Assistant) ||
        d.content != text_of(r) || !valid_time(millis) || micros / 1000 - (micros % 1000 < 0) != millis ||
        (micros % 1000 != 0))
      return refuse("Base projection does not match its canonical record");
    for (const auto& id : parts)
      if (!ids.insert(id).second) return refuse("Base repeats a part identity");
  }
  return {};
}

Check validate_inputs(const state::MemoryState& s, const payload::Payload& p,
                      const std::vector<node::NodeId>& derived_from) {
  if (p.get<payload::CanonicalMessage>() == nullptr && p.schema() <= 2) return {};
  for (const auto& id : fold::inputs(s, p))
    if (std::ranges::find(derived_from, id) == derived_from.end())
      return refuse("Canonical message provenance omits a durable input");
  return {};
}

}  // namespace memory_domain::dag::canonical_message
