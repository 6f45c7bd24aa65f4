// SPDX-License-Identifier: GPL-3.0-or-later
// The station directory's answers, over any bytes a server may send: the station list, the
// status object and the DNS answer of the server lookup. Nothing crashes or hangs; every station
// kept has an id fit for a request path, an http(s) stream address and a clean name, and the
// offline cache's copy of the list reads back the same.
#include "FuzzCheck.h"
#include "browser/StationDirectoryJSON.h"
#include "browser/StationDirectoryServers.h"

namespace sdj = snq::station_directory_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = snq::fuzz::bytes(data, size);
    std::string error;
    if (auto list = sdj::parseStations(text, &error)) {
        for (const snq::DirectoryStation& s : list->stations) {
            SNQ_FUZZ_CHECK(sdj::isUsableUUID(s.uuid));
            SNQ_FUZZ_CHECK(sdj::isWebAddress(s.streamURL));
            SNQ_FUZZ_CHECK(s.homePage.empty() || sdj::isWebAddress(s.homePage));
            SNQ_FUZZ_CHECK(!s.name.empty() && s.name.size() <= sdj::kMaxNameBytes);
            for (char c : s.name + s.tags + s.country + s.language + s.codec)
                SNQ_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
        }
        auto again = sdj::parseStations(sdj::toJSON(list->stations), &error);
        SNQ_FUZZ_CHECK(again && again->stations == list->stations);
    } else {
        SNQ_FUZZ_CHECK(!error.empty());
    }
    sdj::parseStatus(text, &error);
    const auto targets = snq::StationDirectoryServers::parseSrvAnswer(data, size);
    for (const std::string& address : snq::StationDirectoryServers::addressesOf(targets))
        SNQ_FUZZ_CHECK(address.rfind("https://", 0) == 0 && sdj::isWebAddress(address));
    return 0;
}
