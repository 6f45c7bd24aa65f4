// SPDX-License-Identifier: GPL-3.0-or-later
// sonquill-play ADDRESS [--kind N] [--seconds S] [--volume V]
// Plays a stream through the program's own player and audio device layer and prints what the
// player reports: state changes, the station's name and the changing stream titles. For users
// who debug a station, and for tests. Exit status 0 when the stream played until the end of
// the given time (or until it ended by itself), 1 when it failed, 2 for a wrong command line.
#include "platform/player/StreamPlayer.h"

#include <cstdio>
#include <cstdlib>
#include <glib-unix.h>
#include <glib.h>
#include <string>
#include <string_view>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: sonquill-play ADDRESS [--kind 0|1|2] [--seconds S] [--volume 0-100]\n"
                 "  kind: 0 Windows Media (default), 1 RealMedia, 2 QuickTime\n");
    return 2;
}

// Accepts text only if strtol consumes all of it and the number lies within min and max. "12s"
// stops at the "s" and "" converts nothing, so both are refused, and out keeps its old value. A
// number too large for long comes back clamped to the limit of long, which the callers' ranges
// exclude.
bool parseInt(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string address;
    // A seconds value of 0 means no time limit; --seconds itself starts at 1, so it can't ask for
    // that.
    long kind = 0, seconds = 0, volume = 100;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // An option given last has no value, so it matches none of the option branches and ends in
        // the usage message.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::printf(
                "Usage: sonquill-play ADDRESS [--kind 0|1|2] [--seconds S] [--volume 0-100]\n\n"
                "Plays a stream or stream playlist through Sonquill's player and prints what the\n"
                "player reports: state changes, the station's name, the stream titles.\n\n"
                "  --kind N      the player family: 0 Windows Media (default), 1 RealMedia,\n"
                "                2 QuickTime\n"
                "  --seconds S   stop after S seconds (else play until interrupted)\n"
                "  --volume V    the volume, 0 to 100\n\n"
                "Exit status: 0 played, 1 failed, 2 a wrong command line. See sonquill-play(1).\n");
            return 0;
        }
        if (arg == "--kind" && hasValue) {
            if (!parseInt(argv[++i], 0, 2, kind))
                return usage();
        } else if (arg == "--seconds" && hasValue) {
            // The limit is seven days, 604800 seconds, which fits the guint that the timer takes.
            if (!parseInt(argv[++i], 1, 86400 * 7, seconds))
                return usage();
        } else if (arg == "--volume" && hasValue) {
            if (!parseInt(argv[++i], 0, 100, volume))
                return usage();
        } else if (arg.starts_with("--") || !address.empty()) {
            // Reached by an unknown "--" option, an option without its value, or a second address.
            return usage();
        } else {
            address = std::string(arg);
        }
    }
    if (address.empty())
        return usage();
    // Line buffering makes each report appear at once even when the output goes to a pipe or a
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int status = 0;
    {
        // The inner block destroys the player, whose observer refers to loop and status, before
        // the loop is released below.
        snq::StreamPlayer player;
        player.setVolume(static_cast<int>(volume));
        // Added before play() so that the first state changes are reported too.
        player.addObserver([&](snq::StreamPlayer::Change change,
                               const snq::StreamPlayer::Status& s) {
            switch (change) {
            case snq::StreamPlayer::Change::State:
                if (s.state == snq::StreamPlayer::State::Failed) {
                    std::printf("state: failed: %s\n", s.failureReason.c_str());
                    // Only a failure changes the exit status; a stop, the timer or a signal leaves
                    // it as it is.
                    status = 1;
                    g_main_loop_quit(loop);
                } else {
                    std::printf("state: %s\n", snq::StreamPlayer::stateName(s.state));
                    if (s.state == snq::StreamPlayer::State::Playing && !s.streamAddress.empty())
                        std::printf("stream: %s\n", s.streamAddress.c_str());
                    if (s.state == snq::StreamPlayer::State::Stopped)
                        g_main_loop_quit(loop);
                }
                break;
            case snq::StreamPlayer::Change::StationName:
                if (!s.stationName.empty())
                    std::printf("station: %s\n", s.stationName.c_str());
                break;
            case snq::StreamPlayer::Change::StreamTitle:
                if (!s.streamTitle.empty())
                    std::printf("title: %s\n", s.streamTitle.c_str());
                break;
            }
        });
        // Captures nothing, so it converts to the plain function pointer GLib wants; the loop
        // travels as the data argument instead.
        auto quit = [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        };
        if (seconds > 0)
            g_timeout_add_seconds(static_cast<guint>(seconds), quit, loop);
        // GLib runs these callbacks from the main loop, not inside the signal handler, so they may
        // call g_main_loop_quit. Control then returns to the code after g_main_loop_run, and the
        // player is stopped on an interrupt as well.
        g_unix_signal_add(SIGINT, quit, loop);
        g_unix_signal_add(SIGTERM, quit, loop);

        // parseInt has held kind to 0 to 2, so the numbering of Kind must match the one in the
        // usage text.
        player.play(address, static_cast<snq::StreamPlayer::Kind>(kind));
        g_main_loop_run(loop);
        player.stop();
    }
    g_main_loop_unref(loop);
    return status;
}
