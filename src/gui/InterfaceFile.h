// SPDX-License-Identifier: GPL-3.0-or-later
// The program's interface files (share/sonquill/ui/<name>.ui) and the widgets the code looks up
// in them. Main thread only.
#pragma once

#include "platform/Resources.h"

#include <gtkmm/builder.h>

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

} // namespace snq
