// The update watch: while the program runs it checks for a newer version a minute after start and
// every six hours after, tells the person once about each new version through a question card, and
// installs it only when the person chooses to. The version announced last is remembered in
// "update-announced.txt" beside the settings file, so a version the person declined is not offered
// again, also after a restart. A build that cannot install updates at all stops the watch.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_provider::update_watch_adapter {

class AnnouncedVersion {
 public:
  explicit AnnouncedVersion(std::filesystem::path path) : path_(std::move(path)) {}
  // The version announced last; none for a missing, unreadable or blank file.
  std::optional<std::string> load() const;
  // Remembers `version`, replacing the file whole; a failure is logged and the watch goes on.
  void save(std::string_view version) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvex_provider::update_watch_adapter

namespace orvex_provider::update_watch {

using orvex_wm_types::error::Result;

// How the watch reaches the program.
class UpdateWatch {
 public:
  virtual ~UpdateWatch() = default;
  virtual orvex_engine::Task<orvex_json::Value> check() = 0;
  virtual orvex_engine::Task<Result<orvex_json::Value>> offer(std::string title, orvex_json::Value fields) = 0;
  virtual orvex_engine::Task<Result<orvex_json::Value>> install(std::string version) = 0;
};

struct Decision {
  enum class Kind { New, Known, Other };
  Kind kind = Kind::Other;
  std::string text;  // the version, or the reply's state for Other
  friend bool operator==(const Decision&, const Decision&) = default;
};

inline constexpr std::chrono::seconds kFirstCheck{60};
inline constexpr std::chrono::seconds kBetweenChecks{21600};

Decision decide(const orvex_json::Value& reply, const std::optional<std::string>& announced);
bool keeps_checking(const Decision& decision);
std::string log_line(const orvex_json::Value& reply, const Decision& decision);
std::string notice_title(std::string_view version);
orvex_json::Value notice_fields();
bool wants_install(const std::optional<orvex_json::Value>& answer);

// One check: the reply decided against the announced version, logged, and a new version saved.
orvex_engine::Task<Decision> check_once(std::shared_ptr<UpdateWatch> updates,
                                        const update_watch_adapter::AnnouncedVersion& announced);
// The notice of one version and what the person chose.
orvex_engine::Task<void> offer(std::shared_ptr<UpdateWatch> updates, std::string version);
// The watch, on `clock`, until it stops (the notices run on tasks of their own).
orvex_engine::Task<void> watch(std::shared_ptr<UpdateWatch> updates, update_watch_adapter::AnnouncedVersion announced,
                               std::shared_ptr<const orvex_clock::Clock> clock);

}  // namespace orvex_provider::update_watch
