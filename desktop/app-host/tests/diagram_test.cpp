// `app.diagrams.render` as package code reaches it: the bootstrap's member over the real op body,
// with the core's rendering scripted behind the package environment.
#include "desktop/app-host/diagram.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/canvas/diagram.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "desktop/app-host/testing/fake_app_host_env.h"

namespace orvex_app_host {
namespace {

using orvex_wm_types::manifest::ReservedScope;

class DiagramTest : public ::testing::Test {
 protected:
  DiagramTest() {
    ctx_->manifest.id = "docs";
    ctx_->manifest.permissions.diagrams.value = true;
    ctx_->env = env_;
    // The core's rule for the language, a refusal for "a -> ", and a picture otherwise: a Mermaid
    // source with a construct the diagram cannot carry comes back with a warning.
    env_->on_render_diagram = [this](std::string_view language, std::string_view source)
        -> std::optional<env::Result<orvex_json::Value>> {
      asked_.emplace_back(language);
      const auto parsed = orvex_canvas::diagram::Language::parse(language);
      if (!parsed) return std::nullopt;
      if (source == "a -> ") {
        return env::Result<orvex_json::Value>(
            std::unexpected(orvex_wm_types::error::ApiError("diagram", "line 1: an edge needs its target")));
      }
      orvex_json::Object rendered{{"language", orvex_json::Value(parsed->name())}, {"svg", orvex_json::Value("<svg/>")}};
      if (source.contains("click")) rendered.push_back("warnings", orvex_json::Value(orvex_json::Array{
                                                                      orvex_json::Value("click handlers were dropped")}));
      return env::Result<orvex_json::Value>(orvex_json::Value(std::move(rendered)));
    };
    app_ext::Bodies bodies;
    diagram::add_to(bodies);
    runtime_ = std::make_unique<testing::OpRuntime>(std::move(bodies), ctx_, engine_);
  }

  std::string outcome(std::string_view expression) {
    return runtime_->outcome(testing::coded_outcome(std::string("JSON.stringify(") + std::string(expression) + ")"));
  }

  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  std::unique_ptr<testing::OpRuntime> runtime_;
  std::vector<std::string> asked_;
};

TEST_F(DiagramTest, TheLanguageIsTheCoresAndEveryFailureButTheGrantIsAPlainError) {
  struct Case {
    std::string call;
    std::string seen;
  };
  const std::vector<Case> cases = {
      {R"(app.diagrams.render(" Mermaid ", "graph TD; a-->b"))", R"(ok {"language":"mermaid","svg":"<svg/>"})"},
      {R"(app.diagrams.render("flowchart", "a-->b"))", R"(ok {"language":"mermaid","svg":"<svg/>"})"},
      {R"(app.diagrams.render("graph", "a-->b click a"))",
       R"(ok {"language":"mermaid","svg":"<svg/>","warnings":["click handlers were dropped"]})"},
      {R"(app.diagrams.render("d2", "a -> b"))", R"(ok {"language":"d2","svg":"<svg/>"})"},
      // Not a diagram language: a plain error, no code.
      {R"(app.diagrams.render("plantuml", "a -> b"))",
       R"(threw - diagrams.render: "plantuml" is not a diagram language)"},
      {R"(app.diagrams.render("plant\"uml", "a -> b"))",
       R"(threw - diagrams.render: "plant\"uml" is not a diagram language)"},
      // The diagram services' refusal: its code in front of its message, still no code.
      {R"(app.diagrams.render("d2", "a -> "))", R"(threw - diagram: line 1: an edge needs its target)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(outcome(c.call), c.seen);
  }
}

TEST_F(DiagramTest, ArgumentsThatAreNotTextAreTheirStringForm) {
  EXPECT_EQ(outcome("app.diagrams.render(2, null)"), R"(threw - diagrams.render: "2" is not a diagram language)");
  EXPECT_EQ(asked_.back(), "2");
}

TEST_F(DiagramTest, OnlyTheGrantMayDraw) {
  ctx_->manifest.permissions.diagrams.value = ReservedScope{};
  EXPECT_EQ(outcome(R"(app.diagrams.render("d2", "a -> b"))"), R"(ok {"language":"d2","svg":"<svg/>"})");
  ctx_->manifest.permissions.diagrams.value = false;
  asked_.clear();
  EXPECT_EQ(outcome(R"(app.diagrams.render("d2", "a -> b"))"),
            R"(threw denied diagrams.render: add "diagrams": true to permissions)");
  EXPECT_TRUE(asked_.empty()) << "refused before the core is asked";
}

}  // namespace
}  // namespace orvex_app_host
