// SPDX-License-Identifier: GPL-3.0-or-later
// Test fixture: a real Icecast 2 server on 127.0.0.1 (a free port, a generated configuration and
// passwords, everything in a temporary folder), with stations fed by `ffmpeg -re` playing a sine
// tone. Files put into the web root are served over http as well. Everything the fixture starts
// is ended when it is destroyed. Used from one test thread.
#pragma once

#include "platform/Process.h"
#include "support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace snq::test {

// A port nobody listens on right now, on 127.0.0.1 (bound, then closed): a connection to it is
// refused.
int freePort();

class IcecastServer {
  public:
    enum class Codec { Mp3, Vorbis };

    struct Source {
        std::string mount = "/radio.mp3"; // begins with "/"
        Codec codec = Codec::Mp3;
        int frequency = 440; // Hz of the sine tone
        // Hz of a second tone for the right channel (the left one plays `frequency`); 0: the
        // same tone on both.
        double rightFrequency = 0;
        // An FFmpeg lavfi source to play instead of the tone ("aevalsrc=..."); empty: the tone.
        std::string lavfi;
        int bitrateKbps = 128;
        std::string name = "Sonquill Test Radio";          // icy-name
        std::string description = "A sine tone for tests"; // icy-description
    };

    // A mount whose ICY metadata can change every 2,048 bytes (an eighth of a second at
    // 128 kb/s) instead of every 16,000: titles land in the stream close to when they are set.
    static constexpr const char* kFineMetadataMount = "/titles.mp3";

    IcecastServer();
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    // Starts the server and waits until it accepts connections. False (and `error`) on failure.
    bool start(std::string* error = nullptr);
    void stop();
    bool running() const { return server_.started(); }

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path` ("/radio.mp3").
    std::string url(std::string_view path) const;
    const std::string& adminPassword() const { return adminPassword_; }

    // Writes a file into the web root, served at url("/" + name).
    void putFile(std::string_view name, std::string_view contents);

    // Starts ffmpeg feeding `source.mount` and waits until listeners can connect to it.
    bool startSource(const Source& source, std::string* error = nullptr);
    // Kills the mount's feeder at once (a dropped source, as listeners see it).
    void killSource(std::string_view mount);
    // Restarts a killed feeder with the options it had.
    bool restartSource(std::string_view mount, std::string* error = nullptr);
    // Waits until the mount answers a listener (true) or the time is up.
    bool waitForMount(std::string_view mount,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Sets the stream title through the admin interface (what a station's playout does).
    bool setStreamTitle(std::string_view mount, std::string_view title);

  private:
    struct Feeder {
        Source source;
        snq::Process process;
    };
    bool launchFeeder(Feeder& feeder, std::string* error);

    TempDir dir_;
    snq::Process server_;
    int port_ = 0;
    std::string sourcePassword_;
    std::string adminPassword_;
    std::map<std::string, Feeder, std::less<>> feeders_;
};

} // namespace snq::test
