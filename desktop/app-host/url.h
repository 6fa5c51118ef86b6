// `app.url.parse`: a pure WHATWG parse of an absolute URL for package code. It fetches nothing and
// grants nothing; which schemes a package accepts is the package's own decision.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::url {

// The longest URL read, and the longest normalised URL answered (64 KiB).
inline constexpr std::size_t kMaxBytes = 65'536;

// {"href", "protocol", "hostname"} of the absolute URL `text` as JSON text: the serialisation, the
// scheme and ":", and the host ("" when there is none). A text that is too long, not an absolute
// URL, or too long once normalised is the coded "invalid_args" error.
std::expected<std::string, orvex_v8::OpError> op_app_url_parse(std::string_view text);

// Gives `op_app_url_parse` its body.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::url
