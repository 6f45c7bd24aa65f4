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
    // Reconnecting: the stream dropped after it had played; the device is stopped until it is
    // back.
    enum class State { Stopped, Connecting, Buffering, Playing, Failed, Reconnecting };
    static const char* stateName(State state);
    // The StreamTitle of an ICY metadata block as the station sent it (not yet made UTF-8);
    // nullopt when the block has none.
    static std::optional<std::string> icyStreamTitle(std::string_view packet);

    // The media kind the page asked for: 0 Windows Media, 1 RealMedia, 2 QuickTime. One engine
    // plays all three; the kind only decides which transports an ambiguous address is tried on.
    enum class Kind : int { WindowsMedia = 0, RealMedia = 1, QuickTime = 2 };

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

    struct Status {
        State state = State::Stopped;
        std::string failureReason; // set with State::Failed
        std::string stationName;   // icy-name, or the stream's own name
        std::string streamTitle;   // StreamTitle of the ICY metadata, or the stream's title tag
        std::string streamAddress; // what is being played, after playlists were resolved
    };

    enum class Change { State, StationName, StreamTitle };
    using Observer = std::function<void(Change change, const Status& status)>;
    using ObserverId = std::uint64_t;

    // A stream title (ICY StreamTitle, Ogg/Opus comments, HLS ID3 tags) told once the player
    // has played its first frame, with where that frame is: its position in the player's
    // decoded output and the device time at which the device played it, which the capture
    // engine maps to a frame of the recording.
    struct TitleEvent {
        std::string title;           // as the station sent it, made UTF-8
        std::string stationName;     // icy-name, or the stream's own name
        std::string address;         // the address given to play()
        std::uint64_t position = 0;  // frames of decoded output played before the title's first
        double deviceSampleTime = 0; // the device's sample time of that frame
        std::uint64_t deviceHostTime = 0; // host time of the device buffer that held it
    };
    using TitleListener = std::function<void(const TitleEvent& event)>;
    // Every player's title events, on the main thread (posted). Main thread.
    static ObserverId addTitleListener(TitleListener listener);
    static void removeTitleListener(ObserverId id);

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
    // Calls the title listeners. A function of the class, not of this file alone: when the player
    // module also holds this code, its players reach the program's listeners through the one
    // copy the program exports.
    static void tellTitleListeners(const TitleEvent& event);

    struct Engine;
    std::shared_ptr<Engine> engine_;
};

} // namespace snq
