#include "desktop/apps/media_surface_network.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "desktop/native-views/trusted_view.h"

namespace orvex_apps::media_surface_network {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

struct Guarded {
  std::mutex mu;
  reports::Map map;
};

Guarded& REPORTS() {
  static Guarded* const reports = new Guarded;  // never destroyed: reports may come at exit
  return *reports;
}

Report& report_of(reports::Map& map, std::string_view package_id) {
  auto found = map.find(package_id);
  if (found == map.end()) found = map.emplace(std::string(package_id), Report()).first;
  return found->second;
}

}  // namespace

namespace reports {

Locked lock() {
  Guarded& reports = REPORTS();
  return Locked(reports.mu, reports.map);
}

}  // namespace reports

void begin(std::string_view package_id, bool learning, const std::vector<std::string>& hosts) {
  reports::Locked map = lock();
  Report& report = report_of(*map, package_id);
  if (report.learning == learning) {
    std::erase_if(report.refused, [&hosts](const auto& member) {
      return orvex_native_views::trusted_view::host_allowed(member.second.host, hosts);
    });
    return;
  }
  report.refused.clear();
  report.reached.clear();
  report.learning = learning;
}

bool record(std::string_view package_id, bool reached, std::string_view scheme, std::string_view host,
            std::uint64_t at_ms) {
  reports::Locked map = lock();
  Report& report = report_of(*map, package_id);
  Entries& entries = reached ? report.reached : report.refused;
  std::string key = std::string(scheme) + "://" + std::string(host);
  if (auto found = entries.find(key); found != entries.end()) {
    Entry& entry = found->second;
    if (entry.count != std::numeric_limits<std::uint64_t>::max()) ++entry.count;
    entry.last_at = std::max(entry.last_at, at_ms);
    return false;
  }
  if (entries.size() >= kMaxEntries) {
    // The first in key order among the least recently seen.
    auto oldest = std::min_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.second.last_at < b.second.last_at;
    });
    entries.erase(oldest);
  }
  entries.emplace(std::move(key), Entry{.scheme = std::string(scheme),
                                        .host = std::string(host),
                                        .count = 1,
                                        .first_at = at_ms,
                                        .last_at = at_ms});
  return true;
}

Array listed(const Entries& entries) {
  std::vector<const Entry*> order;
  order.reserve(entries.size());
  for (const auto& [key, entry] : entries) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
    if (a->last_at != b->last_at) return a->last_at > b->last_at;
    return a->host < b->host;
  });
  Array out;
  out.reserve(order.size());
  for (const Entry* entry : order) {
    Object item;
    item.push_back("host", entry->host);
    item.push_back("scheme", entry->scheme);
    item.push_back("count", entry->count);
    item.push_back("firstAt", entry->first_at);
    item.push_back("lastAt", entry->last_at);
    out.emplace_back(std::move(item));
  }
  return out;
}

std::optional<Value> snapshot(std::string_view package_id) {
  reports::Locked map = lock();
  auto found = map->find(package_id);
  if (found == map->end()) return std::nullopt;
  const Report& report = found->second;
  Object out;
  out.push_back("allowlist", report.learning ? "learning" : "enforced");
  out.push_back("refused", listed(report.refused));
  if (report.learning) out.push_back("reached", listed(report.reached));
  return Value(std::move(out));
}

}  // namespace orvex_apps::media_surface_network
