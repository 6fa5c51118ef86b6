#include "desktop/memory-engine/span_sink.h"

#include <chrono>
#include <exception>
#include <string>
#include <variant>

#include "desktop/telemetry/trace.h"
#include "libs/platform/log/log.h"

namespace orvex_memory_engine::span_sink {

namespace trace = orvex_telemetry::trace;

void TraceSink::closed(const orvex_span::Closed& span) {
  try {
    const std::optional<trace::TraceCtx> ctx = trace::current();
    if (!ctx || !ctx->span) {
      ORVEX_LOG(span.level, span.target, "{}", orvex_span::log_line(span));
      return;
    }
    trace::Labels labels;
    for (const orvex_span::Field& field : span.fields) {
      if (field.value && field.key == "error.type") labels.error = orvex_span::value_text(*field.value);
    }
    if (std::string detail = orvex_span::fields_text(span); !detail.empty()) labels.detail = std::move(detail);
    const trace::Instant end = std::chrono::steady_clock::now();
    // Span names are literals, so the name is kept without a copy.
    trace::record(*ctx, trace::Name::of_static(span.name), trace::SpanKind::Wall, end - span.duration, end,
                  std::move(labels));
  } catch (const std::exception&) {
    // A span that cannot be filed is lost; the sink never throws.
  }
}

void install() {
  static TraceSink sink;  // the process's sink from now on
  (void)orvex_span::set_sink(sink);
}

}  // namespace orvex_memory_engine::span_sink
