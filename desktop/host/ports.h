// Namespace ports: small synchronous command handlers, one per namespace word.
//
// Components that may not depend on each other reach one another's services by sending a verb
// with JSON arguments to a port (the workspace bridge sends "list" or "close" to the windows port).
// Most ports add one typed status query that components ask without going through JSON. Port
// calls are short and take only their own component's lock; they may come from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_host::ports {

// What `dispatch` answers: none when the port does not handle the verb, else the handled outcome
// (a value or an ApiError).
using Dispatched = std::optional<std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>>;

class Port {
 public:
  virtual ~Port() = default;

  // The namespace word ("windows", "apps", ...), constant text. (Not `namespace`, a C++ keyword.)
  virtual std::string_view namespace_word() const = 0;

  // Runs `verb` with `args`. Synchronous. By default nothing is handled and the arguments are
  // dropped.
  virtual Dispatched dispatch(host::Host& host, const orvex_wm_types::caller::Caller& caller, std::string_view verb,
                              orvex_json::Value args);

  // Whether the command name belongs to this port's namespace: after dropping a leading "wm.",
  // the name must be longer than the word, start with it and have "." right after it. Byte-wise
  // and case-sensitive: for "chat", "chat.send", "wm.chat.send" and "chat." are owned; "chat",
  // "wm.chat", "wm." and "chats.send" are not.
  virtual bool owns(std::string_view command) const;
};

class WindowsPort : public Port {
 public:
  std::string_view namespace_word() const final { return "windows"; }
  // The ids of all registered windows, in registry order.
  virtual std::vector<std::string> window_ids() const = 0;
};

class AppsPort : public Port {
 public:
  std::string_view namespace_word() const final { return "apps"; }
  // Whether a package instance runs under exactly this key.
  virtual bool is_running(std::string_view key) const = 0;
};

class AgentsPort : public Port {
 public:
  std::string_view namespace_word() const final { return "agents"; }
  // How many agent cards are working.
  virtual std::size_t working() const = 0;
};

class InboxPort : public Port {
 public:
  std::string_view namespace_word() const final { return "inbox"; }
  virtual std::size_t unread() const { return 0; }
};

class DeliveryPort : public Port {
 public:
  std::string_view namespace_word() const final { return "delivery"; }
  // How many messages a handler holds right now.
  virtual std::size_t held() const = 0;
};

class ChatPort : public Port {
 public:
  std::string_view namespace_word() const final { return "chat"; }
  // Whether the assistant is in a turn.
  virtual bool assistant_in_turn() const = 0;
};

// The code-mode job report.
struct CodeJobs {
  bool active = false;     // some job is active
  bool from_chat = false;  // an active job was started from chat
  bool waiting = false;    // a job is waiting
  friend bool operator==(const CodeJobs&, const CodeJobs&) = default;
};

class CodePort : public Port {
 public:
  std::string_view namespace_word() const final { return "code"; }
  virtual CodeJobs jobs_active() const = 0;
};

class ConsentPort : public Port {
 public:
  std::string_view namespace_word() const final { return "consent"; }
  virtual bool granted() const { return false; }
};

class WorkspacesPort : public Port {
 public:
  std::string_view namespace_word() const final { return "workspaces"; }
  // The active workspace's id, or none.
  virtual std::optional<std::string> active() const = 0;
};

class ProviderPort : public Port {
 public:
  std::string_view namespace_word() const final { return "provider"; }
  // Whether the provider is ready with the current settings.
  virtual bool ready() const = 0;
};

class SpeechPort : public Port {
 public:
  std::string_view namespace_word() const final { return "speech"; }
  // Whether a voice call is live.
  virtual bool in_call() const = 0;
};

}  // namespace orvex_host::ports
