// The view records the memory runtime answers the host's read commands with: one wiki page with
// its claims, and the trace of a claim back to the reflections, observations and messages behind
// it. Enumerations of the memory model appear as their JSON words (`enum_str`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/state.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"

namespace dudo_memory_runtime::commands {

// The enumeration's JSON word; the empty text when it does not serialise to a string.
template <class E>
std::string enum_str(E value) {
  const orvex_json::Value v = orvex_json::to_value(value);
  return v.is_string() ? v.as_string() : std::string();
}

struct ClaimView {
  std::string id;
  std::string text;
  std::string status;
  std::optional<std::string> section;

  static auto json_record() {
    using orvex_json::field;
    using C = ClaimView;
    return orvex_json::record<C>("ClaimView", field("id", &C::id), field("text", &C::text),
                                 field("status", &C::status), field("section", &C::section).null_if_absent());
  }
  friend bool operator==(const ClaimView&, const ClaimView&) = default;
};

struct WikiPageView {
  std::string slug;
  std::string title;
  std::string summary;
  std::string markdown;  // "" when the renderer gives nothing
  std::optional<std::string> kind;
  std::int64_t updated_turn = 0;
  std::vector<ClaimView> claims;  // in stored order

  static auto json_record() {
    using orvex_json::field;
    using P = WikiPageView;
    return orvex_json::record<P>("WikiPageView", field("slug", &P::slug), field("title", &P::title),
                                 field("summary", &P::summary), field("markdown", &P::markdown),
                                 field("kind", &P::kind).null_if_absent(), field("updated_turn", &P::updated_turn),
                                 field("claims", &P::claims));
  }
  friend bool operator==(const WikiPageView&, const WikiPageView&) = default;
};

struct TraceMessage {
  std::string speaker;
  std::string text;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<TraceMessage>("TraceMessage", field("speaker", &TraceMessage::speaker),
                                            field("text", &TraceMessage::text));
  }
  friend bool operator==(const TraceMessage&, const TraceMessage&) = default;
};

struct TraceView {
  std::vector<std::string> reflections;
  std::vector<std::string> observations;
  std::vector<TraceMessage> messages;

  static auto json_record() {
    using orvex_json::field;
    using T = TraceView;
    return orvex_json::record<T>("TraceView", field("reflections", &T::reflections),
                                 field("observations", &T::observations), field("messages", &T::messages));
  }
  friend bool operator==(const TraceView&, const TraceView&) = default;
};

inline constexpr std::string_view kFactNotFound = "Fact not found";

// One page of the wiki as its view.
WikiPageView page_view(const memory_domain::wiki::Wiki& wiki, const memory_domain::models::WikiPage& page);
// Every page of the state's wiki, sorted by slug (byte order).
std::vector<WikiPageView> page_views(const memory_domain::state::MemoryState& state);
// The view of a trace given as JSON: the "text" strings of "reflections" and "observations", and
// each of "messages" as its "role" and "content" ("" where one is not a string).
TraceView trace_view(const orvex_json::Value& trace);
// The claim's trace under the state as a view; none when the state cannot trace it.
std::optional<TraceView> trace_of(const memory_domain::state::MemoryState& state, std::string_view claim_id);

}  // namespace dudo_memory_runtime::commands
