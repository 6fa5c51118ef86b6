// A package's own lines in the workbench's audit log: `app.audit.record` writes one under the
// package's id as its kind (only a digest of a body is kept), `app.audit.list` reads the
// package's own, newest first.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/host/audit.h"
#include "libs/platform/json/record.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::package_audit {

// The entry of `app.audit.record`; any other member is refused.
struct RecordArgs {
  std::string action;
  std::optional<std::string> recipient;
  std::optional<std::string> subject;
  std::optional<std::string> source;
  std::optional<std::string> approver;
  std::optional<std::string> outcome;
  std::optional<std::string> external_id;
  std::optional<std::string> body;
  std::optional<std::string> note;

  static auto json_record() {
    using orvex_json::field;
    using S = RecordArgs;
    return orvex_json::record<S>("RecordArgs", field("action", &S::action), field("recipient", &S::recipient),
                                 field("subject", &S::subject), field("source", &S::source),
                                 field("approver", &S::approver), field("outcome", &S::outcome),
                                 field("externalId", &S::external_id), field("body", &S::body),
                                 field("note", &S::note))
        .refuse_unknown();
  }
};

// The record the package `package_id` writes for the entry: kind and recorder the package, the
// body only as its digest.
orvex_host::audit::Record record_of(std::string_view package_id, RecordArgs entry);

// `app.audit.record`: the stored record as JSON text.
std::expected<std::string, orvex_v8::OpError> op_app_audit_record(const AppCtx& ctx, std::string_view entry);
// `app.audit.list`: {"records": the package's records, newest first}; 0 asks for the log's default.
std::expected<std::string, orvex_v8::OpError> op_app_audit_list(const AppCtx& ctx, std::uint32_t limit);

// Registers both bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::package_audit
