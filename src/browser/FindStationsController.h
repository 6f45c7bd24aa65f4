// SPDX-License-Identifier: GPL-3.0-or-later
// The decisions of the "Find Stations" window, free of GUI code: a search sent to the station
// directory on a worker, its results shown and kept for offline use, or, when no server
// answers or the directory is turned off, the results kept last time with a notice saying why;
// the click count of a play and the vote sent on a worker; station icons fetched once, lazily,
// and kept in the user's cache folder. The preferences StationDirectoryURL and
// StationDirectoryEnabled are read at each search. Every outcome reaches the View on the main
// thread, and none once the controller is gone. Main thread only.
#pragma once

#include "browser/DirectoryStation.h"
#include "browser/StationDirectoryCache.h"
#include "browser/StationSearchQuery.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace snq {

class StationDirectoryClient;
class WorkQueue;

class FindStationsController {
  public:
    class View {
      public:
        virtual ~View() = default;
        // The list to show, and a notice above it ("" for none): offline results, entries
        // left out, nothing found.
        virtual void showStations(const std::vector<DirectoryStation>& stations,
                                  const std::string& notice) = 0;
        virtual void setSearching(bool searching) = 0;
        // A short message about the last action (a vote, a failed count).
        virtual void showMessage(const std::string& text) = 0;
        // The icon of `iconURL` arrived: image bytes of some format, checked by the view.
        virtual void showIcon(const std::string& iconURL, const std::string& bytes) = 0;
    };

    struct Options {
        std::filesystem::path cacheFolder = StationDirectoryCache::standardFolder();
        // Icons: "<user cache folder>/sonquill/StationIcons" when empty.
        std::filesystem::path iconFolder;
        std::string userAgent = "Sonquill";
    };

    explicit FindStationsController(Options options);
    ~FindStationsController(); // ends the workers' transfers and joins them
    FindStationsController(const FindStationsController&) = delete;
    FindStationsController& operator=(const FindStationsController&) = delete;

    void setView(View* view) { view_ = view; }

    void search(const StationSearchQuery& query);
    bool searching() const { return searching_; }
    const std::vector<DirectoryStation>& stations() const { return stations_; }
    // True while the list shown is the one kept from an earlier search.
    bool showingCachedResults() const { return cached_; }

    // The user plays the station: the directory counts the click (on a worker, not waited
    // for) and the station goes to the played list.
    void countPlay(const DirectoryStation& station);
    void vote(const DirectoryStation& station);
    // The directory's station of that id ("station:<id>" of a remote command), answered on the
    // main thread: the station, or nothing with the reason.
    using LookUpDone =
        std::function<void(std::optional<DirectoryStation> station, const std::string& error)>;
    void lookUpStation(const std::string& uuid, LookUpDone done);
    // Asks for the icon once; the View's showIcon follows when it arrives (at once from the
    // memory or disk cache).
    void requestIcon(const std::string& iconURL);

    StationDirectoryCache& cache() { return cache_; }

    // Text for the directory being off, or for an answer that had no stations.
    static std::string offlineNotice(const std::string& reason, std::size_t count);

  private:
    std::shared_ptr<StationDirectoryClient> client();
    void finishSearch(unsigned generation, bool ok, std::vector<DirectoryStation> stations,
                      std::size_t skipped, const std::string& error);
    void showCached(const std::string& reason);

    Options options_;
    View* view_ = nullptr;
    StationDirectoryCache cache_;
    std::vector<DirectoryStation> stations_;
    bool searching_ = false;
    bool cached_ = false;
    unsigned generation_ = 0;      // the search whose answer is awaited; older answers are dropped
    std::string clientPreference_; // the StationDirectoryURL the client was made for
    std::shared_ptr<StationDirectoryClient> client_;
    std::map<std::string, std::string> icons_; // url -> bytes ("" while it is fetched or failed)
    // Read by the workers' transfers; set when the controller goes.
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // posted results check it
    // Last: their destructors join the workers while everything above still exists.
    std::unique_ptr<WorkQueue> directoryWorker_;
    std::unique_ptr<WorkQueue> iconWorker_;
};

} // namespace snq
