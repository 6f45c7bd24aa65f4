// SPDX-License-Identifier: GPL-3.0-or-later
// The current stream player on the session bus as an MPRIS 2 media player, so the desktop's
// media controls and media keys see and control it: the bus name
// org.mpris.MediaPlayer2.sonquill.instance<pid>, the object /org/mpris/MediaPlayer2 with the
// interfaces org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player. Play, Pause (a live
// stream stops), Stop and PlayPause act on the player; PropertiesChanged follows every change
// of its state and titles.
//
// Main thread only: bus requests are served by the main loop of the thread that made the object.
#pragma once

#include <functional>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace snq {

class NowPlaying;

class MprisService {
  public:
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

    struct Options {
        // The bus; null: the session bus, when there is one. Not owned.
        GDBusConnection* connection = nullptr;
        // Brings the program's windows to the front (Raise); empty: CanRaise is false.
        std::function<void()> raise;
    };

    // "org.mpris.MediaPlayer2.sonquill.instance<pid>".
    static std::string busName();

    // Publishes the player. Without a bus nothing is published and nothing fails. `players`
    // must outlive the service.
    MprisService(NowPlaying& players, Options options);
    ~MprisService();
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    bool isPublished() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace snq
