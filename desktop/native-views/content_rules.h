// Content rule lists that fence a web view to a list of hosts: the rule-list text (WebKit's
// content-rule-list JSON format), and compiling it and adding it to one view through the toolkit's
// rule list store.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_native_views::content_rules {

// The notification of the learning list's one rule: every load it sees is a reached host.
inline constexpr std::string_view kReachedNotification = "orvex-reached";

// The allow-list: block everything, then let through each non-blank host (and its subdomains, any
// port) over http, https, ws and wss, and blob:, data: and about: URLs. Compact JSON.
std::string rules_json(const std::vector<std::string>& hosts);

// The learning list: one rule that blocks nothing and notifies "orvex-reached" for every load.
std::string learning_rules_json();

// The text of a C string the toolkit handed over: none for a null pointer or bytes that are not
// valid UTF-8.
std::optional<std::string> string_of(const char* text);

// The error texts of the toolkit's compile-and-add step.
inline constexpr std::string_view kNoWebview = "no webview";
inline constexpr std::string_view kNoRuleLists = "this WebKit has no content rule lists";
inline constexpr std::string_view kNotCString = "rule list text is not a C string";
inline constexpr std::string_view kNoStore = "could not reach the rule list store";
inline constexpr std::string_view kRefused = "WebKit refused the rule list";
inline constexpr std::string_view kNoController = "the webview has no user content controller";

inline constexpr std::chrono::seconds kCompileLimit{10};

// The toolkit's rule list store, reached from any thread.
class RuleStore {
 public:
  // Called at most once: nothing on success, else the error text.
  using Answer = std::function<void(std::expected<void, std::string>)>;
  virtual ~RuleStore() = default;
  // Queues to the main thread: compile `text` under `identifier` and add the compiled list to the
  // view of `label`. False when the main loop cannot be reached. An answer dropped unanswered (the
  // step never ran, the toolkit never called back) is "never answered".
  virtual bool compile_and_add(std::string label, std::string identifier, std::string text, Answer answer) = 0;
};

// Compiles `text` under `identifier` and adds it to the view of `label`, waiting at most
// `kCompileLimit` on `clock` ("unavailable" or "timeout"; a late answer is dropped). `store` and
// `clock` must outlive the task.
orvex_engine::Task<orvex_wm_types::error::Result<void>> attach(RuleStore& store, const orvex_clock::Clock& clock,
                                                               std::string label, std::string text,
                                                               std::string identifier);

}  // namespace orvex_native_views::content_rules
