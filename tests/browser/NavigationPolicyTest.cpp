// SPDX-License-Identifier: GPL-3.0-or-later
// The nine navigation rules in order, the host list they read, and typed-address clean-up.
#include "browser/NavigationPolicy.h"

#include "platform/core/Resources.h"

#include <gtest/gtest.h>

namespace snq {
namespace {

using A = NavigationPolicy::Action;
using E = NavigationPolicy::Effect;

NavigationPolicy testPolicy() {
    return NavigationPolicy(NavigationPolicy::parseHosts("# comment\n"
                                                         "banner   Radio.Example\n"
                                                         "adserver ads.example\n"
                                                         "live365  www.live365.test\n"
                                                         "bogus    ignored.example\n"
                                                         "banner\n"));
}

// The extension wma is in both lists on purpose, to show that list 0 is asked first. The third
// list keeps its default, and the prefixes are plain http, so an mms address on the same host does
// not match them.
MediaEmbeddingSettings mediaSettings(bool force) {
    MediaEmbeddingSettings s;
    s.forceEmbeddingMedia = force;
    s.lists[0] = {{"wma", "asx"}, {"http://gateway.example/listen"}};
    s.lists[1] = {{"ram", "wma"}, {"http://real.example/play"}};
    return s;
}

TEST(NavigationPolicyTest, HostListIsParsedLowerCasedAndTheInstalledOneHasEveryKind) {
    // Plain auto takes a copy. The policy is a temporary that is gone after this statement, so a
    // reference into it would dangle.
    auto hosts = testPolicy().hosts();
    // Comparing the complete list also proves that the skipped lines added nothing, not even an
    // empty host.
    EXPECT_EQ(hosts.bannerHosts, std::vector<std::string>{"radio.example"});
    EXPECT_EQ(hosts.adServerHosts, std::vector<std::string>{"ads.example"});
    EXPECT_EQ(hosts.live365Hosts, std::vector<std::string>{"www.live365.test"});

    // An ASSERT, because without the installed file the checks below would say nothing about its
    // contents.
    ASSERT_TRUE(resources::resource("AdHosts.txt"));
    const auto& installed = NavigationPolicy::standard().hosts();
    EXPECT_FALSE(installed.bannerHosts.empty());
    EXPECT_FALSE(installed.adServerHosts.empty());
    EXPECT_FALSE(installed.live365Hosts.empty());
}

TEST(NavigationPolicyTest, FirstMatchingRuleDecides) {
    // The kind is set only where rule 8 decides. Several rows are near misses of the row before:
    // about:blankish falls through to rule 9, an ad server is matched for http but not https, and
    // the banner host is still used for its ordinary pages.
    const struct {
        const char* url;
        bool force;
        A action;
        E effect;
        int rule;
        std::optional<MediaKind> kind;
    } cases[] = {
        {"", true, A::Use, E::None, 1, {}},
        {"MailTo:someone@example.org", true, A::Ignore, E::OpenExternally, 2, {}},
        {"about:blank", true, A::Ignore, E::None, 3, {}},
        {"ABOUT:BLANK", true, A::Ignore, E::None, 3, {}},
        {"about:blankish", true, A::Use, E::None, 9, {}},
        {"http://radio.example/stations/banners/x.gif", true, A::Ignore, E::None, 4, {}},
        {"http://radio.example/stations/list", true, A::Use, E::None, 9, {}},
        {"http://ADS.example/anything", true, A::Ignore, E::None, 5, {}},
        {"https://ads.example/anything", true, A::Use, E::None, 9, {}},
        {"http://www.live365.test/cgi-bin/popupad.cgi", true, A::Ignore, E::None, 6, {}},
        {"http://elsewhere/?from=www.live365.test&popupad=1", true, A::Ignore, E::None, 6, {}},
        {"http://www.live365.test/index.html", true, A::Use, E::None, 9, {}},
        {"webcal://Cal.Example/Schedule.ics", true, A::Ignore, E::OpenWebCal, 7, {}},
        // Rule 8: the media decision.
        {"mms://host/stream", false, A::Ignore, E::Embed, 8, MediaKind::WindowsMedia},
        {"rtsp://host/stream.rm", false, A::Ignore, E::Embed, 8, MediaKind::RealMedia},
        {"rtsp://host/movie.MOV", false, A::Ignore, E::Embed, 8, MediaKind::QuickTime},
        {"http://host/playlist.asx", false, A::Use, E::None, 9, {}},
        {"http://host/Song.WMA?session=1.ram", true, A::Ignore, E::Embed, 8,
         MediaKind::WindowsMedia},
        {"http://host/live.ram", true, A::Ignore, E::Embed, 8, MediaKind::RealMedia},
        {"mms://real.example/play", true, A::Ignore, E::Embed, 8, MediaKind::WindowsMedia},
        {"http://real.example/play?id=3", true, A::Ignore, E::Embed, 8, MediaKind::RealMedia},
        {"http://gateway.example/listen.mov", true, A::Ignore, E::Embed, 8,
         MediaKind::WindowsMedia},
        {"http://host/page.html", true, A::Use, E::None, 9, {}},
        {"javascript:void(0)", true, A::Use, E::None, 9, {}},
    };
    // One constant policy answers the whole table, so no decision can depend on the one before it.
    const NavigationPolicy policy = testPolicy();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto d = policy.decide(c.url, mediaSettings(c.force));
        EXPECT_EQ(d.action, c.action);
        EXPECT_EQ(d.effect, c.effect);
        // Rules 3 to 6 all give Ignore with no effect, so action and effect alone could not tell
        // which of them decided. The number pins the order.
        EXPECT_EQ(d.rule, c.rule);
        EXPECT_EQ(d.kind, c.kind);
    }
}

TEST(NavigationPolicyTest, TypedAddressesAreJoinedAcrossLinesAndHostsGetHttp) {
    const struct {
        const char* typed;
        const char* trimmed;
        const char* loaded;
    } cases[] = {
        {"  http://host.example/\n", "http://host.example/", "http://host.example/"},
        {" http://host.\n  example/long \n  path.pls  ", "http://host.example/longpath.pls",
         "http://host.example/longpath.pls"},
        {"\tWWW.Example.org/a b", "WWW.Example.org/a b", "http://WWW.Example.org/a b"},
        {"www.", "www.", "http://www."},
        {"wwwexample.org", "wwwexample.org", "http://wwwexample.org"},
        {"127.0.0.1:8080", "127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"radio.example.org:8000/live?x=1", "radio.example.org:8000/live?x=1",
         "http://radio.example.org:8000/live?x=1"},
        {"localhost/listen.pls", "localhost/listen.pls", "http://localhost/listen.pls"},
        {"mailto:dj@example.org", "mailto:dj@example.org", "mailto:dj@example.org"},
        {"about:blank", "about:blank", "about:blank"},
        {"nonsense:/x", "nonsense:/x", "nonsense:/x"},
        {"station", "station", "station"},
        {"/tmp/page.html", "/tmp/page.html", "/tmp/page.html"},
        {"host:99999999/x", "host:99999999/x", "host:99999999/x"},
        {"\r\n\r\n", "", ""},
        {"mms://host/x", "mms://host/x", "mms://host/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string trimmed = NavigationPolicy::trimTypedAddress(c.typed);
        EXPECT_EQ(trimmed, c.trimmed);
        EXPECT_EQ(NavigationPolicy::addressToLoad(trimmed), c.loaded);
    }
}

TEST(NavigationPolicyTest, Live365PlaylistPrefixUsesTheConfiguredHost) {
    const NavigationPolicy policy = testPolicy();
    // The match is a fixed beginning: http, the configured host, and the path up to and including
    // the question mark. The same address without a query, or with https, is therefore no
    // playlist.
    EXPECT_TRUE(policy.isLive365Playlist("http://www.live365.test/cgi-bin/play.pls?stationid=1"));
    EXPECT_FALSE(policy.isLive365Playlist("http://www.live365.test/cgi-bin/play.pls"));
    EXPECT_FALSE(policy.isLive365Playlist("https://www.live365.test/cgi-bin/play.pls?x"));
    // A policy built without a host list knows no live365 host, so the address accepted above is
    // refused here.
    EXPECT_FALSE(
        NavigationPolicy().isLive365Playlist("http://www.live365.test/cgi-bin/play.pls?x"));
}

} // namespace
} // namespace snq
