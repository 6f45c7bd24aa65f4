// SPDX-License-Identifier: GPL-3.0-or-later
// Sonquill without windows (`sonquill --headless`): the same instance as the GTK program, made of
// the same controllers, for machines and moments without a display (a server, an alarm that goes
// off while the user is logged out). Recording control, the capture engine, the encoder pool, the
// player module, the instance registry and scripting commands (sonquill-remote), MPRIS and desktop
// notifications (when a notification service answers). No web engine: an address handed to it
// plays when it is a stream or a stream playlist; a web page is refused with a message.
//
// An instance started for a schedule (the default) ends when its work is done: once a schedule or
// recording it took has ended and no encoding is left. With `stay` it runs until told to quit
// (terminateSNQ, SIGTERM), as a service does.
//
// Main thread only; run() turns the main loop.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace snq {

class HeadlessApplication {
  public:
    struct Options {
        // Keep running when the work is done.
        bool stay = false;
        // Without --stay: how long an instance that was never given anything waits before it
        // ends.
        std::chrono::seconds idleLimit = std::chrono::minutes(5);
    };

    // What the command line asks for; nullopt (and `error`) for an unknown argument.
    static std::optional<Options> parseArguments(int argc, char* argv[], std::string* error);

    explicit HeadlessApplication(Options options);
    ~HeadlessApplication();
    HeadlessApplication(const HeadlessApplication&) = delete;
    HeadlessApplication& operator=(const HeadlessApplication&) = delete;

    // Starts the instance and turns the main loop until it ends; the exit status of the program.
    int run();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace snq
