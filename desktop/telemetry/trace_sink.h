// A finished trace the recorder keeps, and the sink it hands each one to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_files.h"

namespace orvex_telemetry::trace::recorder {

using files_repository::KeepReason;

// The record a trace line is rendered from. Its JSON form is the line: keys "traceId", "name",
// "kind", "startMs", "durMs", "outcome", "labels", "spans" (the root span first), "links",
// "unattributedMs", "kept" and "droppedSpans" (left out when 0), written compactly.
struct Trace {
  TraceId trace_id;
  Name name{""};
  TraceKind kind;
  double start_ms = 0;
  double dur_ms = 0;
  Outcome outcome = Outcome::Ok;
  Labels labels;
  std::vector<Span> spans;
  std::vector<Link> links;
  double unattributed_ms = 0;
  KeepReason kept = KeepReason::sampled;
  std::uint64_t dropped_spans = 0;
};

// Where kept traces go (the diagnostics recording appends them to the trace day files). Called
// once per kept trace, outside the recorder's locks: it may take its time or call the recorder.
// The line is the one the recorder's ring keeps, shared rather than copied.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void kept(const Trace& trace, std::shared_ptr<const std::string> line) = 0;
};

}  // namespace orvex_telemetry::trace::recorder

namespace orvex_json {

template <>
struct Codec<orvex_telemetry::trace::recorder::Trace> {
  template <class Sink>
  static void encode(Sink& s, const orvex_telemetry::trace::recorder::Trace& t) {
    namespace tr = orvex_telemetry::trace;
    s.begin_object();
    s.key("traceId");
    s.string(t.trace_id ? std::string_view(*t.trace_id) : std::string_view());
    s.key("name");
    s.string(t.name.view());
    s.key("kind");
    Codec<tr::TraceKind>::encode(s, t.kind);
    s.key("startMs");
    s.floating(t.start_ms);
    s.key("durMs");
    s.floating(t.dur_ms);
    s.key("outcome");
    Codec<tr::Outcome>::encode(s, t.outcome);
    s.key("labels");
    Codec<tr::Labels>::encode(s, t.labels);
    s.key("spans");
    s.begin_array();
    for (const tr::Span& span : t.spans) Codec<tr::Span>::encode(s, span);
    s.end_array();
    s.key("links");
    Codec<std::vector<tr::Link>>::encode(s, t.links);
    s.key("unattributedMs");
    s.floating(t.unattributed_ms);
    s.key("kept");
    Codec<tr::recorder::KeepReason>::encode(s, t.kept);
    if (t.dropped_spans != 0) {
      s.key("droppedSpans");
      s.unsigned_integer(t.dropped_spans);
    }
    s.end_object();
  }
};

}  // namespace orvex_json
