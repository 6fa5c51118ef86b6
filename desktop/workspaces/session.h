// The workspace code's own copy of a saved window: the record the window session snapshots, and
// that saved layouts and reopened workspaces keep.
//
// Ten keys are named; every other key the session stored (tabs, former names and the like) is kept
// with its value, in the order read, and written back after the named ones, so a record that
// passes through the workspace code loses nothing. "kind" and "rect" are required when read; a
// named key given twice does not read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shared/chrome/rect.h"
#include "desktop/shared/model/window.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::bridge::session {

struct PersistedWindow {
  orvex_desktop_model::WindowKind kind = orvex_desktop_model::WindowKind::Browser;
  orvex_desktop_chrome::WindowRect rect;
  std::int32_t z = 0;  // stacking order; 0 when absent
  std::optional<std::string> url;
  std::optional<std::string> app_id;
  std::optional<std::string> agent;
  std::optional<std::string> role;
  std::optional<std::string> workspace_id;
  std::optional<orvex_desktop_chrome::WindowRect> gadget_normal;  // the unfolded rectangle of a gadget card
  bool sticky = false;
  orvex_json::Object extra;  // every other key, in the order read

  friend bool operator==(const PersistedWindow&, const PersistedWindow&) = default;
};

// {"windows": [...]}, what the windows port answers for "session.snapshot".
struct Snapshot {
  std::vector<PersistedWindow> windows;

  static auto json_record() {
    using orvex_json::field;
    using S = Snapshot;
    return orvex_json::record<S>("Snapshot", field("windows", &S::windows, orvex_json::defaulted));
  }
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

namespace detail {

// The ten named keys, in the order they are written.
inline constexpr std::string_view kNamedKeys[] = {"kind",  "rect", "z",           "url",          "appId",
                                                  "agent", "role", "workspaceId", "gadgetNormal", "sticky"};

bool decode(orvex_json::Value&& v, PersistedWindow& out, orvex_json::Failure& f);

}  // namespace detail

}  // namespace orvex_workspaces::bridge::session

namespace orvex_json {

template <>
struct Codec<orvex_workspaces::bridge::session::PersistedWindow> {
  using W = orvex_workspaces::bridge::session::PersistedWindow;
  static std::string_view expecting() { return "struct PersistedWindow"; }
  static bool decode(Value&& v, W& out, Failure& f) {
    return orvex_workspaces::bridge::session::detail::decode(std::move(v), out, f);
  }
  template <class Sink>
  static void encode(Sink& s, const W& w) {
    using orvex_desktop_chrome::WindowRect;
    s.begin_object();
    s.key("kind");
    Codec<orvex_desktop_model::WindowKind>::encode(s, w.kind);
    s.key("rect");
    Codec<WindowRect>::encode(s, w.rect);
    s.key("z");
    s.integer(w.z);
    auto text = [&s](std::string_view key, const std::optional<std::string>& value) {
      if (!value) return;
      s.key(key);
      s.string(*value);
    };
    text("url", w.url);
    text("appId", w.app_id);
    text("agent", w.agent);
    text("role", w.role);
    text("workspaceId", w.workspace_id);
    if (w.gadget_normal) {
      s.key("gadgetNormal");
      Codec<WindowRect>::encode(s, *w.gadget_normal);
    }
    if (w.sticky) {
      s.key("sticky");
      s.boolean(true);
    }
    for (const auto& [key, value] : w.extra) {
      s.key(key);
      s.value(value);
    }
    s.end_object();
  }
};

}  // namespace orvex_json
