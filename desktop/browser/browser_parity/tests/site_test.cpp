#include "desktop/browser/browser_parity/site.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/browser/browser_parity/errors.h"
#include "desktop/browser/seams.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"
#include "desktop/browser/testing/recording_browser_leaves.h"

namespace orvex_browser::browser_parity::site {
namespace {

using orvex_desktop_model::WindowKind;
using orvex_desktop_permissions::PermissionScope;

// The values below for addresses with a host are what node's URL gives (`u.origin`, `u.hostname`
// without brackets). An address without a host has the empty origin and no host here, where node
// says "null" and "".
TEST(BrowserSiteAddress, OriginHostAndSubject) {
  struct Case {
    std::string_view url;
    std::string_view origin;
    std::optional<std::string_view> host;
    std::string_view subject;  // of the host
  };
  const Case cases[] = {
      {"http://example.com/", "http://example.com", "example.com", "example.com"},
      {"http://example.com:80/", "http://example.com", "example.com", "example.com"},
      {"https://example.com:443/x", "https://example.com", "example.com", "example.com"},
      {"https://example.com:8443/", "https://example.com:8443", "example.com", "example.com"},
      {"http://localhost:8080/a", "http://localhost:8080", "localhost", "localhost"},
      {"http://WWW.Shop.Test/", "http://www.shop.test", "www.shop.test", "shop.test"},
      {"http://[::1]:3000/", "http://[::1]:3000", "::1", "::1"},
      {"http://[2001:DB8::1]/", "http://[2001:db8::1]", "2001:db8::1", "2001:db8::1"},
      {"http://127.0.0.1/", "http://127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"http://0x7f.1/", "http://127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"http://user:pass@Host.Example.com:81/", "http://host.example.com:81", "host.example.com", "host.example.com"},
      {"http://пример.com/", "http://xn--e1afmkfd.com", "xn--e1afmkfd.com", "xn--e1afmkfd.com"},
      {"http://xn--e1afmkfd.com/", "http://xn--e1afmkfd.com", "xn--e1afmkfd.com", "xn--e1afmkfd.com"},
      {"http://www./", "http://www.", "www.", ""},
      {"http://wwwx.com/", "http://wwwx.com", "wwwx.com", "wwwx.com"},
      {"wss://chat.example.com/", "wss://chat.example.com", "chat.example.com", "chat.example.com"},
      // Origins of other schemes are opaque.
      {"file://server/share", "null", "server", "server"},
      {"foo://bar/x", "null", "bar", "bar"},
      {"about:blank", "", std::nullopt, ""},
      {"data:text/plain,x", "", std::nullopt, ""},
      {"file:///tmp/x", "", std::nullopt, ""},
      {"not a url", "", std::nullopt, ""},
      {"http://", "", std::nullopt, ""},
      {"", "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(origin_of(c.url), c.origin);
    const std::optional<std::string> host = host_of_url(c.url);
    EXPECT_EQ(host, c.host ? std::optional<std::string>(*c.host) : std::nullopt);
    if (host) EXPECT_EQ(subject_for(*host), c.subject);
  }
  EXPECT_EQ(subject_for("www"), "www");
  EXPECT_EQ(subject_for("www.www.a.com"), "www.a.com");
}

TEST(BrowserSitePublicSuffix, TheListsOwnRulesOnly) {
  struct Case {
    std::string_view host;
    bool suffix;
  };
  const Case cases[] = {
      {"co.uk", true},       {"CO.UK", true},        {"co.uk.", true},     {"github.io", true},
      {"com", true},         {"xn--p1ai", true},     {"s3.amazonaws.com", true},
      {"example.com", false}, {"y.co.uk", false},    {"foo.github.io", false},
      // No implicit "*" rule: a single-label intranet name is a site.
      {"intranet", false},   {"localhost", false},   {"", false},          {"1.2.3.4", false},
      {"::1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_public_suffix(c.host), c.suffix) << c.host;
}

TEST(BrowserSiteCandidates, ParentsDownToTheRegistrableDomain) {
  struct Case {
    std::string_view host;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {"a.b.example.com", {"a.b.example.com", "b.example.com", "example.com"}},
      {"a.b.c.d", {"a.b.c.d", "b.c.d", "c.d"}},
      {"www.shop.test", {"www.shop.test", "shop.test"}},
      {"x.y.co.uk", {"x.y.co.uk", "y.co.uk"}},
      {"foo.github.io", {"foo.github.io"}},
      {"a.foo.github.io", {"a.foo.github.io", "foo.github.io"}},
      {"s3.amazonaws.com", {"s3.amazonaws.com"}},
      // A trailing dot names the same host; its parents still stop above the suffix.
      {"a.b.example.com.", {"a.b.example.com.", "b.example.com.", "example.com."}},
      {"x.co.uk.", {"x.co.uk."}},
      {"a..example.com", {"a..example.com", ".example.com", "example.com"}},
      {"example.com", {"example.com"}},
      {"co.uk", {"co.uk"}},
      {"1.2.3.4", {"1.2.3.4"}},
      {"2001:db8::1", {"2001:db8::1"}},
      {"intranet", {"intranet"}},
  };
  for (const Case& c : cases) EXPECT_EQ(candidates(c.host), c.candidates) << c.host;
  EXPECT_TRUE(is_ip("1.2.3.4"));
  EXPECT_TRUE(is_ip("::1"));
  EXPECT_FALSE(is_ip("1.2.3.4.example.com"));
  EXPECT_FALSE(is_ip("example.com"));
}

// A host with a window registry and the recording leaves.
struct SiteHost {
  orvex_windows::testing::RegistryHost registry;
  std::shared_ptr<orvex_testing::RecordingBrowserLeaves> leaves =
      std::make_shared<orvex_testing::RecordingBrowserLeaves>();
  seams::Leaves held{leaves};
  orvex_engine::Engine engine{1};

  SiteHost() { registry.host->put_state(held); }

  Host& host() { return *registry.host; }

  // A browser window at `url` in `workspace`.
  void browser(std::string id, std::optional<std::string> url, std::optional<std::string> workspace = std::nullopt) {
    registry.add(id, WindowKind::Browser, std::move(workspace));
    auto state = registry.registry->lock();
    state->find(id)->url = std::move(url);
  }

  // A window of the package "notes" that the agent `agent` owns.
  void package_window(std::string id, std::string agent, std::string workspace) {
    registry.add(id, WindowKind::App, std::move(workspace), std::nullopt, "notes");
    auto state = registry.registry->lock();
    state->find(id)->agent = std::move(agent);
  }

  std::expected<void, ApiError> check(Caller caller, std::string id, bool batch = false) {
    return orvex_engine::block_on(engine, site::check(host(), std::move(caller), std::move(id), batch));
  }
};

TEST(BrowserSitePermitted, GrantsOfTheHostAndItsParents) {
  struct Case {
    std::string what;
    std::string granted;  // subject of a "browser.site" grant for "scribe"; empty: none
    std::string site_host;
    bool permitted;
  };
  const Case cases[] = {
      {"the host itself", "a.b.example.com", "a.b.example.com", true},
      {"a parent covers the names below it", "example.com", "a.b.example.com", true},
      {"a middle parent", "b.example.com", "a.b.example.com", true},
      {"a longer host never covers a shorter", "b.example.com", "example.com", false},
      {"unknown top-level domains by their labels", "c.d", "a.b.c.d", true},
      {"a grant recorded on a suffix covers nobody", "co.uk", "x.y.co.uk", false},
      {"a private suffix too", "github.io", "foo.github.io", false},
      {"an IPv4 address only as itself", "3.4", "1.2.3.4", false},
      {"an IPv4 address only as itself", "2.3.4", "1.2.3.4", false},
      {"an IPv4 address as itself", "1.2.3.4", "1.2.3.4", true},
      {"an IPv6 address as itself", "2001:db8::1", "2001:db8::1", true},
      {"no grant", "", "example.com", false},
      {"a grant of another site", "example.org", "example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SiteHost site;
    site.browser("p1", "https://" + c.site_host + "/");
    if (!c.granted.empty()) site.leaves->give_grant("browser.site", c.granted, "scribe");
    EXPECT_EQ(permitted(site.host(), Caller::Agent{"notes", "scribe"}, "p1", c.site_host), c.permitted);
  }
}

TEST(BrowserSitePermitted, WhoIsNeverAskedAndWhoseGrantsCount) {
  SiteHost site;
  site.browser("p1", "https://example.com/", "ws1");
  site.package_window("p2", "scribe", "ws-agent");
  const Caller agent = Caller::Agent{"notes", "scribe"};

  // The person, pages without a host and this machine's names need no grant.
  EXPECT_TRUE(permitted(site.host(), Caller::Console{}, "p1", "example.com"));
  EXPECT_TRUE(permitted(site.host(), agent, "p1", ""));
  for (std::string_view local : {"localhost", "app.localhost", "shop.test", "127.0.0.1", "::1"}) {
    EXPECT_TRUE(permitted(site.host(), agent, "p1", local)) << local;
  }
  EXPECT_TRUE(site.leaves->calls().empty());

  // A task's grants are the system's.
  site.leaves->give_grant("browser.site", "example.com", "system");
  EXPECT_TRUE(permitted(site.host(), Caller::Task{"7"}, "p1", "example.com"));
  EXPECT_FALSE(permitted(site.host(), Caller::External{}, "p1", "example.com"));
  EXPECT_EQ(site.leaves->calls_starting("grants_allow_command").back(),
            "grants_allow_command browser.site example.com external ws1");

  // A host the grant store allows in the workspace: the agent's is its package window's.
  site.leaves->allow_host("example.net");
  EXPECT_TRUE(permitted(site.host(), agent, "p1", "example.net"));
  EXPECT_EQ(site.leaves->calls_starting("grants_allow_host").back(), "grants_allow_host example.net ws-agent");

  // Without leaves nothing but the free cases passes.
  orvex_windows::testing::RegistryHost bare;
  EXPECT_FALSE(permitted(*bare.host, agent, "p1", "example.com"));
  EXPECT_TRUE(permitted(*bare.host, Caller::Console{}, "p1", "example.com"));
}

TEST(BrowserSiteCallerWorkspace, AnAgentActsInItsPackageWindowsWorkspace) {
  SiteHost site;
  site.browser("p1", "https://example.com/", "ws-tab");
  site.registry.add("p2", WindowKind::Browser, "ws-browser");  // no package: not the agent's
  {
    auto state = site.registry.registry->lock();
    state->find("p2")->agent = "scribe";
  }
  site.package_window("p3", "someone-else", "ws-other");
  site.package_window("p4", "scribe", "ws-agent");
  site.package_window("p5", "scribe", "ws-later");
  EXPECT_EQ(caller_workspace(site.host(), Caller::Agent{"notes", "scribe"}, "p1"), "ws-agent");
  EXPECT_EQ(caller_workspace(site.host(), Caller::Agent{"notes", "nobody"}, "p1"), std::nullopt);
  EXPECT_EQ(caller_workspace(site.host(), Caller::Package{"notes"}, "p1"), "ws-tab");
  EXPECT_EQ(caller_workspace(site.host(), Caller::Console{}, "p9"), std::nullopt);
  orvex_windows::testing::RegistryHost bare(false);
  EXPECT_EQ(caller_workspace(*bare.host, Caller::Agent{"notes", "scribe"}, "p1"), std::nullopt);
}

TEST(BrowserSiteCheck, AsksOnTheSiteCardAndRecordsTheAnswer) {
  const Caller agent = Caller::Agent{"notes", "scribe"};
  const std::string grant_tail = " browser.site example.org scribe ws1";
  struct Case {
    std::string what;
    seams::PermissionAnswer answer;
    std::vector<std::string> recorded;  // the grant store's record calls
    bool passes;
  };
  const Case cases[] = {
      {"approved without a scope",
       {.granted = true, .unanswered = false, .scope = std::nullopt},
       {"grants_record_command_grant once" + grant_tail},
       true},
      {"approved for the session",
       {.granted = true, .unanswered = false, .scope = PermissionScope::Session},
       {"grants_record_command_grant session" + grant_tail},
       true},
      {"declined",
       {.granted = false, .unanswered = false, .scope = std::nullopt},
       {"grants_record_denied" + grant_tail},
       false},
      {"unanswered",
       {.granted = false, .unanswered = true, .scope = std::nullopt},
       {"grants_record_denied" + grant_tail},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SiteHost site;
    site.browser("p1", "https://www.example.org/a", "ws-tab");
    site.package_window("p2", "scribe", "ws1");
    site.leaves->answer_next(c.answer);
    const std::expected<void, ApiError> checked = site.check(agent, "p1");
    EXPECT_EQ(checked.has_value(), c.passes);
    // The message names the page's host, "www." included.
    if (!c.passes) EXPECT_EQ(checked.error(), errors::site_refused("www.example.org", true));

    ASSERT_EQ(site.leaves->requests().size(), 1u);
    const seams::PermissionRequest card = site.leaves->requests().front();
    EXPECT_EQ(card.id, "");
    EXPECT_EQ(card.requester, "scribe");
    EXPECT_EQ(card.capability, "browser.site");
    EXPECT_EQ(card.subject, "example.org");
    EXPECT_EQ(card.reason, "scribe wants to read and act on example.org in the browser.");
    EXPECT_EQ(card.title, "Let scribe use example.org in the browser");
    EXPECT_EQ(card.excludes, "Other sites, and anything outside the browser tabs it opened.");
    EXPECT_EQ(card.suggested_scopes, (std::vector{PermissionScope::Once, PermissionScope::Session}));
    EXPECT_EQ(card.window_id, std::nullopt);
    EXPECT_EQ(card.job_id, std::nullopt);
    EXPECT_EQ(card.origin, std::nullopt);

    std::vector<std::string> recorded = site.leaves->calls_starting("grants_record");
    EXPECT_EQ(recorded, c.recorded);
  }
}

TEST(BrowserSiteCheck, ASessionGrantCoversTheNamesBelowItsSubject) {
  SiteHost site;
  const Caller agent = Caller::Agent{"notes", "scribe"};
  site.browser("p1", "https://www.example.org/", "ws1");
  site.browser("p2", "https://shop.example.org/", "ws1");
  site.leaves->answer_next({.granted = true, .unanswered = false, .scope = PermissionScope::Session});
  ASSERT_TRUE(site.check(agent, "p1").has_value());
  EXPECT_TRUE(site.check(agent, "p1").has_value());
  EXPECT_TRUE(site.check(agent, "p2").has_value());
  EXPECT_EQ(site.leaves->requests().size(), 1u);
}

TEST(BrowserSiteCheck, CardsWaitTogetherWithoutHoldingTheRegistry) {
  SiteHost site;
  const Caller agent = Caller::Agent{"notes", "scribe"};
  site.browser("p1", "https://one.example/", "ws1");
  site.browser("p2", "https://two.example/", "ws1");
  auto first = orvex_engine::spawn(site.engine, check(site.host(), agent, "p1", false));
  ASSERT_TRUE(orvex_testing::eventually([&] { return site.leaves->waiting() == 1; }));
  auto second = orvex_engine::spawn(site.engine, check(site.host(), agent, "p2", false));
  ASSERT_TRUE(orvex_testing::eventually([&] { return site.leaves->waiting() == 2; }));
  // The registry stays free while the cards wait.
  EXPECT_EQ(orvex_windows::windows::find_window(site.host(), "p1")->url, "https://one.example/");
  ASSERT_TRUE(site.leaves->answer({.granted = false, .unanswered = false, .scope = std::nullopt}));
  ASSERT_TRUE(site.leaves->answer({.granted = true, .unanswered = false, .scope = PermissionScope::Session}));
  EXPECT_EQ(std::move(first).get(), std::unexpected(errors::site_refused("one.example", true)));
  EXPECT_TRUE(std::move(second).get().has_value());
}

TEST(BrowserSiteCheck, RefusesWithoutACard) {
  const Caller agent = Caller::Agent{"notes", "scribe"};
  auto shared = [](std::string_view host) {
    return ApiError("site_refused", "acting on " + std::string(host) + " needs the person's permission (" +
                                        std::string(kSharedSuffix) + ").");
  };
  struct Case {
    std::string what;
    std::string url;
    bool batch;
    ApiError error;
  };
  const Case cases[] = {
      {"inside a batch", "https://www.example.org/", true, errors::site_refused("www.example.org", false)},
      {"a host that is a public suffix", "http://co.uk/", false, shared("co.uk")},
      {"a public suffix inside a batch", "http://co.uk./", true, shared("co.uk.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SiteHost site;
    site.browser("p1", c.url, "ws1");
    EXPECT_EQ(site.check(agent, "p1", c.batch), std::unexpected(c.error));
    EXPECT_TRUE(site.leaves->requests().empty());
    EXPECT_TRUE(site.leaves->calls_starting("grants_record").empty());
  }
}

// "www.github.io" loses no "www." to a public suffix: it is asked about, and granted, as itself.
TEST(BrowserSiteCheck, AHostWhoseSubjectWouldBeAPublicSuffixIsAskedAboutAsItself) {
  SiteHost site;
  const Caller agent = Caller::Agent{"notes", "scribe"};
  site.browser("p1", "https://www.github.io/", "ws1");
  site.leaves->answer_next({.granted = true, .unanswered = false, .scope = PermissionScope::Session});
  EXPECT_TRUE(site.check(agent, "p1").has_value());
  ASSERT_EQ(site.leaves->requests().size(), 1u);
  EXPECT_EQ(site.leaves->requests()[0].subject, "www.github.io");
  EXPECT_TRUE(site.check(agent, "p1").has_value());
  EXPECT_EQ(site.leaves->requests().size(), 1u);
}

TEST(BrowserSiteCheck, PagesWithoutAHostAndLocalPagesPass) {
  SiteHost site;
  const Caller agent = Caller::Agent{"notes", "scribe"};
  const std::optional<std::string> urls[] = {"about:blank", "data:text/plain,x", std::nullopt,
                                             "http://localhost:5173/", "http://127.0.0.1/", "http://shop.test/"};
  int n = 0;
  for (const std::optional<std::string>& url : urls) {
    const std::string id = "p" + std::to_string(++n);
    site.browser(id, url);
    EXPECT_TRUE(site.check(agent, id).has_value()) << url.value_or("(no address)");
  }
  // The person is never asked.
  site.browser("p9", "https://example.org/");
  EXPECT_TRUE(site.check(Caller::Console{}, "p9").has_value());
  EXPECT_TRUE(site.leaves->requests().empty());
}

TEST(BrowserSiteCheck, AnUnknownWindowIsNotFound) {
  SiteHost site;
  const std::expected<void, ApiError> checked = site.check(Caller::Console{}, "p404");
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code, "not_found");
  EXPECT_TRUE(site.leaves->calls().empty());
}

TEST(BrowserSiteCheck, WwwAloneIsAskedAboutAsItself) {
  SiteHost site;
  site.browser("p1", "http://www./", "ws1");
  site.leaves->answer_next({.granted = true, .unanswered = false, .scope = PermissionScope::Session});
  ASSERT_TRUE(site.check(Caller::Agent{"notes", "scribe"}, "p1").has_value());
  ASSERT_EQ(site.leaves->requests().size(), 1u);
  EXPECT_EQ(site.leaves->requests().front().subject, "www.");
  // The grant covers the page from then on.
  EXPECT_TRUE(site.check(Caller::Agent{"notes", "scribe"}, "p1").has_value());
  EXPECT_EQ(site.leaves->requests().size(), 1u);
}

}  // namespace
}  // namespace orvex_browser::browser_parity::site
