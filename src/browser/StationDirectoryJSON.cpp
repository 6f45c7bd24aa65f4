// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/StationDirectoryJSON.h"

#include "platform/core/GLibPtr.h"

#include <json-glib/json-glib.h>

#include <algorithm>
#include <cctype>

namespace snq::station_directory_json {
namespace {

// Deeper nesting than any station list has is refused before the parser sees it: the parser
// recurses once per level.
constexpr int kMaxDepth = 32;

// Counts open brackets outside strings in one pass, without recursion. 32 levels pass and the 33rd
// opening bracket is refused; a plain array of flat station objects reaches 2. Whether brackets
// match in kind is left to the parser.
bool nestingWithinLimit(std::string_view json) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            // The escaped character is stepped over, so \" does not end the string and brackets
            // after it are not miscounted. A backslash as the last byte just ends the loop.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// A C0 or C1 control character, DEL, or a line or paragraph separator anywhere in the text.
bool hasControlCharacters(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // The remaining length is passed because a string_view need not end in a NUL. The two
        // special values mean an invalid sequence and one cut off at the end.
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == gunichar(-1) || c == gunichar(-2))
            return true; // not UTF-8 is as bad
        // The test needs decoded characters, not bytes: U+0085 is stored as C2 85, and the byte 85
        // also occurs inside ordinary letters.
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029)
            return true;
        p = g_utf8_next_char(p);
    }
    return false;
}

// Control characters become spaces; the text is cut to `limit` bytes on a character boundary.
std::string cleanText(std::string_view text, std::size_t limit) {
    std::string out;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        // Text that is not UTF-8 ends the copy here, and what came before it is kept;
        // hasControlCharacters() rejects the whole text in the same case.
        if (c == gunichar(-1) || c == gunichar(-2))
            break;
        const char* next = g_utf8_next_char(p);
        // Tested before appending, so a character is taken whole or not at all: with a limit of 8
        // and 7 bytes written, a two-byte letter ends the text at 7.
        if (out.size() + std::size_t(next - p) > limit)
            break;
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029)
            out += ' ';
        else
            out.append(p, next);
        p = next;
    }
    return out;
}

// A missing member, a null and a value of another type all give an empty string, so callers need
// only one test. The result is a copy and outlives the parser that owns the node.
std::string stringMember(JsonObject* object, const char* name) {
    JsonNode* node = json_object_get_member(object, name);
    if (node == nullptr || !JSON_NODE_HOLDS_VALUE(node) ||
        json_node_get_value_type(node) != G_TYPE_STRING)
        return {};
    const char* s = json_node_get_string(node);
    return s != nullptr ? s : "";
}

// An integer member; the directory sends numbers, but a number in a text is taken too.
long long integerMember(JsonObject* object, const char* name) {
    JsonNode* node = json_object_get_member(object, name);
    if (node == nullptr || !JSON_NODE_HOLDS_VALUE(node))
        return 0;
    switch (json_node_get_value_type(node)) {
    case G_TYPE_INT64:
        return json_node_get_int(node);
    case G_TYPE_DOUBLE: {
        const double d = json_node_get_double(node);
        // The range is tested before the cast because converting a double that does not fit is
        // undefined. NaN fails both comparisons and gives 0; 128.7 gives 128.
        return d > -1e15 && d < 1e15 ? static_cast<long long>(d) : 0;
    }
    case G_TYPE_BOOLEAN:
        return json_node_get_boolean(node) ? 1 : 0;
    case G_TYPE_STRING: {
        const char* s = json_node_get_string(node);
        gint64 value = 0;
        // The whole text must be a number within the bounds: "128" gives 128, while "128 kbps"
        // gives 0.
        return s != nullptr && g_ascii_string_to_signed(s, 10, -1000000000000000LL,
                                                        1000000000000000LL, &value, nullptr)
                   ? value
                   : 0;
    }
    default:
        return 0;
    }
}

std::string upperAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// A web address that may be shown and fetched: http or https, no controls, within the limit.
std::string usableAddress(const std::string& address) {
    // For the optional addresses: a bad home page or icon is blanked and the station is kept,
    // unlike a bad stream address, which rejects the station.
    return isWebAddress(address) ? address : std::string();
}

// Builds one station, or nothing when the id, stream address or name fails its check. The other
// fields never reject a station; they are blanked, cut or clamped instead.
std::optional<DirectoryStation> stationFrom(JsonNode* node) {
    if (node == nullptr || !JSON_NODE_HOLDS_OBJECT(node))
        return std::nullopt;
    JsonObject* object = json_node_get_object(node);
    DirectoryStation s;
    s.uuid = stringMember(object, "stationuuid");
    s.name = stringMember(object, "name");
    s.streamURL = stringMember(object, "url_resolved");
    // "url" is used only when "url_resolved" is missing, empty or not a string. A resolved address
    // that fails the check below rejects the station without trying "url".
    if (s.streamURL.empty())
        s.streamURL = stringMember(object, "url");
    if (!isUsableUUID(s.uuid) || !isWebAddress(s.streamURL))
        return std::nullopt;
    // Names are shown, bookmarked and used for recording file names: one with control
    // characters or of absurd length is not a station anyone means to list.
    while (!s.name.empty() && (s.name.back() == ' '))
        s.name.pop_back();
    // Runs after the trimming, so a name made only of spaces is empty by now and is refused. A
    // name that is too long is refused too, not cut as the texts below are.
    if (s.name.empty() || s.name.size() > kMaxNameBytes || hasControlCharacters(s.name))
        return std::nullopt;
    s.homePage = usableAddress(stringMember(object, "homepage"));
    s.iconURL = usableAddress(stringMember(object, "favicon"));
    s.tags = cleanText(stringMember(object, "tags"), kMaxTextBytes);
    s.country = cleanText(stringMember(object, "country"), kMaxTextBytes);
    s.countryCode = upperAscii(cleanText(stringMember(object, "countrycode"), 8));
    s.language = cleanText(stringMember(object, "language"), kMaxTextBytes);
    s.codec = cleanText(stringMember(object, "codec"), 64);
    // Clamped while still a long long, so that a huge value cannot wrap when narrowed to int: -1
    // becomes 0 and 5000000000 becomes 100000.
    s.bitrate = int(std::clamp<long long>(integerMember(object, "bitrate"), 0, 100000));
    s.hls = integerMember(object, "hls") != 0;
    s.lastCheckOk = integerMember(object, "lastcheckok") != 0;
    s.votes = std::max(0LL, integerMember(object, "votes"));
    s.clickCount = std::max(0LL, integerMember(object, "clickcount"));
    return s;
}

// `error` is written without a null test, so callers must pass a real string. The cheap checks
// come first: the bytes must be UTF-8 and within the nesting limit before the recursive parser
// sees them. The tree belongs to the returned parser, which must stay alive while its nodes are
// read.
GObjectPtr<JsonParser> parse(std::string_view json, std::string* error) {
    if (json.empty()) {
        *error = "the answer is empty";
        return nullptr;
    }
    if (!g_utf8_validate(json.data(), gssize(json.size()), nullptr)) {
        *error = "the answer is not UTF-8 text";
        return nullptr;
    }
    if (!nestingWithinLimit(json)) {
        *error = "the answer is nested too deeply to be a station list";
        return nullptr;
    }
    GObjectPtr<JsonParser> parser(json_parser_new_immutable());
    GError* raw = nullptr;
    // The parser takes a length: a NUL inside the text is an error, not an early end.
    if (!json_parser_load_from_data(parser.get(), json.data(), gssize(json.size()), &raw)) {
        // Takes ownership of the GError, so it is freed on return after its text has been copied
        // into the reason.
        const GErrorPtr parseError(raw);
        *error = std::string("the answer is not JSON: ") +
                 (parseError ? parseError->message : "unreadable");
        return nullptr;
    }
    return parser;
}

} // namespace

bool isUsableUUID(std::string_view uuid) {
    // The id goes into request paths: only hex digits and hyphens, of the UUID's length.
    if (uuid.size() < 8 || uuid.size() > 40)
        return false;
    // Where the hyphens stand is not checked. What the callers rely on is that '/', '?', '&' and
    // '%' cannot get into a path or a query.
    return std::all_of(uuid.begin(), uuid.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
               c == '-';
    });
}

bool isWebAddress(std::string_view address) {
    if (address.size() > kMaxAddressBytes || hasControlCharacters(address))
        return false;
    auto startsWithNoCase = [&](std::string_view prefix) {
        return address.size() > prefix.size() &&
               g_ascii_strncasecmp(address.data(), prefix.data(), prefix.size()) == 0;
    };
    if (!startsWithNoCase("http://") && !startsWithNoCase("https://"))
        return false;
    return std::none_of(address.begin(), address.end(), [](char c) { return c == ' '; });
}

std::optional<StationList> parseStations(std::string_view json, std::string* error) {
    std::string ignored;
    std::string& why = error != nullptr ? *error : ignored;
    const auto parser = parse(json, &why);
    if (!parser)
        return std::nullopt;
    JsonNode* root = json_parser_get_root(parser.get());
    if (root == nullptr || !JSON_NODE_HOLDS_ARRAY(root)) {
        // Valid JSON of another shape, such as an error object, is a failure, whereas an empty
        // array is a success with no stations.
        why = "the answer is not a list of stations";
        return std::nullopt;
    }
    JsonArray* array = json_node_get_array(root);
    const guint length = json_array_get_length(array);
    StationList list;
    list.stations.reserve(length);
    for (guint i = 0; i < length; ++i) {
        // Each entry is either kept or counted, so the stations and `skipped` together add up to
        // the array's length.
        if (auto station = stationFrom(json_array_get_element(array, i)))
            list.stations.push_back(std::move(*station));
        else
            ++list.skipped;
    }
    return list;
}

std::optional<StatusAnswer> parseStatus(std::string_view json, std::string* error) {
    std::string ignored;
    std::string& why = error != nullptr ? *error : ignored;
    const auto parser = parse(json, &why);
    if (!parser)
        return std::nullopt;
    JsonNode* root = json_parser_get_root(parser.get());
    // An object without "ok" is not taken as a refusal but as no answer, which makes the client
    // try the next server.
    if (root == nullptr || !JSON_NODE_HOLDS_OBJECT(root) ||
        !json_object_has_member(json_node_get_object(root), "ok")) {
        why = "the answer is not the directory's status object";
        return std::nullopt;
    }
    StatusAnswer answer;
    JsonObject* object = json_node_get_object(root);
    JsonNode* ok = json_object_get_member(object, "ok");
    // Only the boolean true or the exact text "true" is a yes. The number 1 or "True" reads as a
    // no, with the message still passed on.
    answer.ok = ok != nullptr && JSON_NODE_HOLDS_VALUE(ok) &&
                ((json_node_get_value_type(ok) == G_TYPE_BOOLEAN && json_node_get_boolean(ok)) ||
                 (json_node_get_value_type(ok) == G_TYPE_STRING &&
                  std::string_view(json_node_get_string(ok)) == "true"));
    answer.message = cleanText(stringMember(object, "message"), kMaxTextBytes);
    return answer;
}

std::string toJSON(const std::vector<DirectoryStation>& stations) {
    GObjectPtr<JsonBuilder> builder(json_builder_new());
    JsonBuilder* b = builder.get();
    json_builder_begin_array(b);
    for (const DirectoryStation& s : stations) {
        json_builder_begin_object(b);
        // Uses the member names stationFrom() reads, so parseStations() can read the list back; a
        // name changed on one side must change on the other. The stream address is written as
        // "url_resolved", which is the one read first. Pointers avoid copying each string.
        for (const auto& [name, value] :
             {std::pair{"stationuuid", &s.uuid}, std::pair{"name", &s.name},
              std::pair{"url_resolved", &s.streamURL}, std::pair{"homepage", &s.homePage},
              std::pair{"favicon", &s.iconURL}, std::pair{"tags", &s.tags},
              std::pair{"country", &s.country}, std::pair{"countrycode", &s.countryCode},
              std::pair{"language", &s.language}, std::pair{"codec", &s.codec}}) {
            json_builder_set_member_name(b, name);
            json_builder_add_string_value(b, value->c_str());
        }
        // The casts give all pairs one type, which the braced list needs. The two flags are
        // written as 0 or 1, and integerMember() reads them back as such.
        for (const auto& [name, value] :
             {std::pair{"bitrate", (long long)s.bitrate}, std::pair{"hls", (long long)s.hls},
              std::pair{"lastcheckok", (long long)s.lastCheckOk}, std::pair{"votes", s.votes},
              std::pair{"clickcount", s.clickCount}}) {
            json_builder_set_member_name(b, name);
            json_builder_add_int_value(b, value);
        }
        json_builder_end_object(b);
    }
    json_builder_end_array(b);
    GObjectPtr<JsonGenerator> generator(json_generator_new());
    JsonNode* root = json_builder_get_root(b);
    json_generator_set_root(generator.get(), root);
    // The builder hands over its own reference to the root and the generator keeps its own hold on
    // the tree, so this one must be released or the tree leaks.
    json_node_unref(root);
    const GCharPtr text(json_generator_to_data(generator.get(), nullptr));
    return text ? std::string(text.get()) : "[]";
}

} // namespace snq::station_directory_json
