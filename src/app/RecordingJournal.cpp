// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RecordingJournal.h"

#include "platform/core/Log.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>

namespace snq {

namespace fs = std::filesystem;

namespace {

bool processRuns(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

RecordingJournal::RecordingJournal(fs::path folder, pid_t pid)
    : file_(folder / (std::to_string(pid) + ".plist")) {}

bool RecordingJournal::write(const State& state) {
    std::error_code ec;
    if (state.empty()) {
        if (written_)
            fs::remove(file_, ec);
        written_ = false;
        return !ec;
    }
    fs::create_directories(file_.parent_path(), ec);
    if (!plist::writeFileAtomically(file_, toDict(state))) {
        log::error("the journal of recordings in progress could not be written to %s",
                   file_.c_str());
        return false;
    }
    written_ = true;
    return true;
}

plist::Dict RecordingJournal::toDict(const State& state) {
    plist::Array segments;
    for (const auto& segment : state.segments)
        segments.push_back(plist::Dict{{"path", segment.path.string()}, {"job", segment.job}});
    plist::Array standbys;
    for (const auto& path : state.standbys)
        standbys.push_back(path.string());
    return {{"segments", std::move(segments)},
            {"standbys", std::move(standbys)},
            {"sessionFolder", state.sessionFolder.string()}};
}

std::optional<RecordingJournal::State> RecordingJournal::fromDict(const plist::Dict& dict) {
    State state;
    auto segments = dict.find("segments");
    if (segments == dict.end() || !segments->second.is<plist::Array>())
        return std::nullopt;
    for (const auto& item : *segments->second.get<plist::Array>()) {
        const plist::Dict* entry = item.get<plist::Dict>();
        if (entry == nullptr)
            continue;
        auto path = entry->find("path");
        auto job = entry->find("job");
        if (path == entry->end() || job == entry->end() || !job->second.is<plist::Dict>())
            continue;
        if (auto text = path->second.toString(); text && !text->empty())
            state.segments.push_back({*text, *job->second.get<plist::Dict>()});
    }
    if (auto standbys = dict.find("standbys"); standbys != dict.end())
        if (auto paths = standbys->second.toStringArray())
            state.standbys.assign(paths->begin(), paths->end());
    if (auto folder = dict.find("sessionFolder"); folder != dict.end())
        state.sessionFolder = folder->second.toString().value_or("");
    return state;
}

std::vector<RecordingJournal::State> RecordingJournal::takeLeftOver(const fs::path& folder,
                                                                    pid_t self) {
    std::vector<State> states;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        if (item.path().extension() != ".plist")
            continue;
        char* end = nullptr;
        const std::string stem = item.path().stem().string();
        const long pid = std::strtol(stem.c_str(), &end, 10);
        if (end == stem.c_str() || *end != '\0' || pid <= 0)
            continue;
        if (pid != self && processRuns(pid_t(pid)))
            continue; // another instance, still recording
        auto value = plist::readFile(item.path());
        const plist::Dict* dict = value ? value->get<plist::Dict>() : nullptr;
        auto state = dict != nullptr ? fromDict(*dict) : std::nullopt;
        if (!state) {
            log::error("the journal %s cannot be read; left as it is", item.path().c_str());
            continue;
        }
        states.push_back(std::move(*state));
        std::error_code ignored;
        fs::remove(item.path(), ignored);
    }
    return states;
}

} // namespace snq
