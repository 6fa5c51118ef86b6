// Whether an IPC message may reach the guard at all: the view's committed main-frame page must be
// one the program loaded into it, and the message must carry the random token that only that
// page's script was given. The transport asks this before it hands the invocation to the guard, so
// a page the view navigated to, or a script that never saw the token (an iframe from elsewhere
// among them: the token is given to the main frame only, and the web engine does not say which
// frame a message came from), is refused without reaching any command.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvex_desktop::ipc_guard {

// A fresh token for one web view: 128 random bits as 32 lower-case hexadecimal digits.
std::string make_token();

// Admitted, or the reason for the refusal (logged at warn; it never contains either token):
//   - the program's own pages and window frame pages only from a page under "wm://ui/";
//   - window content pages from "wm://ui/", "wmapp://<package id>/" or "wmpdf://<window id>/";
//   - any other label never;
// and `token_sent` must equal the view's `token_kept` (compared in constant time; an empty kept
// token admits nothing). Answer a refusal with "forbidden: " and the reason.
std::expected<void, std::string> admits(std::string_view label, std::string_view main_frame_uri,
                                        std::string_view token_sent, std::string_view token_kept);

}  // namespace orvex_desktop::ipc_guard
