#include <utility>

#include "desktop/computer-use/seat/batch.h"
#include "desktop/computer-use/seat/commands.h"
#include "desktop/computer-use/seat/rules.h"
#include "desktop/computer-use/seat/upload.h"
#include "desktop/computer-use/seat/watch.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::seat {
namespace {

using api::Requester;
using api::Result;
using orvex_json::Object;
using orvex_json::Value;

// "pageEpoch" when it is a whole number that is not negative.
std::optional<std::uint64_t> epoch_arg(const Value& args) {
  const Value* v = args.is_object() ? args.find("pageEpoch") : nullptr;
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->to_u64();
}

// The part of "seat.read" that touches the page; every outcome of it is audited.
orvex_engine::Task<Result<Value>> read_leased(api::Host& host, const lease::Lease& lease, const Value& args,
                                              const read::Spec& spec) {
  Result<world::Page> page = co_await world::page(host, lease, api::arg(args, "tabId"));
  if (!page) co_return std::unexpected(std::move(page.error()));
  act::Ctx ctx;
  ctx.host = &host;
  ctx.lease = lease;
  ctx.page = std::move(*page);
  ctx.tab = ctx.page.target;
  Result<std::pair<act::Look, record::PageSeen>> looked = co_await act::look(ctx);
  if (!looked) co_return std::unexpected(std::move(looked.error()));
  const act::Look& look = looked->first;
  if (std::optional<api::ApiError> no = read::paging_refusal(spec, epoch_arg(args), looked->second, look,
                                                             lease.window_id)) {
    co_return std::unexpected(std::move(*no));
  }
  Result<Value> result = co_await read::read_page(ctx.page, look, spec);
  if (!result) co_return std::unexpected(std::move(result.error()));
  Object out;
  out.push_back("leaseId", Value(lease.id));
  out.push_back("windowId", Value(lease.window_id));
  out.push_back("tabId", Value(ctx.tab));
  out.push_back("pageEpoch", Value(look.epoch));
  if (const Object* fields = result->if_object()) {
    for (const auto& [key, value] : fields->members()) out.set(key, value);
  }
  co_return Value(std::move(out));
}

void audit_refusal(api::Host& host, const lease::Lease& lease, const api::ApiError& error, std::string_view summary) {
  watch::audit(host, lease.seat.address, "act", lease.window_id, error.code, summary);
}

}  // namespace

orvex_engine::Task<Result<Value>> read_command(api::Host& host, api::Caller caller, Value args) {
  Result<Requester> who = api::requester(host, caller);
  if (!who) co_return std::unexpected(std::move(who.error()));
  Result<std::string> id = api::need(args, "leaseId");
  if (!id) co_return std::unexpected(std::move(id.error()));
  Result<read::Spec> spec = read::Spec::parse(args);
  if (!spec) co_return std::unexpected(std::move(spec.error()));
  Result<lease::Lease> held = api::use_active(host, *who, *id);
  if (!held) co_return std::unexpected(std::move(held.error()));

  orvex_telemetry::trace::SpanGuard span = watch::call_span(*held, "seat.read");
  Result<Value> answer = co_await read_leased(host, *held, args, *spec);
  std::string outcome;
  if (answer) {
    const std::string* mode = answer->string_at("mode");
    const Value* epoch = answer->find("pageEpoch");
    outcome = "ok:" + (mode != nullptr ? *mode : std::string("tree")) + ":epoch " +
              (epoch != nullptr ? orvex_json::to_string(*epoch) : std::string("null"));
  } else {
    outcome = answer.error().code;
  }
  watch::audit(host, held->seat.address, "read", held->window_id, outcome, "");
  span.set_result(answer);
  co_return answer;
}

orvex_engine::Task<Result<Value>> act_command(api::Host& host, api::Caller caller, Value args) {
  Result<Requester> who = api::requester(host, caller);
  if (!who) co_return std::unexpected(std::move(who.error()));
  Result<std::string> id = api::need(args, "leaseId");
  if (!id) co_return std::unexpected(std::move(id.error()));
  Result<actions::Parsed> parsed = actions::parse(args);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  Result<std::optional<read::Spec>> then = read::Spec::then(args);
  if (!then) co_return std::unexpected(std::move(then.error()));
  Result<lease::Lease> held = api::use_active(host, *who, *id);
  if (!held) co_return std::unexpected(std::move(held.error()));

  if (held->mode == lease::Mode::read) {
    if (std::optional<api::ApiError> no = readonly::batch_refusal(parsed->actions)) {
      audit_refusal(host, *held, *no, parsed->summary);
      co_return std::unexpected(std::move(*no));
    }
  }
  for (const actions::Action& action : parsed->actions) {
    const auto* file = std::get_if<actions::File>(&action.kind);
    if (file == nullptr) continue;
    std::expected<std::vector<std::string>, std::string> checked =
        upload::checked(host, caller, held->workspace_id, file->paths);
    if (!checked) {
      const api::ApiError no(std::string(upload::kRefusedCode), checked.error());
      audit_refusal(host, *held, no, parsed->summary);
      co_return std::unexpected(no);
    }
  }

  orvex_telemetry::trace::SpanGuard span = watch::call_span(*held, "seat.act");
  act::Call call{std::move(*then), std::move(parsed->actions), parsed->summary};
  Result<Value> answer = co_await act::run(host, std::move(caller), *held, std::move(call), args);
  std::string outcome;
  if (!answer) {
    outcome = answer.error().code;
  } else if (const Value* stopped = answer->find("stopped");
             stopped != nullptr && stopped->is_object() && stopped->string_at("code") != nullptr) {
    outcome = "stopped:" + *stopped->string_at("code");
  } else {
    const Value* completed = answer->find("completed");
    outcome = "ok:" + (completed != nullptr ? orvex_json::to_string(*completed) : std::string("null"));
  }
  watch::audit(host, held->seat.address, "act", held->window_id, outcome, parsed->summary);
  span.set_result(answer);
  co_return answer;
}

}  // namespace orvex_computer_use::seat
