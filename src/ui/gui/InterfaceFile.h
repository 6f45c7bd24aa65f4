// SPDX-License-Identifier: GPL-3.0-or-later
// The program's interface files (share/sonquill/ui/<name>.ui) and the widgets the code looks up
// in them. Main thread only.
#pragma once

#include "platform/core/Resources.h"

#include <gtkmm/builder.h>
#include <gtkmm/window.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace snq {

// Loads "<name>.ui"; throws Glib::Error when it cannot be read or parsed.
inline Glib::RefPtr<Gtk::Builder> loadInterfaceFile(std::string_view name) {
    return Gtk::Builder::create_from_file(
        (resources::shareDir() / "ui" / (std::string(name) + ".ui")).string());
}

// A widget the code cannot do without; throws std::runtime_error when the file lacks it.
template <class T> T* requiredWidget(const Glib::RefPtr<Gtk::Builder>& builder, const char* id) {
    T* w = nullptr;
    builder->get_widget(id, w);
    if (w == nullptr)
        throw std::runtime_error(std::string("interface file lacks ") + id);
    return w;
}

// Escape closes the window as its close button does: its delete handler decides what closing
// means (Cancel for a sheet, hiding for a panel).
inline void closeOnEscape(Gtk::Window& window) {
    window.signal_key_press_event().connect(
        [&window](GdkEventKey* event) {
            if (event->keyval != GDK_KEY_Escape ||
                (event->state & gtk_accelerator_get_default_mod_mask()) != 0)
                return false;
            window.close();
            return true;
        },
        false);
}

} // namespace snq
