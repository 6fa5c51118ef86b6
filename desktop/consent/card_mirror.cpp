#include "desktop/consent/card_mirror.h"

#include <cstdio>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orvex_consent::mirror {
namespace {

// One diagnostic line, written with one call so that lines of other threads never interleave.
void diagnostic(std::string_view label, std::string_view what, std::string_view error) {
  std::string line = fmt::format("[orvex-desktop] {}{}{}\n", label, what, error);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

orvex_engine::Task<std::optional<std::string>> post(workbench::Workbench& wb, std::string sender,
                                                    orvex_wm_types::post::PostArgs args, std::string label) {
  workbench::InboxPosted posted = co_await wb.inbox_post(std::move(sender), std::move(args));
  if (!posted) {
    diagnostic(label, " mirror post failed: ", posted.error().message);
    co_return std::nullopt;
  }
  const orvex_json::Value* id = posted->find("id");
  if (id == nullptr || !id->is_string()) co_return std::nullopt;
  co_return std::string(id->as_string());
}

orvex_engine::Task<void> reap(workbench::Workbench& wb, std::string kind, std::string label) {
  workbench::InboxPending pending = co_await wb.inbox_pending(std::move(kind));
  if (!pending) {
    diagnostic(label, " reaper: list failed: ", pending.error());
    co_return;
  }
  for (std::string& id : *pending) {
    (void)co_await wb.inbox_settle(std::move(id), false, std::string(kExpiredOutcome));
  }
}

orvex_engine::Task<void> settle(std::shared_ptr<workbench::Workbench> core, std::optional<std::string> id, bool done,
                                std::string outcome) {
  if (core == nullptr || !id) co_return;
  (void)co_await core->inbox_settle(std::move(*id), done, std::move(outcome));
}

void settle_later(orvex_engine::Engine* engine, std::shared_ptr<workbench::Workbench> core,
                  std::optional<std::string> id, bool done, std::string outcome) {
  if (engine == nullptr || core == nullptr || !id) return;
  orvex_engine::spawn(*engine, settle(std::move(core), std::move(id), done, std::move(outcome)));
}

}  // namespace orvex_consent::mirror
