#include "desktop/wm-types/caller.h"

#include <utility>

namespace orvex_wm_types::caller {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

Caller Caller::agent(std::string owner, std::optional<std::string> name) {
  std::string own_name = name ? std::move(*name) : owner;
  return Agent{std::move(owner), std::move(own_name)};
}

std::string Caller::address() const {
  return std::visit(Overloaded{
                        [](const Console&) -> std::string { return "console"; },
                        [](const System&) -> std::string { return "system"; },
                        [](const Package& p) { return p.id; },
                        [](const Agent& a) { return a.name; },
                        [](const Task& t) { return "task:" + t.id; },
                        [](const External&) -> std::string { return "external"; },
                    },
                    kind_);
}

std::string Caller::grant_requester() const {
  if (holds<Task>()) return "system";
  return address();
}

std::optional<std::string> settles_only_its_own(const Caller& caller) {
  if (const auto* p = caller.get_if<Caller::Package>()) return "app:" + p->id;
  if (const auto* a = caller.get_if<Caller::Agent>()) return "app:" + a->owner;
  return std::nullopt;
}

}  // namespace orvex_wm_types::caller
