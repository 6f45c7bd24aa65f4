// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoding/PresetValueParser.h"

#include "support/MRWFFileManagerExtensions.h"
#include "support/MRWFStringExtensions.h"
#include "encoding/EncoderTable.h"
#include "platform/core/PreferenceKeys.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace snq {
namespace {

struct Range {
    std::string_view key;
    double lowest;
    double highest;
};

// The values the program acts on; anything else would silently read as something else (a menu
// without a selection, a preset that adds no option, a split that never comes).
constexpr Range kRanges[] = {
    {prefkey::kEncoder, 0, double(kEncoders.size() - 1)},
    {prefkey::kSplitMethod, 0, 3},
    {prefkey::kTitleSplitSearchSeconds, 0.5, 60},
    {prefkey::kTitleSplitMergeSeconds, 0, 600},
    {prefkey::kTitleSplitPreRollSeconds, 0, 30},
    {prefkey::kTitleSplitPostRollSeconds, 0, 30},
    {prefkey::kSplitTimeMethod, 0, 1},
    {prefkey::kAutoSplitMinutes, 1, 1440},
    {prefkey::kSplitOnTheDotMinutes, 1, 1440},
    {prefkey::kStopRecordingNoAudioSeconds, 1, 86400},
    {prefkey::kLamePreset, 0, 10},
    {prefkey::kLameEncoding, 0, 2},
    {prefkey::kLameVBRQuality, 0, 9},
    {prefkey::kLameBitrate, 8, 320},
    {prefkey::kLameChannels, 0, 1},
    {prefkey::kVorbisChannels, 0, 1},
    {prefkey::kVorbisCompression, -1, 10},
    {prefkey::kFlacCompression, 0, 8},
    {prefkey::kForceEmbeddingMediaFormat, 0, 2},
};

const Range* rangeOf(std::string_view key) {
    for (const auto& range : kRanges)
        if (range.key == key)
            return &range;
    return nullptr;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::string PresetValueParser::expectedType(std::string_view key, const plist::Value& preset) {
    const Range* range = rangeOf(key);
    auto within = [&] {
        return range != nullptr ? " from " + number(range->lowest) + " to " + number(range->highest)
                                : std::string();
    };
    if (preset.is<bool>())
        return "a flag (true or false)";
    if (preset.is<std::int64_t>())
        return "an integer" + within();
    if (preset.is<double>())
        return "a number" + within();
    if (preset.is<plist::Array>())
        return "a list of strings (one argument each)";
    if (key == prefkey::kAACSettings)
        return "bit rate.channels.quality, for example 128.Stereo.Better";
    if (key == prefkey::kDownloadPath)
        return "the full path of a folder recordings can be written into";
    return "a string";
}

PresetValueParser::Result PresetValueParser::parse(std::string_view key, const plist::Value& preset,
                                                   const std::vector<std::string>& words) {
    const std::string expected = expectedType(key, preset);
    auto refuse = [&](const std::string& detail = {}) {
        return Result{std::nullopt, std::string(key) + " expects " + expected +
                                        (detail.empty() ? "" : " (" + detail + ")")};
    };
    if (preset.is<plist::Array>()) {
        plist::Array list(words.begin(), words.end());
        return Result{plist::Value(std::move(list)), {}};
    }
    if (words.size() != 1)
        return refuse(words.empty() ? "no value given" : "more than one value given");
    const std::string& word = words.front();
    const Range* range = rangeOf(key);

    if (preset.is<bool>()) {
        const std::string w = lower(word);
        if (w == "true" || w == "yes" || w == "1")
            return Result{plist::Value(true), {}};
        if (w == "false" || w == "no" || w == "0")
            return Result{plist::Value(false), {}};
        return refuse();
    }
    if (preset.is<std::int64_t>() || preset.is<double>()) {
        const bool integer = preset.is<std::int64_t>();
        char* end = nullptr;
        errno = 0;
        const double value = integer ? double(std::strtoll(word.c_str(), &end, 10))
                                     : std::strtod(word.c_str(), &end);
        if (word.empty() || end == nullptr || *end != '\0' || errno == ERANGE ||
            !std::isfinite(value))
            return refuse();
        if (range != nullptr && (value < range->lowest || value > range->highest))
            return refuse(word + " is outside");
        if (integer)
            return Result{
                plist::Value(static_cast<long long>(std::strtoll(word.c_str(), nullptr, 10))), {}};
        return Result{plist::Value(value), {}};
    }
    // Strings.
    if (key == prefkey::kAACSettings) {
        static const std::regex kName(R"([0-9]+\.(Stereo|Mono)\.(Better|Best))");
        if (!std::regex_match(word, kName))
            return refuse();
    }
    if (key == prefkey::kDownloadPath) {
        // A relative path is taken from the current folder, as the shell would.
        std::filesystem::path full = stringByExpandingTildeInPath(word);
        std::error_code ec;
        if (!full.empty() && full.is_relative())
            full = std::filesystem::absolute(full, ec);
        const std::string path = stringByStandardizingPath(full.string());
        if (auto why = whyFolderIsNotWritable(path))
            return refuse(path + ": " + *why);
        return Result{plist::Value(path), {}};
    }
    return Result{plist::Value(word), {}};
}

} // namespace snq
