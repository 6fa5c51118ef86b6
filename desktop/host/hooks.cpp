#include "desktop/host/hooks.h"

#include <mutex>
#include <utility>

namespace orvex_host::hooks {

void WindowHooks::opened(std::string_view) {}
void WindowHooks::closed(std::string_view) {}
void WindowHooks::focused(std::string_view) {}
bool WindowHooks::allows_navigation(std::string_view, std::string_view, bool) { return true; }

void WindowHookSet::register_observer(std::shared_ptr<WindowHooks> observer) {
  if (observer == nullptr) return;  // nothing to call
  std::unique_lock lock(mu_);
  auto grown = std::make_shared<Observers>(*observers_);
  grown->push_back(std::move(observer));
  observers_ = std::move(grown);
}

WindowHookSet::Observers WindowHookSet::snapshot() const { return *current(); }

std::shared_ptr<const WindowHookSet::Observers> WindowHookSet::current() const {
  std::shared_lock lock(mu_);
  return observers_;
}

void WindowHookSet::opened(std::string_view window_id) {
  const auto observers = current();
  for (const auto& observer : *observers) observer->opened(window_id);
}

void WindowHookSet::closed(std::string_view window_id) {
  const auto observers = current();
  for (const auto& observer : *observers) observer->closed(window_id);
}

void WindowHookSet::navigated(std::string_view window_id, std::string_view url) {
  const auto observers = current();
  for (const auto& observer : *observers) observer->navigated(window_id, url);
}

void WindowHookSet::focused(std::string_view window_id) {
  const auto observers = current();
  for (const auto& observer : *observers) observer->focused(window_id);
}

bool WindowHookSet::allows_navigation(std::string_view window_id, std::string_view url, bool in_popup) {
  const auto observers = current();
  for (const auto& observer : *observers) {
    if (!observer->allows_navigation(window_id, url, in_popup)) return false;
  }
  return true;
}

}  // namespace orvex_host::hooks
