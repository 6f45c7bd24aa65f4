// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoding/EncodingJob.h"

#include "platform/core/Defaults.h"
#include "platform/core/FileReference.h"
#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Process.h"
#include "aacwrap/AACExport.h"
#include "encoding/CLIHelper.h"
#include "encoding/EncoderPool.h"
#include "encoding/EncoderTable.h"
#include "encoding/LameCLIHelper.h"
#include "encoding/MusicLibrary.h"
#include "platform/core/PreferenceKeys.h"
#include "encoding/iTunesHelper.h"
#include "scripting/ScriptCancellation.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>

namespace snq {

// The helper is told the format by the same code.
static_assert(AACExport::kEncoderMP4AAC == static_cast<int>(EncoderCode::MP4AAC));
static_assert(AACExport::kEncoder3GPP == static_cast<int>(EncoderCode::ThreeGPP));

namespace fs = std::filesystem;

namespace {

bool flagValue(const plist::Dict& job, const char* key) {
    auto it = job.find(key);
    return it != job.end() && it->second.toBool().value_or(false);
}

// Waits until the child has ended without reaping it, so that its pid stays reserved while the
// pool may still signal it.
void waitUntilEnded(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
}

} // namespace

// ---- ProgressParser -------------------------------------------------------------------------

struct EncodingJob::ProgressParser::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_data* match = nullptr;
    int last = 0;
    ~Impl() {
        if (match != nullptr)
            pcre2_match_data_free(match);
        if (code != nullptr)
            pcre2_code_free(code);
    }
};

EncodingJob::ProgressParser::ProgressParser(std::string_view pattern)
    : impl_(std::make_unique<Impl>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0,
                                &error, &offset, nullptr);
    if (impl_->code == nullptr) {
        log::error("EncodingJob: progress pattern does not compile (error %d at %zu)", error,
                   static_cast<std::size_t>(offset));
        return;
    }
    // Room for 10 offset pairs, as the pattern needs only the match and group 1.
    impl_->match = pcre2_match_data_create(10, nullptr);
}

EncodingJob::ProgressParser::~ProgressParser() = default;

bool EncodingJob::ProgressParser::valid() const {
    return impl_->code != nullptr && impl_->match != nullptr;
}

std::optional<int> EncodingJob::ProgressParser::feed(std::string_view chunk) {
    if (!valid())
        return std::nullopt;
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(chunk.data()), chunk.size(), 0,
                         0, impl_->match, nullptr);
    if (rc <= 1)
        return std::nullopt;
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(impl_->match);
    if (ovector[2] == PCRE2_UNSET || ovector[3] < ovector[2])
        return std::nullopt;
    int value = 0;
    const char* first = chunk.data() + ovector[2];
    const char* last = chunk.data() + ovector[3];
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last)
        return std::nullopt;
    if (value <= impl_->last)
        return std::nullopt;
    impl_->last = value;
    return value;
}

// ---- the job --------------------------------------------------------------------------------

EncodingJob::EncodingJob(EncoderPool& pool, plist::Dict& job) : pool_(pool), job_(job) {}

plist::Dict& EncodingJob::record() {
    plist::Value& info = job_[jobkey::kUserInfo];
    if (!info.is<plist::Dict>())
        info = plist::Value(plist::Dict{});
    return *info.get<plist::Dict>();
}

void EncodingJob::stage(const std::string& text) {
    record()[encodingnote::kProgressKey] = plist::Value(text);
    NotificationCenter::shared().post(encodingnote::kProgress, {}, record());
}

void EncodingJob::progress(int percent) {
    record()[encodingnote::kProgressKey] = plist::Value(percent);
    NotificationCenter::shared().post(encodingnote::kProgress, {}, record());
}

void EncodingJob::finish(End end, const std::string& reason) {
    if (finished_)
        return;
    finished_ = true;
    plist::Dict& info = record();
    if (!reason.empty()) {
        std::string output = info.count(encodingnote::kOutput)
                                 ? info[encodingnote::kOutput].toString().value_or("")
                                 : std::string();
        info[encodingnote::kOutput] = plist::Value(reason + "... " + output);
    }
    const char* text = end == End::Okay         ? _("Okay")
                       : end == End::Terminated ? _("Terminated")
                                                : _("Error");
    info[encodingnote::kProgressKey] = plist::Value(text);
    NotificationCenter::shared().post(encodingnote::kFinish, {}, info);
}

std::optional<EncodingJob::Command> EncodingJob::commandForEncoder(std::int64_t code,
                                                                   const std::string& inputName,
                                                                   const std::string& outputName,
                                                                   const Defaults& defaults) {
    Command command;
    switch (static_cast<EncoderCode>(code)) {
    case EncoderCode::OggVorbis:
        command.stage = "Ogg Vorbis";
        command.program = CLIHelper::oggencPath().value_or("");
        if (defaults.integerForKey(prefkey::kVorbisChannels) == 1)
            command.arguments.push_back("--downmix");
        command.arguments.insert(
            command.arguments.end(),
            {"-q",
             CLIHelper::oggencQualityArgument(defaults.doubleForKey(prefkey::kVorbisCompression)),
             "-o", outputName, inputName});
        command.progressPattern = R"((\d+).\d+%)";
        return command;
    case EncoderCode::FLAC:
        command.stage = "FLAC";
        command.program = CLIHelper::flacPath().value_or("");
        command.arguments = {
            "-f", "-" + std::to_string(defaults.integerForKey(prefkey::kFlacCompression)), "-o",
            outputName, inputName};
        command.progressPattern = R"((\d+)%)";
        command.progressOnTerminal = true;
        return command;
    case EncoderCode::LameMP3:
        command.stage = "MP3 LAME";
        command.program = defaults.stringForKey(prefkey::kLamePath);
        command.arguments = LameCLIHelper::computeArgsWithSource(
            inputName, outputName, LameCLIHelper::Settings::fromDefaults(defaults));
        command.progressPattern = R"((\d+)%)";
        return command;
    default:
        return std::nullopt;
    }
}

void EncodingJob::run() {
    const Defaults& defaults = pool_.defaults();
    guid_ = record().count(encodingnote::kGuid)
                ? record()[encodingnote::kGuid].toString().value_or("")
                : "";

    // Derived values, before anything else.
    std::optional<FileReference> reference;
    if (auto it = job_.find(jobkey::kAlias); it != job_.end())
        reference = FileReference::fromValue(it->second);
    std::optional<fs::path> input = reference ? reference->resolve() : std::nullopt;
    if (!input) {
        log::error("EncodingJob %s: the recording file is gone (%s)", guid_.c_str(),
                   reference ? reference->lastKnownPath().c_str() : "no reference");
        finish(End::Error);
        return;
    }
    inputPath_ = input->string();
    if (auto it = job_.find(jobkey::kEncoder); it != job_.end())
        encoder_ = encoderInfo(it->second.toInteger().value_or(-1));
    std::string extension = job_.count(jobkey::kEncoderExtension)
                                ? job_[jobkey::kEncoderExtension].toString().value_or("")
                                : std::string(encoder_ ? encoder_->extension : "");
    outputName_ = input->stem().string() + "." + extension;
    outputPath_ = (input->parent_path() / outputName_).string();
    job_[jobkey::kTagFilePath] = plist::Value(outputPath_);
    realTime_ = flagValue(job_, jobkey::kRealTimeEncoding);
    deleteAIFF_ = defaults.boolForKey(prefkey::kDeleteAIFF);
    addToPlaylist_ = flagValue(job_, jobkey::kIsScheduled)
                         ? defaults.boolForKey(prefkey::kITunesAddScheduledToPlaylist)
                         : defaults.boolForKey(prefkey::kITunesAddSessionToPlaylist);
    // Ogg results go to the playlist only when the library can play them.
    if (is(EncoderCode::OggVorbis) && !MusicLibrary::canPlayOggVorbis())
        addToPlaylist_ = false;

    if (!encoder_) {
        finish(End::Okay);
        return;
    }
    if (!(realTime_ && encoder_->realTime)) {
        switch (encoder_->path) {
        case EncodePath::Helper:
            pathA();
            return;
        case EncodePath::MusicLibrary:
            pathB();
            return;
        case EncodePath::CommandLine:
            pathC();
            return;
        case EncodePath::KeepAIFF:
            // Path E: the AIFF is the result and is never deleted.
            if (tagWhen()) {
                if (!tagStep())
                    return;
            } else if (addToPlaylist_) {
                if (!playlistStep())
                    return;
            }
            finish(End::Okay);
            return;
        }
    }

    // Path D: encoded while recording; tag and playlist only, nothing is deleted. A live FLAC
    // file gets its seek table first: its length is known only now.
    if (is(EncoderCode::FLAC))
        addSeekTable();
    if (tagWhen() && !tagStep())
        return;
    if (playlistWhen() && !playlistStep())
        return;
    finish(End::Okay);
}

bool EncodingJob::tagWhen() const {
    return encoder_ && encoder_->tagPreference &&
           pool_.defaults().boolForKey(encoder_->tagPreference);
}

bool EncodingJob::is(EncoderCode code) const {
    return encoder_ && encoder_->code == code;
}

bool EncodingJob::playlistWhen() const {
    // FLAC results never go to the playlist as a separate step.
    return !is(EncoderCode::FLAC) && addToPlaylist_;
}

bool EncodingJob::tagStep() {
    stage(_("Tagging"));
    if (iTunesHelper(pool_.defaults()).tagJob(job_) != 0) {
        finish(End::Error, _("Failed to tag recording"));
        return false;
    }
    return true;
}

bool EncodingJob::playlistStep() {
    stage(_("Playlist"));
    if (iTunesHelper(pool_.defaults()).addToPlaylist(job_) != 0) {
        finish(End::Error, _("Failed to add to iTunes playlist"));
        return false;
    }
    return true;
}

void EncodingJob::addSeekTable() {
    // A point every 10 seconds; it normally fits into the padding flac leaves, so the file is
    // edited in place. A file without one still plays, so a failure is only logged (a live
    // encoder that died leaves no length, and metaflac then refuses).
    const std::optional<std::string> metaflac = CLIHelper::metaflacPath();
    auto result =
        metaflac ? Process::run({*metaflac, "--add-seekpoint=10s", inputPath_}) : std::nullopt;
    if (!result || result->status.code != 0)
        log::warning("EncodingJob %s: no seek table added to %s: %s", guid_.c_str(),
                     inputPath_.c_str(),
                     result     ? result->err.c_str()
                     : metaflac ? "metaflac failed"
                                : "no metaflac");
}

void EncodingJob::pathA() {
    const Defaults& defaults = pool_.defaults();
    std::optional<fs::path> settings = AACExport::settingsPath(
        static_cast<int>(encoder_->code), flagValue(job_, jobkey::kIsCustomAACSetting),
        defaults.stringForKey(prefkey::kAACSettings));
    std::vector<std::string> argv =
        settings ? AACExport::fileModeArguments(inputPath_, fs::weakly_canonical(*settings), guid_,
                                                static_cast<int>(encoder_->code), deleteAIFF_,
                                                flagValue(job_, jobkey::kBookmarkableAAC))
                 : std::vector<std::string>{};

    {
        std::lock_guard lock(pool_.taskLock_);
        pool_.m4aCurrentGuid_ = guid_;
    }
    auto clearTask = [this] {
        std::lock_guard lock(pool_.taskLock_);
        pool_.m4aCurrentTaskTerminated_ = false;
        pool_.m4aCurrentTask_ = 0;
        pool_.m4aCurrentGuid_.clear();
    };
    // A completion left over from an earlier helper (the heartbeat may report one that had
    // already been waited for) must not end this wait.
    pool_.m4aConditionLock_.set(0);

    Process process;
    Process::Options options;
    options.argv = argv;
    std::string why;
    if (argv.empty() || !process.start(options, &why)) {
        log::error("EncodingJob %s: cannot launch the AAC export helper: %s", guid_.c_str(),
                   argv.empty() ? "no settings file" : why.c_str());
        clearTask();
        finish(End::Error, _("Failed to launch encoder"));
        return;
    }
    {
        std::lock_guard lock(pool_.taskLock_);
        pool_.m4aCurrentTask_ = process.pid();
        if (pool_.m4aCurrentTaskTerminated_ || pool_.terminateFlag_)
            ::kill(process.pid(), SIGTERM);
    }

    // Released by the helper's "aacwrapTerminated", by the heartbeat once the helper is gone, or
    // by a cancel; then the helper's exit is awaited.
    pool_.m4aConditionLock_.waitAndSet(1, 0);
    waitUntilEnded(process.pid());
    bool terminated = false;
    {
        std::lock_guard lock(pool_.taskLock_);
        pool_.m4aCurrentTask_ = 0;
        terminated = pool_.m4aCurrentTaskTerminated_;
    }
    Process::ExitStatus status = process.wait();
    clearTask();

    if (!status.exited || status.code != 0) {
        // A helper killed from outside (not by a cancel) is a failure, not a cancel.
        log::warning("EncodingJob %s: the AAC export helper %s %d", guid_.c_str(),
                     status.exited ? "exited with status" : "was ended by signal",
                     status.exited ? status.code : status.signal);
        finish(terminated ? End::Terminated : End::Error);
        return;
    }
    // MP4 (AAC) is tagged; 3GPP never is.
    if (tagWhen() && !tagStep())
        return;
    if (addToPlaylist_ && !playlistStep())
        return;
    finish(End::Okay);
}

void EncodingJob::pathB() {
    // Reachable by a cancel while the library converts: it stops the conversion's process.
    ScriptCancellation cancellation;
    {
        std::lock_guard lock(pool_.taskLock_);
        pool_.mp3CurrentGuid_ = guid_;
        pool_.mp3Cancellation_ = &cancellation;
        if (pool_.terminateFlag_)
            cancellation.cancel();
    }
    stage(_("iTunes"));
    const bool tagAfter = tagWhen();
    // The library takes the new track into the playlist itself unless it is tagged afterwards.
    const std::string playlist = addToPlaylist_ && !tagAfter ? "Sonquill" : "";
    // With a tag step to follow, the recording is deleted here once that step has worked, so
    // that no failing step costs the recording.
    std::int32_t status = MusicLibrary::convert(
        inputPath_, playlist, deleteAIFF_ && !tagAfter, std::string(encoder_->libraryEncoder),
        flagValue(job_, jobkey::kBookmarkableAAC), &cancellation);
    {
        std::lock_guard lock(pool_.taskLock_);
        pool_.mp3CurrentGuid_.clear();
        pool_.mp3Cancellation_ = nullptr;
    }
    if (status != 0) {
        if (cancellation.cancelled())
            finish(End::Terminated);
        else
            finish(End::Error, _("iTunes returned an error"));
        return;
    }
    if (tagAfter) {
        if (!tagStep())
            return;
        if (deleteAIFF_)
            deleteInput();
    }
    finish(End::Okay);
}

void EncodingJob::deleteInput() {
    std::error_code ec;
    if (!fs::remove(inputPath_, ec) && ec)
        log::warning("EncodingJob %s: cannot delete %s: %s", guid_.c_str(), inputPath_.c_str(),
                     ec.message().c_str());
}

namespace {

// The last line of an encoder's output that holds anything, without carriage returns.
std::string lastLine(const std::string& text) {
    std::string line;
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t start = text.find_last_of("\r\n", end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        line = text.substr(from, end - from);
        if (line.find_first_not_of(" \t") != std::string::npos)
            break;
        line.clear();
        if (start == std::string::npos)
            break;
        end = start;
    }
    if (line.size() > 200)
        line.resize(200);
    return line;
}

} // namespace

void EncodingJob::pathC() {
    const fs::path input(inputPath_);
    // The encoder writes under a name of its own that takes the result's name only once it has
    // succeeded, so a killed or failing encoder never leaves a short file under that name.
    const fs::path output(outputPath_);
    const std::string partialName = output.filename().string() + ".partial";
    const fs::path partial = output.parent_path() / partialName;
    std::optional<Command> command =
        commandForEncoder(static_cast<std::int64_t>(encoder_->code), input.filename().string(),
                          partialName, pool_.defaults());
    if (!command) {
        finish(End::Error);
        return;
    }
    // The job can be cancelled from the moment its first progress is told: whoever saw that
    // notice and cancels finds it (the process, started below, is signalled once it runs).
    {
        std::lock_guard lock(pool_.taskLock_);
        pool_.encoderTaskCurrentGuid_ = guid_;
    }
    stage(command->stage);

    Process process;
    Process::Options options;
    options.argv.push_back(command->program);
    options.argv.insert(options.argv.end(), command->arguments.begin(), command->arguments.end());
    options.cwd = input.parent_path();
    options.err = command->progressOnTerminal ? Process::Stdio::Pty : Process::Stdio::Pipe;
    auto clearTask = [this] {
        std::lock_guard lock(pool_.taskLock_);
        pool_.encoderTask_ = 0;
        pool_.encoderTaskCurrentGuid_.clear();
        pool_.encoderTaskTerminated_ = false;
    };

    std::string why;
    bool started = !command->program.empty() && process.start(options, &why);
    if (!started && !command->program.empty() && options.err == Process::Stdio::Pty) {
        // Without a pseudo-terminal the encoder still works, only without percentages.
        log::warning("EncodingJob %s: %s; encoding without progress", guid_.c_str(), why.c_str());
        options.err = Process::Stdio::Pipe;
        started = process.start(options, &why);
    }
    if (!started) {
        log::error("EncodingJob %s: cannot launch \"%s\": %s", guid_.c_str(),
                   command->program.c_str(),
                   command->program.empty() ? "no encoder configured" : why.c_str());
        clearTask();
        finish(End::Error, _("Failed to launch encoder"));
        return;
    }
    {
        std::lock_guard lock(pool_.taskLock_);
        pool_.encoderTask_ = process.pid();
        // A cancel that came between the GUID and the pid could not reach the process yet.
        if (pool_.encoderTaskTerminated_ || pool_.terminateFlag_)
            ::kill(process.pid(), SIGTERM);
    }

    ProgressParser parser(command->progressPattern);
    std::string lastOutput; // the end of what the encoder said, for a failure's reason
    for (;;) {
        std::string chunk = process.readChunk(Process::Stream::Err);
        if (chunk.empty())
            break;
        if (auto percent = parser.feed(chunk))
            progress(*percent);
        lastOutput += chunk;
        if (lastOutput.size() > 4096)
            lastOutput.erase(0, lastOutput.size() - 4096);
    }

    waitUntilEnded(process.pid());
    bool terminated = false;
    {
        // From here on no cancel can signal the pid, so reaping it is safe.
        std::lock_guard lock(pool_.taskLock_);
        pool_.encoderTask_ = 0;
        terminated = pool_.encoderTaskTerminated_;
    }
    Process::ExitStatus status = process.wait();
    clearTask();

    // A process ended by a signal counts as exit status -1.
    const int exitStatus = status.exited ? status.code : -1;
    if (exitStatus != 0) {
        std::error_code ignored;
        fs::remove(partial, ignored);
    }
    if (exitStatus == -1) {
        finish(End::Terminated);
        return;
    }
    if (exitStatus != 0) {
        const std::string said = lastLine(lastOutput);
        log::warning("EncodingJob %s: %s exited with status %d: %s", guid_.c_str(),
                     command->program.c_str(), exitStatus, said.c_str());
        if (terminated)
            finish(End::Terminated);
        else {
            char reason[512];
            std::snprintf(reason, sizeof reason, _("%s stopped with status %d"),
                          fs::path(command->program).filename().c_str(), exitStatus);
            finish(End::Error, reason + (said.empty() ? std::string() : " (" + said + ")"));
        }
        return;
    }
    std::error_code renamed;
    fs::rename(partial, output, renamed);
    if (renamed) {
        log::error("EncodingJob %s: %s cannot take the name %s: %s", guid_.c_str(),
                   partial.c_str(), output.c_str(), renamed.message().c_str());
        std::error_code ignored;
        fs::remove(partial, ignored);
        finish(End::Error, _("The encoded file could not be given its name"));
        return;
    }
    if (tagWhen() && !tagStep())
        return; // the AIFF stays
    if (deleteAIFF_)
        deleteInput();
    if (playlistWhen() && !playlistStep())
        return;
    finish(End::Okay);
}

} // namespace snq
