// A trusted-view shell for the tests of the logic above the toolkit: views kept by
// `FakeNativeViews`, and the toolkit's answers (media holds, watching, rule compilation) scripted
// by the test, each call recorded in order.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/native-views/trusted_view.h"
#include "desktop/native-views/testing/fake_native_views.h"

namespace orvex_native_views::testing_support {

class FakeTrustedShell final : public trusted_view::Shell {
 public:
  // How the toolkit answers: true/false, or none to keep the callback (never answering until the
  // test drops or calls it).
  bool reachable = true;
  std::optional<bool> media = true;
  std::optional<bool> watching = true;
  std::optional<std::expected<void, std::string>> compiled = std::expected<void, std::string>{};

  orvex_testing::FakeNativeViews fake;
  std::vector<std::string> calls;
  std::map<std::string, trusted_view::NavigationCheck> checks;
  std::map<std::string, bool> safari;
  std::vector<std::function<void(bool)>> held_media;
  std::vector<Answer> held_compiles;
  std::vector<std::pair<std::string, std::string>> rule_texts;  // (identifier, text)

  NativeViews& views() override { return fake; }

  void fence(std::string label, trusted_view::NavigationCheck check, bool safari_agent) override {
    calls.push_back("fence " + label);
    checks[label] = std::move(check);
    safari[label] = safari_agent;
  }

  bool suspend_media(std::string label, bool suspended, std::function<void(bool)> done) override {
    calls.push_back("media " + label + (suspended ? " hold" : " allow"));
    if (!reachable) return false;
    if (media) {
      done(*media && fake.has(label));
    } else {
      held_media.push_back(std::move(done));
    }
    return true;
  }

  bool watch(std::string label, std::function<void(bool)> done) override {
    calls.push_back("watch " + label);
    if (!reachable) return false;
    if (watching) done(*watching);
    return true;
  }

  bool compile_and_add(std::string label, std::string identifier, std::string text, Answer answer) override {
    calls.push_back("compile " + label + " " + identifier);
    if (!reachable) return false;
    rule_texts.emplace_back(identifier, text);
    if (compiled) {
      answer(*compiled);
    } else {
      held_compiles.push_back(std::move(answer));
    }
    return true;
  }
};

}  // namespace orvex_native_views::testing_support
