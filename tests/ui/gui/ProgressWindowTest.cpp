// SPDX-License-Identifier: GPL-3.0-or-later
// The progress window under Xvfb, fed by encoding notifications over a real session bus: from
// this process (as the encoder pool posts them) and from another process (as the AAC helper
// does, here gdbus).
#include "ui/gui/ProgressController.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/Process.h"
#include "fixtures/MainLoop.h"

#include "encoding/EncoderPool.h"
#include "fixtures/AiffFixture.h"
#include "fixtures/EncodingTestSupport.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <gtkmm/clipboard.h>
#include <gtkmm/main.h>
#include <gtkmm/menuitem.h>

#include <unistd.h>

namespace snq {
namespace {

using namespace std::chrono_literals;

const std::string kStart = "SNQ_ENCODING_START_NOTIFICATION";
const std::string kProgress = "SNQ_ENCODING_PROGRESS_NOTIFICATION";
const std::string kFinish = "SNQ_ENCODING_FINISH_NOTIFICATION";

class ProgressWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { static Gtk::Main kit; }

    void SetUp() override {
        controller_ = std::make_unique<ProgressController>();
        controller_->setTerminateAction(
            [this](const std::string& guid) { cancelled_.push_back(guid); });
        controller_->showWindow();
    }

    std::string guid(int n) const {
        return controller_->dataSource().instanceID() + "-" + std::to_string(1700000000 + n);
    }

    static plist::Dict record(const std::string& guid, const std::string& output,
                              plist::Value progress) {
        return {{"GUID", guid},
                {"INPUT", "/tmp/" + output},
                {"OUTPUT", output},
                {"PROGRESS", progress}};
    }

    void post(const std::string& name, const plist::Dict& record) {
        ASSERT_TRUE(NotificationCenter::shared().post(name, {}, record));
    }

    // What the table shows, row by row: "PERCENT|FORMAT|NAME".
    std::vector<std::string> shownRows() {
        std::vector<std::string> rows;
        for (const auto& row : controller_->tableView().get_model()->children()) {
            Glib::ustring percent, format, name;
            row.get_value(0, percent);
            row.get_value(1, format);
            row.get_value(2, name);
            rows.push_back(percent + "|" + format + "|" + name);
        }
        return rows;
    }

    bool waitForRows(const std::vector<std::string>& expected) {
        return test::runMainLoopUntil([&] { return shownRows() == expected; }, 5s);
    }

    void selectRows(std::initializer_list<int> rows) {
        auto selection = controller_->tableView().get_selection();
        selection->unselect_all();
        for (int row : rows)
            selection->select(Gtk::TreeModel::Path(std::to_string(row)));
    }

    std::unique_ptr<ProgressController> controller_;
    std::vector<std::string> cancelled_;
};

TEST_F(ProgressWindowTest, ListsThisInstancesJobsFromTheBus) {
    post(kStart, record("SNQ1-1700000000", "Other instance.mp3", "Queue"));
    post(kStart, record(guid(1), "Morning Show 001.mp3", "Queue"));
    post(kProgress, record(guid(2), "Morning Show 002.ogg", "Ogg Vorbis")); // no START seen
    post(kProgress, record(guid(1), "Morning Show 001.mp3", 42));
    ASSERT_TRUE(waitForRows({"42 %|mp3|Morning Show 001", "Ogg Vorbis|ogg|Morning Show 002"}))
        << testing::PrintToString(shownRows());

    // Another process posts on the same bus: the AAC helper's START holds only GUID and OUTPUT.
    auto result = Process::run(
        {"gdbus", "emit", "--session", "--object-path", "/org/sonquill/Sonquill/Notifications",
         "--signal", "org.sonquill.Sonquill.Notifications.Post", kStart, "",
         "{'GUID': <'" + guid(2) + "'>, 'OUTPUT': <'Morning Show 002.m4a'>}"});
    ASSERT_TRUE(result && result->status.exited && result->status.code == 0)
        << (result ? result->err : "");
    ASSERT_TRUE(waitForRows({"42 %|mp3|Morning Show 001", "|m4a|Morning Show 002"}))
        << testing::PrintToString(shownRows());

    // A failure names its reason before the file name.
    post(kFinish, record(guid(2), "Export failed... Morning Show 002.m4a", "Error"));
    ASSERT_TRUE(
        waitForRows({"42 %|mp3|Morning Show 001", "Error|m4a|Export failed... Morning Show 002"}))
        << testing::PrintToString(shownRows());
}

TEST_F(ProgressWindowTest, StopCancelsSelectedUnfinishedJobsAndClearRemovesFinishedOnes) {
    EXPECT_FALSE(controller_->terminateButton().get_sensitive());
    EXPECT_FALSE(controller_->clearButton().get_sensitive());
    for (int n = 1; n <= 3; ++n)
        post(kStart, record(guid(n), "Segment " + std::to_string(n) + ".flac", "Queue"));
    ASSERT_TRUE(
        waitForRows({"Queue|flac|Segment 1", "Queue|flac|Segment 2", "Queue|flac|Segment 3"}));

    post(kFinish, record(guid(2), "Segment 2.flac", "Okay"));
    ASSERT_TRUE(
        test::runMainLoopUntil([&] { return controller_->clearButton().get_sensitive(); }, 5s));

    selectRows({0, 1, 2});
    EXPECT_TRUE(controller_->terminateButton().get_sensitive());
    controller_->terminateButton().clicked();
    EXPECT_EQ(cancelled_, (std::vector<std::string>{guid(1), guid(3)}));

    // Progress of a selected job keeps it selected.
    selectRows({2});
    post(kProgress, record(guid(3), "Segment 3.flac", 10));
    ASSERT_TRUE(
        waitForRows({"Queue|flac|Segment 1", "Okay|flac|Segment 2", "10 %|flac|Segment 3"}));

    controller_->clearButton().clicked();
    EXPECT_EQ(shownRows(),
              (std::vector<std::string>{"Queue|flac|Segment 1", "10 %|flac|Segment 3"}));
    EXPECT_FALSE(controller_->clearButton().get_sensitive());
    auto selected = controller_->tableView().get_selection()->get_selected_rows();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].to_string(), "1");

    // The button stays grey for other instances' jobs, and lights up at the next own finish.
    post(kFinish, record("SNQ1-1700000000", "Other.flac", "Okay"));
    post(kFinish, record(guid(1), "Segment 1.flac", "Terminated"));
    ASSERT_TRUE(
        test::runMainLoopUntil([&] { return controller_->clearButton().get_sensitive(); }, 5s));
    EXPECT_EQ(shownRows(),
              (std::vector<std::string>{"Terminated|flac|Segment 1", "10 %|flac|Segment 3"}));

    // Without a selection, Stop acts on the job being encoded.
    controller_->tableView().get_selection()->unselect_all();
    EXPECT_TRUE(controller_->terminateButton().get_sensitive());
    cancelled_.clear();
    controller_->terminateButton().clicked();
    EXPECT_EQ(cancelled_, (std::vector<std::string>{guid(3)}));
}

TEST_F(ProgressWindowTest, AFinishedRowOpensShowsAndCopiesItsFile) {
    std::vector<std::string> actions;
    controller_->setFileActions(
        [&](const std::filesystem::path& f) { actions.push_back("open " + f.string()); },
        [&](const std::filesystem::path& f) { actions.push_back("show " + f.string()); });
    post(kStart, record(guid(1), "Night Shift.mp3", "Queue"));
    post(kFinish, record(guid(1), "Night Shift.mp3", "Okay"));
    post(kStart, record(guid(2), "Late Show.mp3", "Queue"));
    ASSERT_TRUE(waitForRows({"Okay|mp3|Night Shift", "Queue|mp3|Late Show"}));

    // Double-click or Enter: the finished file opens; an unfinished row does nothing.
    controller_->tableView().row_activated(Gtk::TreeModel::Path("0"),
                                           *controller_->tableView().get_column(0));
    controller_->openRow(1);
    EXPECT_EQ(actions, (std::vector<std::string>{"open /tmp/Night Shift.mp3"}));

    // The context menu: Show in Folder, Play, Copy Path, Stop.
    controller_->popUpContextMenu(0, nullptr);
    auto items = controller_->contextMenu().get_children();
    ASSERT_EQ(items.size(), 4u);
    std::vector<std::string> labels;
    for (Gtk::Widget* w : items)
        labels.push_back(static_cast<Gtk::MenuItem*>(w)->get_label());
    EXPECT_EQ(labels, (std::vector<std::string>{"Show in Folder", "Play", "Copy Path", "Stop"}));
    EXPECT_FALSE(items[3]->get_sensitive()); // a finished job cannot be stopped
    static_cast<Gtk::MenuItem*>(items[0])->activate();
    static_cast<Gtk::MenuItem*>(items[2])->activate();
    EXPECT_EQ(actions.back(), "show /tmp/Night Shift.mp3");
    EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "/tmp/Night Shift.mp3");

    controller_->popUpContextMenu(1, nullptr);
    EXPECT_FALSE(items[0]->get_sensitive());
    EXPECT_TRUE(items[3]->get_sensitive());
    static_cast<Gtk::MenuItem*>(items[3])->activate();
    EXPECT_EQ(cancelled_, (std::vector<std::string>{guid(2)}));
}

// The whole way: the real encoder pool encodes with oggenc, its notifications reach the window
// over the bus, and the window's Stop cancels through the pool.
TEST_F(ProgressWindowTest, RealEncoderPoolJobsAndStop) {
    test::encodingDefaults();
    test::ScopedDefaults defaults;
    defaults.set("VorbisCompression", plist::Value(10.0)); // slow enough to be cancelled running
    test::TempDir dir;
    auto recording = [&](const std::string& name, double seconds) {
        auto path = dir / name;
        test::writeAiff(path, test::makeStereoSignal(seconds));
        return path;
    };
    EncoderPool pool(EncoderPool::Options{"", &test::encodingDefaults()});
    controller_->setTerminateAction([&](const std::string& guid) { pool.terminateGuid(guid); });

    pool.push(test::makeJob(recording("Long Show.aiff", 300.0), 4));
    pool.push(test::makeJob(recording("Short Show.aiff", 0.5), 4));
    // The first one runs (a stage text or a percentage), the second waits.
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            auto rows = shownRows();
            return rows.size() == 2 && rows[0].rfind("Queue|", 0) != 0 &&
                   rows[1] == "Queue|ogg|Short Show";
        },
        10s))
        << testing::PrintToString(shownRows());
    EXPECT_EQ(shownRows()[0].substr(shownRows()[0].find('|')), "|ogg|Long Show");

    // Stop on both rows at once, while the first still runs (a fast machine encodes it in a few
    // seconds): the running one is ended and the waiting one never starts.
    selectRows({0, 1});
    controller_->terminateButton().clicked();
    const std::vector<std::string> stopped{"Terminated|ogg|Long Show", "Terminated|ogg|Short Show"};
    ASSERT_TRUE(test::runMainLoopUntil([&] { return shownRows() == stopped; }, 10s))
        << testing::PrintToString(shownRows());
    EXPECT_TRUE(controller_->clearButton().get_sensitive());

    // Finished rows are left alone by another Stop.
    controller_->terminateButton().clicked();
    test::spinMainLoop(std::chrono::milliseconds(300));
    EXPECT_EQ(shownRows(), stopped);

    controller_->clearButton().clicked();
    EXPECT_TRUE(shownRows().empty());
}

} // namespace
} // namespace snq
