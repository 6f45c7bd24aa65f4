// SPDX-License-Identifier: GPL-3.0-or-later
// What the media controls are told about a player status.
#include "remote/MprisMetadata.h"

#include <gtest/gtest.h>

using snq::MprisMetadata;
using snq::PlayerState;
using snq::PlayerStatus;

// The split needs both halves. With a side missing, or a dash without blanks around it, there is
// no result at all rather than a pair with an empty part.
TEST(MprisMetadataTest, ArtistAndTitle) {
    struct Case {
        const char* streamTitle;
        const char* artist; // nullptr: no split
        const char* title;
    };
    for (const auto& c :
         std::initializer_list<Case>{{"Artist - Title", "Artist", "Title"},
                                     {"  The Band  -  A Song ", "The Band", "A Song"},
                                     {"A - B - C", "A", "B - C"},
                                     {"AC-DC", nullptr, nullptr},
                                     {" - Title", nullptr, nullptr},
                                     {"Artist - ", nullptr, nullptr},
                                     {"", nullptr, nullptr}}) {
        auto parts = MprisMetadata::splitArtistTitle(c.streamTitle);
        if (c.artist == nullptr) {
            EXPECT_FALSE(parts) << c.streamTitle;
            // Nothing to compare, and the empty result must not be dereferenced.
            continue;
        }
        // Fatal, because the next two lines dereference the result.
        ASSERT_TRUE(parts) << c.streamTitle;
        EXPECT_EQ(parts->first, c.artist);
        EXPECT_EQ(parts->second, c.title);
    }
}

// The title falls back in steps: the song part of a split stream title, then the whole stream
// title, then the station name when the stream title is empty.
TEST(MprisMetadataTest, FromStatusAndPlaybackStatus) {
    PlayerStatus s;
    s.stationName = "Radio X";
    s.streamAddress = "http://127.0.0.1:8000/radio.mp3";
    s.streamTitle = "Artist - Song";
    // The number becomes the last part of the track ID, so 7 ends in Track/7.
    MprisMetadata m = MprisMetadata::fromStatus(s, 7);
    EXPECT_EQ(m.trackId, "/org/sonquill/Sonquill/Track/7");
    EXPECT_EQ(m.title, "Song");
    EXPECT_EQ(m.artist, "Artist");
    EXPECT_EQ(m.album, "Radio X");
    EXPECT_EQ(m.url, s.streamAddress);
    s.streamTitle = "Jingle";
    m = MprisMetadata::fromStatus(s, 8);
    EXPECT_EQ(m.title, "Jingle");
    EXPECT_EQ(m.artist, "");
    s.streamTitle = "";
    EXPECT_EQ(MprisMetadata::fromStatus(s, 9).title, "Radio X");

    using State = PlayerState;
    // Connecting and Buffering also count as "Playing".
    for (State st : {State::Connecting, State::Buffering, State::Playing})
        EXPECT_STREQ(MprisMetadata::playbackStatus(st), "Playing");
    for (State st : {State::Stopped, State::Failed})
        EXPECT_STREQ(MprisMetadata::playbackStatus(st), "Stopped");
}
