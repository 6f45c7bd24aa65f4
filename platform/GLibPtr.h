// SPDX-License-Identifier: GPL-3.0-or-later
// Owning pointers for the GLib objects the program holds (errors, variants, GObjects).
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <memory>

namespace snq {

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace snq
