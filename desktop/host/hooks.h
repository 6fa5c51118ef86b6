// Observers of window life, and the set that fans each call out to all of them.
//
// The window components call the hooks when a window opens, closes, navigates or takes focus, and
// ask them before a navigation, which any observer may veto. A window is named by its id.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string_view>
#include <vector>

namespace orvex_host::hooks {

class WindowHooks {
 public:
  virtual ~WindowHooks() = default;

  virtual void opened(std::string_view window_id);
  virtual void closed(std::string_view window_id);
  virtual void navigated(std::string_view window_id, std::string_view url) = 0;
  virtual void focused(std::string_view window_id);
  // Whether the window may go to `url`; `in_popup` when the navigation would open a new pop-up
  // window. Allows by default.
  virtual bool allows_navigation(std::string_view window_id, std::string_view url, bool in_popup);
};

// Observers in registration order; never removed. Every call goes to each observer in that order,
// without any lock held, so an observer may register observers or call back into the set; one
// registered during a call is first called for the next one. `allows_navigation` stops at the
// first observer that refuses and answers true when none does (or there is none).
class WindowHookSet final : public WindowHooks {
 public:
  using Observers = std::vector<std::shared_ptr<WindowHooks>>;

  // Appends an observer; a null one is ignored. (Not `register`, a C++ keyword.)
  void register_observer(std::shared_ptr<WindowHooks> observer);
  // A copy of the observers.
  Observers snapshot() const;

  void opened(std::string_view window_id) override;
  void closed(std::string_view window_id) override;
  void navigated(std::string_view window_id, std::string_view url) override;
  void focused(std::string_view window_id) override;
  bool allows_navigation(std::string_view window_id, std::string_view url, bool in_popup) override;

 private:
  // The list is never changed in place: registering publishes a new one, so a call holds the lock
  // only to take a reference to the current list, which it holds until it is done.
  std::shared_ptr<const Observers> current() const;

  mutable std::shared_mutex mu_;
  std::shared_ptr<const Observers> observers_ = std::make_shared<const Observers>();
};

}  // namespace orvex_host::hooks
