// SPDX-License-Identifier: GPL-3.0-or-later
// Owning pointers for the GLib objects the program holds (strings, errors, variants, GObjects,
// URIs, time zones and date-times). One set for the whole program: add a type here rather than
// a deleter beside its user.
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <memory>

namespace snq {

// Calls the GLib function that gives an object back; unique_ptr never calls it with null.
template <auto release> struct GLibRelease {
    template <class T> void operator()(T* object) const { release(object); }
};

// A string GLib allocated (g_strdup, g_variant_print, g_date_time_format, ...).
using GCharPtr = std::unique_ptr<gchar, GLibRelease<g_free>>;
using GErrorPtr = std::unique_ptr<GError, GLibRelease<g_error_free>>;
using GVariantPtr = std::unique_ptr<GVariant, GLibRelease<g_variant_unref>>;
template <class T> using GObjectPtr = std::unique_ptr<T, GLibRelease<g_object_unref>>;
using GUriPtr = std::unique_ptr<GUri, GLibRelease<g_uri_unref>>;
using GTimeZonePtr = std::unique_ptr<GTimeZone, GLibRelease<g_time_zone_unref>>;
using GDateTimePtr = std::unique_ptr<GDateTime, GLibRelease<g_date_time_unref>>;

} // namespace snq
