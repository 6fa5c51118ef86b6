#include "desktop/inbox/presentation.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "desktop/telemetry/messages.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"

namespace orvex_inbox::inbox::presentation {
namespace {

constexpr std::string_view kTarget = "orvex_inbox::inbox::presentation";

// The process-wide queue and its one worker. Never destroyed: the worker runs for the life of
// the process.
class Queue {
 public:
  bool send(Effect effect) {
    std::unique_lock lock(mu_);
    if (!started_) start(lock);
    if (!working_) return false;
    effects_.push_back(std::move(effect));
    lock.unlock();
    ready_.notify_one();
    return true;
  }

 private:
  void start(std::unique_lock<std::mutex>&) {
    started_ = true;
    try {
      std::thread worker = orvex_thread::start("inbox-presentation", [this] { run(); });
      worker.detach();
      working_ = true;
    } catch (const std::exception& e) {
      ORVEX_LOG_WARN(kTarget, "inbox presentation: no worker ({}); effects will not be drawn", e.what());
    }
  }

  void run() {
    for (;;) {
      Effect effect;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [this] { return !effects_.empty(); });
        effect = std::move(effects_.front());
        effects_.pop_front();
      }
      try {
        effect();
      } catch (...) {
        ORVEX_LOG_ERROR(kTarget, "inbox presentation: an effect panicked and was skipped");
      }
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Effect> effects_;
  bool started_ = false;
  bool working_ = false;
};

Queue& queue() {
  static Queue* const kQueue = new Queue();
  return *kQueue;
}

std::chrono::nanoseconds since(env::InboxHost& host, orvex_clock::SteadyTime from) {
  const auto elapsed = host.clock().steady_now() - from;
  return elapsed.count() < 0 ? std::chrono::nanoseconds(0) : std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

}  // namespace

bool send(Effect effect) { return queue().send(std::move(effect)); }

void after_post(env::InboxHost& host, const Landing& landing) {
  const orvex_clock::SteadyTime made = host.clock().steady_now();
  std::weak_ptr<env::InboxHost> weak = host.inbox_weak();
  if (weak.expired()) {
    show(host, landing, made);
  } else {
    auto effect = [weak, landing, made] {
      if (const std::shared_ptr<env::InboxHost> live = weak.lock()) show(*live, landing, made);
    };
    if (!send(effect)) effect();
  }
  if (landing.is_message) orvex_telemetry::perf::messages::stage("msg.send.post.present", since(host, made));
}

void show(env::InboxHost& host, const Landing& landing, orvex_clock::SteadyTime made) {
  using orvex_telemetry::perf::messages::stage;
  if (landing.is_message) stage("msg.present.lag", since(host, made));
  orvex_clock::SteadyTime mark = host.clock().steady_now();
  if (landing.not_an_ask) {
    host.indicator_routed(env::Route{landing.event_id, landing.sender, landing.recipient, landing.workspace});
    if (landing.is_message) stage("msg.send.post.indicator", since(host, mark));
  }
  mark = host.clock().steady_now();
  if (const std::optional<orvex_agents::Instance> agent = host.resolve(landing.recipient)) {
    host.set_attention(agent->window_id, true);
  }
  if (landing.is_message) stage("msg.send.post.attention", since(host, mark));
}

}  // namespace orvex_inbox::inbox::presentation
