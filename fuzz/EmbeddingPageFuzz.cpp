// SPDX-License-Identifier: GPL-3.0-or-later
// The embedding pages and the stream title shown in the player panel. The input is an address,
// optionally followed (after a 0xFF byte) by the text of a QuickTime link file and (after another)
// by an ICY metadata block. An address never adds markup to a page: the pages written for it
// hold exactly as many '<', '>', '"' and '\'' as the page for a plain address. The title taken
// from the ICY block always becomes one valid JSON string for the panel.
#include "support/MRWFStringExtensions.h"
#include "FuzzCheck.h"
#include "TempFolder.h"
#include "platform/player/StreamPlayer.h"
#include "browser/HTMLMediaHelper.h"
#include "browser/MyBasicMIMEHandler.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

using snq::HTMLMediaHelper;
using snq::MediaKind;

namespace {

constexpr std::string_view kPlainAddress = "http://127.0.0.1:8000/stream";

std::array<std::size_t, 4> markup(std::string_view html) {
    return {static_cast<std::size_t>(std::count(html.begin(), html.end(), '<')),
            static_cast<std::size_t>(std::count(html.begin(), html.end(), '>')),
            static_cast<std::size_t>(std::count(html.begin(), html.end(), '"')),
            static_cast<std::size_t>(std::count(html.begin(), html.end(), '\''))};
}

// One JSON string: quotes around UTF-8 text without raw control characters, every escape valid.
bool isJsonString(std::string_view json) {
    if (json.size() < 2 || json.front() != '"' || json.back() != '"')
        return false;
    const std::string_view inner = json.substr(1, json.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const auto c = static_cast<unsigned char>(inner[i]);
        if (c < 0x20 || c == '"')
            return false;
        if (c != '\\')
            continue;
        if (++i >= inner.size())
            return false;
        const char e = inner[i];
        if (e == 'u') {
            if (i + 4 >= inner.size())
                return false;
            for (int k = 1; k <= 4; ++k)
                if (!std::isxdigit(static_cast<unsigned char>(inner[i + k])))
                    return false;
            i += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
            return false;
        }
    }
    return g_utf8_validate(inner.data(), static_cast<gssize>(inner.size()), nullptr);
}

std::vector<std::string_view> split(std::string_view input) {
    std::vector<std::string_view> parts;
    for (std::size_t at = input.find('\xFF'); parts.size() < 2 && at != std::string_view::npos;
         at = input.find('\xFF')) {
        parts.push_back(input.substr(0, at));
        input.remove_prefix(at + 1);
    }
    parts.push_back(input);
    parts.resize(3);
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const snq::fuzz::TempFolder folder;
    const auto parts = split(snq::fuzz::bytes(data, size));
    const std::string_view address = parts[0], linkText = parts[1], icy = parts[2];

    for (MediaKind kind : {MediaKind::WindowsMedia, MediaKind::RealMedia, MediaKind::QuickTime}) {
        for (bool mainFrame : {true, false}) {
            const std::string page =
                HTMLMediaHelper::htmlForEmbedding(kind, address, mainFrame, folder.path());
            const std::string plain =
                HTMLMediaHelper::htmlForEmbedding(kind, kPlainAddress, mainFrame, folder.path());
            SNQ_FUZZ_CHECK(markup(page) == markup(plain));
        }
        const snq::NavigationPolicy policy;
        snq::MyBasicMIMEHandler::htmlForResource(
            kind, address, policy, [&](std::string_view) { return std::string(linkText); });
    }
    snq::MyBasicMIMEHandler::resourceKindForMIMEType(address);
    if (auto linked = HTMLMediaHelper::quickTimeLinkSource(linkText))
        SNQ_FUZZ_CHECK(markup(HTMLMediaHelper::htmlForQuickTimeLinkSrc(*linked)) ==
                       markup(HTMLMediaHelper::htmlForQuickTimeLinkSrc(kPlainAddress)));
    SNQ_FUZZ_CHECK(markup(HTMLMediaHelper::escapeHTML(address)) == (std::array<std::size_t, 4>{}));

    if (auto title = snq::StreamPlayer::icyStreamTitle(icy))
        SNQ_FUZZ_CHECK(isJsonString(snq::stringByQuotingJSON(*title)));
    SNQ_FUZZ_CHECK(isJsonString(snq::stringByQuotingJSON(address)));
    folder.clear();
    return 0;
}
