#include "desktop/app-host/audit.h"

#include <utility>
#include <vector>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"

namespace orvex_app_host::package_audit {

namespace audit_log = orvex_host::audit;
using orvex_json::Value;
using orvex_v8::OpError;

audit_log::Record record_of(std::string_view package_id, RecordArgs entry) {
  audit_log::Record record{
      .at = "",
      .kind = std::string(package_id),
      .action = std::move(entry.action),
      .recorder = std::string(package_id),
      .recipient = std::move(entry.recipient),
      .subject = std::move(entry.subject),
      .source = std::move(entry.source),
      .approver = std::move(entry.approver),
      .outcome = std::move(entry.outcome),
      .external_id = std::move(entry.external_id),
      .body_hash = std::nullopt,
      .note = std::move(entry.note),
      .origin = std::nullopt,
      .trust = std::nullopt,
      .tier = std::nullopt,
      .duration_ms = std::nullopt,
  };
  if (entry.body) record.body_hash = audit_log::body_hash(*entry.body);
  return record;
}

std::expected<std::string, OpError> op_app_audit_record(const AppCtx& ctx, std::string_view entry) {
  auto decoded = orvex_json::from_text<RecordArgs>(entry);
  if (!decoded) return std::unexpected(OpError::error("audit.record: " + decoded.error().to_string()));
  auto stored = audit_log::append(ctx.env->host(), record_of(ctx.manifest.id, std::move(*decoded)));
  if (!stored) return std::unexpected(env::coded(stored.error()));
  // A stored record is one log line, far below the bound of an answer: written straight to text.
  return orvex_json::to_json(*stored);
}

std::expected<std::string, OpError> op_app_audit_list(const AppCtx& ctx, std::uint32_t limit) {
  const std::optional<std::uint64_t> asked = limit == 0 ? std::nullopt : std::optional<std::uint64_t>(limit);
  std::vector<audit_log::Record> records = audit_log::list(ctx.env->host(), std::string_view(ctx.manifest.id), asked);
  orvex_json::Array listed;
  listed.reserve(records.size());
  for (const audit_log::Record& record : records) listed.push_back(orvex_json::to_value(record));
  return env::answer("op_app_audit_list", Value(orvex_json::Object{{"records", Value(std::move(listed))}}));
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_audit_record", [](app_ext::Call& call) -> orvex_v8::OpResult {
    auto answer = op_app_audit_record(*call.state.get<AppCtx>(), call.args.text(0));
    if (!answer) return std::unexpected(std::move(answer.error()));
    return orvex_v8::Value(std::move(*answer));
  });
  bodies.sync("op_app_audit_list", [](app_ext::Call& call) -> orvex_v8::OpResult {
    auto answer = op_app_audit_list(*call.state.get<AppCtx>(), call.args.uint32(0));
    if (!answer) return std::unexpected(std::move(answer.error()));
    return orvex_v8::Value(std::move(*answer));
  });
}

}  // namespace orvex_app_host::package_audit
