// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/prefpanes/PrefPaneBindings.h"

#include "platform/core/Defaults.h"

#include <cmath>
#include <string_view>

namespace snq {

// Ties GTK controls to stored values in both directions. A bind method hands a display function to
// observe, which runs it at once and again when the key changes, then connects the control's
// change signal to a handler that writes the value back. Display functions run with updating_ set
// and the write handlers test that flag, so showing a value is not taken for an edit by the user.
// The destructor ends both kinds of registration.
PrefPaneBindings::PrefPaneBindings(Defaults& defaults) : defaults_(defaults) {}

// The observers and handlers registered by the bind methods capture this object, so they have to
// be gone before its members are.
PrefPaneBindings::~PrefPaneBindings() {
    for (auto id : observers_)
        defaults_.removeObserver(id);
    for (auto& connection : connections_)
        connection.disconnect();
}

void PrefPaneBindings::observe(const char* key, std::function<void()> show) {
    auto run = [this, show = std::move(show)] {
        // The earlier value is put back, not plain false, so a display function that runs inside
        // another one leaves the flag set for the outer one.
        const bool was = updating_;
        updating_ = true;
        show();
        updating_ = was;
    };
    run();
    observers_.push_back(defaults_.observe(key, [run](std::string_view) { run(); }));
}

void PrefPaneBindings::bindCheck(Gtk::ToggleButton& box, const char* key) {
    observe(key, [this, &box, key] { box.set_active(defaults_.boolForKey(key)); });
    track(box.signal_toggled().connect([this, &box, key] {
        if (!updating_)
            defaults_.setBool(key, box.get_active());
    }));
}

void PrefPaneBindings::bindSpin(Gtk::SpinButton& spin, const char* key) {
    const bool integer = spin.get_digits() == 0;
    observe(key, [this, &spin, key, integer] {
        spin.set_value(integer ? double(defaults_.integerForKey(key))
                               : defaults_.doubleForKey(key));
    });
    track(spin.signal_value_changed().connect([this, &spin, key, integer] {
        if (updating_)
            return;
        // Rounds to the nearest integer, so a value held as 4.9999 is stored as 5 and not cut to
        // 4.
        if (integer)
            defaults_.setInteger(key, std::llround(spin.get_value()));
        else
            defaults_.setDouble(key, spin.get_value());
    }));
}

void PrefPaneBindings::bindMenu(Gtk::ComboBoxText& menu, const char* key) {
    observe(key, [this, &menu, key] {
        if (!menu.set_active_id(std::to_string(defaults_.integerForKey(key))))
            menu.set_active(-1);
    });
    track(menu.signal_changed().connect([this, &menu, key] {
        if (updating_ || menu.get_active_row_number() < 0)
            return;
        const Glib::ustring id = menu.get_active_id();
        char* end = nullptr;
        const long long value = std::strtoll(id.c_str(), &end, 10);
        // The whole id must be a number: "12" is stored as 12, while "12a" stops the parse at the
        // "a" and stores nothing.
        if (!id.empty() && end != nullptr && *end == '\0')
            defaults_.setInteger(key, value);
    }));
}

void PrefPaneBindings::bindRadios(
    const std::vector<std::pair<Gtk::RadioButton*, std::int64_t>>& buttons, const char* key) {
    observe(key, [this, buttons, key] {
        const std::int64_t value = defaults_.integerForKey(key);
        for (const auto& [button, v] : buttons)
            if (v == value)
                button->set_active(true);
    });
    for (const auto& [button, v] : buttons) {
        Gtk::RadioButton* b = button;
        const std::int64_t value = v;
        // Choosing another radio button toggles two of them, the one going off and the one coming
        // on; the get_active test lets just the second store its value.
        track(b->signal_toggled().connect([this, b, value, key] {
            if (!updating_ && b->get_active())
                defaults_.setInteger(key, value);
        }));
    }
}

void PrefPaneBindings::bindEntry(Gtk::Entry& entry, const char* key) {
    observe(key, [this, &entry, key] {
        // Only a different value is put in, so typing keeps its cursor.
        const std::string value = defaults_.stringForKey(key);
        if (entry.get_text() != value)
            entry.set_text(value);
    });
    track(entry.signal_changed().connect([this, &entry, key] {
        if (!updating_)
            defaults_.setString(key, entry.get_text());
    }));
}

void PrefPaneBindings::follow(std::initializer_list<const char*> keys,
                              std::function<void()> update) {
    // Unlike observe, this does not set updating_, so an update that changes controls with
    // handlers of their own needs a guard flag in the pane.
    update();
    for (const char* key : keys)
        observers_.push_back(defaults_.observe(key, [update](std::string_view) { update(); }));
}

} // namespace snq
