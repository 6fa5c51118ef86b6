#include "desktop/inbox/inbox.h"

#include <chrono>
#include <string>
#include <utility>

#include "desktop/host/keep_awake.h"
#include "desktop/inbox/copied.h"
#include "desktop/inbox/leases.h"
#include "desktop/inbox/live.h"
#include "desktop/inbox/notice.h"
#include "desktop/inbox/presentation.h"
#include "desktop/inbox/wake.h"
#include "desktop/settings/store.h"
#include "desktop/telemetry/messages.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_inbox::inbox {
namespace {

namespace code = orvex_wm_types::error::code;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;
using rurodi_inbox::inbox::InboxEvent;

std::string text_or(const Value& value, std::string_view key, std::string fallback = {}) {
  const std::string* text = value.string_at(key);
  return text != nullptr ? *text : std::move(fallback);
}

// The payload's "origin" when it reads as an Origin.
std::optional<Origin> stamped_origin(const Value& payload) {
  const Value* origin = payload.find("origin");
  if (origin == nullptr) return std::nullopt;
  auto read = orvex_json::from_value<Origin>(Value(*origin));
  if (!read) return std::nullopt;
  return std::move(*read);
}

// A viewer of a live-stream chat: the platform from the payload, the sending chat package or the
// kind, and the author from the payload.
Origin public_chat(const Value& payload, std::string_view sender, std::string_view kind,
                   std::optional<std::string> event) {
  std::string platform;
  if (const std::string* named = payload.string_at("platform")) {
    platform = *named;
  } else if (live::is_chat_package(sender)) {
    platform = std::string(sender);
  } else if (!kind.empty()) {
    platform = std::string(kind.substr(0, kind.find('.')));
  } else {
    platform = "chat";
  }
  return Origin::public_chat(std::move(platform), text_or(payload, "author", "a viewer"), std::move(event));
}

// What the rules by sender give when no Origin was carried, stamped or replied to. `event` is the
// stored event's id (none while posting); `lookup` settles the senders the other rules do not name.
template <class Lookup>
std::optional<Origin> by_sender(std::string_view sender, std::string_view kind, const Value& payload,
                                const std::optional<std::string>& event, Lookup&& lookup) {
  if (live::is_chat_package(sender)) return public_chat(payload, sender, kind, event);
  if (sender == "gmail") return Origin::mail(std::string(sender), event);
  if (sender == "console") return Origin::host(provenance::Surface::Console);
  if (sender == "scheduler") return Origin::schedule(std::string(kind));
  if (sender.find('/') != std::string_view::npos) return Origin::agent(std::string(sender), event);
  return lookup();
}

// The stored origin of an event's JSON, or the rules by sender with the event's id.
template <class Lookup>
Origin attributed(const Value& event, Lookup&& lookup) {
  static const Value kNull;
  const Value* payload_ptr = event.find("payload");
  const Value& payload = payload_ptr != nullptr ? *payload_ptr : kNull;
  if (std::optional<Origin> stamped = stamped_origin(payload)) return std::move(*stamped);
  const std::string sender = text_or(event, "sender");
  const std::string kind = text_or(event, "kind");
  const std::optional<std::string> id = event.string_at("id") ? std::optional(text_or(event, "id")) : std::nullopt;
  if (live::is_live(kind) || live::is_chat_package(sender)) return public_chat(payload, sender, kind, id);
  if (sender == "system") return Origin::inbox();
  std::optional<Origin> origin = by_sender(sender, kind, payload, id, [&] { return lookup(sender, id); });
  return origin ? std::move(*origin) : Origin::inbox();
}

std::chrono::nanoseconds lap(env::InboxHost& host, orvex_clock::SteadyTime& mark) {
  const orvex_clock::SteadyTime now = host.clock().steady_now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - mark);
  mark = now;
  return elapsed.count() < 0 ? std::chrono::nanoseconds(0) : elapsed;
}

// The stage marks of a "message" post; nothing for other kinds.
class Marks {
 public:
  Marks(env::InboxHost& host, bool on) : host_(host), on_(on), mark_(host.clock().steady_now()) {}
  void operator()(std::string_view stage) {
    if (on_) orvex_telemetry::perf::messages::stage(stage, lap(host_, mark_));
  }

 private:
  env::InboxHost& host_;
  bool on_;
  orvex_clock::SteadyTime mark_;
};

}  // namespace

ApiError missing(std::string_view id) { return ApiError(code::not_found, "no inbox event " + std::string(id)); }

ApiError failed(std::string_view text) { return ApiError(code::internal, "inbox: " + std::string(text)); }
ApiError failed(const rurodi_db::Error& error) { return failed(error.to_string()); }

std::string default_workspace(env::InboxHost& host) { return host.active_workspace().value_or("global"); }

Registered registered(env::InboxHost& host, std::string_view name) {
  if (const std::optional<orvex_agents::Instance> agent = host.resolve(name)) {
    return Registered{Registered::Kind::Agent, agent->name};
  }
  for (const std::string& key : host.running_app_ids()) {
    if (std::string_view(key).substr(0, key.find('@')) == name) return Registered{Registered::Kind::Package, {}};
  }
  for (const Value& manifest : host.installed_apps()) {
    const std::string* id = manifest.string_at("id");
    if (id != nullptr && *id == name) return Registered{Registered::Kind::Package, {}};
  }
  return Registered{};
}

Origin origin_of(env::InboxHost& host, const Value& event) {
  return attributed(event, [&](const std::string& sender, const std::optional<std::string>& id) {
    const Registered found = registered(host, sender);
    switch (found.kind) {
      case Registered::Kind::Agent:
        return Origin::agent(found.address, id);
      case Registered::Kind::Package:
        return Origin::package(sender, id);
      case Registered::Kind::Nobody:
        break;
    }
    return Origin::inbox();
  });
}

Origin origin_with(const Value& event, const KnownPackages& packages) {
  return attributed(event, [&](const std::string& sender, const std::optional<std::string>& id) {
    return packages.contains(sender) ? Origin::package(sender, id) : Origin::inbox();
  });
}

Json post(env::InboxHost& host, std::string_view sender, const orvex_wm_types::post::PostArgs& args,
          std::optional<std::string> thread) {
  Marks mark(host, args.kind == "message");
  // What the caller must mend before anything is read or written; the store refuses the same.
  if (orvex_text::trim(args.to).empty()) {
    return std::unexpected(ApiError(code::invalid_args, "inbox: an inbox event needs a recipient"));
  }
  if (args.hops && *args.hops < 1) {
    return std::unexpected(ApiError(code::invalid_args, "inbox: hop budget exhausted: refusing to relay " + args.kind));
  }
  auto store = host.task_db();
  if (!store) return std::unexpected(store.error());

  // Workspace: a reply goes where what it answers is; otherwise the sender's own, which a named
  // workspace may not contradict.
  std::optional<InboxEvent> replied;
  if (args.reply_to) {
    auto read = (*store)->inbox_event(*args.reply_to);
    if (!read) return std::unexpected(failed(read.error()));
    replied = std::move(*read);
  }
  std::string workspace;
  if (replied) {
    workspace = replied->workspace_id;
  } else {
    const std::optional<std::string> own = host.sender_workspace(sender);
    if (own && args.workspace_id && *own != *args.workspace_id) {
      return std::unexpected(ApiError(code::forbidden, std::string(sender) + " works in workspace " +
                                                           orvex_json::quoted(*own) + " and cannot post into " +
                                                           orvex_json::quoted(*args.workspace_id) +
                                                           "; thread onto an event there instead"));
    }
    workspace = own ? *own : args.workspace_id ? *args.workspace_id : default_workspace(host);
  }

  // Provenance, stamped into an object payload; a sender cannot bring its own.
  Value payload = args.payload.value_or(Value());
  const bool to_system = args.to == "system";
  const bool live_kind = live::is_live(args.kind);
  if (payload.is_null() || payload.is_object()) {
    std::optional<Origin> origin;
    if (to_system && live_kind) {
      origin = public_chat(payload, sender, args.kind, std::nullopt);
    } else if (std::optional<Origin> carried = host.carried_origin()) {
      origin = std::move(*carried).hop(provenance::HopKind::Mail, args.to);
    } else if (std::optional<Origin> earlier = replied ? stamped_origin(replied->payload) : std::nullopt) {
      origin = std::move(*earlier).hop(provenance::HopKind::FollowUp, sender);
    } else if (to_system && sender != "system") {
      origin = by_sender(sender, args.kind, payload, std::nullopt, [&]() -> std::optional<Origin> {
        const Registered found = registered(host, sender);
        switch (found.kind) {
          case Registered::Kind::Agent:
            return Origin::agent(found.address, std::nullopt);
          case Registered::Kind::Package:
            return Origin::package(std::string(sender), std::nullopt);
          case Registered::Kind::Nobody:
            break;
        }
        return Origin::inbox();
      });
    }
    if (origin) {
      if (payload.is_null()) payload = Value(orvex_json::Object{});
      payload.as_object().set("origin", orvex_json::to_value(*origin));
    } else if (payload.is_object()) {
      payload.as_object().erase("origin");
    }
  }
  if (to_system && live_kind && payload.is_object()) {
    if (const std::string* author = payload.string_at("author")) {
      if (std::optional<std::string> subject = copied::viewer_subject(*author)) {
        payload.as_object().set("viewerSubject", Value(std::move(*subject)));
      }
    }
  }
  mark("msg.send.post.attribute");

  rurodi_inbox::inbox::NewInboxEvent fresh;
  fresh.kind = args.kind;
  fresh.workspace_id = workspace;
  fresh.sender = std::string(sender);
  fresh.recipient = args.to;
  fresh.subject = args.subject;
  fresh.body = args.body;
  fresh.payload = std::move(payload);
  fresh.dedupe_key = args.dedupe_key;
  fresh.reply_to = args.reply_to;
  fresh.thread_hint = std::move(thread);
  fresh.hops = args.hops;
  fresh.wake = args.wake;
  fresh.expect_reply = args.expect_reply;
  const rurodi_inbox::store::inbox::InboxStore inbox((*store)->db());
  auto posted = inbox.post_inbox_event_recorded(fresh, [&](const InboxEvent& event, bool created) {
    return host.delivery_posted_entry(orvex_json::to_value(event), created);
  });
  if (!posted) return std::unexpected(copied::store_failed(posted.error()));
  mark("msg.send.post.commit");
  orvex_host::keep_awake::work::kick();

  Value json = orvex_json::to_value(posted->event);
  if (!posted->created) {
    json.as_object().set("deduplicated", Value(true));
    return json;
  }
  const InboxEvent& event = posted->event;
  if (event.reply_to) host.delivery_replied(*event.reply_to, json);
  mark("msg.send.post.replied");
  host.live_posted(event.id, event.kind);

  if (to_system && live_kind && copied::drops(host.settings().get()->prompt.behavior, event.payload)) {
    return settle(host, event.id, rurodi_inbox::inbox::InboxState::Dropped,
                  std::string("quiet stream mode: an attempt to steer the assistant from chat"));
  }
  if (to_system) {
    wake::refresh_pending(host);
    const bool answers_the_assistant = event.kind == "message" && replied && replied->sender == "system" &&
                                       replied->expect_reply.value_or(true) &&
                                       orvex_agents::same_party(host, replied->recipient, sender);
    if (event.state == rurodi_inbox::inbox::InboxState::Pending && (event.wake || answers_the_assistant)) {
      if (live_kind) {
        wake::request_live(host);
      } else {
        wake::request(host);
      }
    }
  }
  wake::notice::task_owned::wake_waiting_tasks(host, json);
  mark("msg.send.post.wake");
  presentation::after_post(host, presentation::Landing{event.id, event.sender, event.recipient, event.workspace_id,
                                                       event.kind != "ask", event.kind == "message"});
  return json;
}

}  // namespace orvex_inbox::inbox
