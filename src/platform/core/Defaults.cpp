// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Defaults.h"

#include "platform/core/DefaultsMigration.h"
#include "platform/core/Guarded.h"
#include "platform/core/GLibPtr.h"
#include "platform/core/Log.h"
#include "platform/core/UniqueFd.h"
#include "platform/core/UserFolders.h"

#include <cerrno>
#include <cmath>
#include <type_traits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gio/gio.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace snq {
namespace {

// 0 with the whole file in `bytes`, else the errno of the failure (ENOENT: no file).
int readBytes(const fs::path& file, std::string& bytes) {
    const UniqueFd fd = UniqueFd::open(file, O_RDONLY);
    if (!fd)
        return errno;
    bytes.clear();
    return fd.readToEnd(bytes) ? 0 : errno;
}

// Holds an exclusive lock on the preferences folder, so that two instances rewriting the file
// at once do not lose each other's changes (each re-reads the file under the lock first).
class FolderLock {
  public:
    explicit FolderLock(const fs::path& folder) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        fd_ = UniqueFd::open(folder, O_RDONLY | O_DIRECTORY);
        if (fd_)
            while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }

  private:
    UniqueFd fd_; // closing it releases the lock
};

} // namespace

struct Defaults::Impl {
    explicit Impl(fs::path f) : file(std::move(f)) {}

    const fs::path file;

    // Guards everything below. Reads come from any thread; writes and observers run on the
    // main thread. Observers are called with the mutex released.
    mutable std::mutex mutex;
    plist::Dict stored;     // what the file holds, unknown keys included
    plist::Dict registered; // the presets; never written
    std::map<std::string, std::pair<double, double>, std::less<>> ranges;
    mutable std::set<std::string, std::less<>> warnedWrongType;
    std::map<ObserverId, std::pair<std::string, Observer>> observers;
    ObserverId nextObserverId = 1;
    // False when the file exists but could not be read (permissions, I/O): it is then never
    // overwritten, and changes live only in memory.
    bool writable = true;

    // Main thread only: the watch on the file and the reload it has asked for (a burst of
    // events, such as a temporary file renamed into place, gives one reload).
    GObjectPtr<GFileMonitor> monitor;
    guint pendingReload = 0;

    // The copy of the last file written, kept so that a damaged file loses no setting.
    fs::path lastGood() const {
        fs::path copy = file;
        copy += ".last-good";
        return copy;
    }

    // The dictionary of the last good copy; empty when there is none or it is damaged too.
    plist::Dict readLastGood() const {
        std::string bytes;
        if (readBytes(lastGood(), bytes) != 0)
            return {};
        auto value = plist::parse(bytes);
        auto* dict = value ? value->get<plist::Dict>() : nullptr;
        if (dict == nullptr)
            return {};
        log::warning("Preferences file %s is damaged; the settings of its last good copy %s "
                     "serve",
                     file.c_str(), lastGood().c_str());
        return std::move(*dict);
    }

    // The file's dictionary. A file that is not a property-list dictionary (a NUL byte, a cut-off
    // write, another format) is damaged: an empty dictionary is answered with `damaged` set, and
    // with `setAside` it is moved aside for the user (never overwritten) before it is written
    // again. Reading alone never moves it. An unreadable file answers nullopt.
    std::optional<plist::Dict> readFile(bool* damaged = nullptr, bool setAside = true) {
        std::string bytes;
        int error = readBytes(file, bytes);
        if (error == ENOENT)
            return plist::Dict{};
        if (error != 0) {
            log::warning("Preferences file %s cannot be read (%s); using the presets and "
                         "leaving it unchanged",
                         file.c_str(), std::strerror(error));
            return std::nullopt;
        }
        auto value = plist::parse(bytes);
        if (value) {
            if (auto* dict = value->get<plist::Dict>())
                return std::move(*dict);
        }
        if (damaged != nullptr)
            *damaged = true;
        if (setAside && plist::moveDamagedFileAside(file).empty())
            writable = false; // still in place: it must not be overwritten
        return plist::Dict{};
    }

    const plist::Value* effective(const plist::Dict& source, std::string_view key) const {
        if (auto it = source.find(key); it != source.end())
            return &it->second;
        if (auto it = registered.find(key); it != registered.end())
            return &it->second;
        return nullptr;
    }

    // Keys whose effective value differs between two stored dictionaries (registered values
    // fill in for absent keys on both sides).
    std::vector<std::string> changedKeys(const plist::Dict& before,
                                         const plist::Dict& after) const {
        std::set<std::string, std::less<>> keys;
        for (const auto& entry : before)
            keys.insert(entry.first);
        for (const auto& entry : after)
            keys.insert(entry.first);
        std::vector<std::string> changed;
        for (const auto& key : keys) {
            const plist::Value* a = effective(before, key);
            const plist::Value* b = effective(after, key);
            if ((a == nullptr) != (b == nullptr) || (a != nullptr && !(*a == *b)))
                changed.push_back(key);
        }
        return changed;
    }

    // Re-reads the file under the folder lock, applies `change`, writes the result and makes it
    // the stored dictionary. Answers the keys whose effective value changed. Caller holds `mutex`.
    template <class Change> std::vector<std::string> modify(Change&& change) {
        plist::Dict before = stored;
        if (!writable) {
            change(stored);
        } else {
            FolderLock lock(file.parent_path());
            // Another instance may have written since; its changes are kept. A file found damaged
            // is moved aside and replaced by what this process holds.
            plist::Dict current = stored;
            bool damaged = false;
            if (auto fresh = readFile(&damaged); fresh && !damaged && writable)
                current = std::move(*fresh);
            change(current);
            if (writable) {
                if (plist::writeFileAtomically(file, plist::Value(current)))
                    plist::writeFileAtomically(lastGood(), plist::Value(current));
                else
                    log::error("Preferences: %s could not be saved; the change holds until the "
                               "program quits",
                               file.c_str());
            }
            stored = std::move(current);
        }
        auto changed = changedKeys(before, stored);
        for (const auto& key : changed)
            warnedWrongType.erase(key);
        return changed;
    }

    // `value` kept within the key's range; a value that is no finite number is refused.
    template <class T> std::optional<T> withinRange(std::string_view key, T value) const {
        if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
            auto range = ranges.find(key);
            if (range == ranges.end())
                return value;
            if constexpr (std::is_same_v<T, double>)
                if (!std::isfinite(value))
                    return std::nullopt;
            const auto [lowest, highest] = range->second;
            if (double(value) >= lowest && double(value) <= highest)
                return value;
            const T bounded = double(value) < lowest ? T(std::ceil(lowest)) : T(std::floor(highest));
            if (warnedWrongType.insert(std::string(key)).second)
                log::warning("Preference %.*s is outside %g to %g; %g is used",
                             static_cast<int>(key.size()), key.data(), lowest, highest,
                             double(bounded));
            return bounded;
        } else {
            (void)key;
            return value;
        }
    }

    template <class T, class Convert>
    T typed(std::string_view key, Convert convert, const char* typeName) const {
        std::lock_guard lock(mutex);
        if (auto it = stored.find(key); it != stored.end()) {
            if (std::optional<T> v = (it->second.*convert)())
                if (std::optional<T> kept = withinRange(key, *v))
                    return *kept;
            if (warnedWrongType.insert(std::string(key)).second)
                log::warning("Preference %.*s is not of the type %s; using its preset",
                             static_cast<int>(key.size()), key.data(), typeName);
        }
        if (auto it = registered.find(key); it != registered.end()) {
            if (std::optional<T> v = (it->second.*convert)())
                if (std::optional<T> kept = withinRange(key, *v))
                    return *kept;
        }
        return T{};
    }

    void notify(const std::vector<std::string>& keys) {
        if (keys.empty())
            return;
        std::vector<std::pair<std::string, Observer>> calls;
        {
            std::lock_guard lock(mutex);
            for (const auto& key : keys)
                for (const auto& [id, entry] : observers)
                    if (entry.first == key)
                        calls.emplace_back(key, entry.second);
        }
        for (const auto& [key, observer] : calls)
            observer(key);
    }
};

Defaults& Defaults::shared() {
    static Defaults& instance = []() -> Defaults& {
        // The pre-release's file is taken over before the first read of the current one.
        migrateOlderPreferences();
        static Defaults defaults(standardFile());
        return defaults;
    }();
    return instance;
}

fs::path Defaults::standardFile() {
    fs::path config;
    // The XDG rules ignore a relative $XDG_CONFIG_HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        config = xdg;
    else
        config = homeFolder() / ".config";
    return config / "sonquill" / "org.sonquill.Sonquill.plist";
}

Defaults::Defaults(fs::path file) : impl_(std::make_unique<Impl>(std::move(file))) {
    std::lock_guard lock(impl_->mutex);
    // Only read here: a damaged file is set aside by the first write, which then starts from
    // the settings of its last good copy.
    bool damaged = false;
    if (auto dict = impl_->readFile(&damaged, false))
        impl_->stored = damaged ? impl_->readLastGood() : std::move(*dict);
    else
        impl_->writable = false;
}

Defaults::~Defaults() {
    if (impl_->monitor)
        g_signal_handlers_disconnect_by_data(impl_->monitor.get(), this);
    if (impl_->pendingReload != 0)
        g_source_remove(impl_->pendingReload);
}

const fs::path& Defaults::file() const {
    return impl_->file;
}

void Defaults::registerDefaults(const plist::Dict& initial) {
    std::vector<std::string> changed;
    {
        std::lock_guard lock(impl_->mutex);
        // Compare each key's effective value under the old and the new registration.
        plist::Dict oldRegistered = std::move(impl_->registered);
        impl_->registered = initial;
        std::set<std::string, std::less<>> keys;
        for (const auto& entry : oldRegistered)
            keys.insert(entry.first);
        for (const auto& entry : initial)
            keys.insert(entry.first);
        for (const auto& key : keys) {
            if (impl_->stored.contains(key))
                continue;
            auto a = oldRegistered.find(key);
            auto b = initial.find(key);
            if ((a == oldRegistered.end()) != (b == initial.end()) ||
                (a != oldRegistered.end() && !(a->second == b->second)))
                changed.push_back(key);
        }
    }
    impl_->notify(changed);
}

void Defaults::registerRanges(std::vector<Range> ranges) {
    std::lock_guard lock(impl_->mutex);
    impl_->ranges.clear();
    for (auto& range : ranges)
        impl_->ranges.insert_or_assign(std::move(range.key),
                                       std::make_pair(range.lowest, range.highest));
}

std::optional<plist::Value> Defaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(impl_->mutex);
    if (const plist::Value* v = impl_->effective(impl_->stored, key))
        return *v;
    return std::nullopt;
}

bool Defaults::boolForKey(std::string_view key) const {
    return impl_->typed<bool>(key, &plist::Value::toBool, "flag");
}

std::int64_t Defaults::integerForKey(std::string_view key) const {
    return impl_->typed<std::int64_t>(key, &plist::Value::toInteger, "integer");
}

double Defaults::doubleForKey(std::string_view key) const {
    return impl_->typed<double>(key, &plist::Value::toReal, "number");
}

std::string Defaults::stringForKey(std::string_view key) const {
    return impl_->typed<std::string>(key, &plist::Value::toString, "string");
}

std::vector<std::string> Defaults::stringArrayForKey(std::string_view key) const {
    return impl_->typed<std::vector<std::string>>(key, &plist::Value::toStringArray,
                                                  "array of strings");
}

void Defaults::setObject(std::string_view key, plist::Value value) {
    std::vector<std::string> changed;
    {
        std::lock_guard lock(impl_->mutex);
        changed = impl_->modify(
            [&](plist::Dict& dict) { dict.insert_or_assign(std::string(key), std::move(value)); });
    }
    impl_->notify(changed);
}

void Defaults::setStringArray(std::string_view key, const std::vector<std::string>& value) {
    plist::Array array(value.begin(), value.end());
    setObject(key, plist::Value(std::move(array)));
}

void Defaults::removeObjectForKey(std::string_view key) {
    std::vector<std::string> changed;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->stored.contains(key))
            return;
        changed = impl_->modify([&](plist::Dict& dict) {
            if (auto it = dict.find(key); it != dict.end())
                dict.erase(it);
        });
    }
    impl_->notify(changed);
}

Defaults::ObserverId Defaults::observe(std::string_view key, Observer observer) {
    std::lock_guard lock(impl_->mutex);
    ObserverId id = impl_->nextObserverId++;
    impl_->observers.emplace(id, std::make_pair(std::string(key), std::move(observer)));
    return id;
}

void Defaults::removeObserver(ObserverId id) {
    std::lock_guard lock(impl_->mutex);
    impl_->observers.erase(id);
}

void Defaults::reload() {
    std::vector<std::string> changed;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->writable = true;
        bool damaged = false;
        auto dict = impl_->readFile(&damaged);
        if (!dict) {
            impl_->writable = false;
            return;
        }
        if (damaged) {
            // What this process holds is the last good state: it stays, and the file (moved
            // aside) is written again from it, so no setting is replaced by a damaged one.
            if (impl_->writable && !impl_->stored.empty()) {
                FolderLock lock(impl_->file.parent_path());
                if (!plist::writeFileAtomically(impl_->file, plist::Value(impl_->stored)))
                    log::error("Preferences: %s could not be written again from the settings "
                               "in use",
                               impl_->file.c_str());
            }
            return;
        }
        changed = impl_->changedKeys(impl_->stored, *dict);
        impl_->stored = std::move(*dict);
        for (const auto& key : changed)
            impl_->warnedWrongType.erase(key);
    }
    impl_->notify(changed);
}

void Defaults::watchFile() {
    if (impl_->monitor)
        return;
    GObjectPtr<GFile> file(g_file_new_for_path(impl_->file.c_str()));
    GError* error = nullptr;
    // WATCH_MOVES reports a file renamed into place (every atomic write) as one event.
    GFileMonitor* monitor =
        g_file_monitor_file(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    if (monitor == nullptr) {
        GErrorPtr owned(error);
        log::warning("Preferences file %s cannot be watched (%s); changes made by other programs "
                     "are seen at the next start",
                     impl_->file.c_str(), owned ? owned->message : "unknown error");
        return;
    }
    impl_->monitor.reset(monitor);
    auto onEvent = +[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
        auto* self = static_cast<Defaults*>(data);
        switch (event) {
        // A file being written in place is read once it is closed (CHANGES_DONE), never half
        // written; renames and removals are complete when they are reported.
        case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
        case G_FILE_MONITOR_EVENT_DELETED:
        case G_FILE_MONITOR_EVENT_MOVED_IN:
        case G_FILE_MONITOR_EVENT_MOVED_OUT:
        case G_FILE_MONITOR_EVENT_RENAMED:
            break;
        default:
            return;
        }
        Impl& impl = *self->impl_;
        if (impl.pendingReload != 0)
            return;
        impl.pendingReload = g_timeout_add(
            50,
            +[](gpointer d) -> gboolean {
                auto* defaults = static_cast<Defaults*>(d);
                defaults->impl_->pendingReload = 0;
                guarded("preferences file changed", [&] { defaults->reload(); });
                return G_SOURCE_REMOVE;
            },
            self);
    };
    g_signal_connect(monitor, "changed", G_CALLBACK(onEvent), this);
}

} // namespace snq
