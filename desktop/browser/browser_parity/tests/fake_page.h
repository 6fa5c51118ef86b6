// A browser tab of the browser tools' tests on fake views: "p1" of the task caller "t1"'s group,
// showing http://a.test/old in the registry of the shell fixture, with the browser tool state,
// the names a.test and b.test checked public a moment ago, and the page half's answers scripted
// by the function called.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/browser/browser_parity/group.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/native-views/webkit_eval.h"
#include "desktop/windows/owned_nav.h"
#include "desktop/windows/tests/eval_recorder.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/json/write.h"

namespace orvex_browser::browser_parity {

namespace fake_page {
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
namespace nv = orvex_native_views;
using orvex_windows::testing::EvalRecorder;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::Result;

inline nv::EvalAnswer page_says(std::string_view json_value) {
  return nv::webkit_eval::parse(R"({"ok":true,"value":)" + std::string(json_value) + "}");
}

// The tab, its views built.
struct FakeTab {
  orvex_windows::testing::ShellFixture t{"wm-frame-p1", "wm-content-p1"};
  std::shared_ptr<EvalRecorder> recorder = std::make_shared<EvalRecorder>(t.f.fake_views);
  orvex_windows::api::NativeShell shell;
  State state;

  FakeTab() {
    shell.set(recorder, t.f.window);
    t.f.host->put_state(shell);
    t.f.host->put_state(state);
    t.f.set_workspaces({{"a", std::nullopt}}, "a");
    auto& record = t.f.add("p1", WindowKind::Browser, {0, 0, 800, 600});
    record.workspace_id = "a";
    record.url = "http://a.test/old";
    t.f.registry->lock()->created.insert("p1");  // its views are built
    group::own(*t.f.host, Caller::Task{"t1"}, "p1");
    // The tests' names were checked a moment ago and are public.
    orvex_windows::owned_nav::with_verdicts([&](orvex_windows::owned_nav::Verdicts& verdicts) {
      verdicts.clear();
      for (const char* name : {"a.test", "b.test"}) verdicts.keep(name, std::nullopt, t.f.clock->steady_now());
    });
  }
};

// The page's answers to the page half's calls, by the function called: `answers[f]` in turn, the
// last one from then on; any other script answers what `otherwise` makes of it (JSON text), and
// without an answer there null (no page half).
struct PageHalf {
  std::map<std::string, std::vector<std::string>> answers;
  std::map<std::string, std::size_t> seen;
  std::mutex mu;
  std::vector<std::string> scripts;
  std::function<std::optional<std::string>(const std::string& script)> otherwise;
};

inline std::shared_ptr<PageHalf> answer_page_half(
    FakeTab& tab, std::map<std::string, std::vector<std::string>> answers,
    std::function<std::optional<std::string>(const std::string& script)> otherwise = {}) {
  auto half = std::make_shared<PageHalf>();
  half->answers = std::move(answers);
  half->otherwise = std::move(otherwise);
  tab.recorder->answer_with([half](const EvalRecorder::Evaluation& e) -> std::optional<nv::EvalAnswer> {
    const std::lock_guard lock(half->mu);
    half->scripts.push_back(e.script);
    for (auto& [function, answers] : half->answers) {
      if (e.script.find("p." + function + ".apply") != std::string::npos || e.script.find("p." + function + "(") != std::string::npos) {
        const std::size_t n = half->seen[function]++;
        return page_says(answers[std::min(n, answers.size() - 1)]);
      }
    }
    if (half->otherwise) {
      if (std::optional<std::string> said = half->otherwise(e.script)) return page_says(*said);
    }
    return page_says("null");
  });
  return half;
}

inline std::string text_of(const Result<Value>& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

}  // namespace fake_page

using fake_page::answer_page_half;
using fake_page::FakeTab;
using fake_page::page_says;
using fake_page::PageHalf;
using fake_page::text_of;

}  // namespace orvex_browser::browser_parity
