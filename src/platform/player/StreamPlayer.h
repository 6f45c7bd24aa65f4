// SPDX-License-Identifier: GPL-3.0-or-later
// The in-process stream player that stands in for the browser's media plug-ins: it resolves the
// playlist behind an address, opens the stream with FFmpeg (network protocols only), decodes it
// on its own thread and plays it through the audio device layer, so that the capture engine
// hears it like any other player of the process. A dropped connection is retried with back-off
// for a bounded time, with the device stopped meanwhile (what was buffered is played out
// first), so that a recording sees the player stop at the drop; then the player reports
// failure.
//
// Threads: control (play, stop, observers) on the main thread; volume and status readable from
// any thread; observers are called on the main thread (posted, never inline) and not once the
// player is gone.
#pragma once

#include "platform/player/PlayerTypes.h"
#include "platform/player/PlaylistResolver.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace snq {

class StreamPlayer {
  public:
    using State = PlayerState;
    static const char* stateName(State state) { return playerStateName(state); }
    // The StreamTitle of an ICY metadata block as the station sent it (not yet made UTF-8);
    // nullopt when the block has none.
    static std::optional<std::string> icyStreamTitle(std::string_view packet);

    using Kind = PlayerKind;

    struct Options {
        // A dropped stream is reconnected for this long before the player gives up; at least
        // for the no-audio period (StopRecordingNoAudioSeconds) and 5 seconds more, so a
        // recording ends by its own rule before the player gives up.
        std::chrono::milliseconds reconnectWindow{30000};
        std::chrono::milliseconds firstRetryDelay{250};
        std::chrono::milliseconds maxRetryDelay{4000};
        // Sound buffered before the device starts, and after an underrun before it resumes.
        std::chrono::milliseconds prebuffer{750};
        // Capacity of the buffer between the decoder and the device.
        std::chrono::milliseconds bufferLength{3000};
        // A read or connection that waits longer counts as a dropped connection.
        std::chrono::milliseconds networkTimeout{10000};
        PlaylistResolver::Options playlists;
        std::string userAgent = "Sonquill";
    };

    using Status = PlayerStatus;
    using Change = PlayerChange;
    using Observer = PlayerObserver;
    using ObserverId = PlayerObserverId;
    // Stream titles are told to TitleListeners.
    using TitleEvent = StreamTitleEvent;

    StreamPlayer();
    explicit StreamPlayer(Options options);
    ~StreamPlayer();
    StreamPlayer(const StreamPlayer&) = delete;
    StreamPlayer& operator=(const StreamPlayer&) = delete;

    // Plays `address` (stopping what played before). Only http, https, mms, mmsh, mmst, rtsp
    // and rtmp addresses are played; anything else fails at once.
    void play(std::string address, Kind kind = Kind::WindowsMedia);
    // Stops playing and the device (AudioDeviceStop, AudioDeviceRemoveIOProc); returns once the
    // player's thread has ended. The state becomes Stopped unless it already is Failed.
    void stop();

    Status status() const;
    State state() const;

    // 0 (silence) to 100 (as decoded); applied to what goes to the device, so it is what a
    // recording hears. Any thread.
    void setVolume(int volume);
    int volume() const;

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

  private:
    struct Engine;
    std::shared_ptr<Engine> engine_;
};

} // namespace snq
