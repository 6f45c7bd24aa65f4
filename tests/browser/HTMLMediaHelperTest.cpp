// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/HTMLMediaHelper.h"

#include "fixtures/TempDir.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>

namespace fs = std::filesystem;
using snq::HTMLMediaHelper;
using snq::MediaEmbeddingSettings;
using snq::MediaKind;

namespace {

// The standard lists (the station prefixes are stand-ins of the same shape).
MediaEmbeddingSettings initialSettings() {
    MediaEmbeddingSettings s;
    s.forceEmbeddingMedia = true;
    // The index stands for the media kind: in MediaDecision below, an address matched by list 0 is
    // decided as Windows Media and one matched by list 1 as RealMedia. Each entry holds the
    // extensions first, without their dot, and then the address prefixes, which are compared with
    // the start of the whole address.
    s.lists[0] = {{"wm", "wmv", "asx", "wax", "wmd", "wmp", "wmx", "wma", "wvx"},
                  {"http://radio.example.org/player/", "http://gateway.example.net/listen.cgi"}};
    s.lists[1] = {{"rpm", "ram", "ra", "smil", "smi", "rm", "rp", "rt"},
                  {"http://playlists.example.com/play.cgi"}};
    // With nothing listed here, an http address ending in .mov is not forced to this kind.
    // ForcedKindTest adds a prefix to this list but no extension, so its a.mov case stays false.
    s.lists[2] = {{}, {}};
    return s;
}

// Reads in binary, so a comparison with the result is byte for byte. A file that cannot be opened
// gives an empty string instead of an error, which still fails a comparison with a page that has
// text.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// mediaKindForURL is given its address in lower case, so the test does that step itself. The cast
// to unsigned char is needed because std::tolower is undefined for negative values other than EOF,
// and a plain char can hold such values for bytes above 127.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

TEST(HTMLMediaHelperTest, WindowsMediaEmbedAndPage) {
    // The markup is compared as a whole, so a change in attribute order, quoting or spacing fails
    // here. The address appears once, in the SRC of the inner EMBED.
    EXPECT_EQ(HTMLMediaHelper::embedHtmlForWindowsSrc("mms://a.example/live"),
              "<OBJECT ID=\"MediaPlayer\" width=275 height=300 "
              "classid=\"CLSID:22D6F312-B0F6-11D0-94AB-0080C74C7E95\" "
              "standby=\"Loading Microsoft Windows Media Player components...\" "
              "type=\"application/x-oleobject\"><EMBED type=\"application/x-mplayer2\" "
              "pluginspage=\"https://www.microsoft.com/windows/windowsmedia/download/\" "
              "name=\"MediaPlayer\" EnableContextMenu=1 AllowChangeDisplaySize=1 DisplaySize=0 "
              "autosize=0 autostart=1 showcontrols=1 showdisplay=1 showstatusbar=1 width=275 "
              "height=300 SRC=\"mms://a.example/live\"></EMBED></OBJECT>");

    // The page wraps the bare embed and repeats the address as visible text after "src:". The
    // address therefore lands in two contexts, an attribute value and body text, and has to be
    // escaped in both.
    EXPECT_EQ(HTMLMediaHelper::htmlForWindowsSrc("mms://a.example/live"),
              "<html><head><meta http-equiv=\"content-type\" content=\"text-html; charset=utf-8\">"
              "<title>Sonquill</title></head><script>navigator.plugins.refresh(false);</script>"
              "<body>" +
                  HTMLMediaHelper::embedHtmlForWindowsSrc("mms://a.example/live") +
                  "<hr size=1/>Note: Changing the volume with the web page controls will affect "
                  "the volume of the recording.<br>src: mms://a.example/live</body></html>");
}

TEST(HTMLMediaHelperTest, RealPlayerEmbeds) {
    // Both tags of a RealPlayer embed begin with this text: the same address and the same console
    // name. They differ only in the controls they show and in their size.
    const std::string e =
        "<embed src=\"rtsp://r.example/s.rm\" type=\"audio/x-pn-realaudio-plugin\" "
        "pluginspage=\"https://www.real.com/\" console=snq ";
    // The full form is a picture window of 176 by 132, a line break, and a control panel of 375 by
    // 100 below it.
    EXPECT_EQ(HTMLMediaHelper::embedHtmlForRealPlayerSrc("rtsp://r.example/s.rm"),
              e + "controls=ImageWindow width=176 height=132 autostart=true nojava=true/><br>" + e +
                  "controls=All width=375 height=100 autostart=true nojava=true/>");
    // The small form has no picture and no line break: a play button and a volume control stand
    // side by side.
    EXPECT_EQ(HTMLMediaHelper::embedHtmlForLive365RealPlayerSrc("rtsp://r.example/s.rm"),
              e + "controls=PlayButton width=36 height=26 autostart=true nojava=true/>" + e +
                  "controls=MuteVolume width=88 height=26 autostart=true nojava=true/>");

    std::string page = HTMLMediaHelper::htmlForRealPlayerSrc("rtsp://r.example/s.rm");
    // The search text includes the neighbouring tags, so it also proves that the embed comes
    // directly after the body tag and directly before the rule.
    EXPECT_NE(page.find("<body>" +
                        HTMLMediaHelper::embedHtmlForRealPlayerSrc("rtsp://r.example/s.rm") +
                        "<hr size=1/>"),
              std::string::npos);
    EXPECT_NE(page.find("<br>src: rtsp://r.example/s.rm</body></html>"), std::string::npos);
}

TEST(HTMLMediaHelperTest, QuickTimeEmbedMakesAnEmptyPlaceholderMovie) {
    snq::test::TempDir tmp;
    // This call writes a file as well as returning markup, so it gets a temporary folder that goes
    // away with the test.
    std::string embed =
        HTMLMediaHelper::embedHtmlForQuickTimeSrc("rtsp://q.example/a.mov", 240, 16, tmp.path());
    const std::string head = "<embed src=\"file://";
    // rfind with position 0 only looks at the start, which makes this a "starts with" check. It is
    // an ASSERT because the lines below cut the string at head.size().
    ASSERT_EQ(embed.rfind(head, 0), 0u) << embed;
    // The path runs from the end of the head to the next quote. It is used as it stands in the
    // attribute, without decoding, so the test relies on the temporary folder's path having no
    // characters that would be escaped there.
    std::size_t end = embed.find('"', head.size());
    fs::path movie = embed.substr(head.size(), end - head.size());
    EXPECT_EQ(movie.parent_path(), tmp.path());
    EXPECT_EQ(movie.extension(), ".mov");
    EXPECT_TRUE(fs::is_regular_file(movie));
    // The movie is empty because the real address travels in qtsrc; src only has to name a local
    // .mov file.
    EXPECT_EQ(fs::file_size(movie), 0u);
    // The rest starts at the closing quote of src, which is why the expected text begins with a
    // quote.
    EXPECT_EQ(embed.substr(end),
              "\" autoplay=\"true\" qtsrc=\"rtsp://q.example/a.mov\" WIDTH=\"240\" "
              "HEIGHT=\"16\"></embed>");

    // Every embed makes a movie of its own; the page uses 240 by 240.
    std::string page = HTMLMediaHelper::htmlForQuickTimeSrc("rtsp://q.example/a.mov", tmp.path());
    EXPECT_NE(page.find("WIDTH=\"240\" HEIGHT=\"240\""), std::string::npos);
    int movies = 0;
    // The comparison gives a bool that adds 0 or 1. The total of 2 below is one movie from the
    // embed and one from the page, so a file name used twice would show as 1.
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        movies += entry.path().extension() == ".mov";
    EXPECT_EQ(movies, 2);
}

TEST(HTMLMediaHelperTest, CraftedAddressCannotLeaveItsAttributeInAnyTemplate) {
    snq::test::TempDir tmp;
    // Holds the five characters that matter in markup: double quote, single quote, less-than,
    // greater-than and ampersand. The double quote after the question mark would end the attribute
    // if it were copied as it is.
    const std::string crafted =
        "mms://evil.example/x.wma?\"><script>alert(1)</script>&a='b' onload=\"alert(2)";
    // The first two entries are looked up by index after the loop, so further templates belong at
    // the end of the list.
    const std::vector<std::string> pages = {
        HTMLMediaHelper::embedHtmlForWindowsSrc(crafted),
        HTMLMediaHelper::htmlForWindowsSrc(crafted),
        HTMLMediaHelper::embedHtmlForRealPlayerSrc(crafted),
        HTMLMediaHelper::htmlForRealPlayerSrc(crafted),
        HTMLMediaHelper::embedHtmlForLive365RealPlayerSrc(crafted),
        HTMLMediaHelper::embedHtmlForQuickTimeSrc(crafted, 240, 16, tmp.path()),
        HTMLMediaHelper::htmlForQuickTimeSrc(crafted, tmp.path()),
        HTMLMediaHelper::htmlForQuickTimeLinkSrc("http://x.example/\"><script>alert(1)</script>"),
    };
    for (const std::string& html : pages) {
        // The search includes "alert" because the Windows page has a script element of its own,
        // the one that refreshes the plug-ins. Looking for the bare tag would fail on correct
        // output.
        EXPECT_EQ(html.find("<script>alert"), std::string::npos) << html;
        // The word onload may stay in the text; what must not survive is the raw quote after it,
        // which becomes &quot; when escaped.
        EXPECT_EQ(html.find("onload=\""), std::string::npos) << html;
        EXPECT_EQ(html.find("'b'"), std::string::npos) << html;
    }
    // The browser decodes the entities back: the player is handed the address unchanged.
    EXPECT_NE(pages[0].find("SRC=\"mms://evil.example/x.wma?&quot;&gt;&lt;script&gt;alert(1)&lt;/"
                            "script&gt;&amp;a=&#39;b&#39; onload=&quot;alert(2)\""),
              std::string::npos);
    // Outside an attribute, in the text after "src:", the address is escaped in the same way.
    EXPECT_NE(pages[1].find("src: mms://evil.example/x.wma?&quot;&gt;&lt;script&gt;"),
              std::string::npos);
}

TEST(HTMLMediaHelperTest, ForcedKindTest) {
    MediaEmbeddingSettings s = initialSettings();
    s.lists[1].extensions.push_back("wma");                 // listed for both kinds
    s.lists[0].extensions.push_back(" asf");                // typed after ", ": never matches
    s.lists[0].urlPrefixes.push_back("");                   // an empty line: ignored
    s.lists[2].urlPrefixes.push_back("HTTP://QT.EXAMPLE/"); // prefixes are lower-cased
    // The kind is a plain int so that 3 can be asked for as well. There is no list for it, and the
    // answer is false instead of a read past the lists.
    struct Case {
        int kind;
        const char* url;
        bool expected;
    } cases[] = {
        {0, "http://host.example/music/song.wma?session=1&x=y.mp3", true},
        {0, "http://host.example/music/song.mp3?file=a.wma", false},
        {0, "http://host.example/dir.wmv/", true},
        {0, "http://host.example/a.asf", false},
        {0, "http://host.example/", false},
        {0, "http://radio.example.org/player/index.html", true},
        {0, "http://radio.example.org/play", false},
        {1, "http://host.example/song.wma", true},
        {1, "http://playlists.example.com/play.cgi?id=3", true},
        {1, "rtsp://playlists.example.com/a.mov", false},
        {2, "http://qt.example/stream", true},
        {2, "http://host.example/a.mov", false},
        {3, "http://host.example/song.wma", false},
    };
    // The extension is taken from the part before the question mark: song.wma?session=1&x=y.mp3
    // counts as wma, while song.mp3?file=a.wma does not. A closing slash is passed over, so
    // dir.wmv/ matches. A prefix must be there in full, scheme included: /play is shorter than
    // /player/, and the rtsp address does not match the http prefix.
    for (const Case& c : cases)
        EXPECT_EQ(HTMLMediaHelper::_shouldForceMediaEmbedding(c.kind, c.url, s), c.expected)
            << c.kind << " " << c.url;
}

TEST(HTMLMediaHelperTest, MediaDecision) {
    MediaEmbeddingSettings on = initialSettings();
    on.lists[1].extensions.push_back("wma");
    on.lists[1].urlPrefixes.push_back("rtsp://real.example/");
    on.lists[1].urlPrefixes.push_back("mms://real.example/");
    // Copied after the additions above, so both settings have the same lists and differ in the
    // flag alone. A difference between their results then comes from forcing and nothing else.
    MediaEmbeddingSettings off = on;
    off.forceEmbeddingMedia = false;

    using K = std::optional<MediaKind>;
    // With forcing off, the scheme has to be a streaming one: mms gives Windows Media, rtsp gives
    // QuickTime for .mov and RealMedia otherwise, and http gives nothing even for .asx. With
    // forcing on, the lists are asked before the scheme, and list 0 wins over list 1 for an
    // extension that is in both.
    struct Case {
        const MediaEmbeddingSettings* settings;
        std::string url; // as received; the decision sees it lower-cased
        K expected;
    } cases[] = {
        {&off, "mms://a.example/live", MediaKind::WindowsMedia},
        {&off, "rtsp://a.example/clip.mov", MediaKind::QuickTime},
        {&off, "RTSP://A.example/Clip.MOV", MediaKind::QuickTime},
        {&off, "rtsp://a.example/live.rm", MediaKind::RealMedia},
        {&off, "http://a.example/playlist.asx", std::nullopt},
        {&off, "http://a.example/song.WMA?x=1", std::nullopt},
        {&on, "http://a.example/song.WMA?x=1", MediaKind::WindowsMedia}, // in both lists
        {&on, "rtsp://real.example/clip.mov", MediaKind::RealMedia},     // prefix beats ".mov"
        {&on, "mms://real.example/live", MediaKind::RealMedia},          // forced beats scheme
        {&on, "http://a.example/page.html", std::nullopt},
        {&on, "http://a.example/show.smil", MediaKind::RealMedia},
    };
    // The message prints the address as received, so a failing case can be found in the table by
    // its original spelling.
    for (const Case& c : cases)
        EXPECT_EQ(HTMLMediaHelper::mediaKindForURL(lower(c.url), *c.settings), c.expected) << c.url;
}

TEST(HTMLMediaHelperTest, EmbeddingFormsForMainAndSubFrames) {
    snq::test::TempDir tmp;
    const std::string src = "rtsp://a.example/clip.mov";
    // The two QuickTime forms are checked by parts and not against another call's result, because
    // each call names a new movie file and no two results are equal.
    std::string main =
        HTMLMediaHelper::htmlForEmbedding(MediaKind::QuickTime, src, true, tmp.path());
    std::string sub =
        HTMLMediaHelper::htmlForEmbedding(MediaKind::QuickTime, src, false, tmp.path());
    // A main frame gets a complete page with a 240 by 240 player; a subframe gets the bare embed,
    // only 16 high.
    EXPECT_EQ(main.rfind("<html>", 0), 0u);
    EXPECT_NE(main.find("WIDTH=\"240\" HEIGHT=\"240\""), std::string::npos);
    EXPECT_EQ(sub.rfind("<embed ", 0), 0u);
    EXPECT_NE(sub.find("WIDTH=\"240\" HEIGHT=\"16\""), std::string::npos);
    // The kind passed in picks the template, not the address: the same .mov address gives the
    // Windows Media form here and the RealPlayer form below. Neither of these forms takes a folder
    // for a movie file.
    EXPECT_EQ(HTMLMediaHelper::htmlForEmbedding(MediaKind::WindowsMedia, src, false),
              HTMLMediaHelper::embedHtmlForWindowsSrc(src));
    EXPECT_EQ(HTMLMediaHelper::htmlForEmbedding(MediaKind::RealMedia, src, true),
              HTMLMediaHelper::htmlForRealPlayerSrc(src));
}

TEST(HTMLMediaHelperTest, MediaHandlers) {
    snq::test::TempDir tmp;
    const std::string live = "http://www.live365.com/cgi-bin/play.pls?stationid=7";
    // For the same kind of resource the address decides between the small pair of controls and the
    // full page; an ordinary .pls address gets the page.
    EXPECT_EQ(HTMLMediaHelper::htmlForRealMediaResource(live),
              HTMLMediaHelper::embedHtmlForLive365RealPlayerSrc(live));
    EXPECT_EQ(HTMLMediaHelper::htmlForRealMediaResource("http://a.example/list.pls"),
              HTMLMediaHelper::htmlForRealPlayerSrc("http://a.example/list.pls"));

    // Runs the handler with a prepared answer in place of the network and returns the page
    // together with the number of fetches. A text of nullopt plays the part of a fetch that
    // failed.
    auto qt = [&](const std::string& src, std::optional<std::string> text) {
        int fetched = 0;
        std::string html = HTMLMediaHelper::htmlForQuickTimeResource(
            src,
            [&](std::string_view) {
                ++fetched;
                return text;
            },
            tmp.path());
        return std::make_pair(html, fetched);
    };
    // The suffix is in upper case here and must still be recognised as a link file. Of the text,
    // only the value of src goes into the result.
    auto [frameset, n1] = qt("http://a.example/Radio.QTL",
                             "<?xml version=\"1.0\"?><?quicktime type=\"application/"
                             "x-quicktime-media-link\"?><embed src=\"rtsp://a.example/live.mov\" "
                             "autoplay=\"true\" />");
    EXPECT_EQ(n1, 1);
    EXPECT_EQ(frameset, HTMLMediaHelper::htmlForQuickTimeLinkSrc("rtsp://a.example/live.mov"));
    EXPECT_NE(frameset.find("<frame src=\"rtsp://a.example/live.mov\" noresize name=\"hidden\""),
              std::string::npos);

    // Each unusable link falls back to a QuickTime page for the link file itself.
    for (std::optional<std::string> text :
         {std::optional<std::string>(), std::optional<std::string>("<embed src=\"\" />"),
          std::optional<std::string>("<embed src=\"rtsp://unterminated"),
          std::optional<std::string>("<embed SRC=\"rtsp://a.example/x\">"),
          std::optional<std::string>("<embed src=\"javascript:alert(1)\">"),
          std::optional<std::string>("<embed src=\"file:///etc/passwd\">")}) {
        // The cases are no text at all, an empty src, a src with no closing quote, an attribute
        // name in upper case, and two schemes that are not accepted for a stream. The page then
        // carries the link file's address in qtsrc, as for an ordinary movie.
        auto [html, n] = qt("http://a.example/radio.qtl", text);
        EXPECT_EQ(html.find("<frameset"), std::string::npos) << text.value_or("(none)");
        EXPECT_NE(html.find("qtsrc=\"http://a.example/radio.qtl\""), std::string::npos);
    }
    // Not a link file: no second fetch.
    auto [plain, n2] = qt("http://a.example/stream.mp3", "src=\"http://other/\"");
    EXPECT_EQ(n2, 0);
    EXPECT_NE(plain.find("qtsrc=\"http://a.example/stream.mp3\""), std::string::npos);
}

TEST(HTMLMediaHelperTest, EmbeddingPageIsWrittenWholeUnderAFreshName) {
    snq::test::TempDir tmp;
    // The address has characters outside ASCII, so reading the page back also shows that its UTF-8
    // bytes reach the disk unchanged.
    const std::string html = HTMLMediaHelper::htmlForWindowsSrc("mms://a.example/Zürich–Radio");
    // The same text is written twice on purpose: a name derived from the content alone would give
    // the same path and fail the next check.
    fs::path a = HTMLMediaHelper::writeEmbeddingPage(html, tmp.path());
    fs::path b = HTMLMediaHelper::writeEmbeddingPage(html, tmp.path());
    EXPECT_NE(a, b);
    for (const fs::path& p : {a, b}) {
        EXPECT_EQ(p.parent_path(), tmp.path());
        EXPECT_TRUE(p.string().ends_with(".snq.html")) << p;
        EXPECT_EQ(readFile(p), html);
        // Ties the two functions together: a path turned into a file address must still be
        // recognised as one of the program's own pages.
        EXPECT_TRUE(HTMLMediaHelper::isEmbeddingPageURL(HTMLMediaHelper::fileURLForPath(p)));
    }
    // Nothing but the two pages is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);

    // An unwritable folder still yields a page address for the engine to fail on.
    fs::path missing = HTMLMediaHelper::writeEmbeddingPage(html, tmp / "missing");
    EXPECT_TRUE(missing.string().ends_with(".snq.html"));
    EXPECT_FALSE(fs::exists(missing));

    // A page whose text cannot be written (here: a file-size limit the page exceeds) is not left
    // behind empty, to be shown as a blank page: its address fails to load.
    struct rlimit saved {};
    // The old limit is read first because it has to be put back: it applies to the whole process,
    // and so to the tests that run after this one.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, whose default action ends the process. With the signal
    // ignored, the write fails with an error instead, which is the case to be tested.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. A process without privileges may raise that again up to the
    // hard limit, but could not undo a lowered hard limit. The opening tags of the page alone are
    // longer than 64 bytes.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Nothing else runs while the limit is in force, and the checks wait until it is lifted, since
    // test output sent to a file would be cut short by it too.
    const fs::path unwritten = HTMLMediaHelper::writeEmbeddingPage(html, tmp.path());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(unwritten.string().ends_with(".snq.html"));
    EXPECT_FALSE(fs::exists(unwritten));
    // Still the two pages from above, so the failed attempt left neither a page nor a partial file
    // under another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);

    // The blank, the quote and the less-than sign become %20, %22 and %3C, while the slashes stay
    // as separators.
    EXPECT_EQ(HTMLMediaHelper::fileURLForPath("/tmp/a b\"<.snq.html"),
              "file:///tmp/a%20b%22%3C.snq.html");
    // Both parts are needed: the file scheme and the ending in exactly this lower-case spelling.
    EXPECT_FALSE(HTMLMediaHelper::isEmbeddingPageURL("http://a.example/x.snq.html"));
    EXPECT_FALSE(HTMLMediaHelper::isEmbeddingPageURL("file:///tmp/x.SNQ.HTML"));
}
