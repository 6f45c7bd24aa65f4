// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProgramInfo.h"

#include "platform/core/I18n.h"
#include "platform/core/Resources.h"

#include <curl/curl.h>
#include <glib.h>
#include <json-glib/json-glib.h>
#include <libical/ical.h>
#include <lua.h>
#include <taglib/taglib.h>
extern "C" {
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cstring>
#include <string_view>

namespace snq::programinfo {

std::string version() {
    return resources::shortVersionString() + " (build " + resources::bundleVersion() + ")";
}

std::string description() {
    return _("Records internet radio: find a station in its own browser, record what it plays, "
             "split it into tracks and encode them in the background.");
}

const char* copyright() {
    return "Copyright \u00a9 2026 Sonquill Developers";
}

std::string licenceSummary() {
    return _("Sonquill is free software: you can redistribute it and/or modify it under the "
             "terms of the GNU General Public License as published by the Free Software "
             "Foundation, either version 3 of the License, or (at your option) any later "
             "version. It is distributed in the hope that it will be useful, but WITHOUT ANY "
             "WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS FOR A "
             "PARTICULAR PURPOSE.");
}

// FFmpeg, GLib and libcurl are asked while running, so their numbers follow the shared library in
// use. The versions of libical, JSON-GLib, Lua and TagLib are header macros and stay those of the
// build. An empty version marks a library for which none is given.
std::vector<Library> libraries() {
    auto numbers = [](auto major, auto minor, auto micro) {
        return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
    };
    // The struct is libcurl's own static data and must not be freed.
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    return {
        {"FFmpeg", av_version_info(), "LGPL-2.1-or-later"},
        {"GLib", numbers(glib_major_version, glib_minor_version, glib_micro_version),
         "LGPL-2.1-or-later"},
        {"libcurl", curl != nullptr && curl->version != nullptr ? curl->version : "", "curl"},
        {"libical", ICAL_VERSION, "LGPL-2.1-only or MPL-2.0"},
        {"JSON-GLib", JSON_VERSION_S, "LGPL-2.1-or-later"},
        {"Lua", LUA_VERSION_MAJOR "." LUA_VERSION_MINOR "." LUA_VERSION_RELEASE, "MIT"},
        {"TagLib", numbers(TAGLIB_MAJOR_VERSION, TAGLIB_MINOR_VERSION, TAGLIB_PATCH_VERSION),
         "LGPL-2.1-only or MPL-1.1"},
        {"PCRE2", "", "BSD-3-Clause"},
        {"libplist", "", "LGPL-2.1-or-later"},
        {"PortAudio", "", "MIT"},
    };
}

namespace {

// Characters, not bytes: translations have letters of more than one byte.
std::size_t width(std::string_view text) {
    // In UTF-8 every byte after a character's first has the form 10xxxxxx, so skipping those
    // counts characters: "é" is C3 A9 and counts 1.
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// `text` broken into lines of at most 79 characters at spaces; the first line continues a line
// already `column` characters wide, the others begin with `indent` spaces.
std::string wrapped(std::string_view text, std::size_t column, std::size_t indent) {
    constexpr std::size_t kWidth = 79;
    std::string out;
    // `used` starts at `column` while the line still counts as empty, so the first word follows
    // the caller's padding without an extra space or a break.
    std::size_t used = column;
    bool lineEmpty = true;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(' '), text.size());
        const std::string_view word = text.substr(0, end);
        // The 1 is the space before the word. With 70 columns used, a word of 8 ends exactly at 79
        // and stays; a word of 9 moves to the next line. A word wider than a whole line is never
        // split.
        if (!lineEmpty && used + 1 + width(word) > kWidth) {
            out += "\n" + std::string(indent, ' ');
            used = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++used;
        }
        out += word;
        used += width(word);
        lineEmpty = false;
        // The last word has no space after it, so `end + 1` would pass the end of the text; the
        // clamp leaves it empty and ends the loop.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

std::string helpText() {
    std::string text = _("Usage: sonquill [OPTION...]");
    text += "\n\n";
    text += wrapped(description(), 0, 0);
    text += "\n\n";
    text += _("Options:");
    text += "\n";
    struct Option {
        const char* names;
        const char* what;
    };
    // `N_` only marks these strings for the translators; the array holds the English text, and
    // `gettext` looks up the translation in the loop below.
    const Option options[] = {
        {"--headless", N_("run without windows or web engine: recording, scheduled recordings and "
                          "remote control only, for servers, cron and logged-out users")},
        {"-h, --help", N_("show this help and quit")},
        {"-v, --version", N_("show the version and quit")},
        {"--help-gtk", N_("show the options of the GTK toolkit (--display, ...)")},
    };
    for (const auto& option : options) {
        constexpr std::size_t kColumn = 18;
        text += "  ";
        text += option.names;
        // Pads the names to column 18, counting the two leading spaces: "--headless" has 10
        // characters and gets 6 more. The comparison comes first because the subtraction is
        // unsigned and would wrap around for a long name. Names below 16 characters keep the
        // column passed to `wrapped` true.
        text.append(
            std::strlen(option.names) < kColumn - 2 ? kColumn - 2 - std::strlen(option.names) : 1,
            ' ');
        text += wrapped(gettext(option.what), kColumn, kColumn);
        text += "\n";
    }
    text += "\n";
    std::string closing =
        _("Every start is a further instance; instances run side by side, each recording one "
          "station. Drive running instances with sonquill-remote, change preferences from the "
          "command line with sonquill-defaults. The user guide is in");
    // The path is put between two separately translated pieces, and the whole is wrapped as one
    // paragraph.
    closing += " " + (resources::shareDir() / "help" / "index.html").string() + " ";
    closing += _("and in the manual page sonquill(1).");
    text += wrapped(closing, 0, 0);
    text += "\n";
    return text;
}

std::string versionText() {
    std::string text = "Sonquill " + version() + "\n";
    text += copyright();
    text += "\n";
    text += _("License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
              "This is free software: you are free to change and redistribute it.\n"
              "There is NO WARRANTY, to the extent permitted by law.");
    text += "\n";
    return text;
}

} // namespace

// Whole words are compared from argv[1] on and the first match wins, so "-v --help" gives the
// version, while a joined "-hv" matches nothing. Unknown words are passed over. The status is 0,
// so callers must test whether the optional holds a value, not the value itself; without a match
// `out` is left untouched.
std::optional<int> answerInformationOptions(int argc, const char* const* argv, std::string& out) {
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string_view word = argv[i];
        if (word == "--")
            break;
        if (word == "--help" || word == "-h") {
            out = helpText();
            return 0;
        }
        if (word == "--version" || word == "-v") {
            out = versionText();
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace snq::programinfo
