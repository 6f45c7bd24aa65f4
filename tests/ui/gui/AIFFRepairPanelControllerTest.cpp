// SPDX-License-Identifier: GPL-3.0-or-later
// The AIFF repair panel under Xvfb: its words for every result, the path taken from the open
// panel, and what Repair and closing do with the fields.
#include "ui/gui/AIFFRepairPanelController.h"

#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"
#include "fixtures/WidgetTree.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include <fstream>

namespace snq {
namespace {

using namespace std::chrono_literals;

// The function-local static builds the toolkit object on the first call and keeps it until the
// process exits. The fixture and the shared-panel test both call this, so either can run first or
// alone.
void initGtk() {
    static Gtk::Main kit;
}

TEST(AIFFRepairPanelTexts, EveryResultCode) {
    struct Case {
        std::int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0, "OK.  Repair should have been successful"},
        {0x7061743F, "File does not exist"},
        {0x6C656E3F, "File is invalid - too small to fix"},
        {0x7268643F, "Could not read file header"},
        {0x666D743F, "File is not an Sonquill recorded AIFF file"},
        {0x6668643F, "An exception error occurred"},
        {0x61626364, "Unknown error 1633837924, 'abcd'"},
        {-1, "Unknown error -1, '?\?\?\?'"}, // bytes that are no characters
        {7, "Unknown error 7, '?\?\?\?'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AIFFRepairPanelController::statusTextForResult(c.code), c.text) << c.code;
}

// Gives a test its own visible panel whose repair step is a recorder: it notes the path it was
// handed and returns a code the test picks, so no file is touched.
class AIFFRepairPanelControllerTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { initGtk(); }

    void SetUp() override {
        panel_ =
            std::make_unique<AIFFRepairPanelController>([this](const std::filesystem::path& p) {
                repaired_.push_back(p);
                // Read when Repair is clicked, not when the panel is built, so a test can set
                // result_ after SetUp.
                return result_;
            });
        panel_->showWindow();
    }

    std::unique_ptr<AIFFRepairPanelController> panel_;
    std::vector<std::filesystem::path> repaired_;
    std::int32_t result_ = 0;
    test::TempDir dir_;
};

TEST_F(AIFFRepairPanelControllerTest, RepairShowsTheOutcomeOfThePathInTheField) {
    EXPECT_EQ(panel_->filenameTextField().get_text(), "");
    panel_->repairButton().clicked();
    EXPECT_EQ(panel_->statusTextField().get_text(), "No file selected");
    // An empty field must be caught before the repair callback is reached.
    EXPECT_TRUE(repaired_.empty());

    panel_->filenameTextField().set_text("/music/Sessions/Show 001.aiff");
    result_ = 0x666D743F;
    panel_->repairButton().clicked();
    ASSERT_EQ(repaired_.size(), 1u);
    EXPECT_EQ(repaired_[0], "/music/Sessions/Show 001.aiff");
    EXPECT_EQ(panel_->statusTextField().get_text(), "File is not an Sonquill recorded AIFF file");

    // Closing the panel (Escape, as a user closes a panel) forgets both.
    test::pressEscape(panel_->window());
    // Lets the main loop handle the key press and the closing before the fields are checked.
    test::spinMainLoop(50ms);
    EXPECT_FALSE(panel_->window().get_visible());
    EXPECT_EQ(panel_->filenameTextField().get_text(), "");
    EXPECT_EQ(panel_->statusTextField().get_text(), "");
}

TEST_F(AIFFRepairPanelControllerTest, ChosenFileReplacesThePathAndClearsTheStatus) {
    auto file = dir_ / "Show 002.aiff";
    // The file has to exist for the chooser to select it; its contents don't matter because Repair
    // isn't clicked here.
    std::ofstream(file) << "FORM";
    // Show 001.aiff is not created: its folder alone decides where the chooser opens.
    panel_->filenameTextField().set_text((dir_ / "Show 001.aiff").string());
    panel_->statusTextField().set_text("File does not exist");

    panel_->chooseButton().clicked();
    Gtk::FileChooserDialog* chooser = panel_->openPanel();
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->get_visible());
    EXPECT_TRUE(chooser->get_modal());
    EXPECT_EQ(chooser->get_transient_for(), &panel_->window());
    EXPECT_EQ(chooser->get_action(), Gtk::FILE_CHOOSER_ACTION_OPEN);
    EXPECT_FALSE(chooser->get_select_multiple());
    // It starts in the folder of the current path.
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return chooser->get_current_folder() == dir_.path().string(); }, 3s))
        << chooser->get_current_folder();

    // Cancel changes nothing.
    chooser->response(Gtk::RESPONSE_CANCEL);
    // The response ends this chooser, so the old pointer must not be used again; the next click
    // needs a fresh openPanel().
    EXPECT_EQ(panel_->openPanel(), nullptr);
    EXPECT_EQ(panel_->statusTextField().get_text(), "File does not exist");

    panel_->chooseButton().clicked();
    chooser = panel_->openPanel();
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(chooser->set_filename(file.string()));
    // The chooser loads its folder asynchronously, so a true result from set_filename doesn't yet
    // mean the file is selected. Accepting before get_filename reports it could return no path.
    ASSERT_TRUE(
        test::runMainLoopUntil([&] { return chooser->get_filename() == file.string(); }, 3s));
    chooser->response(Gtk::RESPONSE_ACCEPT);
    EXPECT_EQ(panel_->filenameTextField().get_text(), file.string());
    EXPECT_EQ(panel_->statusTextField().get_text(), "");
    test::spinMainLoop(50ms); // the ended chooser is released
}

// Reads four bytes, high byte first: 00 02 C1 08 gives 180488. The caller must make sure offset +
// 4 lies within the string. Without the unsigned char cast, a byte such as C1 could be
// sign-extended and overwrite the higher bits.
std::uint32_t bigEndianAt(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return v;
}

// The program's own panel, repairing a recording whose header still says "empty".
TEST(AIFFRepairSharedPanel, RepairsARecordingWithTheRealRepair) {
    initGtk();
    test::TempDir dir;
    auto file = dir / "Cut off 001.aiff";
    // All sizes and counts stay zero; just the chunk names are filled in. COMM at 12 takes 8 + 18
    // bytes, which puts FLLR at 38. SSND at 4080 has 16 bytes before its audio, which therefore
    // starts at 4096.
    std::string header(4096, '\0');
    header.replace(0, 4, "FORM");
    header.replace(8, 4, "AIFF");
    header.replace(12, 4, "COMM");
    header.replace(38, 4, "FLLR");
    header.replace(4080, 4, "SSND");
    // 176402 bytes are 44100 four-byte frames plus 2 bytes of an unfinished one. The temporary
    // stream closes at the end of the statement, so the data is on disk before the repair.
    std::ofstream(file, std::ios::binary) << header << std::string(176402, '\x11');

    AIFFRepairPanelController& panel = AIFFRepairPanelController::sharedInstance();
    panel.showWindow();
    panel.filenameTextField().set_text(file.string());
    panel.repairButton().clicked();
    EXPECT_EQ(panel.statusTextField().get_text(), "OK.  Repair should have been successful");

    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The repair cuts off the 2 stray bytes. Stopping here on a wrong size also keeps the reads
    // below in bounds.
    ASSERT_EQ(bytes.size(), 4096u + 176400u);
    // The FORM size leaves out its own 8-byte chunk header: 4096 + 176400 - 8.
    EXPECT_EQ(bigEndianAt(bytes, 4), 180488u);
    // This is the frame count in COMM, 176400 / 4, not the sample rate, which starts at offset 28.
    EXPECT_EQ(bigEndianAt(bytes, 22), 44100u);
    // The SSND size counts the audio plus the 8 bytes of offset and block size: 176400 + 8.
    EXPECT_EQ(bigEndianAt(bytes, 4084), 176408u);

    panel.filenameTextField().set_text((dir / "missing.aiff").string());
    panel.repairButton().clicked();
    EXPECT_EQ(panel.statusTextField().get_text(), "File does not exist");
}

} // namespace
} // namespace snq
