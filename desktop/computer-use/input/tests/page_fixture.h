// A page played through the fake native views for the page-input tests: the input host with one
// browser window "p1", an engine to run the operations on, and a responder that answers each kind
// of page script (the probe's install and reads, the pointer script, the locator, the drag, the
// agent helper) the way the test set, keeping the trail of what was evaluated where.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/computer-use/input/light.h"
#include "desktop/computer-use/input/tests/clocked_run.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/native-views/webkit_eval.h"
#include "desktop/windows/placement.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::input::testing {

// The kind of page script an evaluation ran, by its head.
inline std::string script_kind(std::string_view script) {
  if (script.starts_with("(() => { const T=")) return "install";
  if (script == "(window.__wmProbe || {landed:false,trusted:false})") return "read";
  if (script.starts_with("(() => { const X=")) return "pointer";
  if (script.starts_with("(() => { const W=")) return "locator";
  if (script.starts_with("(() => { const P=")) return "drag";
  if (script.starts_with("(window.__wmAgent")) return "fill";
  if (script.find("el.select()") != std::string_view::npos) return "select";
  return "other";
}

// A JSON value as a page's answer.
inline orvex_native_views::EvalAnswer page_value(std::string_view json) {
  return orvex_native_views::webkit_eval::parse("{\"ok\":true,\"value\":" + std::string(json) + "}");
}

template <class T>
std::string text_of(const std::expected<T, ApiError>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  if constexpr (std::is_same_v<T, orvex_json::Value>) {
    return orvex_json::to_string(*answer);
  } else {
    return "(" + std::to_string(answer->x) + ", " + std::to_string(answer->y) + ")";
  }
}

class PageTest : public ::testing::Test {
 protected:
  // What the page answers to a script of one kind; none: the default below.
  using Answerer = std::function<std::optional<orvex_native_views::EvalAnswer>(const std::string& kind,
                                                                               const std::string& label,
                                                                               const std::string& script)>;

  PageTest() {
    light::forget_window("p1");
    h.add_page("p1", orvex_desktop_model::WindowKind::Browser, orvex_desktop_chrome::WindowRect{200, 150, 800, 600});
    h.views->set_responder([this](const orvex_testing::FakeNativeViews::Evaluation& e)
                               -> std::optional<orvex_native_views::EvalAnswer> {
      const std::string kind = script_kind(e.script);
      Answerer answerer;
      {
        std::lock_guard lock(mu_);
        trail_.push_back(kind + " " + e.label);
        answerer = answerer_;
      }
      if (answerer) {
        if (auto answer = answerer(kind, e.label, e.script)) return answer;
      }
      if (kind == "install") return (page_value("true"));
      if (kind == "read") return (page_value(R"({"landed":false,"trusted":false})"));
      if (kind == "pointer") return (page_value(R"({"tag":"BUTTON","cls":"","label":"Go","focused":"BUTTON"})"));
      return (page_value("null"));
    });
  }
  ~PageTest() override { engine.shutdown(); }

  void answer_with(Answerer answerer) {
    std::lock_guard lock(mu_);
    answerer_ = std::move(answerer);
  }
  // "<kind> <label>" of every evaluation since the last call, oldest first.
  std::vector<std::string> trail() {
    std::lock_guard lock(mu_);
    return std::exchange(trail_, {});
  }
  // The scripts evaluated so far whose kind is `kind`.
  std::vector<std::string> scripts_of(std::string_view kind) const {
    std::vector<std::string> out;
    for (const auto& e : h.views->evaluations()) {
      if (script_kind(e.script) == kind) out.push_back(e.script);
    }
    return out;
  }

  template <class T>
  T run(orvex_engine::Task<T> task) {
    return testing_support::run_clocked(engine, *h.clock, std::move(task));
  }

  orvex_windows::windows::ContentPlacement placement(std::string_view id = "p1") {
    const auto p = orvex_windows::windows::content_placement(*h.host, id);
    EXPECT_TRUE(p.has_value()) << id;
    return p.value_or(orvex_windows::windows::ContentPlacement{});
  }

  InputHost h;
  orvex_engine::Engine engine{2};

 private:
  std::mutex mu_;
  std::vector<std::string> trail_;
  Answerer answerer_;
};

}  // namespace orvex_computer_use::input::testing
