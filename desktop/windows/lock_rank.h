// The order in which the window manager's locks may be taken, checked in debug builds.
//
// Each ranked mutex has a rank; a thread may take one only while every ranked mutex it already
// holds has a lower rank. Taking one out of order (or the same one twice, which would deadlock)
// aborts with a message naming both, instead of hanging. Release builds keep no record.
//
//   slide or applied insets (1)  →  registry state (2)  →  inner size or console height (3)
//
// Every other lock of the window manager is a leaf, a plain mutex taken with nothing else held.
#pragma once

#include <mutex>
#include <string_view>

namespace orvex_windows::lock_rank {

inline constexpr int kCanvas = 1;    // CANVAS_SLIDE, APPLIED_INSETS (never held together)
inline constexpr int kRegistry = 2;  // the registry's state
inline constexpr int kSizes = 3;     // INNER_SIZE, CONSOLE_HEIGHT

#ifdef NDEBUG
inline constexpr bool kChecked = false;
#else
inline constexpr bool kChecked = true;
#endif

// Called before taking a lock of `rank` named `name`: aborts when the thread holds one of an equal
// or higher rank. Then records it as held.
void acquiring(int rank, std::string_view name);
// Called after releasing it.
void released(int rank, std::string_view name);

// A mutex with a rank. Its order is checked in debug builds; in release builds it is a std::mutex.
class RankedMutex {
 public:
  constexpr RankedMutex(int rank, std::string_view name) noexcept : rank_(rank), name_(name) {}
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  void lock() {
    if constexpr (kChecked) acquiring(rank_, name_);
    mu_.lock();
  }
  void unlock() {
    mu_.unlock();
    if constexpr (kChecked) released(rank_, name_);
  }

 private:
  std::mutex mu_;
  int rank_;
  std::string_view name_;
};

}  // namespace orvex_windows::lock_rank
