// The desktop's namespace ports: the small synchronous command handlers that the `Host` hands out
// per namespace word, and their status queries.
//
// Every `dispatch` first finds the core behind the host it is called through; a host that is not
// the core is answered "internal" with the `NotCore` text, whatever the verb. The queries of the
// ports that hold a weak reference answer their empty value once the core is gone.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/ports.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::wiring::ports {

using orvex_host::ports::Dispatched;

// The stored copy of a label given as run-time text: an equal text stored before, else the text
// stored for the life of the process. For the trace log, which keeps labels by reference; each
// distinct text costs its memory once, and past the process-wide cap of
// `orvex_diagnostics::trace::Labels` a new text is answered "(other)".
std::string_view leak(std::string_view text);

// The ports that hold a weak reference to the core.
class WithCore {
 public:
  void bind(std::weak_ptr<api::Core> core) { core_ = std::move(core); }

 protected:
  std::shared_ptr<api::Core> core() const { return core_.lock(); }

 private:
  std::weak_ptr<api::Core> core_;
};

class Windows final : public orvex_host::ports::WindowsPort, public WithCore {
 public:
  Dispatched dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller& caller,
                      std::string_view verb, orvex_json::Value args) override;
  // The ids of every managed window, in the registry's order; empty once the core is gone.
  std::vector<std::string> window_ids() const override;
};

class Apps final : public orvex_host::ports::AppsPort, public WithCore {
 public:
  Dispatched dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller& caller,
                      std::string_view verb, orvex_json::Value args) override;
  // Whether an instance runs under exactly that key; false once the core is gone.
  bool is_running(std::string_view key) const override;
};

// A port without verbs of its own: every verb is not handled once the host is the core.
template <class Base>
class Silent : public Base {
 public:
  Dispatched dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller& caller,
                      std::string_view verb, orvex_json::Value args) override;
};

class Agents final : public Silent<orvex_host::ports::AgentsPort>, public WithCore {
 public:
  // The package cards in the state "working"; 0 once the core is gone.
  std::size_t working() const override;
};

class Chat final : public Silent<orvex_host::ports::ChatPort>, public WithCore {
 public:
  bool assistant_in_turn() const override { return false; }
};

class Code final : public Silent<orvex_host::ports::CodePort>, public WithCore {
 public:
  // The code-mode jobs that run now, as the chat mentions them.
  orvex_host::ports::CodeJobs jobs_active() const override;
};

class Workspaces final : public Silent<orvex_host::ports::WorkspacesPort>, public WithCore {
 public:
  // The settings' active workspace id; none once the core is gone.
  std::optional<std::string> active() const override;
};

class Provider final : public orvex_host::ports::ProviderPort, public WithCore {
 public:
  Dispatched dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller& caller,
                      std::string_view verb, orvex_json::Value args) override;
  bool ready() const override { return false; }
};

class Speech final : public orvex_host::ports::SpeechPort, public WithCore {
 public:
  Dispatched dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller& caller,
                      std::string_view verb, orvex_json::Value args) override;
  // While the pill reports the call live.
  bool in_call() const override;
};

class Inbox final : public orvex_host::ports::InboxPort {
 public:
  Dispatched dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller& caller,
                      std::string_view verb, orvex_json::Value args) override;
};

// "audit": the audit records of the core's grant store, without the grant views.
class Consent final : public orvex_host::ports::ConsentPort {
 public:
  Dispatched dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller& caller,
                      std::string_view verb, orvex_json::Value args) override;
};

// A stateless port of a namespace word without verbs.
template <const std::string_view& Word>
class Named final : public Silent<orvex_host::ports::Port> {
 public:
  std::string_view namespace_word() const override { return Word; }
};

inline constexpr std::string_view kCanvas = "canvas";
inline constexpr std::string_view kTabs = "tabs";
inline constexpr std::string_view kSurface = "surface";
inline constexpr std::string_view kDiagnostics = "diagnostics";

// "trace" {boundary, event, detail}: records one entry in the core's trace log, the two labels
// interned with `leak`, and answers null; arguments that do not decode answer "invalid_args".
// "storage.preflight" {op, target}: the disk-space preflight of `target` for a worktree when `op`
// is "worktree", else for a build; null, or its "low_disk_space" refusal.
class Diagnostics final : public orvex_host::ports::Port {
 public:
  std::string_view namespace_word() const override { return kDiagnostics; }
  Dispatched dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller& caller,
                      std::string_view verb, orvex_json::Value args) override;
};

// One instance of each port, kept by the core.
struct Ports {
  Windows windows;
  Apps apps;
  Agents agents;
  Chat chat;
  Code code;
  Workspaces workspaces;
  Provider provider;
  Speech speech;
  Inbox inbox;
  Consent consent;
  Named<kCanvas> canvas;
  Named<kTabs> tabs;
  Diagnostics diagnostics;
  Named<kSurface> surface;

  // Gives the eight ports that hold one their weak reference to the core.
  void bind(const std::weak_ptr<api::Core>& core);
};

}  // namespace orvex_desktop::wiring::ports
