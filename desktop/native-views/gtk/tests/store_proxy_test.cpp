// A private data store routed through the egress proxy, on real WebKitGTK: its pages load through
// the proxy, and an address the URL policy refuses never loads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/windows/egress_proxy.h"
#include "desktop/windows/urls.h"
#include "libs/testing/nginx.h"

namespace orvex_native_views::gtk::testing_support {
namespace {

namespace egress = orvex_windows::egress_proxy;

class StoreProxyTest : public StageTest {};

TEST_F(StoreProxyTest, APrivateStoreRoutedThroughTheProxyLoadsThroughItAndOnlyWhatThePolicyAllows) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "page.html", "<!doctype html><title>through the proxy</title>");
  auto started = egress::EgressProxy::start(engine_, std::make_shared<orvex_windows::urls::SystemResolver>(), clock_,
                                            [] { return orvex_windows::urls::OwnPorts(std::vector<std::uint16_t>{}); });
  ASSERT_TRUE(started.has_value()) << started.error();
  std::shared_ptr<egress::EgressProxy> proxy = *started;

  EXPECT_FALSE(views_->proxy_private_store("not-open", proxy->url())) << "only an open store is routed";
  ASSERT_TRUE(views_->open_private_store("agent-store"));
  ASSERT_TRUE(views_->proxy_private_store("agent-store", proxy->url()));

  ViewSpec page = spec("wm-content-1", nginx.url("/page.html"), Rect{0, 0, 400, 300});
  page.ipc = false;
  page.store_key = "agent-store";
  ASSERT_TRUE(views_->add_child(page).has_value());
  ASSERT_TRUE(until([&] { return title("wm-content-1") == "through the proxy"; })) << title("wm-content-1");
  EXPECT_GE(proxy->counts().relayed, 1u);

  ViewSpec metadata = spec("wm-content-2", "http://169.254.169.254/latest/meta-data/", Rect{0, 0, 400, 300});
  metadata.ipc = false;
  metadata.store_key = "agent-store";
  ASSERT_TRUE(views_->add_child(metadata).has_value());
  EXPECT_TRUE(until([&] { return proxy->counts().refused >= 1; }));
  proxy->stop();
}

}  // namespace
}  // namespace orvex_native_views::gtk::testing_support
