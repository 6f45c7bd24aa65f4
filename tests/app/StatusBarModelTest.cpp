// SPDX-License-Identifier: GPL-3.0-or-later
// The status bar's texts and its level meter, without a window: the formats as tables, and the
// meter's ballistics over a few ticks.
#include "app/StatusBarModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace std::chrono_literals;
using snq::StatusBarModel;

TEST(StatusBarModelTest, Formats) {
    struct Elapsed {
        std::chrono::seconds in;
        const char* out;
    };
    // 3723 seconds are 1 * 3600 + 2 * 60 + 3, hence 1:02:03. Minutes are padded once there are
    // hours, hours go on past a day, and a negative time reads as zero.
    for (const auto& c : std::initializer_list<Elapsed>{{0s, "0:00"},
                                                        {5s, "0:05"},
                                                        {245s, "4:05"},
                                                        {3723s, "1:02:03"},
                                                        {-4s, "0:00"},
                                                        {100h, "100:00:00"}})
        EXPECT_EQ(StatusBarModel::formatElapsed(c.in), c.out) << c.in.count();

    struct Size {
        std::int64_t in;
        const char* out;
    };
    // Units are steps of 1000. 999,949 bytes are 999.949 kB and round to 999.9, but 999,960 would
    // round to 1000.0 kB, so the next unit is used and it reads 1.0 MB.
    for (const auto& c : std::initializer_list<Size>{{0, "0 bytes"},
                                                     {1, "1 byte"},
                                                     {999, "999 bytes"},
                                                     {1500, "1.5 kB"},
                                                     {999'949, "999.9 kB"},
                                                     {999'960, "1.0 MB"},
                                                     {12'345'678, "12.3 MB"},
                                                     {4'294'967'296, "4.3 GB"}})
        EXPECT_EQ(StatusBarModel::formatFileSize(c.in), c.out) << c.in;

    struct Level {
        double linear;
        const char* out;
    };
    // The level is 20 * log10 of the linear value: 0.5 gives about -6.02 and 0.1 gives -20. 1e-9
    // would be -180 dB, which is shown as minus infinity just like zero. The sign is the true
    // minus character, not a hyphen.
    for (const auto& c : std::initializer_list<Level>{{1.0, "0.0 dB"},
                                                      {0.5, "\u22126.0 dB"},
                                                      {0.1, "\u221220.0 dB"},
                                                      {0.0, "\u2212\u221e dB"},
                                                      {1e-9, "\u2212\u221e dB"}})
        EXPECT_EQ(StatusBarModel::formatDecibels(StatusBarModel::decibels(c.linear)), c.out)
            << c.linear;

    EXPECT_EQ(StatusBarModel::nowPlayingText("Radio X", "Artist - Song"),
              "Artist - Song \u2014 Radio X");
    // The dash appears only between two different texts. An empty one is dropped together with it,
    // and a title equal to the station's name is shown once.
    EXPECT_EQ(StatusBarModel::nowPlayingText("Radio X", ""), "Radio X");
    EXPECT_EQ(StatusBarModel::nowPlayingText("", "Song"), "Song");
    EXPECT_EQ(StatusBarModel::nowPlayingText("Same", "Same"), "Same");
    EXPECT_EQ(StatusBarModel::recordingWindowTitle("Radio X"), "\u25cf REC Radio X");
    EXPECT_EQ(StatusBarModel::playerStateText("reconnecting"), "Reconnecting\u2026");
    // An unknown state gives empty text, not the raw word.
    EXPECT_EQ(StatusBarModel::playerStateText("no such state"), "");
}

// The model remembers peaks and clipping from one update() to the next, so the order of the steps
// matters. Time comes from the snapshot's now, which lets the test move seconds ahead without
// sleeping.
TEST(StatusBarModelTest, RecordingFieldsAndMeterBallistics) {
    StatusBarModel model;
    StatusBarModel::Snapshot s;
    s.now = std::chrono::steady_clock::time_point{} + 100s;
    s.playerState = "playing";
    s.stationName = "Radio X";

    // Idle: no recording fields, a silent meter.
    StatusBarModel::Display d = model.update(s);
    EXPECT_EQ(d.playerState, "Playing");
    EXPECT_FALSE(d.recording);
    EXPECT_EQ(d.sessionTime, "");

    // The same snapshot is changed step by step; whatever is not set again carries over to the
    // next update.
    s.recording = true;
    s.sessionElapsed = 75s;
    s.segmentElapsed = 15s;
    s.file = "/music/Sessions/001 - Radio X.aiff";
    s.fileBytes = 2'650'000;
    s.levels.frames = 8820;
    // The values are peak, RMS and clipping, the first two linear: 0.5 becomes -6.02 dB and 0.25
    // becomes -12.04 dB. In the display, index 0 is left and 1 is right.
    s.levels.left = {0.5, 0.25, false};
    s.levels.right = {1.0, 0.5, true};
    s.now += 200ms;
    d = model.update(s);
    EXPECT_TRUE(d.recording);
    EXPECT_EQ(d.sessionTime, "Session 1:15");
    EXPECT_EQ(d.segmentTime, "Track 0:15");
    EXPECT_EQ(d.fileName, "001 - Radio X.aiff");
    EXPECT_EQ(d.fileSize, "2.6 MB");
    // No scheduled end has been set yet, so there is no time left to show.
    EXPECT_EQ(d.timeLeft, "");
    // A rising peak is shown at once: a single tick takes the meter from silence to the full
    // level.
    EXPECT_NEAR(d.meter.peakDb[0], -6.02, 0.01);
    EXPECT_NEAR(d.meter.rmsDb[0], -12.04, 0.01);
    EXPECT_NEAR(d.meter.peakDb[1], 0.0, 0.01);
    EXPECT_FALSE(d.meter.clip[0]);
    EXPECT_TRUE(d.meter.clip[1]);
    EXPECT_EQ(d.meterText, "Left \u22126.0 dB peak, \u221212.0 dB RMS; "
                           "Right 0.0 dB peak, \u22126.0 dB RMS, clipping");

    // A quieter moment: the peak falls back 20 dB a second, not at once; the clip light holds.
    s.levels.left = {0.01, 0.005, false};
    s.levels.right = {0.01, 0.005, false};
    s.now += 500ms;
    s.scheduledLeft = 125s;
    d = model.update(s);
    // Half a second at 20 dB a second takes the peak from -6.02 to -16.02. The new peak of 0.01 is
    // -40 dB, which lies below that, so the falling value is shown. RMS has no such delay and goes
    // straight to the level of 0.005, -46.02 dB.
    EXPECT_NEAR(d.meter.peakDb[0], -16.02, 0.01);
    EXPECT_NEAR(d.meter.rmsDb[0], -46.02, 0.01);
    EXPECT_TRUE(d.meter.clip[1]);
    EXPECT_EQ(d.timeLeft, "2:05 left");

    // Nothing new for two seconds: the clip light goes out; pausing silences the meter.
    s.levels = {};
    s.now += 2s;
    d = model.update(s);
    // The clipping was seen 2.5 seconds ago by now. It still showed after 0.5 seconds, so the hold
    // time lies between the two.
    EXPECT_FALSE(d.meter.clip[1]);
    s.paused = true;
    s.now += 200ms;
    d = model.update(s);
    // Compared exactly, since silence is this constant itself and not a computed level.
    EXPECT_EQ(d.meter.peakDb[0], StatusBarModel::kSilenceDb);
}

// Splitting on title changes: the track's title while recording, and the time until a cut at a
// title change heard already, rounded up (a cut 0.3 s away has not been made).
TEST(StatusBarModelTest, TrackTitleAndNextSplit) {
    struct Case {
        bool recording;
        const char* title;
        std::optional<std::chrono::milliseconds> nextSplitIn;
        const char* shownTitle;
        const char* shownSplit;
    };
    // Part seconds round up: 3200 ms reads 0:04 and 300 ms reads 0:01, so 0:00 appears only when
    // the cut is due. Whole seconds stay as they are, and 65 s reads 1:05.
    for (const auto& c : std::initializer_list<Case>{
             {true, "Artist - Song", std::nullopt, "Artist - Song", ""},
             {true, "Artist - Song", 3200ms, "Artist - Song", "Next split in 0:04"},
             {true, "Artist - Song", 300ms, "Artist - Song", "Next split in 0:01"},
             {true, "Artist - Song", 0ms, "Artist - Song", "Next split in 0:00"},
             {true, "Song", 65s, "Song", "Next split in 1:05"},
             {true, "", 4s, "", "Next split in 0:04"}, // before the first title
             {false, "Artist - Song", 4s, "", ""},     // not recording: no recording fields
         }) {
        SCOPED_TRACE(std::string(c.title) + (c.recording ? " recording" : " idle"));
        // A new model for each case keeps anything remembered from the case before out of the
        // result.
        StatusBarModel model;
        StatusBarModel::Snapshot s;
        s.now = std::chrono::steady_clock::time_point{} + 10s;
        s.recording = c.recording;
        s.trackTitle = c.title;
        // Without a value the snapshot's own default stays in place, which is what stands for no
        // known split.
        if (c.nextSplitIn)
            s.nextSplitIn = *c.nextSplitIn;
        const StatusBarModel::Display d = model.update(s);
        EXPECT_EQ(d.trackTitle, c.shownTitle);
        EXPECT_EQ(d.nextSplit, c.shownSplit);
    }
}
