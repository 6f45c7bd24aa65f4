// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/VersionDescription.h"

#include "platform/core/GLibPtr.h"
#include "app/UpdateAddresses.h"
#include "app/VersionNumber.h"

#include <json-glib/json-glib.h>

#include <memory>

namespace snq {

// Turns the update service's JSON text into four strings, or into nothing with a reason. The
// checks run from the outside in: parse the text, require an object, require each member as a
// text, then judge the version and the two addresses. The first check that fails ends the parse
// through `fail`, so a half-filled description does not get out. On success `error` is left as it
// was.
std::optional<VersionDescription> VersionDescription::parse(std::string_view json,
                                                            std::string* error) {
    auto fail = [error](std::string reason) -> std::optional<VersionDescription> {
        if (error != nullptr)
            *error = std::move(reason);
        return std::nullopt;
    };
    // An empty view may hold a null data pointer, so it is turned away before the parser is given
    // the pointer.
    if (json.empty())
        return fail("the description is empty");
    // The parser takes a length, so a NUL inside the text is an error, not an early end.
    const GObjectPtr<JsonParser> parser(json_parser_new_immutable());
    GError* rawError = nullptr;
    if (!json_parser_load_from_data(parser.get(), json.data(), gssize(json.size()), &rawError)) {
        // Takes ownership of the raw GError, so that it is freed on return, after its message has
        // been copied into the reason.
        const GErrorPtr parseError(rawError);
        return fail(std::string("the description is not JSON: ") +
                    (parseError ? parseError->message : "unreadable"));
    }
    JsonNode* root = json_parser_get_root(parser.get());
    if (root == nullptr || !JSON_NODE_HOLDS_OBJECT(root))
        return fail("the description is not a JSON object");
    JsonObject* object = json_node_get_object(root);

    VersionDescription description;
    // Pairs each member name with the field it fills. The loop follows this order, so with several
    // members missing the reason names the first one here.
    const std::pair<const char*, std::string*> members[] = {{"version", &description.version},
                                                            {"notes", &description.notes},
                                                            {"download", &description.download},
                                                            {"page", &description.page}};
    for (const auto& [name, field] : members) {
        JsonNode* node = json_object_get_member(object, name);
        if (node == nullptr)
            return fail(std::string("the description has no \"") + name + "\"");
        // A number such as 2.2 without quotes is refused too. The check must come before the
        // assignment below: json_node_get_string gives null for other types, and a std::string
        // must not be assigned from null.
        if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING)
            return fail(std::string("\"") + name + "\" of the description is not a text");
        *field = json_node_get_string(node);
    }
    if (!VersionNumber::parse(description.version))
        return fail("\"" + description.version + "\" is not a version number");
    for (const auto& [name, address] :
         {std::pair{"download", &description.download}, std::pair{"page", &description.page}})
        if (!update_addresses::isWebAddress(*address))
            return fail(std::string("the ") + name + " address is not an http or https address");
    return description;
}

} // namespace snq
