// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoding/LameCLIHelper.h"

#include "platform/core/Defaults.h"
#include "platform/core/Resources.h"
#include "encoding/CLIHelper.h"
#include "platform/core/PreferenceKeys.h"
#include "encoding/Presets.h"

#include <iterator>

namespace fs = std::filesystem;

namespace snq {

// Turns the stored LAME settings into argument lists for the `lame` command line, finds the
// executable and asks it for its version. An operation called without settings takes one snapshot
// of the shared defaults and hands it to the overload that does the work. The file list and the
// live-stream list both begin as the fixed trailing arguments, and computeArgsWith then puts the
// encoding options in front of them.
LameCLIHelper::Settings LameCLIHelper::Settings::fromDefaults(const Defaults& defaults) {
    Settings s;
    s.preset = defaults.integerForKey(prefkey::kLamePreset);
    s.encoding = defaults.integerForKey(prefkey::kLameEncoding);
    s.vbrQuality = defaults.integerForKey(prefkey::kLameVBRQuality);
    s.bitrate = defaults.integerForKey(prefkey::kLameBitrate);
    s.channels = defaults.integerForKey(prefkey::kLameChannels);
    return s;
}

std::vector<std::string>& LameCLIHelper::computeArgsWith(std::vector<std::string>& args) {
    return computeArgsWith(args, Settings::fromDefaults(Defaults::shared()));
}

// Changes `args` in place and returns the same reference, so a second call on one list would add
// the options twice. For example, preset 0, encoding 1, bitrate 192 and channels 0 turn {in, out}
// into -m j -b 192 in out.
std::vector<std::string>& LameCLIHelper::computeArgsWith(std::vector<std::string>& args,
                                                         const Settings& s) {
    // Indexed by preset minus 2, so the order is fixed by the stored numbers: "phone" and "voice"
    // must stay at presets 5 and 6, which the mono test below names by number.
    static const char* const kPresetNames[] = {
        "standard", "extreme", "insane", "phone", "voice",
        "fm",       "hifi",    "cd",     "studio"}; // presets 2..10

    std::vector<std::string> options{"-m", "j"}; // joint stereo, always first
    // Mono: chosen by the user only without a preset; "phone" and "voice" are mono presets
    // whatever LameChannels says.
    if ((s.preset == 0 && s.channels == 1) || s.preset == 5 || s.preset == 6)
        options.emplace_back("-a");

    // A preset and the custom values exclude each other: with any preset other than 0, encoding,
    // quality and bit rate are ignored. A number outside 0 to 10 adds no rate option at all.
    if (s.preset == 0) {
        switch (s.encoding) {
        case 0:
            options.insert(options.end(), {"--vbr-new", "-V", std::to_string(s.vbrQuality)});
            break;
        case 1:
            options.insert(options.end(), {"-b", std::to_string(s.bitrate)});
            break;
        case 2:
            options.insert(options.end(), {"--abr", std::to_string(s.bitrate)});
            break;
        default: // an unknown encoding leaves lame's own default rate
            break;
        }
    } else if (s.preset == 1) {
        options.emplace_back("--r3mix");
    } else if (s.preset >= 2 && s.preset <= 10) {
        // The range test above keeps the index inside the table; preset 4 reads entry 2, "insane".
        options.insert(options.end(), {"--preset", kPresetNames[s.preset - 2]});
    }

    // Inserted as one block so that the options keep their order. The strings are moved out, so
    // `options` must not be read after this.
    args.insert(args.begin(), std::make_move_iterator(options.begin()),
                std::make_move_iterator(options.end()));
    return args;
}

std::vector<std::string> LameCLIHelper::computeArgsWithSource(const std::string& source,
                                                              const std::string& destination) {
    return computeArgsWithSource(source, destination, Settings::fromDefaults(Defaults::shared()));
}

std::vector<std::string> LameCLIHelper::computeArgsWithSource(const std::string& source,
                                                              const std::string& destination,
                                                              const Settings& settings) {
    std::vector<std::string> args{source, destination};
    computeArgsWith(args, settings);
    return args;
}

std::vector<std::string> LameCLIHelper::computeRealTimeArgs() {
    return computeRealTimeArgs(Settings::fromDefaults(Defaults::shared()));
}

std::vector<std::string> LameCLIHelper::computeRealTimeArgs(const Settings& settings) {
    // Raw input has no header to read, so sample width and rate are stated here and the feeder
    // must match them. The two dashes, input then output, have to stay last.
    std::vector<std::string> args{"-r", "--bitwidth", "16", "-s", "44.1", "--silent", "-", "-"};
    computeArgsWith(args, settings);
    return args;
}

std::optional<std::string> LameCLIHelper::findLameExecutable() {
    return findLameExecutable(Presets::lamePathCandidates());
}

std::optional<std::string>
LameCLIHelper::findLameExecutable(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        // With an error code, a candidate that cannot be examined counts as absent and the search
        // goes on instead of throwing.
        std::error_code ec;
        if (fs::exists(candidate, ec))
            return candidate.string();
    }
    // Where other systems look inside known applications, a copy anywhere on PATH serves.
    if (auto onPath = resources::findOnPath("lame"))
        return onPath->string();
    return std::nullopt;
}

std::optional<std::string> LameCLIHelper::getLameExecutableVersion() {
    return getLameExecutableVersion(Defaults::shared().stringForKey(prefkey::kLamePath));
}

std::optional<std::string> LameCLIHelper::getLameExecutableVersion(const std::string& lamePath) {
    return CLIHelper::getVersionOfCommand(lamePath, std::nullopt, "LAME", true);
}

} // namespace snq

// The entries fill the struct by position, so their order must follow its members. C linkage keeps
// the symbol name plain for the lookup by name.
extern "C" const snq::LameCLIHelperClass SNQLameCLIHelperClass = {
    [] { return snq::LameCLIHelper::findLameExecutable(); },
    [](const std::string& lamePath) {
        return snq::LameCLIHelper::getLameExecutableVersion(lamePath);
    },
};
