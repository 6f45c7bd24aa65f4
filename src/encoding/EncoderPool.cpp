// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoding/EncoderPool.h"

#include "platform/core/ThreadName.h"

#include "platform/core/Defaults.h"
#include "platform/core/FileReference.h"
#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "encoding/EncoderTable.h"
#include "encoding/EncodingJob.h"
#include "encoding/iTunesHelper.h"
#include "scripting/ScriptCancellation.h"

#include <csignal>
#include <ctime>
#include <exception>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace snq {

namespace fs = std::filesystem;

// ---- ConditionLock --------------------------------------------------------------------------

void EncoderPool::ConditionLock::set(int condition) {
    {
        std::lock_guard lock(mutex_);
        condition_ = condition;
    }
    changed_.notify_all();
}

void EncoderPool::ConditionLock::waitAndSet(int condition, int after) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return condition_ == condition; });
    condition_ = after;
}

// ---- creation -------------------------------------------------------------------------------

EncoderPool& EncoderPool::sharedInstance() {
    static EncoderPool pool;
    return pool;
}

EncoderPool::EncoderPool() : EncoderPool(Options{}) {}

EncoderPool::EncoderPool(Options options) : options_(std::move(options)) {
    if (options_.instanceID.empty())
        options_.instanceID = "SNQ" + std::to_string(::getpid());
    if (options_.defaults == nullptr)
        options_.defaults = &Defaults::shared();

    worker_ = std::thread([this] {
        nameThisThread("snq-encoder");
        _launchFIFOWorkerThread();
    });

    aacwrapObserver_ = NotificationCenter::shared().observe(
        encodingnote::kAacwrapTerminated, [this](const Notification& n) { aacwrapTerminated(n); });

    // The heartbeat: every 5 seconds on this thread's main context, and once right now.
    heartBeatTimer_ = g_timeout_source_new(5000);
    g_source_set_callback(
        heartBeatTimer_,
        [](gpointer self) -> gboolean {
            static_cast<EncoderPool*>(self)->_m4aHeartBeat();
            return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    GMainContext* context = g_main_context_get_thread_default();
    g_source_attach(heartBeatTimer_, context != nullptr ? context : g_main_context_default());
    _m4aHeartBeat();
}

EncoderPool::~EncoderPool() {
    terminate();
    if (worker_.joinable())
        worker_.join();
    NotificationCenter::shared().removeObserver(aacwrapObserver_);
    if (heartBeatTimer_ != nullptr) {
        g_source_destroy(heartBeatTimer_);
        g_source_unref(heartBeatTimer_);
        heartBeatTimer_ = nullptr;
    }
}

// ---- the queue ------------------------------------------------------------------------------

std::string EncoderPool::extensionForEncoder(std::int64_t code) {
    const EncoderInfo* info = encoderInfo(code);
    return info ? std::string(info->extension) : std::string();
}

std::string EncoderPool::makeGuid() {
    // "%@-%.0f": the instance ID and the time in whole seconds. A second job within the same
    // second would get the same GUID, and a cancel could then hit the wrong job, so repeats get
    // "-2", "-3", ... after it.
    std::string base =
        options_.instanceID + "-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    if (base == lastGuidBase_)
        return base + "-" + std::to_string(++guidRepeat_);
    lastGuidBase_ = base;
    guidRepeat_ = 1;
    return base;
}

std::string EncoderPool::push(plist::Dict job) {
    fs::path input;
    if (const plist::Value* alias = job.count(jobkey::kAlias) ? &job.at(jobkey::kAlias) : nullptr) {
        if (auto ref = FileReference::fromValue(*alias)) {
            input = ref->resolve().value_or(ref->lastKnownPath());
        }
    }
    if (input.empty())
        log::warning("EncoderPool push: the job names no recording file");

    std::int64_t code = -1;
    if (auto it = job.find(jobkey::kEncoder); it != job.end())
        code = it->second.toInteger().value_or(-1);
    std::string extension = extensionForEncoder(code);
    job[jobkey::kEncoderExtension] = plist::Value(extension);

    fs::path outputName = input.filename();
    outputName.replace_extension();
    std::string output = outputName.string() + "." + extension;

    std::string guid = makeGuid();
    plist::Dict record{{encodingnote::kGuid, plist::Value(guid)},
                       {encodingnote::kInput, plist::Value(input.string())},
                       {encodingnote::kOutput, plist::Value(output)},
                       {encodingnote::kProgressKey, plist::Value(_("Queue"))}};
    // Posted before queueing, so the progress window shows the job at once.
    NotificationCenter::shared().post(encodingnote::kStart, {}, record);
    job[jobkey::kUserInfo] = plist::Value(std::move(record));
    {
        std::lock_guard lock(queueLock_);
        queue_.push_back(std::move(job));
    }
    newJobConditionLock_.set(1);
    return guid;
}

std::optional<plist::Dict> EncoderPool::pop() {
    std::lock_guard lock(queueLock_);
    if (queue_.empty())
        return std::nullopt;
    plist::Dict job = std::move(queue_.front());
    queue_.pop_front();
    return job;
}

std::size_t EncoderPool::count() const {
    std::lock_guard lock(queueLock_);
    return queue_.size();
}

// ---- the worker -----------------------------------------------------------------------------

void EncoderPool::_launchFIFOWorkerThread() {
    for (;;) {
        newJobConditionLock_.waitAndSet(1, 0);
        while (count() != 0) {
            if (terminateFlag_)
                break;
            std::optional<plist::Dict> job = pop();
            if (!job)
                break;
            isEncoding_ = true;
            try {
                encode(*job);
            } catch (const std::exception& e) {
                // encode reports through notifications; nothing may leave the thread's entry.
                log::error("EncoderPool: encoding job failed: %s", e.what());
            }
            isEncoding_ = false;
            // A job cut off by the pool's end is not done: it is still to be done next time.
            if (!terminateFlag_)
                jobEnded(*job);
        }
        if (terminateFlag_)
            break;
    }
    // The heartbeat has nothing left to watch. g_source_destroy may be called from any thread.
    if (heartBeatTimer_ != nullptr)
        g_source_destroy(heartBeatTimer_);
}

void EncoderPool::encode(plist::Dict& job) {
    EncodingJob(*this, job).run();
}

// ---- cancelling and stopping ----------------------------------------------------------------

void EncoderPool::terminateGuid(const std::string& guid) {
    if (guid.empty())
        return;
    enum class Running { None, Helper, Encoder, MusicLibrary } running = Running::None;
    {
        std::lock_guard lock(taskLock_);
        if (guid == m4aCurrentGuid_) {
            m4aCurrentTaskTerminated_ = true;
            running = Running::Helper;
        } else if (guid == encoderTaskCurrentGuid_) {
            encoderTaskTerminated_ = true;
            if (encoderTask_ > 0)
                ::kill(encoderTask_, SIGTERM);
            running = Running::Encoder;
        } else if (guid == mp3CurrentGuid_) {
            if (mp3Cancellation_ != nullptr)
                mp3Cancellation_->cancel();
            running = Running::MusicLibrary;
        }
    }
    switch (running) {
    case Running::Helper:
        m4aKillTask();
        return; // the job's own end ("Terminated") is reported by the worker
    case Running::Encoder:
        return;
    case Running::MusicLibrary:
        // The conversion's process has been stopped above and the worker ends the job as
        // "Terminated"; the library still brings its list of conversions to the front.
        iTunesHelper::sharedInstance().showConvertingSongs();
        return;
    case Running::None:
        break;
    }

    std::optional<plist::Dict> removed;
    {
        std::lock_guard lock(queueLock_);
        for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
            const plist::Value* info =
                it->count(jobkey::kUserInfo) ? &it->at(jobkey::kUserInfo) : nullptr;
            const plist::Value* g = info != nullptr ? info->find(encodingnote::kGuid) : nullptr;
            if (g != nullptr && g->toString() == guid) {
                removed = std::move(*it);
                queue_.erase(std::next(it).base());
                break;
            }
        }
    }
    if (!removed)
        return;
    plist::Dict record;
    if (auto* info = (*removed)[jobkey::kUserInfo].get<plist::Dict>())
        record = *info;
    record[encodingnote::kProgressKey] = plist::Value(_("Terminated"));
    NotificationCenter::shared().post(encodingnote::kFinish, {}, record);
    jobEnded(*removed);
}

void EncoderPool::setJobEndedHandler(JobEnded handler) {
    std::lock_guard lock(jobEndedLock_);
    jobEnded_ = std::move(handler);
}

void EncoderPool::jobEnded(const plist::Dict& job) {
    auto info = job.find(jobkey::kUserInfo);
    const plist::Value* guid =
        info != job.end() ? info->second.find(encodingnote::kGuid) : nullptr;
    if (guid == nullptr)
        return;
    // Called under the lock: the handler is short (it posts to the main thread), and a handler
    // taken away is never called afterwards.
    std::lock_guard lock(jobEndedLock_);
    if (jobEnded_)
        jobEnded_(guid->toString().value_or(""));
}

void EncoderPool::terminate() {
    terminateFlag_ = true;
    m4aKillTask();
    killEncoderTask();
    {
        std::lock_guard lock(taskLock_);
        if (mp3Cancellation_ != nullptr)
            mp3Cancellation_->cancel();
    }
    newJobConditionLock_.set(1);
}

void EncoderPool::killEncoderTask() {
    std::lock_guard lock(taskLock_);
    // The worker clears the pid before it reaps the child, so this never signals a stranger.
    if (encoderTask_ > 0)
        ::kill(encoderTask_, SIGTERM);
}

void EncoderPool::m4aKillTask() {
    {
        std::lock_guard lock(taskLock_);
        if (m4aCurrentTask_ > 0)
            ::kill(m4aCurrentTask_, SIGTERM);
    }
    m4aConditionLock_.set(1);
}

void EncoderPool::_m4aHeartBeat() {
    pid_t task = 0;
    {
        std::lock_guard lock(taskLock_);
        task = m4aCurrentTask_;
    }
    if (task <= 0)
        return;
    // Looks without reaping (WNOWAIT): the worker reaps the helper itself.
    siginfo_t info{};
    int rc = ::waitid(P_PID, static_cast<id_t>(task), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc != 0 || info.si_pid == task)
        m4aKillTask();
}

void EncoderPool::aacwrapTerminated(const Notification& notification) {
    bool ours = false;
    {
        std::lock_guard lock(taskLock_);
        ours = !m4aCurrentGuid_.empty() && notification.object == m4aCurrentGuid_;
    }
    if (ours)
        m4aConditionLock_.set(1);
}

} // namespace snq
