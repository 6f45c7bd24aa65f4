// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoding/RealTimeEncodingTask.h"

#include "support/MRWFFileManagerExtensions.h"
#include "platform/core/Defaults.h"
#include "platform/core/Log.h"
#include "aacwrap/AACExport.h"
#include "encoding/CLIHelper.h"
#include "encoding/EncoderTable.h"
#include "encoding/LameCLIHelper.h"
#include "platform/core/PreferenceKeys.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace snq {

namespace fs = std::filesystem;

namespace {

// The extension of a code that can be encoded while recording; empty for any other.
std::string_view extensionFor(std::int64_t encoder) {
    const EncoderInfo* info = encoderInfo(encoder);
    return info && info->realTime ? info->extension : std::string_view();
}

// Standard output by a name flac opens like any file; plain standard output ("-") where the
// system has no such names.
std::string flacOutputName() {
    std::error_code ec;
    return fs::is_directory("/proc/self/fd", ec) ? "/proc/self/fd/1" : "-";
}

} // namespace

std::vector<std::string> RealTimeEncodingTask::commandLine(std::int64_t encoder,
                                                           const Defaults& defaults,
                                                           const fs::path& target) {
    std::vector<std::string> argv;
    switch (static_cast<EncoderCode>(encoder)) {
    case EncoderCode::MP4AAC: {
        // The AAC helper reads the converted stream, as the other encoders do, and writes the
        // target.
        std::optional<fs::path> settings = AACExport::settingsPath(
            AACExport::kEncoderMP4AAC, defaults.boolForKey(prefkey::kCustomAACSettings),
            defaults.stringForKey(prefkey::kAACSettings));
        if (settings)
            argv =
                AACExport::streamModeArguments(target, fs::weakly_canonical(*settings),
                                               defaults.boolForKey(prefkey::kBookmarkableMP4AAC));
        break;
    }
    case EncoderCode::LameMP3: {
        argv.push_back(defaults.stringForKey(prefkey::kLamePath));
        std::vector<std::string> args =
            LameCLIHelper::computeRealTimeArgs(LameCLIHelper::Settings::fromDefaults(defaults));
        // The stream is big-endian (the AIFF sample format) and headerless, and lame reads raw
        // input as little-endian unless told otherwise; the option goes in front of the final
        // "-" "-" (input and output).
        auto at = args.size() >= 2 ? args.end() - 2 : args.end();
        args.insert(at, "--big-endian");
        argv.insert(argv.end(), args.begin(), args.end());
        break;
    }
    case EncoderCode::OggVorbis:
        argv.push_back(CLIHelper::oggencPath().value_or(""));
        if (defaults.integerForKey(prefkey::kVorbisChannels) == 1)
            argv.push_back("--downmix");
        argv.insert(
            argv.end(),
            {"-r", "-B", "16", "-C", "2", "-R", "44100", "--raw-endianness", "1", "-q",
             CLIHelper::oggencQualityArgument(defaults.doubleForKey(prefkey::kVorbisCompression)),
             "-Q", "-"});
        break;
    case EncoderCode::FLAC:
        // flac writes the file through its standard output, which is the target we opened, but
        // by a name of that descriptor rather than as "-": a file it opened itself can be sought,
        // so at the end it goes back and fills in the length and MD5 of what it read. That name
        // stays bound to the file whatever the recording names it meanwhile. Until then the file
        // is a valid stream of unknown length, which is what a crash leaves behind.
        argv.push_back(CLIHelper::flacPath().value_or(""));
        argv.insert(argv.end(),
                    {"--endian=big", "--channels=2", "--sample-rate=44100", "--force-raw-format",
                     "--sign=signed", "--bps=16", "--totally-silent", "-f",
                     "-" + std::to_string(defaults.integerForKey(prefkey::kFlacCompression)), "-o",
                     flacOutputName(), "-"});
        break;
    default:
        break;
    }
    return argv;
}

RealTimeEncodingTask::RealTimeEncodingTask(Key, std::string extension, fs::path downloadFolder)
    : _pathExtension(std::move(extension)), downloadFolder_(std::move(downloadFolder)) {}

RealTimeEncodingTask::~RealTimeEncodingTask() {
    _cleanUpAndRemoveTarget(false);
}

std::unique_ptr<RealTimeEncodingTask> RealTimeEncodingTask::initWithEncoder(std::int64_t encoder,
                                                                            const fs::path& path) {
    return initWithEncoder(encoder, path, Defaults::shared());
}

std::unique_ptr<RealTimeEncodingTask>
RealTimeEncodingTask::initWithEncoder(std::int64_t encoder, const fs::path& path,
                                      const Defaults& defaults) {
    const std::string extension(extensionFor(encoder));
    if (extension.empty()) {
        log::warning("RealTimeEncodingTask: encoder %lld cannot encode while recording",
                     static_cast<long long>(encoder));
        return nullptr;
    }
    auto task = std::make_unique<RealTimeEncodingTask>(
        Key(), extension, defaults.stringForKey(prefkey::kDownloadPath));

    // Our copies of the encoder's ends close when this returns: once the child holds its own,
    // ours would keep the encoder from seeing end of input.
    UniqueFd pipeRead;
    if (!UniqueFd::pipe(pipeRead, task->_inputFH)) {
        log::error("RealTimeEncodingTask initWithEncoder: no pipe: %s", std::strerror(errno));
        return nullptr;
    }

    // Never over another file: that may be a recording. The path is the task's (and removed on
    // a failure from here on) only once the file is ours.
    const fs::path targetPath = path.string() + "." + extension;
    const UniqueFd target = UniqueFd::open(targetPath, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!target) {
        log::error("RealTimeEncodingTask initWithEncoder: cannot create %s: %s", targetPath.c_str(),
                   std::strerror(errno));
        return nullptr;
    }
    task->_targetPath = targetPath;

    std::vector<std::string> argv = commandLine(encoder, defaults, task->_targetPath);
    // The encoder reads the pipe; the command-line encoders write their file to standard output
    // (flac by a name of it), the AAC helper writes its own.
    Process::Options options;
    options.argv = argv;
    options.inFd = pipeRead.get();
    options.outFd = static_cast<EncoderCode>(encoder) == EncoderCode::MP4AAC ? -1 : target.get();
    std::string why = "no encoder program";
    const bool started = !argv.empty() && !argv[0].empty() && task->_task.start(options, &why);
    if (!started) {
        log::error("%s : exception reason = %s", "RealTimeEncodingTask initWithEncoder:forPath:",
                   (argv.empty() || argv[0].empty() ? std::string("no encoder program")
                                                    : argv[0] + ": " + why)
                       .c_str());
        task->_cleanUpAndRemoveTarget(true);
        return nullptr;
    }
    return task;
}

void RealTimeEncodingTask::closeTask(bool abandon) {
    _cleanUpAndRemoveTarget(false, abandon);
}

void RealTimeEncodingTask::closeTaskAndRemove(bool abandon) {
    _cleanUpAndRemoveTarget(true, abandon);
}

void RealTimeEncodingTask::_cleanUpAndRemoveTarget(bool remove, bool abandon) {
    // End of input: the encoder finishes its file and exits.
    _inputFH.reset();
    if (_task.started()) {
        Process::ExitStatus status = abandon ? _task.stop() : _task.wait();
        if (status.exited && status.code != 0)
            log::warning("RealTimeEncodingTask: encoder for %s exited with status %d",
                         _targetPath.c_str(), status.code);
        else if (!status.exited)
            log::warning("RealTimeEncodingTask: encoder for %s ended by signal %d",
                         _targetPath.c_str(), status.signal);
        _task = Process();
    }
    if (remove && !_targetPath.empty()) {
        if (downloadFolder_.empty()) {
            // Without a download folder there is no bound for pruning: the file alone goes.
            std::error_code ec;
            fs::remove(_targetPath, ec);
        } else {
            removeFileAndAncestorsFromPath(_targetPath, downloadFolder_, true);
        }
    }
    _targetPath.clear();
}

} // namespace snq
