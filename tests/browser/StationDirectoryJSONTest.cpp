// SPDX-License-Identifier: GPL-3.0-or-later
// The directory's answers read as outside input: whole answers that are not a station list are
// errors with a reason; single entries that could do harm or make no sense are left out and
// counted; what is kept survives the offline cache's round trip. And the search's query.
#include "browser/StationDirectoryJSON.h"
#include "browser/StationSearchQuery.h"

#include <gtest/gtest.h>

namespace snq {
namespace {

namespace sdj = station_directory_json;

// Feeds answer texts to the directory's JSON reader and checks what comes out, then checks the
// query string a search sends and the filter it applies to stations. A bad whole answer gives a
// false result and a reason, while a bad entry only raises the skipped count and leaves its
// neighbours alone. Most station texts are built by wrapping entries in brackets, so each test
// states just the members it cares about. The search tests need no JSON: they set fields on a
// query and read back its string or its verdict.
std::string entry(const std::string& members) {
    // The fixed part ends in a comma, so members must hold at least one name and value for the
    // object to be valid JSON. Id, name and stream are already usable here, so a test that sees
    // the entry left out knows its own members caused it.
    return R"({"stationuuid":"9617a958-0601-11e8-ae97-52543be04c81","name":"Jazz Radio",)"
           R"("url_resolved":"http://127.0.0.1:8000/jazz.mp3",)" +
           members + "}";
}

TEST(StationDirectoryJSONTest, ReadsTheDirectorysStationObjects) {
    const auto list = sdj::parseStations(
        "[" +
            entry(R"("url":"http://x/pls","homepage":"https://jazz.example/","favicon":)"
                  R"("http://jazz.example/i.png","tags":"jazz,smooth","country":"Germany",)"
                  R"("countrycode":"de","language":"german","codec":"MP3","bitrate":128,)"
                  R"("hls":0,"lastcheckok":1,"votes":"42","clickcount":7.0,"geo_lat":null)") +
            "]",
        nullptr);
    // Stops the test here on failure, as the next lines dereference the result.
    ASSERT_TRUE(list);
    ASSERT_EQ(list->stations.size(), 1u);
    const DirectoryStation& s = list->stations[0];
    EXPECT_EQ(s.name, "Jazz Radio");
    EXPECT_EQ(s.streamURL, "http://127.0.0.1:8000/jazz.mp3"); // url_resolved, not url
    EXPECT_EQ(s.homePage, "https://jazz.example/");
    EXPECT_EQ(s.iconURL, "http://jazz.example/i.png");
    // The answer says "de"; codes are stored in upper case, the form the search query test also
    // uses.
    EXPECT_EQ(s.countryCode, "DE");
    EXPECT_EQ(s.bitrate, 128);
    EXPECT_TRUE(s.lastCheckOk);
    EXPECT_FALSE(s.hls);
    EXPECT_EQ(s.votes, 42);     // a number in a text is taken
    EXPECT_EQ(s.clickCount, 7); // and a real

    // What the offline cache writes reads back the same.
    const auto again = sdj::parseStations(sdj::toJSON(list->stations), nullptr);
    // toJSON must write a list that parseStations itself accepts, since the cache is read back
    // through the same checks as a fresh answer.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->stations, list->stations);
}

TEST(StationDirectoryJSONTest, UnusableEntriesAreLeftOutAndCounted) {
    // Far over the limit for a text. An overlong name costs the whole entry, whereas an overlong
    // country is only cut, as the side-address test shows.
    const std::string tenKB(10240, 'a');
    struct Case {
        const char* what;
        std::string json;
        bool kept;
    };
    const Case cases[] = {
        {"javascript: stream",
         R"({"stationuuid":"9617a958-0601","name":"X","url_resolved":"javascript:alert\u00281\u0029"})",
         false},
        {"file: stream",
         R"({"stationuuid":"9617a958-0601","name":"X","url_resolved":"file:///etc/passwd"})",
         false},
        {"data: stream",
         R"({"stationuuid":"9617a958-0601","name":"X","url_resolved":"data:audio/mp3,AA"})", false},
        {"stream with a space",
         R"({"stationuuid":"9617a958-0601","name":"X","url_resolved":"http://a b/"})", false},
        {"no stream", R"({"stationuuid":"9617a958-0601","name":"X"})", false},
        {"url when url_resolved is empty",
         R"({"stationuuid":"9617a958-0601","name":"X","url_resolved":"","url":"https://a/"})",
         true},
        {"bell in the name",
         R"({"stationuuid":"9617a958-0601","name":"Jazz\u0007","url_resolved":"http://a/"})",
         false},
        {"newline in the name",
         R"({"stationuuid":"9617a958-0601","name":"A\nB","url_resolved":"http://a/"})", false},
        {"C1 control in the name",
         R"({"stationuuid":"9617a958-0601","name":"A\u0085B","url_resolved":"http://a/"})", false},
        {"10 KB name",
         R"({"stationuuid":"9617a958-0601","name":")" + tenKB + R"(","url_resolved":"http://a/"})",
         false},
        {"empty name", R"({"stationuuid":"9617a958-0601","name":"  ","url_resolved":"http://a/"})",
         false},
        {"path in the id",
         R"({"stationuuid":"../../json/vote/1","name":"X","url_resolved":"http://a/"})", false},
        {"query in the id",
         R"({"stationuuid":"9617a958?x=1","name":"X","url_resolved":"http://a/"})", false},
        {"id a number", R"({"stationuuid":96170601,"name":"X","url_resolved":"http://a/"})", false},
        {"not an object", R"("a station")", false},
        {"null", "null", false},
        {"nested object as the name",
         R"({"stationuuid":"9617a958-0601","name":{"a":1},"url_resolved":"http://a/"})", false},
        {"upper-case scheme",
         R"({"stationuuid":"9617A958-0601","name":"X","url_resolved":"HTTPS://a/"})", true},
    };
    for (const Case& c : cases) {
        // A list of one entry keeps the cases apart, and shows that even a list whose only entry
        // is unusable is still a valid answer.
        const auto list = sdj::parseStations("[" + c.json + "]", nullptr);
        ASSERT_TRUE(list) << c.what;
        EXPECT_EQ(list->stations.size(), c.kept ? 1u : 0u) << c.what;
        // Checked together with the size, so an entry can neither vanish uncounted nor be both
        // kept and counted.
        EXPECT_EQ(list->skipped, c.kept ? 0u : 1u) << c.what;
    }
}

// Fields the station can do without are blanked, cleaned, cut or set to zero, and the entry itself
// stays. Id, name and stream get no such repair.
TEST(StationDirectoryJSONTest, UnsafeSideAddressesAndControlsInOtherTextsAreDropped) {
    const auto list = sdj::parseStations(
        "[" +
            entry(R"("homepage":"javascript:alert\u00281\u0029","favicon":"file:///etc/passwd",)"
                  R"("tags":"jazz\u001b[31m,red","country":")" +
                  std::string(5000, 'c') + R"(","bitrate":-5,"votes":-3)") +
            "]",
        nullptr);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->stations.size(), 1u);
    const DirectoryStation& s = list->stations[0];
    EXPECT_EQ(s.homePage, "");
    EXPECT_EQ(s.iconURL, "");
    // Only the escape character is replaced, by one space; the printable "[31m" after it stays,
    // now as plain text.
    EXPECT_EQ(s.tags, "jazz [31m,red");
    // The 5000 bytes of country are cut to exactly the limit.
    EXPECT_EQ(s.country.size(), sdj::kMaxTextBytes);
    // A negative bitrate or vote count makes no sense and reads as 0 instead of costing the entry.
    EXPECT_EQ(s.bitrate, 0);
    EXPECT_EQ(s.votes, 0);
}

TEST(StationDirectoryJSONTest, AnswersThatAreNoStationListAreErrors) {
    // The brackets balance, so this is well-formed and must be refused for its depth. A reader
    // that recursed once per level could run out of stack on it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        const char* what;
        std::string body;
    };
    // The NUL row passes its length, 5, because a string built from the bare literal would stop at
    // the NUL and become "[]", a valid empty list. The truncated row starts with a finished entry
    // to show that nothing is salvaged from a broken answer.
    const Case cases[] = {
        {"empty", ""},
        {"HTML", "<!DOCTYPE html><html><body>Login to the hotel Wi-Fi</body></html>"},
        {"truncated", "[" + entry("") + ",{\"stationuuid\":\"96"},
        {"an object", R"({"error":"rate limited"})"},
        {"a number", "42"},
        {"deep nesting", deep},
        {"NUL inside", std::string("[]\0[]", 5)},
        {"not UTF-8", "[\"\xff\xfe\"]"},
    };
    for (const Case& c : cases) {
        // Declared anew for each case, so a reason left by the one before cannot satisfy the
        // check.
        std::string error;
        EXPECT_FALSE(sdj::parseStations(c.body, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // An empty list is a good answer with no stations, not an error, and a caller that wants no
    // reason may pass null.
    EXPECT_TRUE(sdj::parseStations("[]", nullptr));
}

// A refusal is still a well-read answer: the result is there and its ok member is false. No result
// at all means the text was not a status, as with a list, an object without "ok", or a page of
// HTML.
TEST(StationDirectoryJSONTest, StatusAnswers) {
    auto ok =
        sdj::parseStatus(R"({"ok":true,"message":"voted for station successfully"})", nullptr);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->ok);
    EXPECT_EQ(ok->message, "voted for station successfully");
    auto refused =
        sdj::parseStatus(R"({"ok":false,"message":"you are voting too often"})", nullptr);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    std::string error;
    EXPECT_FALSE(sdj::parseStatus("[]", &error));
    EXPECT_FALSE(sdj::parseStatus(R"({"message":"hi"})", &error));
    EXPECT_FALSE(sdj::parseStatus("<html>", &error));
}

TEST(StationSearchQueryTest, QueryStringCarriesEveryFilterEscaped) {
    StationSearchQuery q;
    q.name = "jazz & blues";
    q.tag = "smooth jazz";
    q.countryCode = "DE";
    q.language = "german";
    q.codec = "AAC+";
    q.minBitrate = 96;
    q.httpsOnly = true;
    q.order = StationSearchQuery::Order::Clicks;
    q.limit = 50;
    q.offset = 100;
    // A space becomes %20 and not a plus sign, and the plus of "AAC+" becomes %2B, since many
    // servers read a bare plus as a space. The whole string is compared, so the order of the
    // parameters is fixed too.
    EXPECT_EQ(q.queryString(),
              "name=jazz%20%26%20blues&tag=smooth%20jazz&countrycode=DE&language=german&"
              "codec=AAC%2B&bitrateMin=96&is_https=true&order=clickcount&reverse=true&"
              "hidebroken=true&limit=50&offset=100");
    StationSearchQuery byName;
    byName.order = StationSearchQuery::Order::Name;
    // Unset filters are left out entirely rather than sent empty, while order, reverse,
    // hidebroken, limit and offset are sent even at their defaults. Names sort upwards, so reverse
    // is false here and true for clicks.
    EXPECT_EQ(byName.queryString(), "order=name&reverse=false&hidebroken=true&limit=100&offset=0");

    DirectoryStation hls;
    hls.hls = true;
    hls.streamURL = "http://a/";
    StationSearchQuery only;
    only.hls = StationSearchQuery::Hls::Only;
    // accepts judges a station already in hand, apart from anything the query string asks of the
    // directory.
    EXPECT_TRUE(only.accepts(hls));
    only.hls = StationSearchQuery::Hls::Exclude;
    EXPECT_FALSE(only.accepts(hls));
    // Any lifts the HLS condition, so the refusal below can come only from the http address
    // failing httpsOnly.
    only.hls = StationSearchQuery::Hls::Any;
    only.httpsOnly = true;
    EXPECT_FALSE(only.accepts(hls));
}

} // namespace
} // namespace snq
