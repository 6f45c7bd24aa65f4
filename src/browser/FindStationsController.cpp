// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/FindStationsController.h"

#include "browser/StationDirectoryClient.h"
#include "browser/StationDirectoryServers.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Defaults.h"
#include "platform/core/GLibPtr.h"
#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "platform/core/PreferenceKeys.h"
#include "platform/core/WorkQueue.h"
#include "platform/net/HttpFetch.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace snq {
namespace fs = std::filesystem;

namespace {

// Runs station searches, play counts, votes, look-ups and icon fetches for the "Find Stations"
// window, keeping the network work off the main thread. A public method reads the preferences on
// the main thread, posts a job to a worker, and the job posts its outcome back, where the members
// and the cache are updated and the View is told. Such a posted outcome first checks a weak
// pointer to alive_, because it can still be waiting when the controller is destroyed. A
// generation number lets only the newest search change the list, and the list kept from an earlier
// search stands in when the directory is off or fails.
constexpr std::size_t kMaxIconBytes = 512 * 1024;

// A translated printf format filled in.
__attribute__((format(printf, 1, 2))) std::string printfText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass below uses up `args`, so the second pass needs its own copy, taken before
    // the first one starts.
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(size > 0 ? std::size_t(size) : 0, '\0');
    // The string already has its full length here; the extra byte passed as the size is for the
    // terminator, which lands on the string's own. An empty result or a failed measurement gives
    // "".
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::string dateText(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%x %H:%M", &local);
    return text;
}

// The name is the SHA-256 of the address in hex, so slashes, query text or great length in an
// address cannot affect the path, and the same address finds the same file again in a later run.
fs::path iconFile(const fs::path& folder, const std::string& url) {
    const GCharPtr sum(g_compute_checksum_for_string(G_CHECKSUM_SHA256, url.c_str(), -1));
    return folder / (std::string(sum.get()) + ".icon");
}

} // namespace

// cache_ reads options_, not the parameter, which has been moved from by then; this relies on
// options_ being declared before cache_. Icons get a worker of their own so that slow image
// servers do not hold up searches and votes.
FindStationsController::FindStationsController(Options options)
    : options_(std::move(options)), cache_(options_.cacheFolder),
      directoryWorker_(std::make_unique<WorkQueue>()), iconWorker_(std::make_unique<WorkQueue>()) {
    if (options_.iconFolder.empty())
        options_.iconFolder = fs::path(g_get_user_cache_dir()) / "sonquill" / "StationIcons";
}

// The flag must be set before the workers are joined, or the join would wait for running transfers
// to end by themselves. Results already posted to the main thread run later and find alive_
// expired.
FindStationsController::~FindStationsController() {
    *cancel_ = true;
    view_ = nullptr;
    // The workers finish what is queued: cancelled transfers end at once.
    directoryWorker_.reset();
    iconWorker_.reset();
}

std::shared_ptr<StationDirectoryClient> FindStationsController::client() {
    const std::string preference = Defaults::shared().stringForKey(prefkey::kStationDirectoryURL);
    // A changed preference makes a new client, while jobs already queued keep the old one through
    // their shared pointer. The server list is resolved when the client asks for it, not here.
    if (!client_ || preference != clientPreference_) {
        StationDirectoryClient::Options o;
        o.servers = [preference] { return StationDirectoryServers::resolve(preference); };
        o.userAgent = options_.userAgent;
        // A plain pointer is enough: the jobs that use the client are joined in the destructor,
        // before cancel_ goes.
        o.cancel = cancel_.get();
        client_ = std::make_shared<StationDirectoryClient>(std::move(o));
        clientPreference_ = preference;
    }
    return client_;
}

std::string FindStationsController::offlineNotice(const std::string& reason, std::size_t count) {
    if (count == 0)
        return reason;
    return reason + " " + _("Showing the stations found last time.");
}

// Replaces the current list even when nothing was kept; the View then gets an empty list with the
// reason alone. The date sentence is added only when there are stations to show.
void FindStationsController::showCached(const std::string& reason) {
    stations_ = cache_.load(StationDirectoryCache::List::LastResults);
    cached_ = true;
    std::string notice = reason;
    if (!stations_.empty()) {
        notice += " ";
        if (auto at = cache_.savedAt(StationDirectoryCache::List::LastResults))
            notice += printfText(_("Showing the stations found on %s."), dateText(*at).c_str());
        else
            notice += _("Showing the stations found last time.");
    }
    if (view_ != nullptr)
        view_->showStations(stations_, notice);
}

void FindStationsController::search(const StationSearchQuery& query) {
    // Counted up before the preference is checked, so an answer still under way is also dropped
    // when the directory has been turned off meanwhile and the kept list is showing.
    const unsigned generation = ++generation_;
    if (!Defaults::shared().boolForKey(prefkey::kStationDirectoryEnabled)) {
        searching_ = false;
        if (view_ != nullptr)
            view_->setSearching(false);
        showCached(_("The station directory is turned off in the preferences."));
        return;
    }
    searching_ = true;
    if (view_ != nullptr)
        view_->setSearching(true);
    directoryWorker_->post(
        [this, client = client(), query, generation, alive = std::weak_ptr<int>(alive_)] {
            auto result = client->search(query);
            // The raw `this` is used only after the alive check, on the main thread. The lambda is
            // mutable so that the stations can be moved out of the result.
            postToMainThread([this, alive, generation, result = std::move(result)]() mutable {
                if (!alive.expired())
                    finishSearch(generation, result.ok, std::move(result.stations), result.skipped,
                                 result.error);
            });
        });
}

void FindStationsController::finishSearch(unsigned generation, bool ok,
                                          std::vector<DirectoryStation> stations,
                                          std::size_t skipped, const std::string& error) {
    // With two quick searches numbered 1 and 2, the answer to 1 arrives while generation_ is 2 and
    // is ignored; searching_ stays true until the answer to 2.
    if (generation != generation_)
        return; // a later search is on its way
    searching_ = false;
    if (view_ != nullptr)
        view_->setSearching(false);
    if (!ok) {
        log::warning("station search failed: %s", error.c_str());
        showCached(
            printfText(_("The station directory could not be reached (%s)."), error.c_str()));
        return;
    }
    stations_ = std::move(stations);
    cached_ = false;
    std::string saveError;
    // A failed save is only logged; the fresh results are shown all the same.
    if (!cache_.saveResults(stations_, &saveError))
        log::warning("the station results were not kept: %s", saveError.c_str());
    std::string notice;
    if (stations_.empty())
        notice = _("No station matches the search.");
    if (skipped > 0) {
        if (!notice.empty())
            notice += " ";
        // `skipped` is passed twice: ngettext picks the plural form by it, and printfText prints
        // it. With no usable station and 3 skipped, both sentences appear, joined by a space.
        notice +=
            printfText(ngettext("%zu station of the answer was left out as unusable.",
                                "%zu stations of the answer were left out as unusable.", skipped),
                       skipped);
    }
    if (view_ != nullptr)
        view_->showStations(stations_, notice);
}

// The played list is updated before the preference is checked, so plays are remembered with the
// directory off too. The job captures no `this` and reports only to the log, so it needs no alive
// check.
void FindStationsController::countPlay(const DirectoryStation& station) {
    std::string error;
    if (!cache_.remember(StationDirectoryCache::List::Played, station, &error))
        log::warning("the played station was not kept: %s", error.c_str());
    if (!Defaults::shared().boolForKey(prefkey::kStationDirectoryEnabled))
        return;
    directoryWorker_->post([client = client(), uuid = station.uuid] {
        const auto answer = client->countClick(uuid);
        if (!answer.ok)
            log::warning("the directory did not count the play of %s: %s", uuid.c_str(),
                         answer.message.c_str());
    });
}

void FindStationsController::vote(const DirectoryStation& station) {
    if (!Defaults::shared().boolForKey(prefkey::kStationDirectoryEnabled)) {
        if (view_ != nullptr)
            view_->showMessage(_("The station directory is turned off in the preferences."));
        return;
    }
    directoryWorker_->post([this, client = client(), station, alive = std::weak_ptr<int>(alive_)] {
        auto answer = client->vote(station.uuid);
        // The voted list is changed back on the main thread, and only after the directory accepted
        // the vote.
        postToMainThread([this, alive, station, answer = std::move(answer)] {
            if (alive.expired())
                return;
            std::string text;
            if (answer.ok) {
                std::string error;
                if (!cache_.remember(StationDirectoryCache::List::Voted, station, &error))
                    log::warning("the voted station was not kept: %s", error.c_str());
                text = printfText(_("Your vote for \u201c%s\u201d was counted."),
                                  station.name.c_str());
            } else {
                text = printfText(_("The vote for \u201c%s\u201d was not counted: %s"),
                                  station.name.c_str(), answer.message.c_str());
            }
            if (view_ != nullptr)
                view_->showMessage(text);
        });
    });
}

// With the directory off, `done` runs before this method returns; otherwise it runs later on the
// main thread, and not at all if the controller has gone by then. Callers must cope with both
// orders.
void FindStationsController::lookUpStation(const std::string& uuid, LookUpDone done) {
    if (!Defaults::shared().boolForKey(prefkey::kStationDirectoryEnabled)) {
        done(std::nullopt, _("The station directory is turned off in the preferences."));
        return;
    }
    directoryWorker_->post(
        [client = client(), uuid, done = std::move(done), alive = std::weak_ptr<int>(alive_)] {
            auto result = client->station(uuid);
            postToMainThread([alive, done, result = std::move(result)] {
                if (alive.expired())
                    return;
                if (result.ok)
                    done(result.stations.front(), "");
                else
                    done(std::nullopt, result.error);
            });
        });
}

void FindStationsController::requestIcon(const std::string& iconURL) {
    if (iconURL.empty())
        return;
    // An entry with bytes is shown at once. An empty one means the icon was already asked for, so
    // rows sharing an address cause one fetch.
    if (auto it = icons_.find(iconURL); it != icons_.end()) {
        if (!it->second.empty() && view_ != nullptr)
            view_->showIcon(iconURL, it->second);
        return;
    }
    icons_[iconURL] = ""; // asked for; not again
    if (!Defaults::shared().boolForKey(prefkey::kStationDirectoryEnabled))
        return;
    // Folder, agent and flag are copied into the job, so the worker does not touch the
    // controller's members; holding the shared flag also keeps the pointer given to the transfer
    // valid.
    iconWorker_->post([this, iconURL, folder = options_.iconFolder, agent = options_.userAgent,
                       cancel = cancel_, alive = std::weak_ptr<int>(alive_)] {
        const fs::path file = iconFile(folder, iconURL);
        std::string bytes;
        std::error_code ec;
        // A file over 524288 bytes counts as absent and is fetched again. If the size cannot be
        // read, file_size returns the largest possible value, which also leads to a fetch.
        if (fs::exists(file, ec) && fs::file_size(file, ec) <= kMaxIconBytes) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            bytes = s.str();
        } else {
            HttpFetch::Options o;
            o.protocols = "http,https";
            o.redirectProtocols = "http,https";
            o.maxRedirects = 3;
            o.timeout = std::chrono::seconds(8);
            o.connectTimeout = std::chrono::seconds(4);
            o.maxBytes = kMaxIconBytes;
            o.refuseAnnouncedSize = true;
            o.userAgent = agent;
            o.noProxy = "127.0.0.1,localhost";
            o.cancel = cancel.get();
            const auto result = HttpFetch(o).get(iconURL);
            // Nothing is posted on failure, so the entry in icons_ stays empty and this controller
            // does not try the address again.
            if (!result.ok() || result.body.empty())
                return;
            bytes = result.body;
            // An error here is not examined: the write that follows then fails and is logged, and
            // the icon is still shown from memory.
            fs::create_directories(folder, ec);
            std::string error;
            if (!writeFileAtomically(file, bytes, &error))
                log::warning("station icon not kept: %s", error.c_str());
        }
        postToMainThread([this, alive, iconURL, bytes = std::move(bytes)] {
            if (alive.expired())
                return;
            icons_[iconURL] = bytes;
            if (view_ != nullptr)
                view_->showIcon(iconURL, bytes);
        });
    });
}

} // namespace snq
