#include "desktop/inbox/notice.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"

namespace orvex_inbox::wake::notice::task_owned {
namespace {

namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;

std::optional<provenance::Origin> origin_in(const Value& event) {
  const Value* payload = event.find("payload");
  const Value* origin = payload != nullptr ? payload->find("origin") : nullptr;
  if (origin == nullptr) return std::nullopt;
  auto read = orvex_json::from_value<provenance::Origin>(Value(*origin));
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::string text_of(const Value& event, std::string_view key) {
  const std::string* text = event.string_at(key);
  return text != nullptr ? *text : std::string();
}

// Milliseconds since the Unix epoch of an RFC 3339 text.
std::optional<std::int64_t> millis_of(std::string_view text) {
  const auto read = orvex_clock::parse_rfc3339(text);
  if (!read) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(read->utc.time_since_epoch()).count() +
         static_cast<std::int64_t>(read->nanos / 1'000'000);
}

}  // namespace

Owner owner(env::InboxHost& host, const Value& event) {
  const std::optional<provenance::Origin> origin = origin_in(event);
  if (!origin) return Owner::None;
  const auto hop = std::find_if(origin->lineage.begin(), origin->lineage.end(),
                                [](const provenance::Hop& h) { return h.kind == provenance::HopKind::Task; });
  if (hop == origin->lineage.end()) return Owner::None;
  const env::TaskSpan span = host.task_span(hop->via);
  switch (span.kind) {
    case env::TaskSpan::Kind::Missing:
      return Owner::None;
    case env::TaskSpan::Kind::Running:
      return Owner::Running;
    case env::TaskSpan::Kind::Finished: {
      const std::optional<std::int64_t> created = millis_of(text_of(event, "createdAt"));
      return created && *created <= static_cast<std::int64_t>(span.finished_ms) ? Owner::Finished : Owner::None;
    }
  }
  return Owner::None;
}

std::vector<std::string> wake_waiting_tasks(env::InboxHost& host, const Value& event) {
  std::vector<std::string> woken;
  if (text_of(event, "recipient") != "system") return woken;
  const std::optional<provenance::Origin> origin = origin_in(event);
  if (!origin) return woken;
  for (const provenance::Hop& hop : origin->lineage) {
    if (hop.kind != provenance::HopKind::Task) continue;
    if (std::find(woken.begin(), woken.end(), hop.via) != woken.end()) continue;
    if (host.task_span(hop.via).kind != env::TaskSpan::Kind::Running) continue;
    host.wake_task(hop.via);
    host.trace_record("inbox", "task.woken",
                      Value(orvex_json::Object{{"task", hop.via},
                                               {"event", text_of(event, "id")},
                                               {"kind", text_of(event, "kind")}}));
    woken.push_back(hop.via);
  }
  return woken;
}

}  // namespace orvex_inbox::wake::notice::task_owned
