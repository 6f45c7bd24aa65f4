// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoding/PresetValueParser.h"

#include "aacwrap/AACSettingsFile.h"
#include "encoding/EncoderTable.h"
#include "platform/core/PreferenceKeys.h"
#include "support/MRWFFileManagerExtensions.h"
#include "support/MRWFStringExtensions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace snq {
namespace {

// Checks the words given for a setting and turns them into a property-list value, or into a
// message saying what was expected. The type of the preset value decides how the words are read;
// the key then adds a range, a list of permitted rates, or a rule for an address or folder. One
// table of ranges feeds the check, the wording of the messages and the list of amounts that
// ranges() hands out. Nothing is stored here: the caller gets the value or the refusal.
struct Range {
    std::string_view key;
    // Both ends are permitted values. They are doubles so that whole and fractional settings can
    // share one table.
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

// Null means the key has no limits, not that it is unknown. The pointer leads into the constant
// table and stays valid.
const Range* rangeOf(std::string_view key) {
    for (const auto& range : kRanges)
        if (range.key == key)
            return &range;
    return nullptr;
}

// The format drops trailing zeros, giving "0.5" and "1440". It keeps six significant digits, so a
// bound of 1000000 would read "1e+06".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative char values,
    // which bytes outside ASCII can be.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The constant bit rates LAME encodes MPEG-1 and MPEG-2 layer III at.
constexpr int kLameBitrates[] = {8,  16, 24,  32,  40,  48,  56,  64,  80,
                                 96, 112, 128, 144, 160, 192, 224, 256, 320};

// Ignores the case of ASCII letters. The length test must come first, or the comparison would read
// past the end of a shorter text.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The host name must be followed by the end of the text or by a port, path, query or fragment
// sign. So localhost:8080 is accepted, while a longer name such as localhosting is not.
bool isLoopbackHttp(std::string_view address) {
    for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"})
        if (startsWith(address, host) &&
            (address.size() == host.size() || std::string_view(":/?#").find(
                                                   address[host.size()]) != std::string_view::npos))
            return true;
    return false;
}

} // namespace

// Derived from kRanges by leaving out the keys in kCodes, which turns 19 entries into 11. A new
// setting that is a choice rather than an amount must be added to both tables, or it will be
// handed out as an amount.
std::vector<Defaults::Range> PresetValueParser::ranges() {
    // Amounts only: a code outside its list (an encoder, a split method, a preset) already reads
    // as no choice at all, which is safer than the nearest other choice.
    static constexpr std::string_view kCodes[] = {
        prefkey::kEncoder,     prefkey::kSplitMethod,    prefkey::kSplitTimeMethod,
        prefkey::kLamePreset,  prefkey::kLameEncoding,   prefkey::kLameChannels,
        prefkey::kVorbisChannels, prefkey::kForceEmbeddingMediaFormat};
    std::vector<Defaults::Range> out;
    for (const auto& range : kRanges)
        if (std::find(std::begin(kCodes), std::end(kCodes), range.key) == std::end(kCodes))
            out.push_back({std::string(range.key), range.lowest, range.highest});
    return out;
}

// The type is tested before the key, so the texts for particular keys are reached only when the
// preset is none of the types above them.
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

// A result holds either a value and an empty message, or no value and a message. With an integer
// preset, a FLAC compression of 9 gives "expects an integer from 0 to 8 (9 is outside)" after the
// key.
PresetValueParser::Result PresetValueParser::parse(std::string_view key, const plist::Value& preset,
                                                   const std::vector<std::string>& words) {
    const std::string expected = expectedType(key, preset);
    auto refuse = [&](const std::string& detail = {}) {
        return Result{std::nullopt, std::string(key) + " expects " + expected +
                                        (detail.empty() ? "" : " (" + detail + ")")};
    };
    // Lists are handled before the word count is checked, since they take any number of words,
    // even none.
    if (preset.is<plist::Array>()) {
        plist::Array list(words.begin(), words.end());
        return Result{plist::Value(std::move(list)), {}};
    }
    // From here on exactly one word is present, which front() relies on.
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
        // Cleared first because the conversions set errno on overflow but do not reset it on
        // success.
        errno = 0;
        const double value = integer ? double(std::strtoll(word.c_str(), &end, 10))
                                     : std::strtod(word.c_str(), &end);
        // An empty word needs its own test, since the end pointer then also stands on the
        // terminating zero. Leftover characters refuse "12abc", and "1.5" for an integer. "nan"
        // has to be stopped here because both range comparisons below would be false for it.
        if (word.empty() || end == nullptr || *end != '\0' || errno == ERANGE ||
            !std::isfinite(value))
            return refuse();
        if (range != nullptr && (value < range->lowest || value > range->highest))
            return refuse(word + " is outside");
        // Being in range is not enough: 100 lies between 8 and 320 but is not in the list. The
        // range test before this also keeps the conversion to int from overflowing.
        if (key == prefkey::kLameBitrate &&
            std::find(std::begin(kLameBitrates), std::end(kLameBitrates), int(value)) ==
                std::end(kLameBitrates))
            return refuse(word + " is no bit rate LAME encodes at");
        // Read again as an integer, because the double used for the checks cannot hold every whole
        // number above 2^53 exactly.
        if (integer)
            return Result{
                plist::Value(static_cast<long long>(std::strtoll(word.c_str(), nullptr, 10))), {}};
        return Result{plist::Value(value), {}};
    }
    // Strings.
    if (key == prefkey::kAACSettings) {
        // The whole word must match, with this exact capitalization. The pattern is compiled once,
        // on first use.
        static const std::regex kName(R"(([0-9]+)\.(Stereo|Mono)\.(Better|Best))");
        std::smatch match;
        if (!std::regex_match(word, match, kName))
            return refuse();
        const auto& rates = AACSettingsFile::kStandardBitRates;
        // The length test comes first so that stoi sees at most four digits and cannot throw for a
        // number too large.
        if (match[1].length() > 4 ||
            std::find(rates.begin(), rates.end(), std::stoi(match[1].str())) == rates.end())
            return refuse(match[1].str() + " kbit/s is no bit rate the AAC settings offer");
    }
    if (key == prefkey::kLamePath && stringByTrimmingWhitespace(word).empty())
        return refuse("an empty path names no encoder");
    // An empty address is refused here, unlike the home page below, where it is accepted.
    if (key == prefkey::kVersionCheckURL && !startsWith(word, "https://") && !isLoopbackHttp(word))
        return refuse("only https addresses, or http on this machine (127.0.0.1, localhost)");
    if (key == prefkey::kHomePage && !word.empty() && word != "sonquill:start" &&
        !startsWith(word, "https://") && !startsWith(word, "http://"))
        return refuse("an http or https address, or sonquill:start for the start page");
    if (key == prefkey::kDownloadPath) {
        // A relative path is taken from the current folder, as the shell would.
        std::filesystem::path full = stringByExpandingTildeInPath(word);
        std::error_code ec;
        // The tilde has been expanded by now; otherwise "~/Music" would count as relative and be
        // placed under the current folder. An empty path is left empty instead of becoming the
        // current folder.
        if (!full.empty() && full.is_relative())
            full = std::filesystem::absolute(full, ec);
        // The same standardized path is tested and returned, so the stored folder is the one that
        // was found writable.
        const std::string path = stringByStandardizingPath(full.string());
        if (auto why = whyFolderIsNotWritable(path))
            return refuse(path + ": " + *why);
        return Result{plist::Value(path), {}};
    }
    // Strings that passed their key's rule, or have none, are kept exactly as given.
    return Result{plist::Value(word), {}};
}

} // namespace snq
