// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: runs a script in a browser view's page (the page's own world, or a named one)
// and gives its result as text; "" when it failed.
#pragma once

#include "src/gui/BrowserView.h"
#include "support/MainLoop.h"

#include <chrono>
#include <jsc/jsc.h>
#include <string>
#include <webkit2/webkit2.h>

namespace snq::test {

inline std::string runScript(BrowserView& view, const std::string& script,
                             const char* world = nullptr) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        view.webView(), script.c_str(), -1, world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (value) {
                char* s = jsc_value_to_string(value);
                r->text = s ? s : "";
                g_free(s);
                g_object_unref(value);
            }
            if (error)
                g_error_free(error);
            r->done = true;
        },
        &result);
    runMainLoopUntil([&] { return result.done; }, std::chrono::seconds(10));
    return result.text;
}

} // namespace snq::test
