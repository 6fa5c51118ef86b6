#include "desktop/windows/popup_window.h"

#include <memory>
#include <utility>

#include "desktop/host/hooks.h"
#include "desktop/host/host.h"
#include "desktop/native-views/safari_agent.h"
#include "desktop/windows/private_store.h"
#include "desktop/windows/urls.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::popup_window {

std::string label_for(std::string_view opener_id) {
  std::string digits = orvex_hash::Uuid::new_v4().to_string();
  std::erase(digits, '-');
  std::string label(kLabelPrefix);
  label += opener_id;
  label += '-';
  label += digits;
  return label;
}

bool open(Host& host, std::string_view opener_id, std::string_view url, orvex_native_views::PopupSite& site) {
  if (host.app() == nullptr) return false;
  const std::weak_ptr<Host> weak = host.arc();
  orvex_native_views::PopupSpec spec;
  spec.label = label_for(opener_id);
  spec.title = std::string(url);
  spec.user_agent = orvex_native_views::safari_agent_adapter::user_agent();
  spec.navigation = [weak, opener = std::string(opener_id)](std::string_view to) {
    const std::shared_ptr<Host> held = weak.lock();
    // With the program going, a pop-up goes nowhere.
    return held && held->window_hooks().allows_navigation(opener, to, true);
  };
  spec.download = [weak, opener = std::string(opener_id)](std::string_view from) {
    const std::shared_ptr<Host> held = weak.lock();
    if (!held) return false;
    namespace store = windows::private_store;
    return store::refuse_download(*held, opener, store::DownloadRequest{std::string(from), {}});
  };
  if (std::expected<void, std::string> built = site.build(spec); !built) {
    ORVEX_LOG_WARN(kLogTarget, "browser: refused a popup from private window {} at {}: {}", opener_id, urls::shown(url),
                   built.error());
    return false;
  }
  ORVEX_LOG_INFO(kLogTarget, "browser: private window {} opened a popup at {}", opener_id, urls::shown(url));
  return true;
}

}  // namespace orvex_windows::popup_window
