// Labels given as run-time text, kept so that the trace log can hold them by reference: an equal
// text stored before is answered with its stored copy, a new one is stored for the life of the
// set. Distinct texts are capped, since a label may come from outside (a package naming its own
// boundary or event): past `kMaxNames` names or `kMaxBytes` bytes of text a new label is answered
// `kOther`, and the first such label logs one warning.
//
// Why these caps: the program's own labels are a few dozen, and the labels of window pages
// ("wm-content-<id>", "wm-frame-<id>") add one per window opened, so 4096 names leave room for
// thousands of windows in one session; 256 KiB of text keeps the whole set near half a MiB even
// when callers send long labels.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace orvex_diagnostics::trace {

class Labels {
 public:
  static constexpr std::size_t kMaxNames = 4096;
  static constexpr std::size_t kMaxBytes = 256 * 1024;
  static constexpr std::string_view kOther = "(other)";

  Labels() = default;
  Labels(const Labels&) = delete;
  Labels& operator=(const Labels&) = delete;

  // The stored copy of `text`, stored now if it is new and the caps allow; else `kOther`. The
  // answer lives as long as the set. Any thread.
  std::string_view intern(std::string_view text);
  // How many distinct texts are stored.
  std::size_t size() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };

  mutable std::mutex mu_;
  // Node-based: a stored text never moves, so the views handed out stay valid.
  std::unordered_set<std::string, Hash, std::equal_to<>> names_;  // guarded by mu_
  std::size_t bytes_ = 0;                                          // guarded by mu_
  bool warned_ = false;                                            // guarded by mu_
};

}  // namespace orvex_diagnostics::trace
