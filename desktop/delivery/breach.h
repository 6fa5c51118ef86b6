// The delivery bounds one message broke, from its reading: to be handed over quickly, to wake its
// recipient within a cold start, to be taken in by the recipient's window, and to be answered when
// an answer is expected; and a delivery that failed for good. A breach other than a failure is
// late, not lost: the message is still durable.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/delivery/lifecycle.h"
#include "desktop/wm-types/effect.h"
#include "libs/platform/json/value.h"

namespace orvex_delivery::breach {

// How long an answer that is expected may take, in milliseconds.
inline constexpr std::int64_t kReplyMs = 1'800'000;

// In this order.
enum class Kind : std::uint8_t { Handoff, Wake, Acceptance, AcceptanceCeiling, Reply, TerminalFailure };

std::string_view name(Kind kind) noexcept;
// The fixed sentence that says what a breach of the kind means.
std::string_view means(Kind kind) noexcept;
// Whether the operator is told of it unprompted.
bool told(Kind kind) noexcept;
// False only for a terminal failure.
bool recoverable(Kind kind) noexcept;

// One breach of one message.
struct Found {
  std::optional<std::int64_t> measured{};  // milliseconds; absent for a state
  std::optional<std::int64_t> bound{};     // the bound exceeded; absent for a state
  orvex_wm_types::reply_expected::Expectation expectation{};
  Kind kind = Kind::Handoff;

  // {"kind", "measured", "boundMs", "recoverable", "told", "means", "replyExpected"}.
  orvex_json::Value to_json() const;
  friend bool operator==(const Found&, const Found&) = default;
};

// The breaches: a failure; then, unless the recipient reads its own inbox, a slow hand-over, a slow
// or failed wake, a slow acceptance (receipted only) and its ceiling, an age past the ceiling
// before acceptance, and an expected answer that is late. Every comparison is strict: a duration
// equal to its bound is no breach.
std::vector<Found> classify(lifecycle::MessageStage stage, const lifecycle::Latency& latency, bool internal,
                            bool receipted, const orvex_wm_types::reply_expected::Expectation& expectation);

// The findings' JSON in order.
orvex_json::Value to_json(const std::vector<Found>& found);

}  // namespace orvex_delivery::breach
