#include "desktop/codemode/bootstrap.h"

#include <cstddef>

namespace orvex_codemode_host::codemode {

namespace detail {
// Defined by the source that bootstrap/embed.cmake generates from bootstrap.ts.
extern const char kBootstrapText[];
extern const std::size_t kBootstrapTextSize;
}  // namespace detail

std::string_view bootstrap_ts() noexcept { return {detail::kBootstrapText, detail::kBootstrapTextSize}; }

}  // namespace orvex_codemode_host::codemode
