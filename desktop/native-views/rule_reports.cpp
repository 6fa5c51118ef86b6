#include "desktop/native-views/rule_reports.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "desktop/native-views/content_rules.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/url/url.h"

namespace orvex_native_views::rule_reports {
namespace listeners {
namespace {

// The process-wide listener table: one listener per rule-list identifier.
struct Table {
  std::mutex mu;
  std::map<std::string, Listener, std::less<>> by_identifier;
};

Table& table() {
  static Table* listeners = new Table();  // never destroyed: reports may come while the process ends
  return *listeners;
}

}  // namespace
}  // namespace listeners

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

using Slot = orvex_engine::FirstAnswer<bool>;

}  // namespace

void set_listener(std::string identifier, Listener listener) {
  listeners::Table& table = listeners::table();
  std::lock_guard lock(table.mu);
  table.by_identifier.insert_or_assign(std::move(identifier), std::move(listener));
}

void report(std::string_view identifier, std::string_view url, bool blocked, const std::vector<std::string>& names) {
  bool reached = false;
  if (!blocked) {
    for (const std::string& name : names) reached = reached || name == content_rules::kReachedNotification;
    if (!reached) return;
  }
  std::optional<Origin> origin = origin_of(url);
  if (!origin) return;
  Listener listener;
  {
    listeners::Table& table = listeners::table();
    std::lock_guard lock(table.mu);
    if (auto it = table.by_identifier.find(identifier); it != table.by_identifier.end()) listener = it->second;
  }
  if (listener != nullptr && *listener) (*listener)(reached, *origin);
}

std::optional<Origin> origin_of(std::string_view url) {
  std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(url);
  if (!parsed || !parsed->host()) return std::nullopt;
  std::string_view host = *parsed->host();
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  return Origin{lowered(parsed->scheme()), lowered(host)};
}

orvex_engine::Task<bool> listen(Watcher& watcher, const orvex_clock::Clock& clock, std::string label) {
  auto [sender, receiver] = orvex_engine::one_shot<bool>();
  std::function<void(bool)> done = [slot = std::make_shared<Slot>(std::move(sender))](bool ok) { slot->send(ok); };
  if (!watcher.watch(std::move(label), std::move(done))) co_return false;
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, kListenLimit);
  std::expected<bool, orvex_engine::OneShotEnd> got = co_await receiver.wait(clock, deadline);
  co_return got.value_or(false);
}

}  // namespace orvex_native_views::rule_reports
