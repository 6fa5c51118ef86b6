#include "desktop/ai/task.h"

#include <algorithm>

#include "libs/platform/text/white_space.h"

namespace orvex_ai::task {

namespace {

constexpr std::array<std::string_view, 4> kTierNames = {"default", "cheap", "medium", "expensive"};
constexpr std::array<std::string_view, 5> kTaskNames = {"chat", "image", "video", "music", "embed"};
constexpr std::array<Tier, 3> kPaidTiers = {Tier::Cheap, Tier::Medium, Tier::Expensive};

}  // namespace

std::optional<Tier> Tier::parse(std::string_view text) {
  const std::string_view word = orvex_text::trim(text);
  for (const Tier tier : kTiers) {
    if (tier.name() == word) return tier;
  }
  return std::nullopt;
}

std::string_view Tier::name() const { return kTierNames[value]; }

std::optional<Task> Task::parse(std::string_view text) {
  const std::string_view word = orvex_text::trim(text);
  for (const Task task : kTasks) {
    if (task.name() == word) return task;
  }
  return std::nullopt;
}

std::string_view Task::name() const { return kTaskNames[value]; }

std::span<const Tier> Task::tiers() const {
  if (value == Chat) return kTiers;
  return kPaidTiers;
}

bool Task::offers(Tier tier) const { return std::ranges::find(tiers(), tier) != tiers().end(); }

}  // namespace orvex_ai::task
