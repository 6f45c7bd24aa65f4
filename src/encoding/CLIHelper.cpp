// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoding/CLIHelper.h"

#include "platform/core/Process.h"
#include "platform/core/Resources.h"

#include <cmath>
#include <cerrno>
#include <poll.h>
#include <string_view>
#include <vector>

namespace snq {
namespace {

std::optional<std::string> toolPath(std::string_view name) {
    if (auto path = resources::tool(name))
        return path->string();
    return std::nullopt;
}

// ISO Latin-1 bytes are the code points U+0000..U+00FF.
std::string latin1ToUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            text += static_cast<char>(b);
        } else {
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

// Code points of UTF-8 text; a malformed byte stands for itself (it can then match nothing
// a well-formed filter asks for).
std::vector<char32_t> codePoints(std::string_view utf8) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        bool ok = i + extra < utf8.size() || extra == 0;
        for (int k = 1; ok && k <= extra; ++k) {
            auto c = static_cast<unsigned char>(utf8[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            points.push_back(b);
            ++i;
            continue;
        }
        points.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return points;
}

// Lower case for the characters a Latin-1 banner can hold; others are left as they are.
char32_t lower(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 0x20;
    return c;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    auto t = codePoints(text);
    auto p = codePoints(prefix);
    if (p.size() > t.size())
        return false;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (lower(t[i]) != lower(p[i]))
            return false;
    return true;
}

} // namespace

std::string CLIHelper::oggencQualityArgument(double quality) {
    if (quality == std::floor(quality))
        return std::to_string(static_cast<long long>(quality));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", quality);
    return buffer;
}

std::optional<std::string> CLIHelper::oggencPath() {
    return toolPath("oggenc");
}
std::optional<std::string> CLIHelper::vorbiscommentPath() {
    return toolPath("vorbiscomment");
}
std::optional<std::string> CLIHelper::flacPath() {
    return toolPath("flac");
}
std::optional<std::string> CLIHelper::metaflacPath() {
    return toolPath("metaflac");
}

std::optional<std::string> CLIHelper::oggencVersion() {
    return getVersionOfCommand(oggencPath(), "--version", "OggEnc", false);
}

std::optional<std::string> CLIHelper::vorbiscommentVersion() {
    return getVersionOfCommand(vorbiscommentPath(), "--version", "Vorbiscomment", true);
}

std::optional<std::string> CLIHelper::flacVersion() {
    return getVersionOfCommand(flacPath(), "--version", "flac", false);
}

std::optional<std::string> CLIHelper::metaflacVersion() {
    return getVersionOfCommand(metaflacPath(), "--version", "metaflac", false);
}

std::optional<std::string>
CLIHelper::getVersionOfCommand(const std::optional<std::string>& commandPath,
                               const std::optional<std::string>& argument,
                               const std::optional<std::string>& prefixFilter, bool useStdErr,
                               std::chrono::milliseconds patience) {
    if (!commandPath || commandPath->empty())
        return std::nullopt;

    Process process;
    Process::Options options;
    options.argv.push_back(*commandPath);
    if (argument)
        options.argv.push_back(*argument);
    // The stream not read stays the program's own. Standard input is closed: a tool waiting on
    // it would otherwise hold up the caller (the LAME pane runs this on the main thread).
    options.in = Process::Stdio::Null;
    (useStdErr ? options.err : options.out) = Process::Stdio::Pipe;
    if (!process.start(options))
        return std::nullopt;

    // One chunk: the banner is the first thing these tools write; the rest (a usage text, say)
    // is of no interest.
    const Process::Stream stream = useStdErr ? Process::Stream::Err : Process::Stream::Out;
    std::string chunk;
    pollfd p{useStdErr ? process.stderrFd() : process.stdoutFd(), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, static_cast<int>(patience.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready > 0)
        chunk = process.readChunk(stream);

    // Ended whatever it was doing; the Process reaps it when it goes.
    if (process.isRunning())
        process.terminate();

    if (chunk.empty())
        return std::nullopt;
    std::string text = latin1ToUtf8(chunk);
    if (prefixFilter && !startsWithIgnoringCase(text, *prefixFilter))
        return std::nullopt;
    return text;
}

} // namespace snq
