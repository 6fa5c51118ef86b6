#include "desktop/telemetry/trace_attempts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "desktop/telemetry/trace_recorder.h"
#include "libs/platform/json/write.h"

namespace orvex_telemetry::trace::attempts {

namespace {

using orvex_json::Value;

std::optional<double> number(const Value& obj, std::string_view key) {
  const Value* v = obj.find(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->to_f64();
}

const std::string* text(const Value& obj, std::string_view key) {
  const Value* v = obj.find(key);
  return v != nullptr ? v->if_string() : nullptr;
}

Outcome outcome_of(const std::string* word) {
  if (word == nullptr) return Outcome::Error;
  if (*word == "ok") return Outcome::Ok;
  if (*word == "cancelled") return Outcome::Cancelled;
  if (*word == "stalled") return Outcome::Timeout;
  return Outcome::Error;
}

// The shortest decimal text that reads back as `ms`, without a fraction when it is whole.
std::string shortest(double ms) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ms);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

// The first string value of `key` among the phases.
const std::string* first_in_phases(const orvex_json::Array* phases, std::string_view key) {
  if (phases == nullptr) return nullptr;
  for (const Value& phase : *phases) {
    if (const std::string* s = text(phase, key)) return s;
  }
  return nullptr;
}

void record_attempt(const TraceCtx& ctx, const Value& detail) {
  const Value* n_value = detail.find("n");
  const std::uint64_t n = n_value != nullptr ? n_value->to_u64().value_or(0) : 0;
  const double start = number(detail, "startMs").value_or(now_ms());
  const double dur = number(detail, "durMs").value_or(0.0);
  const Value* phases_value = detail.find("phases");
  const orvex_json::Array* phases = phases_value != nullptr ? phases_value->if_array() : nullptr;

  Labels labels;
  if (const std::string* s = first_in_phases(phases, "status")) labels.status = *s;
  if (const std::string* s = first_in_phases(phases, "requestId")) labels.request_id = *s;
  if (const std::string* s = text(detail, "errorKind")) labels.error = *s;
  if (const std::string* s = text(detail, "error")) {
    labels.detail = *s;
  } else if (const std::string* r = text(detail, "reason")) {
    labels.detail = *r;
  }
  std::string name = "attempt ";
  name += std::to_string(n);
  const SpanId attempt =
      push(ctx, std::nullopt, Name(std::move(name)), outcome_of(text(detail, "outcome")), std::move(labels), start, dur);

  if (phases != nullptr) {
    for (const Value& phase : *phases) {
      if (!phase.is_object()) continue;
      Labels pl;
      if (const std::string* s = text(phase, "status")) pl.status = *s;
      if (const std::string* s = text(phase, "requestId")) pl.request_id = *s;
      const std::string* phase_name = text(phase, "name");
      push(ctx, attempt, phase_name != nullptr ? Name(*phase_name) : Name("phase"), Outcome::Ok, std::move(pl),
           number(phase, "startMs").value_or(start), number(phase, "durMs").value_or(0.0));
    }
  }

  auto milestone = [&](Name row, std::string_view key, std::string_view missing) {
    if (auto at = number(detail, key)) {
      push(ctx, attempt, std::move(row), Outcome::Ok, Labels{}, start, *at);
      return;
    }
    Labels l;
    std::string why(missing);
    why += " after ";
    why += shortest(dur);
    why += " ms";
    l.detail = std::move(why);
    push(ctx, attempt, std::move(row), Outcome::Timeout, std::move(l), start, dur);
  };
  milestone("firstEvent", "firstEventMs", "no stream event");
  milestone("firstProgress", "firstProgressMs", "no output progress");

  if (auto last = number(detail, "lastEventMs")) {
    Labels l;
    const Value* events_value = detail.find("events");
    if (const orvex_json::Object* events = events_value != nullptr ? events_value->if_object() : nullptr) {
      std::string joined;
      for (const auto& [key, value] : *events) {
        if (!joined.empty()) joined += ',';
        joined += key;
        joined += '=';
        orvex_json::write_value(joined, value);
      }
      l.detail = std::move(joined);
    }
    push(ctx, attempt, "lastEvent", Outcome::Ok, std::move(l), start + *last, std::max(dur - *last, 0.0));
  }
}

}  // namespace

SpanId push(const TraceCtx& ctx, std::optional<SpanId> parent, Name name, Outcome outcome, Labels labels,
            double start_ms, double dur_ms) {
  const SpanId id = SpanId::next();
  const std::optional<SpanId> under = parent ? parent : ctx.span;
  if (!under || !ctx.trace) return id;
  if (!std::isfinite(start_ms)) start_ms = 0;
  if (!std::isfinite(dur_ms)) dur_ms = 0;
  recorder::tracer().push(Span{ctx.trace, id, under, std::move(name), SpanKind::Wait, round_ms(start_ms),
                               round_ms(std::max(dur_ms, 0.0)), outcome, std::move(labels).cleaned()});
  return id;
}

void observe(std::string_view event, const orvex_json::Value& detail) {
  const std::optional<TraceCtx> ctx = current();
  // Without a span to hang under, the attempt row cannot be recorded, and its phases and
  // milestones would point at a row that does not exist: the whole report is dropped.
  if (!ctx || !ctx->span) return;
  if (event == "retry") {
    Labels l;
    if (const std::string* r = text(detail, "reason")) l.detail = *r;
    push(*ctx, std::nullopt, "retry", Outcome::Ok, std::move(l), now_ms(), number(detail, "waitMs").value_or(0.0));
  } else if (event == "hedge") {
    Labels l;
    if (const std::string* r = text(detail, "reason")) l.detail = *r;
    const double after = number(detail, "afterMs").value_or(0.0);
    push(*ctx, std::nullopt, "hedge", Outcome::Timeout, std::move(l), now_ms() - after, after);
  } else if (event == "attempt") {
    record_attempt(*ctx, detail);
  }
}

}  // namespace orvex_telemetry::trace::attempts
