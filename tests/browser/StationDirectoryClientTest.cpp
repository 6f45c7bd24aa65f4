// SPDX-License-Identifier: GPL-3.0-or-later
// The directory client against the fixture's directory on 127.0.0.1: the search with its
// filters and order, what the server sees (query, User-Agent), the click count and the vote,
// fail-over from servers that refuse, hang or answer garbage to one that answers, and a clear
// error when none does. No name is looked up in DNS: the servers are given as addresses.
#include "browser/StationDirectoryClient.h"
#include "browser/StationDirectoryServers.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/StationDirectoryServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace snq {
namespace {

using namespace std::chrono_literals;
using R = test::HttpFileServer::Response;
using Fixture = test::StationDirectoryServer;

// Keeps the order of the stations, so comparing the names checks the sorting as well as the
// selection.
std::vector<std::string> namesOf(const std::vector<DirectoryStation>& stations) {
    std::vector<std::string> names;
    for (const auto& s : stations)
        names.push_back(s.name);
    return names;
}

// Builds a client whose server list is fixed and whose two time-outs are equal. The default is
// generous, so only the tests about hanging servers, which pass a shorter one, depend on timing.
StationDirectoryClient clientFor(std::vector<std::string> servers,
                                 std::chrono::milliseconds timeout = 10s) {
    StationDirectoryClient::Options o;
    // The list is captured by value because the client calls this function later, when the
    // parameter of clientFor no longer exists.
    o.servers = [servers] { return servers; };
    o.userAgent = "Sonquill/9.9 (test)";
    o.timeout = timeout;
    o.connectTimeout = timeout;
    return StationDirectoryClient(std::move(o));
}

// A server that takes connections (the kernel completes them) and never answers.
class SilentServer {
  public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroing the address leaves the port at 0, which asks the kernel to pick a free one. The
        // number is only known after bind, so getsockname reads it back into the same structure.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        // The port is stored in network byte order and has to be converted before it can go into
        // an address text.
        port_ = ntohs(addr.sin_port);
    }
    // accept is never called: connections stay in the listen queue until this closes the socket,
    // so a client sees a connection that opens and then stays silent.
    ~SilentServer() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(StationDirectoryClientTest, SearchFiltersOrdersAndSkipsUnusableStations) {
    Fixture directory;
    ASSERT_TRUE(directory.ok());
    auto client = clientFor({directory.url()});

    StationSearchQuery q;
    q.name = "jazz";
    q.countryCode = "DE";
    auto r = client.search(q);
    ASSERT_TRUE(r.ok) << r.error;
    // By votes, broken stations hidden by the server; the javascript: stream and the name
    // with a bell are left out here.
    EXPECT_EQ(namesOf(r.stations),
              (std::vector<std::string>{"Jazz Radio Berlin", "Cool Jazz K\u00f6ln",
                                        "Hamburg Jazz Lounge", "Munich Jazz HLS"}));
    // The count tells the caller that the server sent more than is shown: two entries were dropped
    // on this side, while the broken stations never arrived.
    EXPECT_EQ(r.skipped, 2u);
    EXPECT_EQ(r.server, directory.url());
    const std::string head = directory.http().lastRequestHead("/json/stations/search");
    // The request line is matched up to the blank after offset=0, so an extra parameter at the end
    // would fail too. The filters that were not set must not appear in it.
    EXPECT_NE(head.find("GET /json/stations/search?name=jazz&countrycode=DE&order=votes&"
                        "reverse=true&hidebroken=true&limit=100&offset=0 "),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("User-Agent: Sonquill/9.9 (test)"), std::string::npos) << head;

    struct Case {
        const char* what;
        StationSearchQuery query;
        std::vector<std::string> names;
    };
    // Starts each query from the same name and country and lets the case change what it is about,
    // so a row shows only its difference from the base. The parameter named by a case may still
    // overrule the base, as France does.
    auto query = [](auto change) {
        StationSearchQuery q;
        q.name = "jazz";
        q.countryCode = "DE";
        change(q);
        return q;
    };
    const Case cases[] = {
        {"by clicks",
         query([](auto& q) { q.order = StationSearchQuery::Order::Clicks; }),
         {"Hamburg Jazz Lounge", "Jazz Radio Berlin", "Cool Jazz K\u00f6ln", "Munich Jazz HLS"}},
        {"by name",
         query([](auto& q) { q.order = StationSearchQuery::Order::Name; }),
         {"Cool Jazz K\u00f6ln", "Hamburg Jazz Lounge", "Jazz Radio Berlin", "Munich Jazz HLS"}},
        {"AAC only",
         query([](auto& q) { q.codec = "AAC"; }),
         {"Hamburg Jazz Lounge", "Munich Jazz HLS"}},
        {"at least 128 kb/s",
         query([](auto& q) { q.minBitrate = 128; }),
         {"Jazz Radio Berlin", "Cool Jazz K\u00f6ln"}},
        {"HLS only",
         query([](auto& q) { q.hls = StationSearchQuery::Hls::Only; }),
         {"Munich Jazz HLS"}},
        {"no HLS, tag lounge",
         query([](auto& q) {
             q.hls = StationSearchQuery::Hls::Exclude;
             q.tag = "lounge";
         }),
         {"Hamburg Jazz Lounge"}},
        {"https only", query([](auto& q) { q.httpsOnly = true; }), {}},
        // Pages are the server's: the unusable entries count in them.
        {"second page",
         query([](auto& q) {
             // The first two entries by votes are Jazz Radio Berlin and one that gets dropped, so
             // the second page starts at Cool Jazz. Counting only usable stations would have given
             // Hamburg Jazz Lounge and Munich Jazz HLS.
             q.limit = 2;
             q.offset = 2;
         }),
         {"Cool Jazz K\u00f6ln", "Hamburg Jazz Lounge"}},
        {"France", query([](auto& q) { q.countryCode = "FR"; }), {"Jazz FM Paris"}},
    };
    for (const Case& c : cases) {
        auto found = client.search(c.query);
        // A search that finds nothing is still a success: the "https only" case expects ok
        // together with an empty list.
        ASSERT_TRUE(found.ok) << c.what << ": " << found.error;
        EXPECT_EQ(namesOf(found.stations), c.names) << c.what;
    }
}

TEST(StationDirectoryClientTest, ClicksVotesAndStationsById) {
    Fixture directory;
    auto client = clientFor({directory.url()});
    auto click = client.countClick(Fixture::kBerlin);
    EXPECT_TRUE(click.ok) << click.message;
    // A click is counted by requesting the station's own address under /json/url/, and exactly
    // once, since a repeat would count the listener twice.
    EXPECT_EQ(directory.hits(std::string("/json/url/") + Fixture::kBerlin), 1);
    auto vote = client.vote(Fixture::kKoeln);
    EXPECT_TRUE(vote.ok) << vote.message;
    EXPECT_EQ(vote.message, "voted for station successfully");
    EXPECT_EQ(directory.hits(std::string("/json/vote/") + Fixture::kKoeln), 1);

    // The directory's no is an answer: said, and no other server asked.
    directory.http().set(
        "/json/vote/" + std::string(Fixture::kParis),
        R::ok("application/json", R"({"ok":false,"message":"VoteError too often"})"));
    // The answer arrives with a success status and says no only in its JSON, so the client has to
    // read the ok field and pass the message on.
    vote = client.vote(Fixture::kParis);
    EXPECT_FALSE(vote.ok);
    EXPECT_EQ(vote.message, "VoteError too often");

    // An id that is not one never reaches the server.
    for (const char* bad : {"../stations/search", "abc", "9617a958-0601/../../x", ""}) {
        // The id becomes part of the request path, so "../stations/search" would name a different
        // request altogether. The empty id is refused in the same way.
        EXPECT_FALSE(client.vote(bad).ok) << bad;
        EXPECT_FALSE(client.countClick(bad).ok) << bad;
    }

    // A lookup by id returns the same result type as a search, with a list of one.
    auto byId = client.station(Fixture::kMunichHls);
    ASSERT_TRUE(byId.ok) << byId.error;
    ASSERT_EQ(byId.stations.size(), 1u);
    EXPECT_EQ(byId.stations[0].name, "Munich Jazz HLS");
    EXPECT_TRUE(byId.stations[0].hls);
    // Unlike a search, a lookup whose only entry is unusable counts as failed, because there is no
    // station left to return.
    EXPECT_FALSE(client.station(Fixture::kEvil).ok); // a javascript: stream is no station
}

TEST(StationDirectoryClientTest, FailsOverToTheNextServerAndSaysWhyNoneAnswered) {
    Fixture directory;
    // Nothing is expected to listen on a port that was just reported free, so connecting is
    // refused at once. That is the quick kind of failure, next to the slow one of the silent
    // server.
    const std::string refusing = "http://127.0.0.1:" + std::to_string(test::freePort());
    SilentServer silent;
    test::HttpFileServer bad;
    // The request as the client sends it for a query with a name only: no country, and the
    // remaining parameters at their defaults. A change to the defaults or to their order has to be
    // made here as well.
    const std::string search = "/json/stations/search?name=jazz&order=votes&reverse=true&"
                               "hidebroken=true&limit=100&offset=0";
    struct Case {
        const char* what;
        R answer;
        // An empty reason matches any text, because searching for an empty string succeeds at
        // position 0. Those cases only require a failure that names the server.
        const char* reason; // part of the error when this server is alone
    };
    // Blanks are valid white space in JSON, so no syntax error can end this early. The client has
    // to stop on a limit of its own.
    R endless = R::endlessStream("application/json", std::string(65536, ' '));
    // This one does end, after 52,428,800 blanks, and must be refused as well.
    R huge = R::ok("application/json", std::string(50 * 1024 * 1024, ' '));
    const Case cases[] = {
        {"HTML", R::ok("text/html", "<html><body>Service unavailable</body></html>"), "web page"},
        {"HTML as JSON", R::ok("application/json", "  <!DOCTYPE html><p>hi"), "web page"},
        {"truncated JSON", R::ok("application/json", R"([{"stationuuid":"9617a958-06)"),
         "not JSON"},
        {"garbage", R::ok("application/json", "\x01\x02garbage\xff"), "not"},
        {"an object", R::ok("application/json", R"({"error":"maintenance"})"), "not a list"},
        {"50 MB", huge, ""},
        {"endless", endless, ""},
        {"server error",
         [] {
             // The response is put together in a lambda that is called on the spot, since the
             // status and the body have to be set one after the other inside the table.
             R r;
             r.status = 503;
             r.body = "busy";
             return r;
         }(),
         "503"},
    };
    StationSearchQuery q;
    q.name = "jazz";
    for (const Case& c : cases) {
        bad.set(search, c.answer);
        // First the bad server alone, to see the error it causes; then the same server in front of
        // a good one, to see that the error is passed over.
        auto alone = clientFor({bad.url("")}).search(q);
        EXPECT_FALSE(alone.ok) << c.what;
        // The message has to name the server as well as the reason, so that a user with several
        // servers can tell which one failed.
        EXPECT_NE(alone.error.find(bad.url("")), std::string::npos)
            << c.what << ": " << alone.error;
        EXPECT_NE(alone.error.find(c.reason), std::string::npos) << c.what << ": " << alone.error;

        auto client = clientFor({bad.url(""), directory.url()});
        auto r = client.search(q);
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
        // Proves that the result came from the second server and not from something saved out of
        // the bad answer.
        EXPECT_EQ(r.server, directory.url()) << c.what;
        EXPECT_FALSE(r.stations.empty()) << c.what;
    }

    // Refused, then hanging past the time-out, then the directory: results within the
    // time-outs; the next call goes straight to the server that answered.
    auto client = clientFor({refusing, silent.url(), directory.url()}, 2s);
    // The steady clock is used because it does not jump when the system time is set during the
    // test.
    const auto start = std::chrono::steady_clock::now();
    auto r = client.search(q);
    ASSERT_TRUE(r.ok) << r.error;
    // The refusal costs almost nothing and the silent server at most its 2 second time-out, which
    // leaves ample room below 8 seconds for the directory's answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    // The client remembers which server answered. The count is taken before the second search and
    // must grow by exactly one, so the directory is asked once more and no search is sent twice.
    const int searches = directory.searches();
    ASSERT_TRUE(client.search(q).ok);
    EXPECT_EQ(directory.searches(), searches + 1);

    // Nobody answers: one reason per server.
    auto none = clientFor({refusing, silent.url()}, 1s).search(q);
    // Both addresses must appear in one message, so the reasons are collected along the way and
    // the last failure does not replace the first.
    EXPECT_FALSE(none.ok);
    EXPECT_NE(none.error.find(refusing), std::string::npos) << none.error;
    EXPECT_NE(none.error.find(silent.url()), std::string::npos) << none.error;
    // With no servers there is nothing to try, and the search must report failure instead of an
    // empty success.
    EXPECT_FALSE(clientFor({}).search(q).ok);
}

TEST(StationDirectoryServersTest, AddressesInThePreferenceAndSrvRecords) {
    using S = StationDirectoryServers;
    // Blanks and a comma separate the entries, and the closing slash is dropped so that a path
    // beginning with a slash can be appended.
    EXPECT_EQ(S::resolve("http://127.0.0.1:1234/ , https://mirror.example"),
              (std::vector<std::string>{"http://127.0.0.1:1234", "https://mirror.example"}));
    // One bad entry empties the whole list: the first address is usable by itself, yet nothing is
    // returned.
    EXPECT_TRUE(S::resolve("http://127.0.0.1:1 javascript:alert(1)").empty());
    EXPECT_TRUE(S::resolve("file:///etc").empty());
    EXPECT_TRUE(S::resolve("bad name;rm").empty()); // neither a name nor an address
    EXPECT_TRUE(S::resolve("").empty());

    // A DNS answer with two SRV records (the second's name compressed against the first).
    const unsigned char answer[] = {
        0x12,
        0x34,
        0x81,
        0x80,
        0,
        1,
        0,
        2,
        0,
        0,
        0,
        0,
        // question: _api._tcp.dir.test SRV IN
        4,
        '_',
        'a',
        'p',
        'i',
        4,
        '_',
        't',
        'c',
        'p',
        3,
        'd',
        'i',
        'r',
        4,
        't',
        'e',
        's',
        't',
        0,
        0,
        33,
        0,
        1,
        // answer 1: -> de1.api.dir.test:443
        0xc0,
        12,
        0,
        33,
        0,
        1,
        0,
        0,
        0,
        60,
        0,
        16,
        0,
        1,
        0,
        10,
        0x01,
        0xbb,
        3,
        'd',
        'e',
        '1',
        3,
        'a',
        'p',
        'i',
        0xc0,
        22,
        // answer 2: -> at1.api.dir.test:8443
        0xc0,
        12,
        0,
        33,
        0,
        1,
        0,
        0,
        0,
        60,
        0,
        12,
        0,
        1,
        0,
        10,
        0x20,
        0xfb,
        3,
        'a',
        't',
        '1',
        0xc0,
        0x3a,
    };
    const auto targets = S::parseSrvAnswer(answer, sizeof answer);
    // An ASSERT, because the checks below index both entries.
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].host, "de1.api.dir.test");
    EXPECT_EQ(targets[0].port, 443);
    EXPECT_EQ(targets[1].host, "at1.api.dir.test");
    // Port 443 is the default for https and is left out of the address; 8443 has to be written.
    EXPECT_EQ(S::addressesOf(targets), (std::vector<std::string>{"https://de1.api.dir.test",
                                                                 "https://at1.api.dir.test:8443"}));
    // Cut anywhere, it gives no more than it can read, and never a bad host.
    for (std::size_t cut = 0; cut < sizeof answer; ++cut)
        EXPECT_LE(S::parseSrvAnswer(answer, cut).size(), 2u);
    // The first entry has a host with a blank and a slash, the second a good name with port 0.
    // Each is dropped for its own reason, so neither becomes an address.
    EXPECT_TRUE(S::addressesOf({{0, 0, 443, "evil host/x"}, {0, 0, 0, "a.test"}}).empty());
}

} // namespace
} // namespace snq
