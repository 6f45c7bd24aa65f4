// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/HTMLMediaHelper.h"

#include "browser/EmbeddingFolder.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Log.h"
#include "platform/core/UniqueFd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <libintl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace snq {
namespace {

// Every address and every other outside text lands in a page through escapeHTML: an address
// with a quote or an angle bracket must not be able to leave its attribute or add markup to a
// page that the browser opens from a local file.
constexpr std::string_view kPageTemplate =
    "<html><head><meta http-equiv=\"content-type\" content=\"text-html; charset=utf-8\">"
    "<title>Sonquill</title></head><script>navigator.plugins.refresh(false);</script>"
    "<body>%@<hr size=1/>%@<br>src: %@</body></html>";

constexpr std::string_view kWindowsEmbedTemplate =
    "<OBJECT ID=\"MediaPlayer\" width=275 height=300 "
    "classid=\"CLSID:22D6F312-B0F6-11D0-94AB-0080C74C7E95\" "
    "standby=\"Loading Microsoft Windows Media Player components...\" "
    "type=\"application/x-oleobject\">"
    "<EMBED type=\"application/x-mplayer2\" pluginspage=\"%@\" name=\"MediaPlayer\" "
    "EnableContextMenu=1 AllowChangeDisplaySize=1 DisplaySize=0 autosize=0 autostart=1 "
    "showcontrols=1 showdisplay=1 showstatusbar=1 width=275 height=300 SRC=\"%@\""
    "></EMBED></OBJECT>";

constexpr std::string_view kRealEmbedTemplate =
    "<embed src=\"%@\" type=\"audio/x-pn-realaudio-plugin\" pluginspage=\"%@\" console=snq "
    "controls=%@ width=%d height=%d autostart=true nojava=true/>";

constexpr std::string_view kQuickTimeEmbedTemplate =
    "<embed src=\"file://%@\" autoplay=\"true\" qtsrc=\"%@\" WIDTH=\"%d\" HEIGHT=\"%d\"></embed>";

constexpr std::string_view kQuickTimeLinkFrameset =
    "<html><head></head><frameset rows=\"1,*\" border=\"0\" frameborder=\"0\">"
    "<frame src=\"\" name=\"main\" scrolling=\"auto\">"
    "<frame src=\"%@\" noresize name=\"hidden\" scrolling=\"auto\"></frameset></html>";

constexpr const char* kVolumeNote =
    "Note: Changing the volume with the web page controls will affect the volume of the "
    "recording.";

// One argument of a template: "%@" takes text, "%d" a number.
struct Arg {
    Arg(std::string_view s) : text(s) {}
    Arg(const std::string& s) : text(s) {}
    Arg(const char* s) : text(s) {}
    Arg(int n) : text(std::to_string(n)) {}
    std::string text;
};

// Replaces "%@" and "%d" in order; the arguments are inserted as given (callers escape).
std::string fill(std::string_view tmpl, std::initializer_list<Arg> args) {
    std::string out;
    out.reserve(tmpl.size() + 256);
    auto next = args.begin();
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '%' && i + 1 < tmpl.size() && (tmpl[i + 1] == '@' || tmpl[i + 1] == 'd') &&
            next != args.end()) {
            out += next->text;
            ++next;
            ++i;
        } else {
            out += tmpl[i];
        }
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The text after the last "." of the last path component ("" when there is none), as a path
// extension is taken from an address: trailing slashes do not count as a component.
std::string pathExtension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return std::string(component.substr(dot + 1));
}

fs::path tempFolder(const fs::path& given) {
    if (!given.empty())
        return given;
    if (fs::path mine = EmbeddingFolder::instanceFolder(); !mine.empty())
        return mine;
    std::error_code ec;
    fs::path p = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : p;
}

std::string page(std::string_view embed, std::string_view src) {
    return fill(kPageTemplate, {embed, HTMLMediaHelper::escapeHTML(::gettext(kVolumeNote)),
                                HTMLMediaHelper::escapeHTML(src)});
}

std::string realEmbed(std::string_view src, std::string_view controls, int width, int height) {
    return fill(kRealEmbedTemplate,
                {HTMLMediaHelper::escapeHTML(src), HTMLMediaHelper::kRealPlayerPluginsPage,
                 controls, width, height});
}

// Creates a new file with a fresh name "<folder>/snq<random><suffix>" exclusively (never
// following a link someone planted); the open descriptor (invalid on failure) and its path.
UniqueFd createFresh(const fs::path& folder, std::string_view suffix, fs::path& made) {
    std::string pattern = (folder / "snqXXXXXX").string();
    pattern += suffix;
    UniqueFd fd(::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
    if (fd)
        made = pattern;
    return fd;
}

} // namespace

std::string HTMLMediaHelper::escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string HTMLMediaHelper::embedHtmlForWindowsSrc(std::string_view src) {
    return fill(kWindowsEmbedTemplate, {kWindowsMediaPluginsPage, escapeHTML(src)});
}

std::string HTMLMediaHelper::htmlForWindowsSrc(std::string_view src) {
    return page(embedHtmlForWindowsSrc(src), src);
}

std::string HTMLMediaHelper::embedHtmlForRealPlayerSrc(std::string_view src) {
    return fill("%@<br>%@",
                {realEmbed(src, "ImageWindow", 176, 132), realEmbed(src, "All", 375, 100)});
}

std::string HTMLMediaHelper::htmlForRealPlayerSrc(std::string_view src) {
    return page(embedHtmlForRealPlayerSrc(src), src);
}

std::string HTMLMediaHelper::embedHtmlForLive365RealPlayerSrc(std::string_view src) {
    return fill("%@%@",
                {realEmbed(src, "PlayButton", 36, 26), realEmbed(src, "MuteVolume", 88, 26)});
}

fs::path HTMLMediaHelper::makePlaceholderMovie(const fs::path& tempDir) {
    fs::path made;
    if (createFresh(tempFolder(tempDir), ".mov", made))
        return made;
    // No fresh name: the fixed path, emptied. O_NOFOLLOW so a planted link cannot make us
    // truncate some other file.
    made = fs::path(kFallbackPlaceholderMovie);
    UniqueFd::open(made, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW);
    return made;
}

std::string HTMLMediaHelper::embedHtmlForQuickTimeSrc(std::string_view src, int width, int height,
                                                      const fs::path& tempDir) {
    fs::path movie = makePlaceholderMovie(tempDir);
    return fill(kQuickTimeEmbedTemplate,
                {escapeHTML(movie.string()), escapeHTML(src), width, height});
}

std::string HTMLMediaHelper::htmlForQuickTimeSrc(std::string_view src, const fs::path& tempDir) {
    return page(embedHtmlForQuickTimeSrc(src, 240, 240, tempDir), src);
}

std::string HTMLMediaHelper::htmlForQuickTimeLinkSrc(std::string_view linkedSrc) {
    return fill(kQuickTimeLinkFrameset, {escapeHTML(linkedSrc)});
}

bool HTMLMediaHelper::_shouldForceMediaEmbedding(int kind, std::string_view lowerUrl,
                                                 const MediaEmbeddingSettings& settings) {
    if (kind < 0 || kind > 2)
        return false;
    const auto& lists = settings.lists[kind];

    std::string_view beforeQuery = lowerUrl.substr(0, lowerUrl.find('?'));
    std::string extension = lower(pathExtension(beforeQuery));
    if (!extension.empty() && std::find(lists.extensions.begin(), lists.extensions.end(),
                                        extension) != lists.extensions.end())
        return true;

    for (const std::string& prefix : lists.urlPrefixes) {
        std::string p = lower(prefix);
        if (!p.empty() && startsWith(lowerUrl, p))
            return true;
    }
    return false;
}

std::optional<MediaKind> HTMLMediaHelper::mediaKindForURL(std::string_view lowerUrl,
                                                          const MediaEmbeddingSettings& settings) {
    std::optional<MediaKind> forced;
    if (settings.forceEmbeddingMedia) {
        for (MediaKind k : {MediaKind::WindowsMedia, MediaKind::RealMedia, MediaKind::QuickTime}) {
            if (_shouldForceMediaEmbedding(static_cast<int>(k), lowerUrl, settings)) {
                forced = k;
                break;
            }
        }
    }
    if (forced)
        return forced;
    if (startsWith(lowerUrl, "mms://"))
        return MediaKind::WindowsMedia;
    if (startsWith(lowerUrl, "rtsp://"))
        return endsWith(lowerUrl, ".mov") ? MediaKind::QuickTime : MediaKind::RealMedia;
    return std::nullopt;
}

std::string HTMLMediaHelper::htmlForEmbedding(MediaKind kind, std::string_view src, bool mainFrame,
                                              const fs::path& tempDir) {
    switch (kind) {
    case MediaKind::WindowsMedia:
        return mainFrame ? htmlForWindowsSrc(src) : embedHtmlForWindowsSrc(src);
    case MediaKind::RealMedia:
        return mainFrame ? htmlForRealPlayerSrc(src) : embedHtmlForRealPlayerSrc(src);
    case MediaKind::QuickTime:
        return mainFrame ? htmlForQuickTimeSrc(src, tempDir)
                         : embedHtmlForQuickTimeSrc(src, 240, 16, tempDir);
    }
    return {};
}

std::string HTMLMediaHelper::htmlForWindowsMediaResource(std::string_view src) {
    return htmlForWindowsSrc(src);
}

std::string HTMLMediaHelper::htmlForRealMediaResource(std::string_view src) {
    if (startsWith(lower(src), kLive365PlaylistPrefix))
        return embedHtmlForLive365RealPlayerSrc(src);
    return htmlForRealPlayerSrc(src);
}

bool HTMLMediaHelper::isQuickTimeLink(std::string_view src) {
    return endsWith(lower(src), ".qtl");
}

std::optional<std::string> HTMLMediaHelper::quickTimeLinkSource(std::string_view text) {
    constexpr std::string_view kAttr = "src=\"";
    std::size_t at = text.find(kAttr);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t begin = at + kAttr.size();
    std::size_t end = text.find('"', begin);
    if (end == std::string_view::npos || end == begin)
        return std::nullopt;
    std::string value(text.substr(begin, end - begin));
    // The value becomes the address of a frame inside a page opened from a local file: only a
    // stream address may go there, never script ("javascript:") or a local or relative path.
    std::string l = lower(value);
    for (std::string_view scheme :
         {"http://", "https://", "rtsp://", "rtmp://", "mms://", "mmsh://", "mmst://"}) {
        if (startsWith(l, scheme))
            return value;
    }
    return std::nullopt;
}

std::string HTMLMediaHelper::fileURLForPath(const fs::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool HTMLMediaHelper::isEmbeddingPageURL(std::string_view url) {
    return startsWith(url, "file://") && endsWith(url, ".snq.html");
}

fs::path HTMLMediaHelper::writeEmbeddingPage(std::string_view html, const fs::path& tempDir) {
    fs::path folder = tempFolder(tempDir);
    fs::path pagePath;
    // The page's name is reserved by creating it empty; the text is then written beside it and
    // renamed over it, so a reader never sees a half-written page. A page that cannot be written
    // is not left empty: its name is given up, so loading it fails as any failed load does.
    if (!createFresh(folder, ".snq.html", pagePath))
        return folder / "snq-unwritable.snq.html";
    std::string error;
    if (!writeFileAtomically(pagePath, html, &error)) {
        log::warning("Browser: the embedding page could not be written: %s", error.c_str());
        ::unlink(pagePath.c_str());
    }
    return pagePath;
}

} // namespace snq
