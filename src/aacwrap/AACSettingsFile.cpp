// SPDX-License-Identifier: GPL-3.0-or-later
#include "aacwrap/AACSettingsFile.h"

#include "platform/core/AtomicFile.h"

#include "support/MRWFStringExtensions.h"
#include "platform/core/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace snq {
namespace {

// Settings files are a few lines; anything much larger is not one of ours.
constexpr std::size_t kMaxFileSize = 64 * 1024;

// The carriage return is stripped too, so files with CRLF line ends parse like any others. Text
// made up only of blanks gives an empty view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// The whole text must be one decimal number: "", "+64", "128k" and values too large for an int all
// give nullopt. A minus sign is accepted, so range checks are left to the caller.
std::optional<int> toInt(std::string_view s) {
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// Callers may pass null when they do not want the reason, so messages go through here rather than
// being assigned directly.
void setError(std::string* error, std::string text) {
    if (error != nullptr)
        *error = std::move(text);
}

} // namespace

std::string_view AACSettingsFile::channelName(int channels) {
    return channels == 1 ? "Mono" : "Stereo";
}

std::string_view AACSettingsFile::qualityName(AACSettings::Quality quality) {
    return quality == AACSettings::Quality::Best ? "Best" : "Better";
}

// Nothing is checked: 100 kbit/s gives "100.Stereo.Better", which fromStandardName() refuses. The
// sample rate is not part of the name, so settings that differ only in it share one.
std::string AACSettingsFile::standardName(const AACSettings& settings) {
    std::string name = std::to_string(settings.bitRate);
    name += '.';
    name += channelName(settings.channels);
    name += '.';
    name += qualityName(settings.quality);
    return name;
}

std::optional<AACSettings> AACSettingsFile::fromStandardName(std::string_view name) {
    const auto dot1 = name.find('.');
    if (dot1 == std::string_view::npos)
        return std::nullopt;
    // Exactly two dots are allowed. In "128.Mono.Best" they stand at 3 and 8, so the parts are
    // "128", the four characters from 4 on ("Mono") and the rest from 9 ("Best").
    const auto dot2 = name.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || name.find('.', dot2 + 1) != std::string_view::npos)
        return std::nullopt;
    const auto rate = toInt(name.substr(0, dot1));
    // Only the spelling the resources have ("64", never "064" or "+64"): the name is also the
    // resource's file name.
    if (!rate ||
        std::find(kStandardBitRates.begin(), kStandardBitRates.end(), *rate) ==
            kStandardBitRates.end() ||
        std::to_string(*rate) != name.substr(0, dot1))
        return std::nullopt;
    // The sample rate keeps its default of 44100, as the name does not carry one.
    AACSettings settings;
    settings.bitRate = *rate;
    const auto channels = name.substr(dot1 + 1, dot2 - dot1 - 1);
    if (channels == "Stereo")
        settings.channels = 2;
    else if (channels == "Mono")
        settings.channels = 1;
    else
        return std::nullopt;
    // The comparison is exact, unlike parse(), which ignores case: "best" is refused here because
    // the name also has to match a file name.
    const auto quality = name.substr(dot2 + 1);
    if (quality == "Better")
        settings.quality = AACSettings::Quality::Better;
    else if (quality == "Best")
        settings.quality = AACSettings::Quality::Best;
    else
        return std::nullopt;
    return settings;
}

AACSettings AACSettingsFile::standard3GPP() {
    AACSettings settings;
    settings.bitRate = 64;
    settings.channels = 2;
    settings.quality = AACSettings::Quality::Better;
    settings.sampleRate = 44100;
    return settings;
}

AACSettings AACSettingsFile::effective(AACSettings settings) {
    // One channel at 44100 Hz gives 44100 * 6 / 1000 = 264, so 320 kbit/s becomes 264. Two
    // channels give 529, above kMaxBitRate, so no valid stereo setting is lowered at that rate.
    const long most = static_cast<long>(settings.channels) * settings.sampleRate * 6 / 1000;
    // The second condition matters only for settings isValid() would refuse, such as 0 channels,
    // where the limit would be 0. For valid ones the lowest limit is 44, from one channel at 7350
    // Hz.
    if (settings.bitRate > most && most >= kMinBitRate)
        settings.bitRate = static_cast<int>(most);
    return settings;
}

// Checks stop at the first failure, so `error` names one problem only, and it is left untouched
// when the settings are valid.
bool AACSettingsFile::isValid(const AACSettings& settings, std::string* error) {
    if (settings.channels != 1 && settings.channels != 2) {
        setError(error, "channels must be 1 or 2");
        return false;
    }
    // Any whole number from 8 to 512 passes, not just the standard rates, so a custom file may
    // hold 100.
    if (settings.bitRate < kMinBitRate || settings.bitRate > kMaxBitRate) {
        setError(error, "bit rate out of range");
        return false;
    }
    // Only the listed rates pass; a value in between, such as 40000, is refused.
    if (std::find(kSampleRates.begin(), kSampleRates.end(), settings.sampleRate) ==
        kSampleRates.end()) {
        setError(error, "sample rate not supported by AAC");
        return false;
    }
    return true;
}

std::optional<AACSettings> AACSettingsFile::parse(std::string_view text, std::string* error) {
    if (text.find('\0') != std::string_view::npos) {
        setError(error, "not a text file");
        return std::nullopt;
    }
    AACSettings settings;
    bool haveBitRate = false;
    bool haveChannels = false;
    int lineNumber = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        // On a last line without a newline `newline` is npos, and substr() then takes all that is
        // left. The next statement empties `text`, which ends the loop.
        const std::string_view raw = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // the line in the file.
        ++lineNumber;

        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#')
            continue;
        // The first blank or tab ends the key, and further ones before the value are trimmed. A
        // key standing alone gets an empty value, which each known key reports as bad.
        const auto gap = line.find_first_of(" \t");
        // Lowercasing makes "BitRate 128" and "bitrate 128" the same key.
        const std::string key = lowercaseString(line.substr(0, gap));
        const std::string_view value =
            gap == std::string_view::npos ? std::string_view{} : trim(line.substr(gap));
        // Returning std::nullopt lets each branch record the message and leave parse() in one
        // statement.
        const auto bad = [&](std::string_view what) {
            setError(error, "line " + std::to_string(lineNumber) + ": bad " + std::string(what) +
                                " \"" + std::string(value) + "\"");
            return std::nullopt;
        };

        if (key == "bitrate") {
            const auto v = toInt(value);
            if (!v)
                return bad("bit rate");
            // Only the number's form has been checked so far; its range is judged after the loop.
            // When a key occurs twice, the later line wins.
            settings.bitRate = *v;
            haveBitRate = true;
        } else if (key == "channels") {
            const auto v = toInt(value);
            if (!v)
                return bad("channel count");
            settings.channels = *v;
            haveChannels = true;
        } else if (key == "quality") {
            if (isEqualIgnoringCase(value, "better"))
                settings.quality = AACSettings::Quality::Better;
            else if (isEqualIgnoringCase(value, "best"))
                settings.quality = AACSettings::Quality::Best;
            else
                return bad("quality");
        } else if (key == "samplerate") {
            const auto v = toInt(value);
            if (!v)
                return bad("sample rate");
            settings.sampleRate = *v;
        }
        // Any other key belongs to a later version and is ignored.
    }
    // With both missing, the message names the bit rate.
    if (!haveBitRate || !haveChannels) {
        setError(error, haveBitRate ? "no channel count" : "no bit rate");
        return std::nullopt;
    }
    // Checking the finished settings in one place means that whatever parse() returns has passed
    // isValid().
    if (!isValid(settings, error))
        return std::nullopt;
    return settings;
}

// All four keys are written, defaults included, so parse() gives back equal settings when they are
// valid, and a file keeps its meaning if a default changes later.
std::string AACSettingsFile::format(const AACSettings& settings) {
    std::string text = "# Sonquill AAC export settings\n";
    text += "bitrate " + std::to_string(settings.bitRate) + "\n";
    text += "channels " + std::to_string(settings.channels) + "\n";
    text += settings.quality == AACSettings::Quality::Best ? "quality best\n" : "quality better\n";
    text += "samplerate " + std::to_string(settings.sampleRate) + "\n";
    return text;
}

std::optional<AACSettings> AACSettingsFile::read(const fs::path& file, std::string* error) {
    const UniqueFd fd = UniqueFd::open(file, O_RDONLY);
    if (!fd) {
        setError(error, std::string("cannot open: ") + std::strerror(errno));
        return std::nullopt;
    }
    std::string text;
    if (!fd.readToEnd(text, kMaxFileSize)) {
        // EFBIG is the sign that the file exceeds kMaxFileSize, which gets its own message; other
        // errors use the system's text.
        setError(error, errno == EFBIG ? std::string("too large for a settings file")
                                       : std::string("cannot read: ") + std::strerror(errno));
        return std::nullopt;
    }
    return parse(text, error);
}

bool AACSettingsFile::writeAtomically(const fs::path& file, const AACSettings& settings,
                                      std::string* error) {
    // Refusing invalid settings before anything is written leaves an existing file as it was, and
    // means read() will not be handed a file it must reject.
    if (!isValid(settings, error))
        return false;
    std::string why;
    // The reason is collected locally because the caller's `error` may be null.
    if (!writeFileAtomically(file, format(settings), &why)) {
        setError(error, why);
        return false;
    }
    return true;
}

} // namespace snq
