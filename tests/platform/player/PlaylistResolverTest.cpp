// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/player/PlaylistResolver.h"

#include "fixtures/HttpFileServer.h"

#include <chrono>
#include <gtest/gtest.h>

using snq::PlaylistResolver;
using Format = PlaylistResolver::Format;
using snq::test::HttpFileServer;
using R = HttpFileServer::Response;

namespace {

// Reduces entries to their addresses, keeping order and duplicates, so a parse result compares
// with a plain list. The playlist flag is lost here, which is why it is checked separately for
// asx.
std::vector<std::string> addresses(const std::vector<PlaylistResolver::Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.address);
    return out;
}

using V = std::vector<std::string>;

} // namespace

// Runs one sample of each format through parse(), which works on text alone and fetches nothing.
// Relative references therefore come back as written, such as "relative/b.mp3" and "c.rm"; making
// them absolute is left to resolveReference().
TEST(PlaylistResolverTest, ParsesEachFormat) {
    struct Case {
        Format format;
        // The samples mix line ends, blanks and letter case on purpose: the M3u one starts with a
        // byte order mark, pads an address with blanks and ends a comment with a lone carriage
        // return.
        const char* text;
        // The addresses in the order parse() must return them. Numbered formats go by number, not
        // by position: File2, file1, File10 become 1, 2, 10, and FileX is dropped for want of a
        // number. Ram ends at --stop--, Smil leaves out the img element, Qtl takes the first
        // embed, and Hls yields no entries because its segments are not stations.
        V expected;
    } cases[] = {
        {Format::Pls,
         "[playlist]\r\nNumberOfEntries=3\r\nFile2=http://b.example/2\r\nTitle2=Two\r\n"
         "file1 = http://a.example/1 "
         "\r\nFile10=http://c.example/10\r\nFileX=http://bad/\r\nVersion=2\r\n",
         {"http://a.example/1", "http://b.example/2", "http://c.example/10"}},
        {Format::M3u,
         "\xEF\xBB\xBF#EXTM3U\n#EXTINF:-1,Station One\nhttp://a.example/live\n\n  relative/b.mp3  "
         "\n"
         "# comment\rrtsp://c.example/x\n",
         {"http://a.example/live", "relative/b.mp3", "rtsp://c.example/x"}},
        {Format::Ram,
         "rtsp://a.example/live.rm\npnm://b.example/old.ra\n--stop--\nhttp://after/\n",
         {"rtsp://a.example/live.rm", "pnm://b.example/old.ra"}},
        // Real-world asx: capitals, unquoted and single-quoted values, raw ampersands, comments,
        // unclosed elements.
        {Format::Asx,
         "<ASX version=3.0><!-- <ref href=\"http://commented.example/\"/> -->\n"
         "<Title>A & B radio</title><Entry><REF HREF = \"mms://a.example/live?x=1&amp;y=2\">"
         "<ref href='http://b.example/two'/><Ref href=http://c.example/three/>"
         "<ENTRYREF HREF=\"http://d.example/more.asx\" /><ref href=\"\"><ref>"
         "</entry>",
         {"mms://a.example/live?x=1&y=2", "http://b.example/two", "http://c.example/three",
          "http://d.example/more.asx"}},
        {Format::AsfReference,
         "[Reference]\r\nRef2=mms://b.example/x\r\nRef1=http://a.example/x?MSWMExt=.asf\r\n",
         {"mmsh://a.example/x?MSWMExt=.asf", "mms://b.example/x"}},
        {Format::Smil,
         "<smil><head><meta name=\"title\" content=\"x\"/></head><body><par>"
         "<audio src=\"rtsp://a.example/a.rm\"/><video SRC='http://b.example/v.rm'/>"
         "<img src=\"http://pic.example/p.jpg\"/><ref src=\"c.rm\"/></par></body></smil>",
         {"rtsp://a.example/a.rm", "http://b.example/v.rm", "c.rm"}},
        {Format::Qtl,
         "<?xml version=\"1.0\"?><?quicktime type=\"application/x-quicktime-media-link\"?>"
         "<embed autoplay=\"true\" src=\"rtsp://a.example/live.mov\" /><embed src=\"http://no/\">",
         {"rtsp://a.example/live.mov"}},
        {Format::Hls, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg1.ts\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(addresses(PlaylistResolver::parse(c.format, c.text)), c.expected) << c.text;

    auto asx = PlaylistResolver::parse(Format::Asx,
                                       "<asx><entryref href=\"x.asx\"/><ref href=\"y\"/></asx>");
    // Fatal, since the two lines below index the vector.
    ASSERT_EQ(asx.size(), 2u);
    // An entryref names a further playlist, while a ref names a stream, so the two must stay
    // distinguishable after parsing.
    EXPECT_TRUE(asx[0].playlist);
    EXPECT_FALSE(asx[1].playlist);
}

// The first bytes outweigh the address and the declared type: "[playlist]" sent as text/html is
// still Pls, while binary data under a .pls address is NotAPlaylist.
TEST(PlaylistResolverTest, TellsPlaylistsFromStreams) {
    // The length is given because the data holds zero bytes; built from the bare literal, the
    // string would end after three bytes.
    const std::string binary("\xFF\xFB\x90\x00\x00\x01\x02", 7);
    struct Case {
        const char* address;
        // Not decisive by itself: video/x-ms-asf appears three times and leads to Asx,
        // NotAPlaylist and AsfReference, depending on the head.
        const char* contentType;
        // The start of the body. A head that is just a bare address has no marker of its own, so
        // there the hints count: with a .ram address it is Ram, with text/plain it is M3u.
        std::string head;
        Format expected;
    } cases[] = {
        {"http://a/x", "text/html", "[playlist]\nFile1=http://b/", Format::Pls},
        {"http://a/x", "audio/x-mpegurl", "#EXTM3U\n#EXTINF:-1,A\nhttp://b/\n", Format::M3u},
        {"http://a/x.m3u8", "application/vnd.apple.mpegurl",
         "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXTINF:6.0,\ns1.ts\n", Format::Hls},
        {"http://a/master", "application/octet-stream",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\nlow.m3u8\n", Format::Hls},
        {"http://a/x", "audio/x-scpls; charset=utf-8", "\n\nFile1=http://b/", Format::Pls},
        {"http://a/x", "video/x-ms-asf", "<ASX VERSION=\"3\">", Format::Asx},
        {"http://a/x", "video/x-ms-asf", std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8),
         Format::NotAPlaylist},
        {"http://a/x", "video/x-ms-asf", "[Reference]\nRef1=http://b/", Format::AsfReference},
        {"http://a/x", "text/xml", "<?xml version=\"1.0\"?>\n<smil><body/></smil>", Format::Smil},
        {"http://a/x.qtl", "application/octet-stream",
         "<?xml version=\"1.0\"?><?quicktime x?><embed src=\"a\"/>", Format::Qtl},
        {"http://a/x.ram", "application/octet-stream", "rtsp://b/live.rm\n", Format::Ram},
        {"http://a/listen", "text/plain", "http://b.example/stream\n", Format::M3u},
        {"http://a/listen", "text/plain", "Hello, this is not a playlist", Format::NotAPlaylist},
        {"http://a/x.pls", "audio/mpeg", binary, Format::NotAPlaylist},
        {"http://a/stream", "application/ogg", "OggS\0\0\0", Format::NotAPlaylist},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaylistResolver::detect(c.address, c.contentType, c.head), c.expected)
            << c.address << " " << c.contentType << " " << c.head;
}

TEST(PlaylistResolverTest, ResolvesReferencesAndChecksSchemes) {
    // A relative reference replaces the last path segment: one.pls gives way to two/stream, and
    // /lists/ stays.
    EXPECT_EQ(PlaylistResolver::resolveReference("http://a.example/lists/one.pls", "two/stream"),
              "http://a.example/lists/two/stream");
    // A leading slash replaces the whole path and keeps the host.
    EXPECT_EQ(PlaylistResolver::resolveReference("http://a.example/lists/one.pls", "/root"),
              "http://a.example/root");
    // A full address stands on its own, and the base adds nothing to it.
    EXPECT_EQ(PlaylistResolver::resolveReference("http://a.example/l/one.pls", "mms://b.example/x"),
              "mms://b.example/x");
    // A control character (a NUL above all) makes an entry no address.
    using namespace std::string_literals;
    // Escaped ones too where resolving decodes them (in the host).
    for (const std::string& bad : {"http://b.example/a\0b"s, "http://\x01x/"s, "x\ty"s, "a\x7f"s,
                                   "http://%127.0.0.1/"s, "http://b%00.example/"s})
        EXPECT_EQ(PlaylistResolver::resolveReference("http://a.example/l/one.pls", bad), "");
    // The scheme is compared without regard to case.
    for (const char* yes : {"http://a/", "HTTPS://a/", "mms://a/", "mmsh://a/", "mmst://a/",
                            "rtsp://a/", "rtmp://a/"})
        EXPECT_TRUE(PlaylistResolver::isStreamAddress(yes)) << yes;
    for (const char* no : {"file:///etc/passwd", "ftp://a/", "javascript:alert(1)", "pnm://a/",
                           "concat:http://a/|http://b/", "subfile:,,start,0,end,0,:http://a/",
                           "pipe:0", "/etc/passwd", "http://", ""})
        EXPECT_FALSE(PlaylistResolver::isStreamAddress(no)) << no;
}

// GoogleTest builds a new fixture object for each test, so paths set and hits counted on the
// server by one test are not seen by the next.
class PlaylistResolverHttpTest : public ::testing::Test {
  protected:
    HttpFileServer server;
    // The small limits are chosen for the refusal tests below. The lambda fills in the options so
    // that the resolver can be built as a member.
    PlaylistResolver resolver{[] {
        PlaylistResolver::Options o;
        o.timeout = std::chrono::seconds(5);
        // /huge.pls has 11 + 8192 = 8203 bytes and so goes past this.
        o.maxBytes = 4096;
        // Allows d2.m3u to lead to d3.m3u and on to the stream; starting at d1.m3u adds one more
        // playlist and is refused.
        o.maxDepth = 2;
        return o;
    }()};

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // server.
        ASSERT_TRUE(server.ok());
        server.set("/stream", R::endlessStream("audio/mpeg", std::string(4096, '\xFF')));
    }
};

TEST_F(PlaylistResolverHttpTest, StreamsStayAsTheyAre) {
    // An endless stream: the type says enough, the transfer is left at once.
    auto start = std::chrono::steady_clock::now();
    auto r = resolver.resolve(server.url("/stream"));
    // Below the resolver's timeout of five seconds, so this tells leaving the transfer early from
    // waiting until it times out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(r.streams, V{server.url("/stream")});
    // An endless stream of an unhelpful type is told apart by its first bytes.
    server.set("/octets", R::endlessStream("application/octet-stream", std::string(2048, '\x01')));
    EXPECT_EQ(resolver.resolve(server.url("/octets")).streams, V{server.url("/octets")});
    // An address that names a sound file is not even looked at.
    EXPECT_EQ(resolver.resolve(server.url("/song.MP3?sid=1")).streams,
              V{server.url("/song.MP3?sid=1")});
    // No request was made: the decision came from the extension alone, in capitals and with a
    // query behind it.
    EXPECT_EQ(server.hits("/song.MP3?sid=1"), 0);
    // HLS goes to the decoder whole.
    server.set("/live.m3u8", R::ok("application/vnd.apple.mpegurl",
                                   "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nseg.aac\n"));
    // The playlist's own address is the result, not its segments, in line with parse() returning
    // no entries for Hls.
    EXPECT_EQ(resolver.resolve(server.url("/live.m3u8")).streams, V{server.url("/live.m3u8")});
}

// A nested playlist is expanded in place, so its stream comes before the mms entry that follows it
// in the outer list. The file and ftp entries are dropped without making the whole playlist fail.
TEST_F(PlaylistResolverHttpTest, FollowsNestedPlaylistsAndSkipsWhatIsNotANetworkStream) {
    server.set("/lists/top.m3u", R::ok("audio/x-mpegurl", "#EXTM3U\n"
                                                          "file:///etc/passwd\n"
                                                          "ftp://a.example/x.mp3\n"
                                                          "inner.asx\n"
                                                          "mms://wm.example/live\n"));
    server.set("/lists/inner.asx",
               R::ok("video/x-ms-asf", "<asx><entry><ref href=\"../stream\"/>"
                                       "<ref href=\"file:///dev/zero\"/></entry></asx>"));
    // inner.asx is taken relative to /lists/top.m3u and found in /lists/. Its own "../stream" is
    // taken relative to /lists/inner.asx and becomes /stream.
    auto r = resolver.resolve(server.url("/lists/top.m3u"));
    EXPECT_EQ(r.streams, (V{server.url("/stream"), "mms://wm.example/live"})) << r.error;
    EXPECT_EQ(server.hits("/stream"), 0); // an entry is not fetched just to look at it
}

TEST_F(PlaylistResolverHttpTest, RedirectsAreFollowedOnlyToTheWeb) {
    server.set("/moved.pls", R::redirect(server.url("/real/list.pls")));
    server.set("/real/list.pls", R::ok("audio/x-scpls", "[playlist]\nFile1=../stream\n"));
    // The entry "../stream" of /real/list.pls comes out as /stream, one directory up.
    EXPECT_EQ(resolver.resolve(server.url("/moved.pls")).streams, V{server.url("/stream")});

    // A redirect must not lead to something that would be refused as a direct address.
    server.set("/sneaky.pls", R::redirect("file:///etc/passwd"));
    auto r = resolver.resolve(server.url("/sneaky.pls"));
    EXPECT_TRUE(r.streams.empty());
    EXPECT_FALSE(r.error.empty());
}

TEST_F(PlaylistResolverHttpTest, RefusesWhatItMustNotFollow) {
    struct Case {
        const char* name;
        std::string address;
    };
    // A loop, a chain deeper than allowed, an oversized playlist, a missing one, local files.
    server.set("/a.pls", R::ok("audio/x-scpls", "[playlist]\nFile1=b.pls\n"));
    // Together with /a.pls this forms a loop: each one names the other, and neither leads to a
    // stream.
    server.set("/b.pls", R::ok("audio/x-scpls", "[playlist]\nFile1=a.pls\n"));
    // d1, d2 and d3 form a chain of three playlists before the stream, one more than the depth
    // limit lets through.
    server.set("/d1.m3u", R::ok("audio/x-mpegurl", "d2.m3u\n"));
    server.set("/d2.m3u", R::ok("audio/x-mpegurl", "d3.m3u\n"));
    server.set("/d3.m3u", R::ok("audio/x-mpegurl", "stream\n"));
    server.set("/huge.pls", R::ok("audio/x-scpls", "[playlist]\n" + std::string(8192, '#')));
    // The playlist itself is fetched and read without trouble, but none of its entries may be
    // used. That has to be reported as an error, not as an empty success.
    server.set("/onlyfiles.pls", R::ok("audio/x-scpls", "[playlist]\nFile1=file:///etc/passwd\n"));
    const Case cases[] = {
        {"loop", server.url("/a.pls")},
        {"too deep", server.url("/d1.m3u")},
        {"too large", server.url("/huge.pls")},
        {"missing", server.url("/none.pls")},
        {"only local entries", server.url("/onlyfiles.pls")},
        {"local file", "file:///etc/passwd"},
        {"concat", "concat:" + server.url("/stream")},
    };
    for (const Case& c : cases) {
        auto r = resolver.resolve(c.address);
        // Both halves matter: nothing to play, and a reason that can be shown.
        EXPECT_TRUE(r.streams.empty()) << c.name;
        EXPECT_FALSE(r.error.empty()) << c.name;
    }
    EXPECT_NE(resolver.resolve(server.url("/huge.pls")).error.find("larger"), std::string::npos);
    // Two levels are fine.
    EXPECT_EQ(resolver.resolve(server.url("/d2.m3u")).streams, V{server.url("/stream")});
}

TEST_F(PlaylistResolverHttpTest, CancelStopsAFetch) {
    server.set("/slow", R::endlessStream("text/plain", " ")); // white space forever
    std::atomic<bool> cancel{true};
    // Handed over by address, so the local flag has to live until the last resolve() of this test.
    resolver.setCancelFlag(&cancel);
    auto start = std::chrono::steady_clock::now();
    auto r = resolver.resolve(server.url("/slow"));
    EXPECT_TRUE(r.streams.empty());
    // The endless blanks never settle what the content is, so without the flag the fetch would go
    // on toward the size or time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}
