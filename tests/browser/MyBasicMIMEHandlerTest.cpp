// SPDX-License-Identifier: GPL-3.0-or-later
// The media handlers' MIME lists and the pages they put in place of a resource, including the
// second fetch of a QuickTime link file from a local server.
#include "browser/MyBasicMIMEHandler.h"

#include "fixtures/HttpFileServer.h"

#include <gtest/gtest.h>

namespace snq {
namespace {

TEST(MyBasicMIMEHandlerTest, RegisteredTypesGoToTheirHandler) {
    // The sizes are pinned so that a type added or lost is noticed even if the table below does
    // not mention it. Whoever changes a list has to change its number here.
    EXPECT_EQ(MyBasicMIMEHandler::realMIMETypes().size(), 14u);
    EXPECT_EQ(MyBasicMIMEHandler::quickTimeMIMETypes().size(), 7u);
    EXPECT_EQ(MyBasicMIMEHandler::windowsMediaMIMETypes().size(), 8u);
    // Types are compared without regard to case and without their parameters, so "Audio/X-SCPLS;
    // charset=UTF-8" is found as audio/x-scpls. The match covers the whole type: audio/mpegx does
    // not pass as audio/mpeg. An empty type gives no kind.
    const struct {
        const char* type;
        std::optional<MediaKind> kind;
    } cases[] = {
        {"audio/x-scpls", MediaKind::RealMedia},
        {"audio/x-mpegurl", MediaKind::RealMedia},
        {"application/smil", MediaKind::RealMedia},
        {"Audio/X-SCPLS; charset=UTF-8", MediaKind::RealMedia},
        {"audio/mpeg", MediaKind::QuickTime},
        {"audio/x-qt", MediaKind::QuickTime},
        {"audio/X-QDM", MediaKind::QuickTime},
        {"video/x-ms-asf", MediaKind::WindowsMedia},
        {"audio/x-ms-wax", MediaKind::WindowsMedia},
        {"audio/ogg", std::nullopt},
        {"text/html", std::nullopt},
        {"audio/mpegx", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(MyBasicMIMEHandler::resourceKindForMIMEType(c.type), c.kind);
    }
}

TEST(MyBasicMIMEHandlerTest, PagesForEachKindAndTheLive365Controls) {
    NavigationPolicy policy(NavigationPolicy::parseHosts("live365 www.live365.test\n"));
    int fetches = 0;
    // Counts its calls and returns nothing, so one check at the end of the test covers the pages
    // built before it.
    MyBasicMIMEHandler::LinkFetcher never = [&](std::string_view) -> std::optional<std::string> {
        ++fetches;
        return std::nullopt;
    };
    const std::string pls = "http://host/listen.pls";
    EXPECT_EQ(MyBasicMIMEHandler::htmlForResource(MediaKind::RealMedia, pls, policy, never),
              HTMLMediaHelper::htmlForRealPlayerSrc(pls));
    // The host is written with capitals and must still match the configured one. The expected
    // markup is built from the same string, so the address has to reach the page in its original
    // spelling.
    const std::string live = "http://WWW.live365.test/cgi-bin/play.pls?stationid=9";
    std::string small =
        MyBasicMIMEHandler::htmlForResource(MediaKind::RealMedia, live, policy, never);
    EXPECT_EQ(small, HTMLMediaHelper::embedHtmlForLive365RealPlayerSrc(live));
    // The small form is the bare pair of controls, without the note and the "src:" line that the
    // full page has.
    EXPECT_EQ(small.find("src:"), std::string::npos);
    EXPECT_EQ(MyBasicMIMEHandler::htmlForResource(MediaKind::WindowsMedia, "http://h/a.asf", policy,
                                                  never),
              HTMLMediaHelper::htmlForWindowsSrc("http://h/a.asf"));
    std::string qt =
        MyBasicMIMEHandler::htmlForResource(MediaKind::QuickTime, "http://h/a.mp3", policy, never);
    // Checked by a part only, because the embed also names a movie file that is new on each call.
    EXPECT_NE(qt.find("qtsrc=\"http://h/a.mp3\""), std::string::npos);
    EXPECT_EQ(fetches, 0); // only link files are fetched again
}

TEST(MyBasicMIMEHandlerTest, QuickTimeLinkFileIsFetchedAgainAndBadOnesFallBack) {
    test::HttpFileServer server;
    ASSERT_TRUE(server.ok());
    // Each case has a path of its own, so the server's hit counter starts from zero for it. Apart
    // from the first, each must end in the fallback, whether the cause is the text or the status.
    const struct {
        const char* path;
        const char* body;
        int status;
        bool frameset;
    } cases[] = {
        {"/good.qtl",
         "<?quicktime type=\"application/x-quicktime-media-link\"?>"
         "<embed src=\"http://stream.example/live.mp3\" autoplay=\"true\" />",
         200, true},
        {"/empty.qtl", "<embed src=\"\" />", 200, false},
        {"/open.qtl", "<embed src=\"http://stream.example/live.mp3 />", 200, false},
        {"/upper.qtl", "<embed SRC=\"http://stream.example/live.mp3\" />", 200, false},
        {"/script.qtl", "<embed src=\"javascript:alert(1)\" />", 200, false},
        {"/missing.qtl", "gone", 404, false},
    };
    NavigationPolicy policy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The answer is built as a success and its status replaced afterwards, so the 404 case
        // still sends a body. That body must not be taken for a link.
        auto r = test::HttpFileServer::Response::ok("application/x-quicktimeplayer", c.body);
        r.status = c.status;
        server.set(c.path, r);
        const std::string address = server.url(c.path);
        std::string html = MyBasicMIMEHandler::htmlForResource(
            MediaKind::QuickTime, address, policy,
            [](std::string_view a) { return MyBasicMIMEHandler::fetchLinkFile(a, 5); });
        // Exactly one request per link file: a bad answer is not tried again before falling back.
        EXPECT_EQ(server.hits(c.path), 1);
        if (c.frameset) {
            EXPECT_EQ(html,
                      HTMLMediaHelper::htmlForQuickTimeLinkSrc("http://stream.example/live.mp3"));
        } else {
            // The fallback plays the link file's own address, which is the local server's address
            // here and not the stream named in the body.
            EXPECT_NE(html.find("qtsrc=\"" + address + "\""), std::string::npos) << html;
        }
    }
}

TEST(MyBasicMIMEHandlerTest, LinkFetchRefusesOtherSchemesAndHugeFiles) {
    // This file exists on ordinary Unix systems, so an empty result comes from refusing the scheme
    // and not from a missing file.
    EXPECT_FALSE(MyBasicMIMEHandler::fetchLinkFile("file:///etc/passwd"));
    test::HttpFileServer server;
    ASSERT_TRUE(server.ok());
    // The body has no end, so the call below can only return if the fetch itself gives up, and
    // what has arrived by then must not be handed out as a link text.
    server.set("/endless.qtl",
               test::HttpFileServer::Response::endlessStream("text/plain", "xxxxxxxx"));
    EXPECT_FALSE(MyBasicMIMEHandler::fetchLinkFile(server.url("/endless.qtl"), 5));
}

} // namespace
} // namespace snq
