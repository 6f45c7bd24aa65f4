// SPDX-License-Identifier: GPL-3.0-or-later
// How the calendar launcher starts an instance when none can take a scheduled recording: in the
// user's graphical session when one is known (the launcher's own environment, else the one the
// user's systemd manager holds), otherwise without windows (sonquill-headless). It finds the
// user's session bus where cron or a timer left it out of the environment, and when there is none
// it starts a private bus for the instance. The new instance is the launcher's child: the launcher
// waits for it to register, hands the occurrence over, and then waits for it to end, so that a
// timer's service (whose processes end with it) and a cron job last as long as the recording.
//
// One thread; the calls block (each says how long).
#pragma once

#include "platform/core/Process.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace snq {

class InstanceStarter {
  public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    struct Options {
        // The programs to start; empty: the installed bin/sonquill and
        // libexec/sonquill/sonquill-headless (given "--headless", which bin/sonquill takes too).
        std::filesystem::path program;
        std::filesystem::path headlessProgram;
        std::vector<std::string> headlessArguments{"--headless"};
        // How long a new instance may take to register on the bus.
        std::chrono::milliseconds registrationWait = std::chrono::seconds(60);
        // What the user's graphical session is, when the launcher's environment does not say;
        // unset: asked of the user's systemd manager (systemctl --user show-environment).
        std::optional<Environment> sessionEnvironment;
    };

    InstanceStarter();
    explicit InstanceStarter(Options options);
    // Ends the private bus, if one was started, after the instance (which is ended first when it
    // still runs: it could no longer be reached).
    ~InstanceStarter();
    InstanceStarter(const InstanceStarter&) = delete;
    InstanceStarter& operator=(const InstanceStarter&) = delete;

    // The variables of a graphical session in `environment` (DISPLAY or WAYLAND_DISPLAY, with
    // XAUTHORITY and XDG_RUNTIME_DIR when given); empty when it names no display.
    static Environment displayOf(const Environment& environment);
    // This process's environment as pairs.
    static Environment currentEnvironment();

    // Makes sure DBUS_SESSION_BUS_ADDRESS names a bus: the one given, the user's bus at its usual
    // place, or a private dbus-daemon started here. Blocks until a private bus listens. False
    // (and `error`) when none can be had.
    bool ensureBus(std::string* error);
    bool startedPrivateBus() const { return bus_.started(); }

    // Starts an instance (graphical when a display is known, else without windows) and waits
    // until it has registered on the bus, at most registrationWait. Its instance ID, or nullopt
    // (and `error`; an instance that did not register is ended).
    std::optional<std::string> start(std::string* error);
    bool startedInstance() const { return instance_.started(); }
    // Whether the started instance has windows.
    bool startedWithDisplay() const { return withDisplay_; }

    // Blocks until the started instance has ended; its exit status.
    Process::ExitStatus waitForInstance();
    // Ends the started instance (a hand-over that failed) and waits for it.
    void stopInstance();

  private:
    bool instanceRegistered(const std::string& busName, std::string* error);

    Options options_;
    Process bus_;      // the private dbus-daemon, when one was started
    Process instance_; // the instance started here
    bool withDisplay_ = false;
};

} // namespace snq
