// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/AboutWindow.h"

#include "app/ProgramInfo.h"
#include "platform/core/I18n.h"
#include "platform/core/Resources.h"

#include <gtk/gtk.h>
#include <gtkmm/icontheme.h>
#include <gtkmmconfig.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace snq {

namespace {

std::string numbers(unsigned major, unsigned minor, unsigned micro) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

// "FFmpeg 5.1.6 (LGPL-2.1-or-later)", the toolkit and the web engine first, as they report
// themselves while the program runs.
std::vector<Glib::ustring> libraryCredits() {
    std::vector<programinfo::Library> libraries = {
        {"GTK", numbers(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version()),
         "LGPL-2.1-or-later"},
        {"gtkmm", numbers(GTKMM_MAJOR_VERSION, GTKMM_MINOR_VERSION, GTKMM_MICRO_VERSION),
         "LGPL-2.1-or-later"},
        {"WebKitGTK",
         numbers(webkit_get_major_version(), webkit_get_minor_version(),
                 webkit_get_micro_version()),
         "LGPL-2.1-or-later and BSD-2-Clause"},
    };
    for (auto& library : programinfo::libraries())
        libraries.push_back(std::move(library));
    std::vector<Glib::ustring> credits;
    for (const auto& library : libraries) {
        std::string line = library.name;
        if (!library.version.empty())
            line += " " + library.version;
        line += " (" + library.licence + ")";
        credits.emplace_back(line);
    }
    return credits;
}

} // namespace

AboutWindow::AboutWindow() {
    set_title(_("About Sonquill"));
    set_program_name("Sonquill");
    set_version(programinfo::version());
    set_comments(programinfo::description());
    set_copyright(programinfo::copyright());
    set_license_type(Gtk::LICENSE_GPL_3_0);
    set_wrap_license(true);
    set_website("https://sonquill.org/");
    set_website_label(_("Sonquill's web site"));
    // The icon is installed beside the program (share/icons), in the build tree too.
    Gtk::IconTheme::get_default()->append_search_path(
        (resources::prefix() / "share" / "icons").string());
    set_logo_icon_name("org.sonquill.Sonquill");
    set_authors({"Sonquill Developers"});
    // The translators' own credit line, from each catalogue; none in English.
    if (const std::string credits = _("translator-credits"); credits != "translator-credits")
        set_translator_credits(credits);
    add_credit_section(_("Built with"), libraryCredits());
    set_modal(false);
    // Closing keeps the window for the next time (the response of the Close button and of
    // the window's close button alike).
    signal_response().connect([this](int) { hide(); });
}

void AboutWindow::showOver(Gtk::Window* parent) {
    if (parent != nullptr && parent != this)
        set_transient_for(*parent);
    present();
}

} // namespace snq
