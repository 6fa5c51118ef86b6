#include "desktop/diagnostics/speech.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace orvex_diagnostics::speech {
namespace {

struct Hooks {
  std::shared_mutex mu;
  std::shared_ptr<const Summary> summary;
  std::shared_ptr<const StallTag> stall_tag;
  std::shared_ptr<const Healthy> healthy;
};

Hooks& hooks() {
  static Hooks* const the = new Hooks();
  return *the;
}

template <class F>
std::shared_ptr<const F> held(std::shared_ptr<const F> Hooks::*which) {
  Hooks& all = hooks();
  std::shared_lock lock(all.mu);
  return all.*which;
}

template <class F>
std::shared_ptr<const F> shared(F f) {
  return f ? std::make_shared<const F>(std::move(f)) : nullptr;
}

}  // namespace

void install(Summary summary, StallTag stall_tag, Healthy healthy) {
  auto a = shared(std::move(summary));
  auto b = shared(std::move(stall_tag));
  auto c = shared(std::move(healthy));
  Hooks& all = hooks();
  std::unique_lock lock(all.mu);
  std::swap(all.summary, a);
  std::swap(all.stall_tag, b);
  std::swap(all.healthy, c);
  lock.unlock();  // the replaced hooks go outside the lock
}

orvex_json::Value summary() {
  auto hook = held(&Hooks::summary);
  return hook ? (*hook)() : orvex_json::Value();
}

orvex_json::Value stall_tag() {
  auto hook = held(&Hooks::stall_tag);
  return hook ? (*hook)() : orvex_json::Value();
}

bool healthy(const orvex_json::Value& summary) {
  auto hook = held(&Hooks::healthy);
  return hook ? (*hook)(summary) : true;
}

}  // namespace orvex_diagnostics::speech
