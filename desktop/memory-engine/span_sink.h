// Where the memory's spans go once the memory has booted: a span that closes inside a request
// trace is filed under that trace's current span; any other is written to the log as one line.
#pragma once

#include "libs/platform/span/span.h"

namespace orvex_memory_engine::span_sink {

class TraceSink final : public orvex_span::Sink {
 public:
  // Filed as a finished span ending now and lasting the span's duration, its fields as the
  // detail and its "error.type" as the error; the log line of the span without a trace.
  void closed(const orvex_span::Closed& span) override;
};

// Installs one `TraceSink` as the process's span sink, unless a sink is installed already.
void install();

}  // namespace orvex_memory_engine::span_sink
