#include "desktop/windows/lock_rank.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvex_windows::lock_rank {

namespace {

struct Held {
  int rank;
  std::string_view name;
};

thread_local std::vector<Held> held;

[[noreturn]] void refuse(std::string_view taking, std::string_view holding) {
  std::fprintf(stderr, "[orvex-desktop] window manager lock order: %.*s taken while %.*s is held\n",
               static_cast<int>(taking.size()), taking.data(), static_cast<int>(holding.size()), holding.data());
  std::abort();
}

}  // namespace

void acquiring(int rank, std::string_view name) {
  for (const Held& h : held) {
    if (h.rank >= rank) refuse(name, h.name);
  }
  held.push_back({rank, name});
}

void released(int rank, std::string_view name) {
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (it->rank == rank && it->name == name) {
      held.erase(std::next(it).base());
      return;
    }
  }
}

}  // namespace orvex_windows::lock_rank
