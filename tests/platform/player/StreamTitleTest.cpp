// SPDX-License-Identifier: GPL-3.0-or-later
// What stations send as titles, and what a recording's name and tags are made of.
#include "platform/player/StreamTitle.h"
#include "platform/player/StreamPlayer.h"

#include <gtest/gtest.h>

#include <string>

using snq::StreamTitle;

namespace {

// One raw title as a station sends it, with the three parts expected from parse(). The name
// identifies the case in the output.
struct TitleCase {
    const char* name;
    std::string raw;
    std::string text;
    std::string artist;
    std::string title;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TitleCase. Failures then show the case name.
void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(StreamTitleTest, Parses) {
    const TitleCase& c = GetParam();
    const StreamTitle t = StreamTitle::parse(c.raw);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.artist, c.artist);
    EXPECT_EQ(t.title, c.title);
}

// The split is at the first dash with white space on both sides: "A-ha - Take On Me - Live" gives
// "A-ha" and "Take On Me - Live", while "Jay-Z" stays whole. If one side is missing, the other
// becomes the title and the artist is empty.
INSTANTIATE_TEST_SUITE_P(
    Titles, StreamTitleTest,
    ::testing::Values(
        TitleCase{"ArtistTitle", "Miles Davis - So What", "Miles Davis - So What", "Miles Davis",
                  "So What"},
        TitleCase{"OnlyTheFirstDashSplits", "A-ha - Take On Me - Live", "A-ha - Take On Me - Live",
                  "A-ha", "Take On Me - Live"},
        TitleCase{"EnDash", "Björk \u2013 Army of Me", "Björk \u2013 Army of Me", "Björk",
                  "Army of Me"},
        TitleCase{"NoArtist", "News at Nine", "News at Nine", "", "News at Nine"},
        TitleCase{"HyphenWithoutSpaces", "Jay-Z", "Jay-Z", "", "Jay-Z"},
        TitleCase{"ArtistOnly", "Nina Simone - ", "Nina Simone", "", "Nina Simone"},
        TitleCase{"TitleOnly", " - Blue in Green", "Blue in Green", "", "Blue in Green"},
        TitleCase{"Latin1", std::string("Beyonc\xe9 - D\xe9j\xe0 Vu"), "Beyoncé - Déjà Vu",
                  "Beyoncé", "Déjà Vu"},
        TitleCase{"StreamUrlJunk", "Artist - Song';StreamUrl='http://example.invalid/x';",
                  "Artist - Song", "Artist", "Song"},
        TitleCase{"WholeIcyBlock", "StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song",
                  "Artist", "Song"},
        TitleCase{"NewlinesAndTabs", "Artist\n-\tSong\r\n", "Artist - Song", "Artist", "Song"},
        TitleCase{"Empty", "", "", "", ""}, TitleCase{"Placeholder", " - ", "", "", ""},
        TitleCase{"SlashesStayInTheTag", "AC/DC - Back in Black", "AC/DC - Back in Black", "AC/DC",
                  "Back in Black"}));

TEST(StreamTitleLimits, AHugeTitleIsCutAtACharacterBoundary) {
    std::string raw = "Artist - ";
    // The prefix has 9 bytes and each é has 2, so a cut at an even length beyond 9 would fall
    // inside a character.
    while (raw.size() < 64 * 1024)
        raw += "é";
    const StreamTitle t = StreamTitle::parse(raw);
    EXPECT_LE(t.text.size(), StreamTitle::kMaxBytes);
    EXPECT_EQ(t.artist, "Artist");
    // Valid UTF-8 passes through unchanged; half a character left at the end would not.
    EXPECT_EQ(StreamTitle::toUtf8(t.text), t.text); // still valid UTF-8
}

// The title ends at the quote before the semicolon, not at the first one, which would leave "Don".
TEST(StreamTitleLimits, TheIcyBlockTitleKeepsItsQuotes) {
    EXPECT_EQ(snq::StreamPlayer::icyStreamTitle("StreamTitle='Don't Stop';StreamUrl='';"),
              "Don't Stop");
}

} // namespace
