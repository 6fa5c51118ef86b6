// The tools environment of the package store's consent sheet: the person approved the tools on
// the sheet itself, so nothing here ever shows a card.
#pragma once

#include <filesystem>
#include <vector>

#include "desktop/tools/env.h"

namespace orvex_tools::env {

class SheetPort : public ToolsEnv {
 public:
  // `dependents`: the installed packages and the tools they declare, as the store lists them.
  explicit SheetPort(std::vector<Dependent> dependents) : dependents_(std::move(dependents)) {}

  // The person's tools folder, as the desktop's.
  std::filesystem::path tools_dir() const override;
  // The desktop's believed registry.
  orvex_engine::Task<Result<source::Shared>> registry() override;
  std::vector<Dependent> dependents() const override { return dependents_; }
  // "forbidden", without showing anything: the sheet was the approval.
  orvex_engine::Task<Result<bool>> confirm(Card card) override;

 private:
  std::vector<Dependent> dependents_;
};

}  // namespace orvex_tools::env
