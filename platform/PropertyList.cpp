// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PropertyList.h"

#include "platform/Log.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <memory>
#include <plist/plist.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace snq::plist {
namespace {

// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// Frees a whole tree: plist_free releases a node with everything below it. A Node may therefore
// hold only a root or a node not yet given to a parent; children read out of an array or
// dictionary stay borrowed.
struct NodeFree {
    void operator()(void* node) const noexcept { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

struct MallocFree {
    void operator()(char* p) const noexcept { std::free(p); }
};
using MallocString = std::unique_ptr<char, MallocFree>;

// Copies a borrowed libplist tree into a Value by recursion and leaves the tree itself alone. It
// is all or nothing: one child that cannot be converted makes the whole result empty. The root has
// depth 0, so depth 512 is still accepted and 513 is refused.
std::optional<Value> fromNode(plist_t node, int depth = 0) {
    // Nesting this deep only comes from a hostile or broken file; refuse it rather than run
    // out of stack.
    if (node == nullptr || depth > 512)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        // libplist keeps every integer as 64 unsigned bits; negative values are stored in two's
        // complement, so the signed reading is the one that round-trips.
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // A stored 0xFFFFFFFFFFFFFFFF comes back as -1; by the same reading, an unsigned value of
        // 2^63 or more turns negative.
        return Value(static_cast<long long>(static_cast<std::int64_t>(u)));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* raw = nullptr;
        plist_get_string_val(node, &raw);
        MallocString s(raw);
        return Value(std::string(s ? s.get() : ""));
    }
    case PLIST_DATA: {
        char* raw = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &raw, &length);
        MallocString bytes(raw);
        Data data;
        // With no buffer there is nothing to do pointer arithmetic on, and the result is an empty
        // Data rather than a failure.
        if (bytes)
            data.assign(reinterpret_cast<const std::uint8_t*>(bytes.get()),
                        reinterpret_cast<const std::uint8_t*>(bytes.get()) + length);
        return Value(std::move(data));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // The sum is done in double, so sec = 1 with usec = 500000 gives 978307201.5.
        return Value(Date{kSecondsFrom1970To2001 + sec + usec / 1e6});
    }
    case PLIST_ARRAY: {
        Array array;
        const uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            auto item = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!item)
                return std::nullopt;
            array.push_back(std::move(*item));
        }
        return Value(std::move(array));
    }
    case PLIST_DICT: {
        Dict dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        // libplist allocates the iterator with malloc. Owning it here also frees it on the early
        // return below, while the raw pointer keeps driving the loop.
        std::unique_ptr<void, void (*)(void*)> iter(it, std::free);
        for (;;) {
            char* rawKey = nullptr;
            plist_t child = nullptr;
            plist_dict_next_item(node, it, &rawKey, &child);
            // Each step hands out a newly allocated key, so it is owned before either way out of
            // the loop. A null child, not a null key, marks the end.
            MallocString key(rawKey);
            if (child == nullptr)
                break;
            auto value = fromNode(child, depth + 1);
            if (!value)
                return std::nullopt;
            // When a key occurs twice, the later value replaces the earlier one.
            dict.insert_or_assign(std::string(key ? key.get() : ""), std::move(*value));
        }
        return Value(std::move(dict));
    }
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        // A UID turns into a plain integer. toNode has no UID case, so writing the value back
        // produces an integer node.
        return Value(static_cast<long long>(u));
    }
    default:
        return std::nullopt;
    }
}

// Builds a new libplist tree that the caller owns; the reverse of fromNode for the types both
// know. Containers call back into toNode for each item.
Node toNode(const Value& value) {
    struct Visitor {
        // An empty Value has no node type of its own here, so it is written as an empty string and
        // reads back as a string.
        Node operator()(std::monostate) const { return Node(plist_new_string("")); }
        Node operator()(bool b) const { return Node(plist_new_bool(b ? 1 : 0)); }
        Node operator()(std::int64_t i) const {
            // The cast keeps the bit pattern, so -1 is passed as 2^64 - 1 and fromNode's signed
            // reading restores it.
            return Node(plist_new_uint(static_cast<uint64_t>(i)));
        }
        Node operator()(double d) const { return Node(plist_new_real(d)); }
        Node operator()(const std::string& s) const { return Node(plist_new_string(s.c_str())); }
        Node operator()(const Array& a) const {
            Node array(plist_new_array());
            // release() passes each child to the array, which frees it along with itself. Keeping
            // the child in its Node as well would free it twice.
            for (const auto& item : a)
                plist_array_append_item(array.get(), toNode(item).release());
            return array;
        }
        Node operator()(const Dict& d) const {
            Node dict(plist_new_dict());
            for (const auto& [key, item] : d)
                plist_dict_set_item(dict.get(), key.c_str(), toNode(item).release());
            return dict;
        }
        Node operator()(const Data& d) const {
            return Node(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
        }
        Node operator()(const Date& d) const {
            double since2001 = d.secondsSince1970 - kSecondsFrom1970To2001;
            // Rounding down, not toward zero, keeps the microseconds from going negative for dates
            // before 2001: -0.25 s becomes sec = -1 and usec = 750000.
            double whole = std::floor(since2001);
            auto usec = static_cast<int32_t>(std::lround((since2001 - whole) * 1e6));
            auto sec = static_cast<int32_t>(whole);
            // Rounding can reach a full second: a fraction of 0.9999997 gives usec = 1000000,
            // which is carried over as one more second and 0 microseconds.
            if (usec >= 1000000) {
                ++sec;
                usec -= 1000000;
            }
            return Node(plist_new_date(sec, usec));
        }
    };
    return std::visit(Visitor{}, value.storage());
}

// Loops because write() may take only part of the data, and retries when a signal interrupts it.
// On false, errno still holds the reason, which writeFileAtomically reports.
bool writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// Strict about the type: an integer 1 is not taken for true.
std::optional<bool> Value::toBool() const {
    if (const bool* b = get<bool>())
        return *b;
    return std::nullopt;
}

// Takes reals as well as integers, as long as the result fits.
std::optional<std::int64_t> Value::toInteger() const {
    if (const auto* i = get<std::int64_t>())
        return *i;
    if (const double* d = get<double>()) {
        // The bounds are 2^63 and -2^63. The upper one is excluded because the largest 64-bit
        // integer is 2^63 - 1, the lower one is itself valid. Casting a value outside them, or a
        // NaN, would be undefined behaviour.
        if (!std::isfinite(*d) || *d >= 9.2233720368547758e18 || *d < -9.2233720368547758e18)
            return std::nullopt;
        return static_cast<std::int64_t>(*d); // truncated toward zero
    }
    return std::nullopt;
}

// Integers are accepted too, but beyond 2^53 in size they may be rounded to the nearest double.
std::optional<double> Value::toReal() const {
    if (const double* d = get<double>())
        return *d;
    if (const auto* i = get<std::int64_t>())
        return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<std::string> Value::toString() const {
    if (const auto* s = get<std::string>())
        return *s;
    return std::nullopt;
}

// Succeeds only if each item is a string; a single other item rejects the array. An empty array
// gives an empty vector, which differs from the nullopt for a value that is no array.
std::optional<std::vector<std::string>> Value::toStringArray() const {
    const auto* array = get<Array>();
    if (array == nullptr)
        return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(array->size());
    for (const auto& item : *array) {
        const auto* s = item.get<std::string>();
        if (s == nullptr)
            return std::nullopt;
        strings.push_back(*s);
    }
    return strings;
}

// Returns null both for a missing key and for a value that is no dictionary. The pointer leads
// into this Value, so it must not outlive it.
const Value* Value::find(std::string_view key) const {
    const auto* dict = get<Dict>();
    if (dict == nullptr)
        return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

std::optional<Value> parse(std::string_view bytes) {
    // plist_from_memory takes a 32-bit length; a larger buffer would be cut silently by the cast
    // below.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    // Owned at once, so the tree is freed after fromNode has copied it. A null root means the
    // bytes could not be parsed.
    Node root(raw);
    if (!root)
        return std::nullopt;
    return fromNode(root.get());
}

std::optional<Value> readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Checks for a read error midway. An empty file does not count as one here; parse turns it
    // down for having no bytes.
    if (in.bad())
        return std::nullopt;
    return parse(bytes.str());
}

std::string toXml(const Value& value) {
    Node root = toNode(value);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    // An empty result stands for failure, and writeFileAtomically relies on that to leave the
    // existing file alone.
    if (xml == nullptr)
        return {};
    std::string result(xml, length);
    plist_to_xml_free(xml);
    return result;
}

// Writes the XML to a temporary file, syncs it and renames it over the target, so a reader finds
// either the old content or the complete new one. On failure the temporary file is removed and the
// target keeps its content.
bool writeFileAtomically(const fs::path& requested, const Value& value) {
    const std::string xml = toXml(value);
    if (xml.empty())
        return false;

    // A file kept as a link to elsewhere (a dotfiles folder) is updated where it really is.
    std::error_code ec;
    fs::path file = requested;
    if (fs::is_symlink(file, ec)) {
        // The weak form also resolves a link whose target does not exist yet. If resolving fails,
        // the requested path stays in use and the rename replaces the link itself.
        fs::path target = fs::weakly_canonical(file, ec);
        if (!ec)
            file = target;
    }
    // The temporary file goes into the target's own folder because rename() cannot cross file
    // systems. A bare file name has no parent path, hence ".".
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    fs::create_directories(folder, ec);

    // Created with O_EXCL under a name of our own, so the umask gives it the usual mode; an
    // existing file's mode is kept.
    static std::atomic<unsigned> counter{0};
    fs::path temp;
    int fd = -1;
    // Only a name that is already taken is worth another try, with the next counter value; other
    // errors end the loop at once. With process 4242 and counter 0, "a.plist" gives
    // ".a.plist.4242.0.tmp".
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder / ("." + file.filename().string() + "." + std::to_string(::getpid()) + "." +
                         std::to_string(counter++) + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        log::warning("Could not write %s: %s", file.c_str(), std::strerror(errno));
        return false;
    }
    struct stat existing {};
    if (::stat(file.c_str(), &existing) == 0)
        ::fchmod(fd, existing.st_mode & 07777);

    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    bool ok = writeAll(fd, xml) && ::fsync(fd) == 0;
    int savedErrno = errno;
    // close() stands first in the condition so that the descriptor is released even when writing
    // has failed. errno was saved above because this call may change it.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
        savedErrno = errno;
        ok = false;
    }
    if (!ok) {
        log::warning("Could not write %s: %s", file.c_str(), std::strerror(savedErrno));
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself is only durable once the folder is on disk.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // By now the new file is in place, so a folder that cannot be opened for syncing does not turn
    // success into failure.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace snq::plist
