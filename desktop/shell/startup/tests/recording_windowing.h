// A windowing that keeps what it was asked to install, notes every step it was asked for in order,
// and refuses the menu when the test says so.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/native-views/menu_model.h"
#include "desktop/shell/startup/shell.h"

namespace orvex_startup_testing {

class RecordingWindowing final : public orvex_desktop::shell::Windowing {
 public:
  std::optional<std::string> refuse;
  std::optional<orvex_native_views::menu::Menu> menu;
  std::function<void(std::string_view)> on_item;
  // The steps asked for, by the names of their calls; `note` adds others (the caller's own).
  std::vector<std::string> steps;

  void note(std::string step) { steps.push_back(std::move(step)); }

  std::expected<void, std::string> install_menu(const orvex_native_views::menu::Menu& given,
                                                std::function<void(std::string_view)> handler) override {
    note("install_menu");
    if (refuse) return std::unexpected(*refuse);
    menu = given;
    on_item = std::move(handler);
    return {};
  }
  std::expected<void, std::string> make_main_window() override {
    note("make_main_window");
    return {};
  }
  std::shared_ptr<orvex_desktop::starting_card::native::Card> start_card() override {
    note("start_card");
    return nullptr;
  }
  void follow_main_window() override { note("follow_main_window"); }
  std::expected<void, std::string> add_desktop_webview() override {
    note("add_desktop_webview");
    return {};
  }
  void arrange_furniture() override { note("arrange_furniture"); }
  void install_key_monitor() override { note("install_key_monitor"); }
  void install_global_keys() override { note("install_global_keys"); }
  void hand_keyboard_to_desktop() override { note("hand_keyboard_to_desktop"); }
};

}  // namespace orvex_startup_testing
