// SPDX-License-Identifier: GPL-3.0-or-later
// Find Stations with a large answer: the directory's search answering 10,000 stations (in the
// directory's full JSON, every member it sends) from a local server on 127.0.0.1.
//
// BM_SearchTenThousandStations: the search as the window makes it on its worker (the download,
// the JSON read and every entry checked) and the rows' texts made as the window shows them.
// Reference in the same run: `jq length` over the same JSON in a file (a full parse by a fast
// JSON tool, started as a process). Counters: search_ms, jq_ms and ratio = search / jq (goal:
// at most 2).
//
// BM_DownloadTenThousandStations and BM_ParseTenThousandStations: the two parts of the search
// alone (the download through the same class and limits; the JSON read with every check).
#include "browser/StationDirectoryClient.h"
#include "browser/StationDirectoryJSON.h"
#include "fixtures/HttpFileServer.h"
#include "fixtures/TempDir.h"
#include "platform/core/Process.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

namespace {

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string stationsJSON(int count) {
    std::string json = "[";
    for (int i = 0; i < count; ++i) {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "%08x-0601-11e8-ae97-52543be04c81", i);
        const std::string n = std::to_string(i);
        if (i > 0)
            json += ",";
        json += R"({"changeuuid":")" + std::string(uuid) + R"(","stationuuid":")" + uuid +
                R"(","serveruuid":null,"name":"Jazz Station )" + n +
                R"(","url":"http://stream.example.org:8000/jazz)" + n +
                R"(.mp3","url_resolved":"http://stream.example.org:8000/jazz)" + n +
                R"(.mp3","homepage":"https://jazz)" + n +
                R"(.example.org/","favicon":"https://jazz)" + n +
                R"(.example.org/favicon.png","tags":"jazz,smooth jazz,lounge,bebop",)"
                R"("country":"Germany","countrycode":"DE","iso_3166_2":null,"state":"Berlin",)"
                R"("language":"german,english","languagecodes":"de,en","votes":)" +
                std::to_string(100000 - i) +
                R"(,"lastchangetime":"2024-01-01 10:00:00","lastchangetime_iso8601":)"
                R"("2024-01-01T10:00:00Z","codec":"MP3","bitrate":128,"hls":0,"lastcheckok":1,)"
                R"("lastchecktime":"2024-05-01 10:00:00","lastchecktime_iso8601":)"
                R"("2024-05-01T10:00:00Z","lastcheckoktime":"2024-05-01 10:00:00",)"
                R"("lastlocalchecktime":"2024-05-01 10:00:00","clicktimestamp":)"
                R"("2024-05-01 09:00:00","clickcount":)" +
                std::to_string(i % 977) +
                R"(,"clicktrend":1,"ssl_error":0,"geo_lat":52.52,"geo_long":13.405,)"
                R"("has_extended_info":false})";
    }
    return json + "]";
}

void BM_SearchTenThousandStations(benchmark::State& state) {
    const int count = 10000;
    const std::string json = stationsJSON(count);
    snq::test::TempDir dir;
    const auto file = dir / "stations.json";
    std::ofstream(file) << json;
    snq::test::HttpFileServer server;
    snq::StationSearchQuery query;
    query.name = "jazz";
    query.limit = count;
    server.set("/json/stations/search?" + query.queryString(),
               snq::test::HttpFileServer::Response::ok("application/json", json));
    snq::StationDirectoryClient::Options options;
    options.servers = [&] { return std::vector<std::string>{server.url("")}; };
    snq::StationDirectoryClient client(std::move(options));

    double searchTotal = 0, jqTotal = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto result = client.search(query);
        std::vector<std::string> rows;
        rows.reserve(result.stations.size());
        for (const auto& s : result.stations)
            rows.push_back(s.name + s.tags + s.country + s.codec + std::to_string(s.bitrate));
        const auto t1 = std::chrono::steady_clock::now();
        if (!result.ok || result.stations.size() != std::size_t(count))
            state.SkipWithError(("the search failed: " + result.error).c_str());
        const auto jq = snq::Process::run({"jq", "length", file.string()});
        const auto t2 = std::chrono::steady_clock::now();
        if (!jq || jq->out != std::to_string(count) + "\n")
            state.SkipWithError("jq did not read the stations (is it installed?)");
        searchTotal += seconds(t1 - t0);
        jqTotal += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
    }
    const double n = double(state.iterations());
    state.counters["search_ms"] = searchTotal / n * 1000.0;
    state.counters["jq_ms"] = jqTotal / n * 1000.0;
    state.counters["ratio"] = jqTotal > 0 ? searchTotal / jqTotal : 0;
}
BENCHMARK(BM_SearchTenThousandStations)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The download alone, through the same download class and limits.
void BM_DownloadTenThousandStations(benchmark::State& state) {
    const std::string json = stationsJSON(10000);
    snq::test::HttpFileServer server;
    server.set("/stations.json", snq::test::HttpFileServer::Response::ok("application/json", json));
    snq::HttpFetch::Options o;
    o.maxBytes = 32 * 1024 * 1024;
    o.decodeContent = true;
    const snq::HttpFetch fetch(o);
    for (auto _ : state) {
        auto result = fetch.get(server.url("/stations.json"));
        if (result.body.size() != json.size())
            state.SkipWithError("the download failed");
    }
}
BENCHMARK(BM_DownloadTenThousandStations)->Iterations(5)->Unit(benchmark::kMillisecond);

// The JSON read and the checks alone, without the download.
void BM_ParseTenThousandStations(benchmark::State& state) {
    const std::string json = stationsJSON(10000);
    for (auto _ : state) {
        auto list = snq::station_directory_json::parseStations(json, nullptr);
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ParseTenThousandStations)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
