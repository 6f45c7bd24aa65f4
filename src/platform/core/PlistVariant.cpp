// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/PlistVariant.h"

#include "platform/core/GLibPtr.h"

#include <type_traits>
#include <variant>

namespace snq {
// Translates property-list values to GVariants and back, recursing through nested containers.
// toVariant() returns a floating reference, which the container or call receiving it takes over,
// while fromVariant() and dictFromVariant() only read their argument and leave its ownership
// alone. The two readers call each other for nested dictionaries. The trip is not lossless: an
// empty value comes back as an empty string, and text that is not valid UTF-8 comes back as data.
GVariant* toVariant(const plist::Value& value) {
    return std::visit(
        [](const auto& v) -> GVariant* {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                // D-Bus has no null type, so an empty string takes its place and the key or array
                // position is kept.
                return g_variant_new_string("");
            } else if constexpr (std::is_same_v<T, bool>) {
                return g_variant_new_boolean(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return g_variant_new_int64(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return g_variant_new_double(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // A D-Bus string must be valid UTF-8, or the whole message is refused.
                if (!g_utf8_validate(v.data(), static_cast<gssize>(v.size()), nullptr))
                    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, v.data(), v.size(), 1);
                // Validation with an explicit length rejects embedded zero bytes, so c_str()
                // cannot cut the text short here.
                return g_variant_new_string(v.c_str());
            } else if constexpr (std::is_same_v<T, plist::Array>) {
                GVariantBuilder builder;
                g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
                // Each item is boxed as a variant, so one array can mix types. The builder takes
                // over the floating child, which therefore needs no unref.
                for (const auto& item : v)
                    g_variant_builder_add(&builder, "v", toVariant(item));
                return g_variant_builder_end(&builder);
            } else if constexpr (std::is_same_v<T, plist::Dict>) {
                GVariantBuilder builder;
                g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
                // An entry whose key is not valid UTF-8 is left out together with its value; the
                // other entries still go through.
                for (const auto& [key, item] : v)
                    if (g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr))
                        g_variant_builder_add(&builder, "{sv}", key.c_str(), toVariant(item));
                return g_variant_builder_end(&builder);
            } else if constexpr (std::is_same_v<T, plist::Data>) {
                return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, v.data(), v.size(), 1);
            } else {
                // The one-element tuple keeps a date distinct from a plain double; fromVariant()
                // recognises exactly this shape.
                return g_variant_new("(d)", v.secondsSince1970);
            }
        },
        value.storage());
}

plist::Dict dictFromVariant(GVariant* variant) {
    plist::Dict dict;
    // Values of any type are accepted, so a{ss} works as well as a{sv}. Anything without string
    // keys gives an empty dictionary.
    if (!g_variant_type_is_subtype_of(g_variant_get_type(variant), G_VARIANT_TYPE("a{s*}")))
        return dict;
    GVariantIter iter;
    g_variant_iter_init(&iter, variant);
    while (GVariant* entry = g_variant_iter_next_value(&iter)) {
        // The iterator returns a new reference for each entry, and the child getters do the same,
        // so all three need an owner.
        GVariantPtr owned(entry);
        GVariantPtr key(g_variant_get_child_value(entry, 0));
        GVariantPtr item(g_variant_get_child_value(entry, 1));
        // A GVariant dictionary may repeat a key; the last occurrence wins.
        dict.insert_or_assign(g_variant_get_string(key.get(), nullptr), fromVariant(item.get()));
    }
    return dict;
}

// The order of the tests matters: the date tuple, byte array and dictionary are special cases of
// the general array and tuple branch, and must be tried before it.
plist::Value fromVariant(GVariant* variant) {
    const GVariantType* type = g_variant_get_type(variant);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN))
        return plist::Value(g_variant_get_boolean(variant) != FALSE);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BYTE))
        return plist::Value(static_cast<long long>(g_variant_get_byte(variant)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT16))
        return plist::Value(static_cast<long long>(g_variant_get_int16(variant)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT16))
        return plist::Value(static_cast<long long>(g_variant_get_uint16(variant)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32))
        return plist::Value(static_cast<long long>(g_variant_get_int32(variant)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT32))
        return plist::Value(static_cast<long long>(g_variant_get_uint32(variant)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT64))
        return plist::Value(static_cast<long long>(g_variant_get_int64(variant)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT64)) {
        guint64 value = g_variant_get_uint64(variant);
        // Values beyond the signed 64-bit range become doubles and may lose their low digits:
        // 18446744073709551615 turns into 18446744073709551616.
        if (value > static_cast<guint64>(G_MAXINT64))
            return plist::Value(static_cast<double>(value));
        return plist::Value(static_cast<long long>(value));
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_DOUBLE))
        return plist::Value(g_variant_get_double(variant));
    if (g_variant_type_is_basic(type)) // string, object path, signature
        return plist::Value(std::string(g_variant_get_string(variant, nullptr)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_VARIANT)) {
        GVariantPtr inner(g_variant_get_variant(variant));
        // Unwraps the box, so an int64 inside a variant comes out as a plain integer, however deep
        // the nesting.
        return fromVariant(inner.get());
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE("(d)"))) {
        double seconds = 0;
        g_variant_get(variant, "(d)", &seconds);
        return plist::Value(plist::Date{seconds});
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BYTESTRING)) {
        gsize length = 0;
        auto* bytes =
            static_cast<const std::uint8_t*>(g_variant_get_fixed_array(variant, &length, 1));
        // The bytes belong to the variant, so they are copied into the result.
        return plist::Value(plist::Data(bytes, bytes + length));
    }
    if (g_variant_type_is_subtype_of(type, G_VARIANT_TYPE("a{s*}")))
        return plist::Value(dictFromVariant(variant));
    // Tuples have no counterpart in property lists and become arrays: (si) gives a string followed
    // by an integer.
    if (g_variant_type_is_array(type) || g_variant_type_is_tuple(type)) {
        plist::Array array;
        GVariantIter iter;
        g_variant_iter_init(&iter, variant);
        while (GVariant* item = g_variant_iter_next_value(&iter)) {
            GVariantPtr owned(item);
            array.push_back(fromVariant(item));
        }
        return plist::Value(std::move(array));
    }
    // Types not matched above, such as maybe types, give a default-constructed value instead of an
    // error.
    return plist::Value();
}

} // namespace snq
