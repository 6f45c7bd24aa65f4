// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: the widgets below a widget, found as a user's assistive tool would name them
// (accessible name) or by the id their interface file gives them, and keys pressed in a window.
#pragma once

#include <gtkmm/container.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <functional>
#include <string>
#include <vector>

namespace snq::test {

// Every widget below `root` (root included), depth first, in child order.
inline void forEachWidget(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& visit) {
    visit(root);
    if (auto* container = dynamic_cast<Gtk::Container*>(&root))
        for (Gtk::Widget* child : container->get_children())
            forEachWidget(*child, visit);
}

// The id the interface file gave the widget ("" when none).
inline std::string builderId(Gtk::Widget& widget) {
    const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget.gobj()));
    return name != nullptr ? name : "";
}

inline std::string accessibleName(Gtk::Widget& widget) {
    auto accessible = widget.get_accessible();
    return accessible ? std::string(accessible->get_name()) : std::string();
}

// The widget of that interface-file id below `root`, of type T; nullptr when there is none.
template <class T> T* widgetWithId(Gtk::Widget& root, const std::string& id) {
    T* found = nullptr;
    forEachWidget(root, [&](Gtk::Widget& w) {
        if (found == nullptr && builderId(w) == id)
            found = dynamic_cast<T*>(&w);
    });
    return found;
}

// The widget with that accessible name below `root`, of type T; nullptr when there is none.
template <class T> T* widgetNamed(Gtk::Widget& root, const std::string& name) {
    T* found = nullptr;
    forEachWidget(root, [&](Gtk::Widget& w) {
        if (found == nullptr && accessibleName(w) == name)
            found = dynamic_cast<T*>(&w);
    });
    return found;
}

// Escape pressed in a window (which must be realised), as a user closes a panel or dialog.
inline void pressEscape(Gtk::Window& window) {
    GdkEvent* escape = gdk_event_new(GDK_KEY_PRESS);
    escape->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    escape->key.keyval = GDK_KEY_Escape;
    gtk_widget_event(GTK_WIDGET(window.gobj()), escape);
    gdk_event_free(escape);
}

} // namespace snq::test
