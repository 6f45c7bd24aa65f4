// SPDX-License-Identifier: GPL-3.0-or-later
// The notifications' texts and files from the encoding records they are made of.
#include "app/DesktopNotices.h"
#include "encoding/EncoderPool.h"

#include <gtest/gtest.h>

using snq::DesktopNotices;
using snq::plist::Dict;
using snq::plist::Value;

namespace {

// The fixed GUID makes the notice's id predictable. The input is a full path, while the output is
// a bare file name or, for a failed job, a message.
Dict record(const char* input, const char* output, const char* progress) {
    return Dict{{snq::encodingnote::kGuid, Value(std::string("SNQ42-1700000000"))},
                {snq::encodingnote::kInput, Value(std::string(input))},
                {snq::encodingnote::kOutput, Value(std::string(output))},
                {snq::encodingnote::kProgressKey, Value(std::string(progress))}};
}

} // namespace

// The progress text decides the kind of notice. The file is put together from the input's folder
// and the output's name: "/music/Night/" and "001 - Night Shift.mp3".
TEST(DesktopNoticesTest, EncodingFinishedFailedOrCancelled) {
    auto done = DesktopNotices::encodingFinished(
        record("/music/Night/001 - Night Shift.aiff", "001 - Night Shift.mp3", "Okay"));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->title, "Encoding finished");
    EXPECT_EQ(done->body, "001 - Night Shift.mp3 is ready");
    EXPECT_EQ(done->file, "/music/Night/001 - Night Shift.mp3");
    EXPECT_EQ(done->id, "encoding-SNQ42-1700000000");
    EXPECT_FALSE(done->urgent);

    // An AIFF result is the recording itself.
    EXPECT_EQ(DesktopNotices::encodingOutputPath(record("/m/002.aiff", "002.aiff", "Okay")),
              "/m/002.aiff");

    auto failed = DesktopNotices::encodingFinished(
        record("/m/003.aiff", "Failed to launch encoder... 003.mp3", "Error"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->title, "Encoding failed");
    // For a failure the output text is shown as it stands, with no "is ready" added.
    EXPECT_EQ(failed->body, "Failed to launch encoder... 003.mp3");
    EXPECT_TRUE(failed->file.empty()); // nothing to show or play
    EXPECT_TRUE(failed->urgent);

    // A job the user ended gives no notice at all, so callers must check the result before using
    // it.
    EXPECT_FALSE(DesktopNotices::encodingFinished(record("/m/4.aiff", "4.mp3", "Terminated")));
}

// One second takes the singular, and an empty station name is replaced by "The station" so that
// the sentence stays whole.
TEST(DesktopNoticesTest, RecordingTexts) {
    EXPECT_EQ(DesktopNotices::recordingStoppedNoAudio(1).body,
              "Nothing played for 1 second, so the recording was stopped.");
    EXPECT_EQ(DesktopNotices::recordingStoppedNoAudio(60).body,
              "Nothing played for 60 seconds, so the recording was stopped.");
    EXPECT_EQ(DesktopNotices::stationLost("Radio X").body,
              "Radio X dropped out during the recording");
    EXPECT_EQ(DesktopNotices::stationLost("").body, "The station dropped out during the recording");
    // Lost and back replace each other; so do a schedule's start and end.
    EXPECT_EQ(DesktopNotices::stationLost("a").id, DesktopNotices::stationReconnected("a").id);
    // Only the ids are compared: a notice with the same id takes the place of the earlier one, so
    // these pairs must go on sharing theirs.
    EXPECT_EQ(DesktopNotices::scheduledRecordingStarted("a").id,
              DesktopNotices::scheduledRecordingEnded("a").id);
}
