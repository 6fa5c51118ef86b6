#include "desktop/shared/text/speech/context.h"

#include <array>

#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop_text::speech::context {
namespace {

// "live" is on air after these words...
constexpr auto kLiveBefore = std::to_array<std::string_view>({
    "are", "be", "been", "being", "go", "goes", "going", "gone", "i'm", "is", "it's",
    "not", "now", "stay", "stayed", "still", "they're", "was", "we're", "went", "were", "you're",
});
// ...or before these.
constexpr auto kLiveAfter = std::to_array<std::string_view>({
    "audience", "broadcast", "call", "chat", "coding", "data", "demo", "event", "feed", "now", "on", "preview",
    "reload", "session", "show", "shows", "stream", "streaming", "streams", "test", "update", "updates", "view",
});
// "read" is in the past tense after these words...
constexpr auto kReadBefore = std::to_array<std::string_view>({
    "already", "are", "be", "been", "being", "had", "has", "have", "having", "i've", "is", "they've", "was",
    "we've", "were", "you've",
});
// ...or when one of these is one or two words on.
constexpr auto kReadAfter = std::to_array<std::string_view>({"already", "earlier", "yesterday"});

static_assert(orvex_text::strictly_sorted(kLiveBefore));
static_assert(orvex_text::strictly_sorted(kLiveAfter));
static_assert(orvex_text::strictly_sorted(kReadBefore));
static_assert(orvex_text::strictly_sorted(kReadAfter));

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return orvex_text::find_sorted(list, word) != nullptr;
}

}  // namespace

std::optional<ContextKind> context_of(std::string_view word, std::string_view previous, std::string_view next,
                                      std::string_view after_next) {
  if (word == "live") {
    if (listed(kLiveBefore, previous) || listed(kLiveAfter, next)) return ContextKind::broadcast;
    return std::nullopt;
  }
  if (word == "read") {
    if (listed(kReadBefore, previous) || listed(kReadAfter, next) || listed(kReadAfter, after_next)) {
      return ContextKind::past;
    }
  }
  return std::nullopt;
}

std::span<const std::string_view> live_before() { return kLiveBefore; }
std::span<const std::string_view> live_after() { return kLiveAfter; }
std::span<const std::string_view> read_before() { return kReadBefore; }
std::span<const std::string_view> read_after() { return kReadAfter; }

}  // namespace orvex_desktop_text::speech::context
