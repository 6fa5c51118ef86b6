// Posting to the inbox, and where a stored event came from.
//
// `post` turns one set of posting arguments into one stored inbox event: it files the event under
// a workspace, stamps its provenance into the payload, lets the task store deduplicate it and keep
// the hop and thread budgets, writes the delivery ledger's "posted" row in the same transaction,
// and then ties replies to what they answer, wakes the assistant when the mail asks for it, wakes
// tasks waiting for it and hands the landing to the presentation. It runs on the caller's thread
// and blocks on the task store (engine callers use orvex_engine::blocking).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "desktop/inbox/env.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/post.h"
#include "libs/execution/rurodi-db/error.h"
#include "libs/platform/json/value.h"

namespace orvex_inbox::inbox {

using orvex_desktop_permissions::provenance::Origin;
using orvex_wm_types::error::ApiError;
using Json = std::expected<orvex_json::Value, ApiError>;

// The package ids a freshness snapshot knows.
using KnownPackages = std::set<std::string, std::less<>>;

// What a name is to the inbox.
struct Registered {
  enum class Kind : std::uint8_t { Nobody, Agent, Package };
  Kind kind = Kind::Nobody;
  std::string address{};  // with Agent: the address the agents know it by (its window's appId)
  friend bool operator==(const Registered&, const Registered&) = default;
};

// Posts `args` as `sender`. Answers the stored event's JSON; a deduplicated post answers the
// earlier event's JSON with "deduplicated": true. `thread` is a thread to join when there is no
// reply-to (internal callers only).
Json post(env::InboxHost& host, std::string_view sender, const orvex_wm_types::post::PostArgs& args,
          std::optional<std::string> thread = std::nullopt);

// The provenance of a stored event: the payload's "origin" when it reads as one, else attributed
// from its sender and kind.
Origin origin_of(env::InboxHost& host, const orvex_json::Value& event);
// The same without asking the agents: a sender among `packages` is a package, any other sender the
// workbench's own notice.
Origin origin_with(const orvex_json::Value& event, const KnownPackages& packages);

// A running agent (by current or former name), else a running or installed package, else nobody.
Registered registered(env::InboxHost& host, std::string_view name);

// The active workspace, else "global".
std::string default_workspace(env::InboxHost& host);

// "not_found", "no inbox event " + the id.
ApiError missing(std::string_view id);

// "internal", "inbox: " + the store's text.
ApiError failed(const rurodi_db::Error& error);
ApiError failed(std::string_view text);

}  // namespace orvex_inbox::inbox
