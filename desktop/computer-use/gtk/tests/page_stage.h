// The stage of the page-script tests: plain pages in real WebKitGTK web views on the test's X
// server, each under a label of its own, with the scripts evaluated as page input evaluates them
// (without a user gesture). Pages note what they saw in a global `seen` list. Header only.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::gtk::testing_support {

class PageStageTest : public orvex_native_views::gtk::testing_support::StageTest {
 protected:
  // A fresh page of that text under a label of its own (600 × 400 at the stage's top left), once
  // its title is "ready".
  std::string open(const std::string& text) {
    const std::string label = "page" + std::to_string(++pages_);
    write_page(label + ".html", text);
    EXPECT_TRUE(views_->add_child(spec(label, "wm://ui/" + label + ".html", orvex_native_views::Rect{0, 0, 600, 400}))
                    .has_value());
    EXPECT_TRUE(until([&] { return title(label) == "ready"; })) << label << ": " << title(label);
    return label;
  }

  // The script's value in the page, without a user gesture: a text as it is, anything else as JSON.
  std::string eval(const std::string& label, const std::string& script) {
    std::optional<orvex_native_views::EvalAnswer> answer =
        finish(views_->evaluate(label, script, std::nullopt, orvex_native_views::Gesture::Without));
    if (!answer) return "never answered";
    if (!*answer) return "no answer";
    if (!**answer) return "error " + (*answer)->error().code + ": " + (*answer)->error().message;
    const orvex_json::Value& v = ***answer;
    return v.is_string() ? v.as_string() : orvex_json::to_string(v);
  }

  // What the page noted since the last look, joined by ", ".
  std::string seen(const std::string& label) {
    const std::string out = eval(label, "seen.join(', ')");
    (void)eval(label, "seen.length = 0");
    return out;
  }

 private:
  int pages_ = 0;
};

}  // namespace orvex_computer_use::gtk::testing_support
