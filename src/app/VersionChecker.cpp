// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/VersionChecker.h"

#include "platform/core/ThreadName.h"

#include "platform/core/Defaults.h"
#include "platform/net/HttpFetch.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "platform/core/PreferenceKeys.h"
#include "app/UpdateAddresses.h"
#include "app/VersionNumber.h"

#include <glib.h>

#include <atomic>
#include <exception>
#include <thread>

namespace snq {

// Runs each version check on a worker thread of its own and reports to the delegate on the main
// thread. checkVersion() gives the check a generation number; the worker fetches and parses the
// description and posts an Outcome, which deliver() passes on only if its generation is still
// current. Superseded checks stay in abandoned_ until their outcome arrives or cancel() joins
// them. Posted outcomes hold this struct weakly, so one that is still queued when the destructor
// resets life_ is dropped.
struct VersionChecker::Life {
    VersionChecker* checker;
};

// One check's worker. The cancel flag is written by the main thread and read by the worker.
struct VersionChecker::Check {
    std::uint64_t generation = 0;
    // The worker keeps a pointer to this flag, so a Check must stay in place until its thread has
    // been joined.
    std::atomic<bool> cancelled{false};
    std::thread thread;
};

// What a worker hands back to the main thread.
struct VersionChecker::Outcome {
    bool fetched = false; // false: versionCheckErrorOccurred
    int code = kNoNewVersion;
    std::string reason; // why not fetched, or why the description is invalid
    VersionDescription description;
};

namespace {

struct Fetched {
    bool ok = false;
    std::string body;
    std::string error;
};

// Blocking; on the worker thread. `address` has passed isServiceAddress.
Fetched fetch(const std::string& address, const VersionChecker::Settings& settings,
              const std::string& userAgent, const std::atomic<bool>& cancelled) {
    HttpFetch::Options options;
    // Plain http only to this machine; a redirect may only lead to https.
    const bool secure = g_ascii_strncasecmp(address.c_str(), "https:", 6) == 0;
    options.protocols = secure ? "https" : "http,https";
    // Holds for a check that starts over plain http on this machine as well: its redirects must
    // lead to https.
    options.redirectProtocols = "https";
    options.maxRedirects = 5;
    // Requests to this machine go direct even where a proxy is configured.
    options.noProxy = "127.0.0.1,localhost";
    options.timeout = options.connectTimeout = settings.timeout;
    options.maxBytes = settings.maxBytes;
    // An announced length above the limit is refused before the body comes.
    options.refuseAnnouncedSize = true;
    options.decodeContent = true; // the limit counts decoded bytes
    options.userAgent = userAgent;
    options.cancel = &cancelled;
    HttpFetch::Result result = HttpFetch(std::move(options)).get(address);
    if (!result.ok())
        return {false, {}, std::move(result.error)};
    return {true, std::move(result.body), {}};
}

} // namespace

VersionChecker::VersionChecker(Delegate& delegate) : VersionChecker(delegate, Settings{}) {}

VersionChecker::VersionChecker(Delegate& delegate, Settings settings)
    : delegate_(delegate), settings_(std::move(settings)), life_(std::make_shared<Life>(this)) {
    // Once per process, on the main thread, before any worker downloads.
    HttpFetch::initialize();
}

VersionChecker::~VersionChecker() {
    // Joining first means no worker can post any more; resetting life_ then disarms the outcomes
    // already queued.
    cancel();
    life_.reset();
}

std::string VersionChecker::serviceAddress() const {
    return settings_.address.empty() ? Defaults::shared().stringForKey(prefkey::kVersionCheckURL)
                                     : settings_.address;
}

bool VersionChecker::isChecking() const {
    return current_ != nullptr;
}

void VersionChecker::checkVersion(const std::string& runningVersion) {
    if (current_) {
        // The old worker is told to stop but not waited for, so the main thread does not block
        // here. It is kept because destroying a std::thread that is still joinable ends the
        // program.
        current_->cancelled = true;
        abandoned_.push_back(std::move(current_));
    }
    description_ = {};
    auto check = std::make_unique<Check>();
    // If check 1 is still running when check 2 starts, the outcome of 1 no longer matches and only
    // cleans up its own worker.
    check->generation = ++generation_;

    // Read here and copied into the worker together with the settings, so the worker never reads
    // the checker's members from its own thread.
    const std::string address = serviceAddress();
    std::weak_ptr<Life> life = life_;
    auto post = [life, generation = check->generation](Outcome outcome) {
        postToMainThread([life, generation, outcome = std::move(outcome)]() mutable {
            if (auto alive = life.lock())
                alive->checker->deliver(generation, std::move(outcome));
        });
    };
    // An exception leaving a thread's function ends the program. Standard exceptions from the
    // check therefore become an outcome, and a failure to post is logged.
    auto work = [post, address, runningVersion, settings = settings_,
                 cancelled = &check->cancelled]() noexcept {
        Outcome outcome;
        try {
            const auto running = VersionNumber::parse(runningVersion);
            if (!running) {
                // True although nothing was downloaded: it routes the result to
                // versionCheckFinished() with a code, not to versionCheckErrorOccurred().
                outcome.fetched = true;
                outcome.code = kInvalidRunningVersion;
                outcome.reason = "the running version \"" + runningVersion + "\" is not a version";
            } else if (!update_addresses::isServiceAddress(address)) {
                outcome.reason = address.empty()
                                     ? "no update service address is set (VersionCheckURL)"
                                     : "the update service address \"" + address +
                                           "\" is refused: https only, except on this machine";
            } else if (Fetched f =
                           fetch(address, settings, "Sonquill/" + runningVersion, *cancelled);
                       !f.ok) {
                outcome.reason = std::move(f.error);
            } else if (auto description = VersionDescription::parse(f.body, &outcome.reason)) {
                outcome.fetched = true;
                // Requires a description whose version parses, as the result is dereferenced
                // directly. An equal version, such as 2.1.312 against 2.1.312, is not newer.
                outcome.code = *VersionNumber::parse(description->version) > *running
                                   ? kNewVersionAvailable
                                   : kNoNewVersion;
                outcome.description = std::move(*description);
            } else {
                outcome.fetched = true;
                outcome.code = kInvalidDescription;
            }
        } catch (const std::exception& e) {
            outcome = Outcome{false, 0, std::string("the check failed: ") + e.what(), {}};
        }
        try {
            post(std::move(outcome));
        } catch (const std::exception& e) {
            log::error("version check: the outcome could not be posted: %s", e.what());
        }
    };
    try {
        check->thread = std::thread([work] {
            nameThisThread("snq-update");
            work();
        });
    } catch (const std::system_error& e) {
        // Takes the same way as a worker's outcome, through deliver(). The check then has no
        // joinable thread, which is one reason cancel() and retire() test for that.
        post(Outcome{false, 0, std::string("cannot start the check: ") + e.what(), {}});
    }
    // The worker may have finished already, but its outcome cannot be delivered before this
    // assignment, because the main thread that would deliver it is still here.
    current_ = std::move(check);
}

// Blocks until every worker has ended. Outcomes posted before that find no check with their
// generation and are ignored by deliver().
void VersionChecker::cancel() {
    if (current_) {
        current_->cancelled = true;
        abandoned_.push_back(std::move(current_));
    }
    for (auto& check : abandoned_) {
        check->cancelled = true;
        if (check->thread.joinable())
            check->thread.join();
    }
    abandoned_.clear();
}

void VersionChecker::retire(std::uint64_t generation) {
    // The worker posts its outcome as its last step: joining it here waits a moment at most.
    if (current_ && current_->generation == generation) {
        if (current_->thread.joinable())
            current_->thread.join();
        current_.reset();
        return;
    }
    // Each abandoned check is freed by its own outcome, so they do not pile up until cancel().
    for (auto it = abandoned_.begin(); it != abandoned_.end(); ++it)
        if ((*it)->generation == generation) {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            abandoned_.erase(it);
            return;
        }
}

void VersionChecker::deliver(std::uint64_t generation, Outcome outcome) {
    // Must be worked out before retire(), which clears current_. Retiring before the delegate is
    // called means that isChecking() is already false there and the delegate may start a new
    // check.
    const bool latest = current_ && current_->generation == generation;
    retire(generation);
    if (!latest)
        return; // abandoned: a newer check runs or the checks were cancelled
    if (!outcome.fetched) {
        log::warning("version check: %s", outcome.reason.c_str());
        delegate_.versionCheckErrorOccurred(outcome.reason);
        return;
    }
    // The description is kept only for a newer version; otherwise it stays empty, as
    // checkVersion() left it.
    if (outcome.code == kNewVersionAvailable)
        description_ = std::move(outcome.description);
    else if (outcome.code != kNoNewVersion)
        log::warning("version check: %s", outcome.reason.c_str());
    delegate_.versionCheckFinished(outcome.code);
}

} // namespace snq
