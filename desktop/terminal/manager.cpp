#include "desktop/terminal/manager.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>
#include <utility>

#include "desktop/host/events.h"
#include "desktop/host/host.h"
#include "desktop/shared/model/event.h"
#include "desktop/telemetry/timed.h"
#include "desktop/terminal/launch.h"
#include "desktop/terminal/pump.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"

namespace orvex_terminal::pty {
namespace {

std::string no_window(std::string_view id) { return "no terminal window " + std::string(id); }

// Delivers one session's events to its route, numbering the bus route's output events from 0.
class Delivery {
 public:
  Delivery(std::string window_id, OutputRoute route) : window_id_(std::move(window_id)), route_(std::move(route)) {}

  void output(std::string text) {
    if (auto* sink = std::get_if<SinkRoute>(&route_)) {
      if (*sink) (*sink)(PtyEvent{PtyEvent::Kind::Output, std::move(text)});
      return;
    }
    if (std::shared_ptr<orvex_host::host::Host> host = std::get<BusRoute>(route_).host.lock()) {
      host->bus().emit(orvex_desktop_model::WmEvent(
          orvex_desktop_model::events::TerminalOutput{window_id_, std::move(text), seq_}));
    }
    ++seq_;
  }

  void exited() {
    if (auto* sink = std::get_if<SinkRoute>(&route_)) {
      if (*sink) (*sink)(PtyEvent{PtyEvent::Kind::Exit, {}});
      return;
    }
    if (std::shared_ptr<orvex_host::host::Host> host = std::get<BusRoute>(route_).host.lock()) {
      host->bus().emit(orvex_desktop_model::WmEvent(orvex_desktop_model::events::TerminalExited{window_id_}));
    }
  }

 private:
  std::string window_id_;
  OutputRoute route_;
  std::uint64_t seq_ = 0;
};

}  // namespace

PtyManager::~PtyManager() { close_all(); }

std::expected<void, std::string> PtyManager::open_with_env(std::string window_id, OutputRoute route,
                                                           std::optional<std::string> folder,
                                                           std::optional<std::string> command, bool background,
                                                           std::vector<std::pair<std::string, std::string>> extra) {
  std::expected<PtyPair, std::string> pair = PtyPair::open(PtySize{});
  if (!pair) return std::unexpected("openpty failed: " + pair.error());

  const ShellLaunch launch = ShellLaunch::build(folder, command, background, std::move(extra));
  std::expected<spawn::SpawnedChild, std::string> child =
      orvex_telemetry::perf::timed("pty.spawn", [&] { return launch.spawn(*pair); });
  if (!child) return std::unexpected(child.error());
  // From here on a failure drops the child without the kill sequence: its terminal closes with
  // the pair, which hangs it up.

  std::expected<orvex_fs::Fd, std::string> writer = pair->clone_reader();
  if (!writer) return std::unexpected("take_writer failed: " + writer.error());
  std::expected<orvex_fs::Fd, std::string> reader = pair->clone_reader();
  if (!reader) return std::unexpected("clone reader failed: " + reader.error());

  std::expected<input::InputQueue, std::string> queue =
      input::InputQueue::spawn(std::make_unique<FdWriter>(writer->release()), "pty-in-" + window_id, env_);
  if (!queue) return std::unexpected("input thread failed: " + queue.error());

  auto bracketed = std::make_shared<std::atomic<bool>>(false);
  auto delivery = std::make_shared<Delivery>(window_id, std::move(route));
  auto source = std::make_shared<std::unique_ptr<Reader>>(std::make_unique<FdReader>(reader->release()));
  const std::string name = "pty-out-" + window_id;
  try {
    // Nobody joins it: it ends once it has delivered the end of the output.
    orvex_thread::start(name, [source, bracketed, delivery, read_name = "pty-read-" + window_id] {
      pump_output(std::move(*source), read_name, *bracketed,
                  [&delivery](std::string text) { delivery->output(std::move(text)); });
      delivery->exited();
    }).detach();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("reader thread failed: ") + e.what());
  }

  auto handle = std::make_unique<Handle>(Handle{std::move(*pair), std::move(*queue), std::move(*child), bracketed});
  std::unique_ptr<Handle> replaced;
  {
    std::lock_guard lock(sessions_mu_);
    auto [at, added] = sessions_.try_emplace(window_id);
    if (!added) replaced = std::move(at->second);
    at->second = std::move(handle);
  }
  // A session replaced under its id is ended like a closed one. Dropping it alone would leave its
  // shell running for good: its reader keeps a descriptor of the master open, so the terminal is
  // never hung up, and the reader waits for output that never ends.
  if (replaced) (void)replaced->child.kill();
  set_identity(window_id, orvex_hash::Uuid::new_v4().to_string());
  ORVEX_LOG_INFO(kManagerLogTarget, "terminal: opened a session for window {}", window_id);
  return {};
}

std::expected<void, std::string> PtyManager::open_in(std::string window_id, OutputRoute route,
                                                     std::optional<std::string> folder,
                                                     std::optional<std::string> command) {
  return open_with_env(std::move(window_id), std::move(route), std::move(folder), std::move(command), false, {});
}

std::expected<void, std::string> PtyManager::write(std::string_view window_id, std::string_view bytes) {
  std::lock_guard lock(sessions_mu_);
  auto found = sessions_.find(window_id);
  if (found == sessions_.end()) return std::unexpected(no_window(window_id));
  return found->second->input.send(bytes);
}

std::expected<bool, std::string> PtyManager::paste(std::string_view window_id, std::string_view text) {
  bool bracketed = false;
  {
    std::lock_guard lock(sessions_mu_);
    auto found = sessions_.find(window_id);
    if (found == sessions_.end()) return std::unexpected(no_window(window_id));
    bracketed = found->second->bracketed->load();
  }
  if (auto wrote = write(window_id, paste_bytes(text, bracketed)); !wrote) return std::unexpected(wrote.error());
  return bracketed;
}

std::expected<void, std::string> PtyManager::resize(std::string_view window_id, std::optional<std::uint16_t> cols,
                                                    std::uint16_t rows) {
  std::lock_guard lock(sessions_mu_);
  auto found = sessions_.find(window_id);
  if (found == sessions_.end()) return std::unexpected(no_window(window_id));
  const PtyPair& pair = found->second->pair;
  PtySize size;
  if (cols) {
    size.cols = *cols;
  } else {
    std::expected<PtySize, std::string> now = pair.size();
    if (!now) return std::unexpected("pty resize failed: " + now.error());
    size.cols = now->cols;
  }
  size.rows = rows;
  if (auto resized = pair.resize(size); !resized) return std::unexpected("pty resize failed: " + resized.error());
  return {};
}

std::optional<input::Backlog> PtyManager::backlog(std::string_view window_id) const {
  std::lock_guard lock(sessions_mu_);
  auto found = sessions_.find(window_id);
  if (found == sessions_.end()) return std::nullopt;
  return found->second->input.backlog();
}

std::vector<std::pair<std::string, input::Backlog>> PtyManager::stalled() const {
  std::vector<std::pair<std::string, input::Backlog>> out;
  {
    std::lock_guard lock(sessions_mu_);
    for (const auto& [id, handle] : sessions_) {
      input::Backlog backlog = handle->input.backlog();
      if (backlog.age && std::chrono::duration_cast<std::chrono::seconds>(*backlog.age).count() > 4) {
        out.emplace_back(id, std::move(backlog));
      }
    }
  }
  std::ranges::sort(out, [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

void PtyManager::close(std::string_view window_id) {
  {
    std::lock_guard lock(identities_mu_);
    if (auto found = identities_.find(window_id); found != identities_.end()) identities_.erase(found);
  }
  std::unique_ptr<Handle> handle;
  {
    std::lock_guard lock(sessions_mu_);
    auto found = sessions_.find(window_id);
    if (found == sessions_.end()) return;
    handle = std::move(found->second);
    sessions_.erase(found);
  }
  // The kill sequence waits up to 200 ms and more: it runs without the lock.
  if (auto killed = handle->child.kill(); !killed) {
    ORVEX_LOG_WARN(kManagerLogTarget, "terminal: could not end the shell of window {}: {}", window_id,
                   killed.error().text);
  }
}

void PtyManager::close_all() {
  std::map<std::string, std::unique_ptr<Handle>, std::less<>> closing;
  {
    std::lock_guard lock(sessions_mu_);
    closing.swap(sessions_);
  }
  {
    std::lock_guard lock(identities_mu_);
    identities_.clear();
  }
  // Each kill sequence may wait 200 ms for a shell that ignores the hang-up; run one after the
  // other, a few such shells would eat the shutdown's whole bound.
  std::vector<std::thread> killers;
  killers.reserve(closing.size());
  for (auto& [id, handle] : closing) {
    try {
      killers.push_back(orvex_thread::start("pty-close-" + id, [&handle] { (void)handle->child.kill(); }));
    } catch (const std::system_error&) {
      (void)handle->child.kill();
    }
  }
  for (std::thread& killer : killers) killer.join();
}

bool PtyManager::has(std::string_view window_id) const {
  std::lock_guard lock(sessions_mu_);
  return sessions_.contains(window_id);
}

std::optional<std::string> PtyManager::cwd_of(std::string_view window_id) const {
  std::optional<pid_t> pid;
  {
    std::lock_guard lock(sessions_mu_);
    auto found = sessions_.find(window_id);
    if (found == sessions_.end()) return std::nullopt;
    pid = found->second->child.process_id();
  }
  if (!pid) return std::nullopt;
  return spawn::cwd_of(*pid);
}

void PtyManager::set_identity(std::string_view window_id, std::string identity) {
  std::lock_guard lock(identities_mu_);
  identities_.insert_or_assign(std::string(window_id), std::move(identity));
}

std::optional<std::string> PtyManager::identity(std::string_view window_id) const {
  std::lock_guard lock(identities_mu_);
  auto found = identities_.find(window_id);
  if (found == identities_.end()) return std::nullopt;
  return found->second;
}

void PtyManager::adopt_identity(std::string_view window_id, std::string identity) {
  if (identity.empty()) return;
  std::lock_guard lock(identities_mu_);
  auto found = identities_.find(window_id);
  if (found != identities_.end()) found->second = std::move(identity);
}

std::optional<std::string> PtyManager::window_of(std::string_view identity) const {
  std::lock_guard lock(identities_mu_);
  for (const auto& [id, label] : identities_) {
    if (label == identity) return id;
  }
  return std::nullopt;
}

}  // namespace orvex_terminal::pty
