// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: a real Icecast station plays through the stream player, the capture engine's
// patched device functions intercept the player's output, and the writer thread records it to
// an AIFF file. The file must hold the station's tone: its frequency and its level.
#include "platform/player/StreamPlayer.h"
#include "platform/audio/AudioDevice.h"
#include "capture/AIFFRecordingFile.h"
#include "capture/capture_flags.h"
#include "capture/coreaudio_patch.h"
#include "capture/coreaudio_writer.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

using namespace std::chrono_literals;
using snq::StreamPlayer;

namespace {

// The left channel of a closed recording, as floats.
std::vector<float> leftChannel(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(4096); // the sound data begins after the fixed header
    std::vector<float> out;
    unsigned char b[4];
    while (in.read(reinterpret_cast<char*>(b), 4))
        out.push_back(float(std::int16_t(b[0] << 8 | b[1])) / 32768.0f);
    return out;
}

} // namespace

TEST(StationRecordingTest, RecordsWhatTheStationPlays) {
    ASSERT_EQ(capture_install_patches(), 0);
    ASSERT_EQ(capture_converter_setup(), 0);
    ASSERT_EQ(capture_writer_start(), 0);

    snq::test::IcecastServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    snq::test::IcecastServer::Source source; // 440 Hz, MP3 at 128 kb/s
    ASSERT_TRUE(server.startSource(source, &error)) << error;

    StreamPlayer player;
    player.play(server.url(source.mount));
    ASSERT_TRUE(snq::test::runMainLoopUntil(
        [&] { return player.state() == StreamPlayer::State::Playing; }, 15s))
        << player.status().failureReason;
    EXPECT_EQ(gIsPlaying.load(), 1); // seen through the patched AudioDeviceStart

    // Recording control's start and stop, as the capture tests do it.
    snq::test::TempDir dir;
    const auto path = dir / "station.aiff";
    std::ofstream(path).close();
    auto file = AIFFRecordingFile::initWithPath(path);
    ASSERT_NE(file, nullptr);
    capture_writer_reset_ring();
    capture_writer_set_output(file.get(), -1);
    gIsRecording = 1;
    snq::test::spinMainLoop(10s);
    capture_writer_set_output(nullptr, -1);
    gIsRecording = 0;
    player.stop();
    EXPECT_EQ(gIsPlaying.load(), 0);
    ASSERT_EQ(file->close(), 0);
    capture_writer_stop();
    capture_converter_dispose();

    std::vector<float> left = leftChannel(path);
    ASSERT_GE(left.size(), 44100u * 9);
    // Leave out the first half second (a decoder joining a stream mid-frame starts quietly).
    left.erase(left.begin(), left.begin() + 22050);

    double sum = 0;
    std::size_t first = 0, last = 0, rising = 0;
    bool below = false;
    for (std::size_t i = 1; i < left.size(); ++i) {
        sum += double(left[i]) * left[i];
        below = below || left[i] < -0.01f;
        if (below && left[i - 1] < 0 && left[i] >= 0) {
            if (rising++ == 0)
                first = i;
            last = i;
            below = false;
        }
    }
    ASSERT_GT(rising, 100u);
    const double frequency = double(rising - 1) * 44100.0 / double(last - first);
    const double rms = std::sqrt(sum / double(left.size()));
    EXPECT_NEAR(frequency, 440.0, 1.0);
    // The source's sine peaks at 1/8 on each of two channels at -3 dB: rms 0.0625.
    EXPECT_NEAR(20 * std::log10(rms / 0.0625), 0.0, 1.0) << "rms " << rms;
}
