// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/RealTimeEncodingTask.h"

#include "extensions/MRWFFileManagerExtensions.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "src/AACExport.h"
#include "src/CLIHelper.h"
#include "src/LameCLIHelper.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace snq {

namespace fs = std::filesystem;

namespace {

std::string qualityText(double quality) {
    if (quality == std::floor(quality))
        return std::to_string(static_cast<long long>(quality));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", quality);
    return buffer;
}

std::string extensionFor(std::int64_t encoder) {
    switch (encoder) {
    case 0:
        return "m4a";
    case 3:
        return "mp3";
    case 4:
        return "ogg";
    case 6:
        return "flac";
    default:
        return "";
    }
}

// Starts argv with `inFd` as standard input and `outFd` (unless -1) as standard output (the
// command-line encoders write their file to standard output; the AAC helper writes its own). The
// program's own descriptors are close-on-exec, so the child gets only these two and the inherited
// standard error. -1 when it cannot be started.
pid_t spawnEncoder(const std::vector<std::string>& argv, int inFd, int outFd, std::string& why) {
    if (argv.empty() || argv[0].empty()) {
        why = "no encoder program";
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inFd, STDIN_FILENO);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    // The child must not start with SIGPIPE ignored or blocked just because a thread here does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        why = std::strerror(rc);
        return -1;
    }
    return pid;
}

} // namespace

std::vector<std::string> RealTimeEncodingTask::commandLine(std::int64_t encoder,
                                                           const Defaults& defaults,
                                                           const fs::path& target) {
    std::vector<std::string> argv;
    switch (encoder) {
    case 0: {
        // The AAC helper reads the captured float samples as they are and writes the target.
        std::optional<fs::path> settings = AACExport::settingsPath(
            AACExport::kEncoderMP4AAC, defaults.boolForKey("CustomAACSettings"),
            defaults.stringForKey("AACSettings"));
        if (settings)
            argv = AACExport::streamModeArguments(target, fs::weakly_canonical(*settings),
                                                  defaults.boolForKey("BookmarkableMP4AAC"));
        break;
    }
    case 3: {
        argv.push_back(defaults.stringForKey("LamePath"));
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
    case 4:
        argv.push_back(CLIHelper::oggencPath().value_or(""));
        if (defaults.integerForKey("VorbisChannels") == 1)
            argv.push_back("--downmix");
        argv.insert(argv.end(),
                    {"-r", "-B", "16", "-C", "2", "-R", "44100", "--raw-endianness", "1", "-q",
                     qualityText(defaults.doubleForKey("VorbisCompression")), "-Q", "-"});
        break;
    case 6:
        argv.push_back(CLIHelper::flacPath().value_or(""));
        argv.insert(argv.end(),
                    {"--endian=big", "--channels=2", "--sample-rate=44100", "--force-raw-format",
                     "--sign=signed", "--bps=16", "--totally-silent", "-",
                     "-" + std::to_string(defaults.integerForKey("FlacCompression")), "-"});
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
    std::string extension = extensionFor(encoder);
    if (extension.empty()) {
        log::warning("RealTimeEncodingTask: encoder %lld cannot encode while recording",
                     static_cast<long long>(encoder));
        return nullptr;
    }
    auto task = std::make_unique<RealTimeEncodingTask>(Key(), extension,
                                                       defaults.stringForKey("DownloadPath"));

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        log::error("RealTimeEncodingTask initWithEncoder: no pipe: %s", std::strerror(errno));
        return nullptr;
    }
    task->_inputFH = pipeFds[1];

    task->_targetPath = path.string() + "." + extension;
    int target = ::open(task->_targetPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (target < 0) {
        log::error("RealTimeEncodingTask initWithEncoder: cannot create %s: %s",
                   task->_targetPath.c_str(), std::strerror(errno));
        ::close(pipeFds[0]);
        task->_cleanUpAndRemoveTarget(true);
        return nullptr;
    }

    std::vector<std::string> argv = commandLine(encoder, defaults, task->_targetPath);
    std::string why;
    task->_task = spawnEncoder(argv, pipeFds[0], encoder == 0 ? -1 : target, why);
    // The child holds its own copies now; ours would keep the encoder from seeing end of input.
    ::close(pipeFds[0]);
    ::close(target);
    if (task->_task < 0) {
        log::error("%s : exception reason = %s", "RealTimeEncodingTask initWithEncoder:forPath:",
                   (argv.empty() || argv[0].empty() ? std::string("no encoder program")
                                                    : argv[0] + ": " + why)
                       .c_str());
        task->_cleanUpAndRemoveTarget(true);
        return nullptr;
    }
    return task;
}

void RealTimeEncodingTask::closeTask() {
    _cleanUpAndRemoveTarget(false);
}

void RealTimeEncodingTask::closeTaskAndRemove() {
    _cleanUpAndRemoveTarget(true);
}

void RealTimeEncodingTask::_cleanUpAndRemoveTarget(bool remove) {
    // End of input: the encoder finishes its file and exits.
    if (_inputFH >= 0) {
        ::close(_inputFH);
        _inputFH = -1;
    }
    if (_task > 0) {
        int status = 0;
        while (::waitpid(_task, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            log::warning("RealTimeEncodingTask: encoder for %s exited with status %d",
                         _targetPath.c_str(), WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            log::warning("RealTimeEncodingTask: encoder for %s ended by signal %d",
                         _targetPath.c_str(), WTERMSIG(status));
        _task = -1;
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
