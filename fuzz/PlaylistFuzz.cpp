// SPDX-License-Identifier: GPL-3.0-or-later
// The playlist resolver's parsers, every format, over any text a server may send: nothing
// crashes or hangs, and what comes out as a stream address is one the player may open.
#include "FuzzCheck.h"
#include "platform/player/PlaylistResolver.h"

using snq::PlaylistResolver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = snq::fuzz::bytes(data, size);
    constexpr std::string_view kBase = "http://127.0.0.1:8000/lists/station.pls?id=1";
    // What the resolver would take it for, from its head alone and with each address.
    PlaylistResolver::detect(kBase, "", text.substr(0, 512));
    PlaylistResolver::detect("http://127.0.0.1/a.m3u", "audio/x-mpegurl", text.substr(0, 512));
    using F = PlaylistResolver::Format;
    for (F format : {F::Pls, F::M3u, F::Hls, F::Asx, F::AsfReference, F::Ram, F::Smil, F::Qtl}) {
        for (const auto& entry : PlaylistResolver::parse(format, text)) {
            const std::string address = PlaylistResolver::resolveReference(kBase, entry.address);
            if (!address.empty() && PlaylistResolver::isStreamAddress(address)) {
                // A stream address never carries a control character (a NUL would cut it short).
                for (char c : address)
                    SNQ_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
            }
        }
    }
    PlaylistResolver::formatForExtension(text);
    return 0;
}
