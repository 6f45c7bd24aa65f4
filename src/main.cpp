// SPDX-License-Identifier: GPL-3.0-or-later
// Sonquill's entry point. Several instances may run side by side, so the application is
// registered as non-unique.
#include "platform/Log.h"

#include <gtkmm.h>
#include <memory>

int main(int argc, char* argv[]) {
    auto app = Gtk::Application::create("org.sonquill.Sonquill", Gio::APPLICATION_NON_UNIQUE);
    std::unique_ptr<Gtk::Window> window;
    app->signal_activate().connect([&] {
        if (!window) {
            window = std::make_unique<Gtk::Window>();
            window->set_title("Sonquill");
            window->set_default_size(900, 640);
            window->add(*Gtk::make_managed<Gtk::Label>("Sonquill"));
            window->show_all();
            app->add_window(*window);
        }
        window->present();
    });
    snq::log::info("Sonquill starting");
    return app->run(argc, argv);
}
