// SPDX-License-Identifier: GPL-3.0-or-later
// The version-check client: fetches the update service's description of the newest version
// (VersionDescription) with libcurl on a worker thread and compares its version with the running
// one. The outcome reaches the delegate on the main loop, posted, never inline:
// versionCheckFinished with a result code (0 no newer version, 5 a newer one, any other value an
// invalid description), or versionCheckErrorOccurred when the description could not be fetched.
// One check at a time: a new check abandons the one running, whose outcome is then never
// delivered. Main thread only, apart from the worker.
#pragma once

#include "app/VersionDescription.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace snq {

class VersionChecker {
  public:
    static constexpr int kNoNewVersion = 0;
    static constexpr int kNewVersionAvailable = 5;
    static constexpr int kInvalidDescription = 1;    // not JSON, members missing, bad values
    static constexpr int kInvalidRunningVersion = 2; // the program's own version does not parse

    class Delegate {
      public:
        virtual ~Delegate() = default;
        virtual void versionCheckFinished(int resultCode) = 0;
        // The description could not be fetched: no connection, a refused address, an HTTP
        // error, a timeout or an answer above the size limit. `reason` is for the log.
        virtual void versionCheckErrorOccurred(const std::string& reason) = 0;
    };

    struct Settings {
        // The description's address; empty: the user default VersionCheckURL, read at each
        // check.
        std::string address;
        std::chrono::milliseconds timeout{10000}; // the whole transfer, connecting included
        std::size_t maxBytes = 64 * 1024;         // a longer answer is an error
    };

    // The delegate must outlive the checker.
    explicit VersionChecker(Delegate& delegate);
    VersionChecker(Delegate& delegate, Settings settings);
    // Abandons a running check and waits for its thread.
    ~VersionChecker();
    VersionChecker(const VersionChecker&) = delete;
    VersionChecker& operator=(const VersionChecker&) = delete;

    // Starts a check against `runningVersion` ("2.1.312").
    void checkVersion(const std::string& runningVersion);
    // Abandons the running check, if any, and waits for its thread; nothing is delivered.
    void cancel();
    bool isChecking() const;

    // The address the next check fetches.
    std::string serviceAddress() const;

    // The newest version's description after a result of 5 (kNewVersionAvailable); empty
    // before.
    const std::string& newVersion() const { return description_.version; }
    const std::string& releaseNotes() const { return description_.notes; }
    const std::string& downloadURL() const { return description_.download; }
    const std::string& productPageURL() const { return description_.page; }

  private:
    struct Check;
    struct Outcome;
    struct Life;

    void deliver(std::uint64_t generation, Outcome outcome);
    void retire(std::uint64_t generation);

    Delegate& delegate_;
    Settings settings_;
    std::shared_ptr<Life> life_; // posted outcomes reach the checker only while it lives
    std::unique_ptr<Check> current_;
    std::vector<std::unique_ptr<Check>> abandoned_; // threads not yet finished
    std::uint64_t generation_ = 0;
    VersionDescription description_;
};

} // namespace snq
