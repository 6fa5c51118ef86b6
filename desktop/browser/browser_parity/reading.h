// The browser tools that go somewhere in a tab and read it: "navigate" with its load wait, the
// page reads ("readPage", "find", "getPageText"), the console and network logs, and an agent's own
// JavaScript ("javascript"). Each reaches a tab of the caller's group and calls the page half.
#pragma once

#include <chrono>

#include "desktop/browser/browser_parity/args.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_browser::browser_parity::reading {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::Result;

// How long the load wait polls the page, how often, and for how long a document showing the old
// address may still be the old one.
inline constexpr std::chrono::milliseconds kLoadWait{10000};
inline constexpr std::chrono::milliseconds kLoadPoll{50};
inline constexpr std::chrono::milliseconds kSameDocument{500};
// How long "javascript" waits for its script, and how often it asks.
inline constexpr std::chrono::milliseconds kScriptWait{30000};
inline constexpr std::chrono::milliseconds kScriptPoll{25};

// {"tabId", "url", "title"}, "loading": true when the page did not finish within the wait, and
// "tabs" when no tab was named (the group's first tab, a group made when there is none).
orvex_engine::Task<Result<orvex_json::Value>> navigate(Host& host, Caller caller, args::NavigateArgs args);

orvex_engine::Task<Result<orvex_json::Value>> read_page(Host& host, Caller caller, bool batch, args::ReadPageArgs args);
orvex_engine::Task<Result<orvex_json::Value>> find(Host& host, Caller caller, bool batch, args::FindArgs args);
orvex_engine::Task<Result<orvex_json::Value>> page_text(Host& host, Caller caller, bool batch, args::TextArgs args);

// The logs since the tab last reached its origin.
orvex_engine::Task<Result<orvex_json::Value>> read_console(Host& host, Caller caller, bool batch,
                                                           args::ConsoleArgs args);
orvex_engine::Task<Result<orvex_json::Value>> read_network(Host& host, Caller caller, bool batch,
                                                           args::NetworkArgs args);

// {"tabId", "value"} of the code run in the page as a function body, awaited for at most 30 s.
orvex_engine::Task<Result<orvex_json::Value>> javascript(Host& host, Caller caller, bool batch,
                                                         args::JavascriptArgs args);

}  // namespace orvex_browser::browser_parity::reading
