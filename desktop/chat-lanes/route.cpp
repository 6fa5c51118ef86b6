#include "desktop/chat-lanes/route.h"

namespace orvex_chat_lanes::lanes::route {
namespace {

std::string_view by_name(By by) { return by == By::name ? "name" : "job"; }

struct ToJson {
  orvex_json::Object operator()(const UsePackage& p) const {
    return {{"via", "package"}, {"package", p.package}, {"by", by_name(p.by)}};
  }
  orvex_json::Object operator()(const InstallPackage& p) const {
    return {{"via", "install"}, {"package", p.package}, {"by", by_name(p.by)}};
  }
  orvex_json::Object operator()(const BrowserAsked&) const { return {{"via", "browser"}, {"reason", "asked"}}; }
  orvex_json::Object operator()(const Ambiguous& p) const {
    orvex_json::Array ids(p.packages.begin(), p.packages.end());
    return {{"via", "browser"}, {"reason", "ambiguous"}, {"packages", std::move(ids)}};
  }
  orvex_json::Object operator()(const NoPackage&) const { return {{"via", "browser"}, {"reason", "noPackage"}}; }
};

}  // namespace

orvex_json::Value Plan::to_json() const { return std::visit(ToJson{}, kind); }

}  // namespace orvex_chat_lanes::lanes::route
