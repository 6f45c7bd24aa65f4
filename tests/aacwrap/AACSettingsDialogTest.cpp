// SPDX-License-Identifier: GPL-3.0-or-later
// The configure dialog on a real (virtual) display: it shows the settings it is given, and its
// run answers the edited settings on OK and nothing on Cancel.
#include "aacwrap/AACSettingsDialog.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

using namespace snq;
using Quality = AACSettings::Quality;

namespace {

class AACSettingsDialogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
        Gtk::Main::init_gtkmm_internals();
    }

    // Once the dialog that run() made is on screen: changes it to `edit`, then answers.
    static void answerSoon(std::optional<AACSettings> edit, int response) {
        Glib::signal_timeout().connect_once(
            [edit, response] {
                for (Gtk::Window* window : Gtk::Window::list_toplevels())
                    if (auto* dialog = dynamic_cast<AACSettingsDialog*>(window)) {
                        if (edit)
                            dialog->select(*edit);
                        dialog->response(response);
                        return;
                    }
                ADD_FAILURE() << "no settings dialog on screen";
            },
            100);
    }
};

} // namespace

TEST_F(AACSettingsDialogTest, ShowsTheSettingsItIsGiven) {
    // 264 kbit/s is not on the menu (a mono maximum); it is added rather than lost.
    for (const AACSettings s : {AACSettings{}, AACSettings{96, 1, Quality::Best, 32000},
                                AACSettings{264, 1, Quality::Better, 44100}}) {
        AACSettingsDialog dialog(s, "m4a");
        EXPECT_EQ(dialog.settings(), s);
    }
    AACSettingsDialog threeGPP(AACSettingsFile::standard3GPP(), "3gpp");
    EXPECT_EQ(threeGPP.get_title(), "3GPP Export Settings");
}

TEST_F(AACSettingsDialogTest, RunAnswersTheEditedSettingsOnOkAndNothingOnCancel) {
    const AACSettings edited{192, 1, Quality::Best, 48000};
    answerSoon(edited, Gtk::RESPONSE_OK);
    EXPECT_EQ(AACSettingsDialog::run(AACSettings{}, "m4a"), edited);

    answerSoon(edited, Gtk::RESPONSE_CANCEL);
    EXPECT_EQ(AACSettingsDialog::run(AACSettings{}, "m4a"), std::nullopt);

    // Closing the window is a cancel too.
    answerSoon(std::nullopt, Gtk::RESPONSE_DELETE_EVENT);
    EXPECT_EQ(AACSettingsDialog::run(AACSettings{}, "m4a"), std::nullopt);
}
