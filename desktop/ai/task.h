// The two words every AI call is named by: the task kind ("chat", "image", "video", "music",
// "embed") and the tier ("default", "cheap", "medium", "expensive"). Lists over kinds and tiers
// are built in the order of `kTasks` and `kTiers`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvex_ai::task {

struct Tier {
  enum Value : std::uint8_t { Default, Cheap, Medium, Expensive };

  constexpr Tier() noexcept = default;
  constexpr Tier(Value v) noexcept : value(v) {}
  constexpr operator Value() const noexcept { return value; }

  // The text trimmed of white space, then one of the four names exactly (case-sensitive).
  static std::optional<Tier> parse(std::string_view text);
  std::string_view name() const;

  Value value = Default;
};

struct Task {
  enum Value : std::uint8_t { Chat, Image, Video, Music, Embed };

  constexpr Task() noexcept = default;
  constexpr Task(Value v) noexcept : value(v) {}
  constexpr operator Value() const noexcept { return value; }

  // The text trimmed of white space, then one of the five names exactly (case-sensitive);
  // "video.edit" is a settings key, not a kind.
  static std::optional<Task> parse(std::string_view text);
  std::string_view name() const;
  // The tiers the kind offers, in tier order: chat has all four, every other kind no default.
  std::span<const Tier> tiers() const;
  bool offers(Tier tier) const;

  Value value = Chat;
};

inline constexpr std::array<Task, 5> kTasks = {Task::Chat, Task::Image, Task::Video, Task::Music, Task::Embed};
inline constexpr std::array<Tier, 4> kTiers = {Tier::Default, Tier::Cheap, Tier::Medium, Tier::Expensive};

}  // namespace orvex_ai::task
