// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/PropertyList.h"

#include "platform/core/AtomicFile.h"

#include "platform/core/Log.h"
#include "platform/core/OutsideText.h"
#include "platform/core/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
// The XML form writes a date with a four-digit year: 0001-01-01 to 9999-12-31 23:59:59 UTC.
constexpr double kFirstDate = -62135596800.0 - kSecondsFrom1970To2001;
constexpr double kLastDate = 253402300799.0 - kSecondsFrom1970To2001;

constexpr std::string_view kBinaryMagic = "bplist00";

struct NodeFree {
    void operator()(void* node) const noexcept { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

struct MallocFree {
    void operator()(char* p) const noexcept { std::free(p); }
};
using MallocString = std::unique_ptr<char, MallocFree>;

std::uint64_t readBigEndian(const unsigned char* p, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

// A binary property list of one object: the header, the object, a one-entry offset table and
// the trailer.
std::string singleObjectBinary(std::string_view object) {
    std::string bytes(kBinaryMagic);
    bytes += object;
    const auto tableAt = static_cast<unsigned char>(bytes.size());
    bytes += static_cast<char>(kBinaryMagic.size());
    std::string trailer(32, '\0');
    trailer[6] = 1;  // offset size
    trailer[7] = 1;  // object reference size
    trailer[15] = 1; // one object; the root is object 0
    trailer[31] = static_cast<char>(tableAt);
    return bytes + trailer;
}

// libplist keeps a date as a double but hands it out, and takes it in, as 32-bit seconds: only
// 1933 to 2068 would survive, and anything else is undefined behaviour. The binary form carries
// the double itself, so dates go through it both ways.
std::optional<double> dateSeconds(plist_t node) {
    char* raw = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &raw, &length);
    std::unique_ptr<char, void (*)(char*)> bin(raw, [](char* p) { plist_to_bin_free(p); });
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw);
    if (bytes == nullptr || length < kBinaryMagic.size() + 9 || bytes[kBinaryMagic.size()] != 0x33)
        return std::nullopt;
    const std::uint64_t bits = readBigEndian(bytes + kBinaryMagic.size() + 1, 8);
    double seconds = 0;
    std::memcpy(&seconds, &bits, sizeof seconds);
    if (!std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

Node dateNode(double secondsSince1970) {
    double since2001 = secondsSince1970 - kSecondsFrom1970To2001;
    // Not a number has no year at all; beyond the four-digit years the date is held at the limit.
    if (std::isnan(since2001))
        since2001 = 0;
    since2001 = std::clamp(since2001, kFirstDate, kLastDate);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &since2001, sizeof bits);
    std::string object(1, '\x33');
    for (int shift = 56; shift >= 0; shift -= 8)
        object += static_cast<char>((bits >> shift) & 0xff);
    const std::string bin = singleObjectBinary(object);
    plist_t node = nullptr;
    plist_from_bin(bin.data(), static_cast<uint32_t>(bin.size()), &node);
    return Node(node);
}

// libplist writes years below 1000 with fewer than four digits, which it cannot read back.
void padShortYears(std::string& xml) {
    constexpr std::string_view open = "<date>";
    for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const std::size_t year = at + open.size();
        std::size_t digits = 0;
        while (year + digits < xml.size() && xml[year + digits] >= '0' && xml[year + digits] <= '9')
            ++digits;
        if (digits > 0 && digits < 4)
            xml.insert(year, 4 - digits, '0');
    }
}

// A key of a binary file may hold U+0000 in its UTF-16 form; libplist then asserts when the key
// is read. Such a file is damaged: every UTF-16 string object is checked before parsing.
bool binaryHasNulInText(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < kBinaryMagic.size() + 32)
        return false; // libplist refuses it anyway
    const unsigned char* trailer = data + size - 32;
    const std::size_t offsetSize = trailer[6];
    const std::uint64_t count = readBigEndian(trailer + 8, 8);
    const std::uint64_t table = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || table >= size || count > (size - table) / offsetSize)
        return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = readBigEndian(data + table + i * offsetSize, offsetSize);
        if (at >= size || (data[at] & 0xF0) != 0x60)
            continue;
        std::uint64_t units = data[at] & 0x0F;
        std::uint64_t start = at + 1;
        if (units == 0x0F) { // the length follows as an integer object
            if (start >= size || (data[start] & 0xF0) != 0x10)
                continue;
            const std::size_t lengthSize = std::size_t{1} << (data[start] & 0x0F);
            if (lengthSize > 8 || start + 1 + lengthSize > size)
                continue;
            units = readBigEndian(data + start + 1, lengthSize);
            start += 1 + lengthSize;
        }
        if (start > size || units > (size - start) / 2)
            continue;
        for (std::uint64_t u = 0; u < units; ++u)
            if (data[start + 2 * u] == 0 && data[start + 2 * u + 1] == 0)
                return true;
    }
    return false;
}

// Containers nested deeper than this come only from a hostile or broken file.
constexpr int kMaxNesting = 512;

// Whether the objects of a binary file nest deeper than kMaxNesting, a container holds itself,
// or objects shared between containers would make a tree of more than kMaxNodes. libplist's binary reader follows the nesting by recursion and overflows the stack
// long before the depth check of fromNode sees the tree, so the file is measured first, without
// recursion: each object's depth below it is worked out once.
bool binaryNestsTooDeep(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < kBinaryMagic.size() + 32)
        return false; // libplist refuses it anyway
    const unsigned char* trailer = data + size - 32;
    const std::size_t offsetSize = trailer[6];
    const std::size_t refSize = trailer[7];
    const std::uint64_t count = readBigEndian(trailer + 8, 8);
    const std::uint64_t top = readBigEndian(trailer + 16, 8);
    const std::uint64_t table = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || table >= size ||
        count > (size - table) / offsetSize || top >= count)
        return false;

    // The references a container holds: where they start and how many there are.
    auto children = [&](std::uint64_t object, std::uint64_t* first, std::uint64_t* n) {
        const std::uint64_t at = readBigEndian(data + table + object * offsetSize, offsetSize);
        if (at >= size)
            return false;
        const unsigned kind = data[at] & 0xF0;
        if (kind != 0xA0 && kind != 0xC0 && kind != 0xD0)
            return false;
        std::uint64_t items = data[at] & 0x0F;
        std::uint64_t start = at + 1;
        if (items == 0x0F) {
            if (start >= size || (data[start] & 0xF0) != 0x10)
                return false;
            const std::size_t lengthSize = std::size_t{1} << (data[start] & 0x0F);
            if (lengthSize > 8 || start + 1 + lengthSize > size)
                return false;
            items = readBigEndian(data + start + 1, lengthSize);
            start += 1 + lengthSize;
        }
        if (kind == 0xD0) {
            if (items > std::numeric_limits<std::uint64_t>::max() / 2)
                return false;
            items *= 2; // keys, then values
        }
        if (start > size || items > (size - start) / refSize)
            return false;
        *first = start;
        *n = items;
        return true;
    };

    // depth[o]: 0 not yet seen, -1 being measured (on the path), else 1 + deepest child;
    // nodes[o]: the nodes of the tree it becomes.
    constexpr std::uint64_t kMaxNodes = 10'000'000;
    std::vector<int> depth(count, 0);
    std::vector<std::uint64_t> nodes(count, 0);
    struct Frame {
        std::uint64_t object, first, n, next;
        int deepest;
        std::uint64_t nodes;
    };
    std::vector<Frame> path;
    auto enter = [&](std::uint64_t object) {
        Frame frame{object, 0, 0, 0, 0, 1};
        if (!children(object, &frame.first, &frame.n)) {
            depth[object] = 1;
            nodes[object] = 1;
            return;
        }
        depth[object] = -1;
        path.push_back(frame);
    };
    enter(top);
    while (!path.empty()) {
        if (int(path.size()) > kMaxNesting)
            return true;
        Frame& frame = path.back();
        if (frame.next == frame.n) {
            depth[frame.object] = frame.deepest + 1;
            nodes[frame.object] = frame.nodes;
            const int finished = depth[frame.object];
            const std::uint64_t made = frame.nodes;
            path.pop_back();
            if (!path.empty()) {
                path.back().deepest = std::max(path.back().deepest, finished);
                path.back().nodes += made;
                if (path.back().nodes > kMaxNodes)
                    return true;
            }
            continue;
        }
        const std::uint64_t child =
            readBigEndian(data + frame.first + frame.next * refSize, refSize);
        ++frame.next;
        if (child >= count)
            continue; // libplist refuses the file
        if (depth[child] == -1)
            return true; // a container that holds itself
        if (depth[child] == 0) {
            enter(child);
            continue;
        }
        frame.deepest = std::max(frame.deepest, depth[child]);
        frame.nodes += nodes[child];
        if (int(path.size()) + depth[child] > kMaxNesting || frame.nodes > kMaxNodes)
            return true;
    }
    return depth[top] > kMaxNesting;
}

std::optional<Value> fromNode(plist_t node, int depth = 0) {
    // Nesting this deep only comes from a hostile or broken file; refuse it rather than run
    // out of stack.
    if (node == nullptr || depth > kMaxNesting)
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
        return Value(static_cast<long long>(static_cast<std::int64_t>(u)));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        // libplist asserts (and aborts the program) when asked for the value of a string that
        // holds a NUL; the pointer and length are taken instead, and such a string is damage.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        if (text == nullptr)
            return Value(std::string());
        if (std::memchr(text, '\0', length) != nullptr)
            return std::nullopt;
        return Value(std::string(text, length));
    }
    case PLIST_DATA: {
        char* raw = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &raw, &length);
        MallocString bytes(raw);
        Data data;
        if (bytes)
            data.assign(reinterpret_cast<const std::uint8_t*>(bytes.get()),
                        reinterpret_cast<const std::uint8_t*>(bytes.get()) + length);
        return Value(std::move(data));
    }
    case PLIST_DATE: {
        auto since2001 = dateSeconds(node);
        if (!since2001)
            return std::nullopt;
        return Value(Date{kSecondsFrom1970To2001 + *since2001});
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
        std::unique_ptr<void, void (*)(void*)> iter(it, std::free);
        for (;;) {
            char* rawKey = nullptr;
            plist_t child = nullptr;
            plist_dict_next_item(node, it, &rawKey, &child);
            MallocString key(rawKey);
            if (child == nullptr)
                break;
            auto value = fromNode(child, depth + 1);
            if (!value)
                return std::nullopt;
            dict.insert_or_assign(std::string(key ? key.get() : ""), std::move(*value));
        }
        return Value(std::move(dict));
    }
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return Value(static_cast<long long>(u));
    }
    default:
        return std::nullopt;
    }
}

Node toNode(const Value& value) {
    struct Visitor {
        Node operator()(std::monostate) const { return Node(plist_new_string("")); }
        Node operator()(bool b) const { return Node(plist_new_bool(b ? 1 : 0)); }
        Node operator()(std::int64_t i) const {
            return Node(plist_new_uint(static_cast<uint64_t>(i)));
        }
        Node operator()(double d) const { return Node(plist_new_real(d)); }
        // Every text written is UTF-8, whatever a caller took in from outside.
        Node operator()(const std::string& s) const {
            return Node(plist_new_string(utf8FromOutside(s).c_str()));
        }
        Node operator()(const Array& a) const {
            Node array(plist_new_array());
            for (const auto& item : a)
                plist_array_append_item(array.get(), toNode(item).release());
            return array;
        }
        Node operator()(const Dict& d) const {
            Node dict(plist_new_dict());
            for (const auto& [key, item] : d)
                plist_dict_set_item(dict.get(), utf8FromOutside(key).c_str(),
                                    toNode(item).release());
            return dict;
        }
        Node operator()(const Data& d) const {
            return Node(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
        }
        Node operator()(const Date& d) const { return dateNode(d.secondsSince1970); }
    };
    return std::visit(Visitor{}, value.storage());
}

} // namespace

std::optional<bool> Value::toBool() const {
    if (const bool* b = get<bool>())
        return *b;
    return std::nullopt;
}

std::optional<std::int64_t> Value::toInteger() const {
    if (const auto* i = get<std::int64_t>())
        return *i;
    if (const double* d = get<double>()) {
        if (!std::isfinite(*d) || *d >= 9.2233720368547758e18 || *d < -9.2233720368547758e18)
            return std::nullopt;
        return static_cast<std::int64_t>(*d); // truncated toward zero
    }
    return std::nullopt;
}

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

const Value* Value::find(std::string_view key) const {
    const auto* dict = get<Dict>();
    if (dict == nullptr)
        return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

std::optional<Value> parse(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    // XML has no place for a NUL byte; libplist would take it into a string and then abort when
    // the string is read.
    const bool binary = bytes.starts_with(kBinaryMagic);
    if (binary ? binaryHasNulInText(bytes) || binaryNestsTooDeep(bytes)
               : bytes.find('\0') != std::string_view::npos)
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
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
    if (in.bad())
        return std::nullopt;
    return parse(bytes.str());
}

std::string toXml(const Value& value) {
    Node root = toNode(value);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (xml == nullptr)
        return {};
    std::string result(xml, length);
    plist_to_xml_free(xml);
    padShortYears(result);
    return result;
}

bool writeFileAtomically(const fs::path& requested, const Value& value) {
    const std::string xml = toXml(value);
    if (xml.empty())
        return false;

    // A file kept as a link to elsewhere (a dotfiles folder) is updated where it really is.
    std::error_code ec;
    fs::path file = requested;
    if (fs::is_symlink(file, ec)) {
        fs::path target = fs::weakly_canonical(file, ec);
        if (!ec)
            file = target;
    }
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    fs::create_directories(folder, ec);
    // A property list is the program's own state (settings, bookmarks, history, journals):
    // readable and writable by the user alone, whatever the umask; an existing file keeps its
    // mode, but never writable by others.
    std::string error;
    if (!snq::writeFileAtomically(file, xml, &error, AtomicFile::Access::OwnerOnly)) {
        log::warning("Could not write %s: %s", file.c_str(), error.c_str());
        return false;
    }
    return true;
}

fs::path moveDamagedFileAside(const fs::path& file) {
    char stamp[32] = "unknown";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::error_code ec;
    fs::path aside;
    for (int n = 0; n < 1000; ++n) {
        aside = file;
        aside += std::string(".damaged-") + stamp + (n == 0 ? "" : "." + std::to_string(n));
        if (!fs::exists(fs::symlink_status(aside, ec)))
            break;
    }
    if (::rename(file.c_str(), aside.c_str()) != 0) {
        const int error = errno;
        log::warning("%s cannot be read and could not be moved aside (%s); it is left unchanged",
                     file.c_str(), std::strerror(error));
        return {};
    }
    log::warning("%s cannot be read; kept it as %s", file.c_str(), aside.c_str());
    return aside;
}

} // namespace snq::plist
