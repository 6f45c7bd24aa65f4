// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/prefpanes/RecordingPrefPane.h"

#include "support/MRWFFileManagerExtensions.h"
#include "platform/core/Defaults.h"
#include "platform/core/I18n.h"
#include "encoding/EncoderTable.h"
#include "platform/core/PreferenceKeys.h"

#include <gtkmm/liststore.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/spinbutton.h>

#include <optional>

namespace snq {
namespace {

// Columns of the download-folder pop-up's store (RecordingPane.ui).
constexpr int kTitleColumn = 1;
// A row's kind, not its title, tells the folder row, the separator and the row that opens the
// chooser apart. The numbers have to agree with the store in the interface file.
constexpr int kKindColumn = 2;
constexpr int kKindFolder = 0;
constexpr int kKindSeparator = 1;
constexpr int kKindChoose = 2;

Defaults& defaults() {
    return Defaults::shared();
}

} // namespace

RecordingPrefPane::RecordingPrefPane(const PrefPaneBundle& bundle)
    : PrefPane(bundle), bindings_(defaults()) {}

RecordingPrefPane::~RecordingPrefPane() = default;

// The list is built on the first call and kept in a static, so the returned reference stays valid
// after the call and later calls share the same list.
const std::vector<std::pair<std::string, int>>& RecordingPrefPane::encoderMenu() {
    static const std::vector<std::pair<std::string, int>> menu = [] {
        // The menu's order; std::nullopt is a separator.
        const std::optional<EncoderCode> order[] = {
            EncoderCode::AIFF,          std::nullopt,           EncoderCode::MP4AAC,
            EncoderCode::ThreeGPP,      std::nullopt,           EncoderCode::ITunesAAC,
            EncoderCode::AppleLossless, EncoderCode::ITunesMP3, std::nullopt,
            EncoderCode::FLAC,          EncoderCode::LameMP3,   EncoderCode::OggVorbis,
        };
        std::vector<std::pair<std::string, int>> items;
        for (const auto& code : order) {
            // A separator becomes an empty title with the tag -1, which mainViewDidLoad turns into
            // the id "-1" that its separator test looks for. A code in the order above must have
            // an entry in the encoder table, because its title is read straight from there.
            if (!code)
                items.emplace_back("", -1);
            else
                items.emplace_back(encoderInfo(*code)->title, static_cast<int>(*code));
        }
        return items;
    }();
    return menu;
}

bool RecordingPrefPane::isSplitByTime() const {
    return defaults().integerForKey(prefkey::kSplitMethod) == 2;
}

// Looks at the timing method alone, whatever the split mode is; updateEnabling combines it with
// isSplitByTime.
bool RecordingPrefPane::isSplitOnTheDot() const {
    return defaults().integerForKey(prefkey::kSplitTimeMethod) == 0;
}

bool RecordingPrefPane::isSplitAuto() const {
    return defaults().integerForKey(prefkey::kSplitTimeMethod) == 1;
}

// A stored code without an entry in the encoder table counts as not real-time, which also sends
// canDeleteAIFF to its second rule.
bool RecordingPrefPane::isRealTimeEncoder() const {
    const EncoderInfo* info = encoderInfo(defaults().integerForKey(prefkey::kEncoder));
    return info != nullptr && info->realTime;
}

// For a real-time encoder the answer is the opposite of RealTimeEncoding: with that flag on, the
// result is false. For the other encoders the flag is ignored, and just the AIFF encoder itself
// gives false.
bool RecordingPrefPane::canDeleteAIFF() const {
    if (isRealTimeEncoder())
        return !defaults().boolForKey(prefkey::kRealTimeEncoding);
    return defaults().integerForKey(prefkey::kEncoder) != static_cast<int>(EncoderCode::AIFF);
}

// Widgets are looked up before the follow calls that use them, because follow runs its update at
// once. A widget missing from the interface file throws out of here, and loadMainView then refuses
// the whole pane.
void RecordingPrefPane::mainViewDidLoad() {
    // The download folder: its first item shows the folder, the last one opens the chooser.
    downloadPathPopUp_ = widget<Gtk::ComboBox>("downloadPathPopUp");
    downloadPathPopUp_->set_row_separator_func(
        [](const Glib::RefPtr<Gtk::TreeModel>& model, const Gtk::TreeModel::iterator& row) {
            int kind = 0;
            row->get_value(kKindColumn, kind);
            (void)model;
            return kind == kKindSeparator;
        });
    showDownloadPath();
    // Because the display follows the default, selectDownloadPathPanelDidEnd has only to store the
    // new folder; it does not touch the row's text.
    bindings_.follow({prefkey::kDownloadPath}, [this] { showDownloadPath(); });
    bindings_.track(downloadPathPopUp_->signal_changed().connect([this] {
        if (settingControls_)
            return;
        auto row = downloadPathPopUp_->get_active();
        // Starts as a folder row, so a pop-up without an active row does nothing instead of
        // opening the chooser.
        int kind = kKindFolder;
        if (row)
            row->get_value(kKindColumn, kind);
        if (kind == kKindChoose)
            selectDownloadPath();
    }));

    // The encoder menu, built here in its fixed order; separators carry -1.
    encoderPopUp_ = widget<Gtk::ComboBoxText>("encoderPopUp");
    encoderPopUp_->remove_all();
    for (const auto& [title, tag] : encoderMenu())
        encoderPopUp_->append(std::to_string(tag), title);
    encoderPopUp_->set_row_separator_func(
        [](const Glib::RefPtr<Gtk::TreeModel>&, const Gtk::TreeModel::iterator& row) {
            Glib::ustring id;
            row->get_value(1, id); // a ComboBoxText keeps the item id in column 1
            return id == "-1";
        });
    // Has to come after the items are appended: binding selects the stored code's id at once, and
    // an empty menu would be left without a selection.
    bindings_.bindMenu(*encoderPopUp_, prefkey::kEncoder);
    bindings_.bindCheck(*widget<Gtk::CheckButton>("realTimeEncodingCheckBox"),
                        prefkey::kRealTimeEncoding);
    bindings_.bindCheck(*widget<Gtk::CheckButton>("deleteAIFFCheckBox"), prefkey::kDeleteAIFF);
    bindings_.bindSpin(*widget<Gtk::SpinButton>("vorbisQualitySpin"), prefkey::kVorbisCompression);
    bindings_.bindMenu(*widget<Gtk::ComboBoxText>("vorbisChannelsPopUp"), prefkey::kVorbisChannels);
    bindings_.bindSpin(*widget<Gtk::SpinButton>("flacLevelSpin"), prefkey::kFlacCompression);

    // Splitting: the mode, and the two timing boxes that behave as a pair.
    bindings_.bindRadios({{widget<Gtk::RadioButton>("splitOnPlayerStopRadio"), 0},
                          {widget<Gtk::RadioButton>("splitNeverRadio"), 1},
                          {widget<Gtk::RadioButton>("splitByTimeRadio"), 2},
                          {widget<Gtk::RadioButton>("splitOnTitleRadio"), 3}},
                         prefkey::kSplitMethod);
    // Margins copied across a cut at a title change (seconds of the neighbouring songs).
    bindings_.bindSpin(*widget<Gtk::SpinButton>("titlePreRollSpin"),
                       prefkey::kTitleSplitPreRollSeconds);
    bindings_.bindSpin(*widget<Gtk::SpinButton>("titlePostRollSpin"),
                       prefkey::kTitleSplitPostRollSeconds);
    onTheDotCheckBox_ = widget<Gtk::CheckButton>("onTheDotCheckBox");
    autoSplitCheckBox_ = widget<Gtk::CheckButton>("autoSplitCheckBox");
    // Both box pointers must be set by now, since showSplitTimeMethod uses them right away. The
    // boxes are not bound with bindCheck because together they stand for one integer key, not for
    // a flag each.
    bindings_.follow({prefkey::kSplitTimeMethod}, [this] { showSplitTimeMethod(); });
    bindings_.track(onTheDotCheckBox_->signal_toggled().connect([this] {
        if (!settingControls_)
            updateOnTheDotCheckBox();
    }));
    bindings_.track(autoSplitCheckBox_->signal_toggled().connect([this] {
        if (!settingControls_)
            updateAutoSplitCheckBox();
    }));
    bindings_.bindMenu(*widget<Gtk::ComboBoxText>("onTheDotPopUp"), prefkey::kSplitOnTheDotMinutes);
    bindings_.bindSpin(*widget<Gtk::SpinButton>("autoSplitMinutesSpin"),
                       prefkey::kAutoSplitMinutes);

    bindings_.bindSpin(*widget<Gtk::SpinButton>("noAudioSecondsSpin"),
                       prefkey::kStopRecordingNoAudioSeconds);
    // Plain flags that need no handling beyond bindCheck. A new one needs a row here and a check
    // button with the same id in the interface file, or the pane fails to load.
    const std::pair<const char*, const char*> checks[] = {
        {"cancelAndDeleteCheckBox", prefkey::kCancelAndDelete},
        {"showProgressWindowCheckBox", prefkey::kShowProgressWindow},
        {"desktopNotificationsCheckBox", prefkey::kShowDesktopNotifications},
        {"autoVersionCheckCheckBox", prefkey::kAutoVersionCheck},
        {"filenameUseBroadcasterCheckBox", prefkey::kFilenameUseBroadcaster},
        {"filenameUseShowCheckBox", prefkey::kFilenameUseShow},
        {"filenameUseDJCheckBox", prefkey::kFilenameUseDJ},
        {"filenameUseDateCheckBox", prefkey::kFilenameUseDate},
        {"filenameUseTimeCheckBox", prefkey::kFilenameUseTime},
        {"taggingMP3CheckBox", prefkey::kITunesTaggingMP3},
        {"taggingMP4CheckBox", prefkey::kITunesTaggingMP4},
        {"taggingAppleLosslessCheckBox", prefkey::kTaggingAppleLossless},
        {"taggingVorbisCheckBox", prefkey::kTaggingVorbis},
        {"taggingFlacCheckBox", prefkey::kTaggingFlac},
        {"taggingAIFFCheckBox", prefkey::kITunesTaggingAIFF},
        {"addSessionToPlaylistCheckBox", prefkey::kITunesAddSessionToPlaylist},
        {"addScheduledToPlaylistCheckBox", prefkey::kITunesAddScheduledToPlaylist},
        {"addToPlaylistAndDeleteCheckBox", prefkey::kITunesAddToPlaylistAndDelete},
    };
    for (const auto& [id, key] : checks)
        bindings_.bindCheck(*widget<Gtk::CheckButton>(id), key);

    // These are the four keys that updateEnabling reads, directly or through the derived
    // properties. A condition added there on another key needs that key here too, or the controls
    // keep their old state until one of these changes.
    bindings_.follow({prefkey::kEncoder, prefkey::kRealTimeEncoding, prefkey::kSplitMethod,
                      prefkey::kSplitTimeMethod},
                     [this] { updateEnabling(); });
}

// Writes the folder into the first row of the store and selects that row. With a model that is not
// a ListStore, or with no rows, nothing is changed.
void RecordingPrefPane::showDownloadPath() {
    auto store = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(downloadPathPopUp_->get_model());
    if (!store || store->children().empty())
        return;
    store->children().begin()->set_value(
        kTitleColumn, Glib::ustring(defaults().stringForKey(prefkey::kDownloadPath)));
    // Selecting the row can emit the changed signal; the flag keeps the handler in mainViewDidLoad
    // from acting on it as a choice by the user.
    settingControls_ = true;
    downloadPathPopUp_->set_active(0);
    settingControls_ = false;
}

void RecordingPrefPane::showSplitTimeMethod() {
    // Exactly the box SplitTimeMethod names is on (neither, for a value that names none).
    settingControls_ = true;
    // The flag matters here because the toggle handlers store a value. Without it, showing a
    // stored 2 would switch a ticked on-the-dot box off, and updateOnTheDotCheckBox would replace
    // the 2 with 1.
    onTheDotCheckBox_->set_active(isSplitOnTheDot());
    autoSplitCheckBox_->set_active(isSplitAuto());
    settingControls_ = false;
}

// Changes only whether controls can be used; the stored values stay as they are. With SplitMethod
// 2 and SplitTimeMethod 1, both timing boxes and the auto-split minutes are enabled, while the
// on-the-dot menu and the title margins are disabled.
void RecordingPrefPane::updateEnabling() {
    const bool byTime = isSplitByTime();
    widget<Gtk::Widget>("realTimeEncodingCheckBox")->set_sensitive(isRealTimeEncoder());
    widget<Gtk::Widget>("deleteAIFFCheckBox")->set_sensitive(canDeleteAIFF());
    onTheDotCheckBox_->set_sensitive(byTime);
    autoSplitCheckBox_->set_sensitive(byTime);
    widget<Gtk::Widget>("onTheDotPopUp")->set_sensitive(byTime && isSplitOnTheDot());
    widget<Gtk::Widget>("autoSplitMinutesSpin")->set_sensitive(byTime && isSplitAuto());
    // 3 is the value that mainViewDidLoad gives to splitOnTitleRadio; the margins apply to that
    // mode alone.
    const bool byTitle = defaults().integerForKey(prefkey::kSplitMethod) == 3;
    for (const char* id : {"titlePreRollLabel", "titlePreRollSpin", "titlePreRollUnitLabel",
                           "titlePostRollLabel", "titlePostRollSpin", "titlePostRollUnitLabel"})
        widget<Gtk::Widget>(id)->set_sensitive(byTitle);
}

// The two boxes act as a pair in which one is on after a click. Unticking this one therefore picks
// the other method: it stores 1 and ticks the auto-split box.
void RecordingPrefPane::updateOnTheDotCheckBox() {
    const bool on = onTheDotCheckBox_->get_active();
    defaults().setInteger(prefkey::kSplitTimeMethod, on ? 0 : 1);
    // Raised after the store, not before it: a run of showSplitTimeMethod during the store would
    // leave the flag cleared, and the next line would then set off the other box's handler.
    settingControls_ = true;
    autoSplitCheckBox_->set_active(!on);
    settingControls_ = false;
}

// Mirror image of updateOnTheDotCheckBox: ticking stores 1 and clears the on-the-dot box,
// unticking stores 0 and ticks it.
void RecordingPrefPane::updateAutoSplitCheckBox() {
    const bool on = autoSplitCheckBox_->get_active();
    defaults().setInteger(prefkey::kSplitTimeMethod, on ? 1 : 0);
    settingControls_ = true;
    onTheDotCheckBox_->set_active(!on);
    settingControls_ = false;
}

void RecordingPrefPane::selectDownloadPath() {
    // The pop-up goes on showing the folder while the chooser is open.
    settingControls_ = true;
    downloadPathPopUp_->set_active(0);
    settingControls_ = false;
    // The dialog is built once and reused. It is moved back to the stored folder first, so a place
    // browsed to and then cancelled does not carry over to the next opening.
    if (chooser_) {
        chooser_->set_current_folder(defaults().stringForKey(prefkey::kDownloadPath));
        chooser_->present();
        return;
    }
    chooser_ = std::make_unique<Gtk::FileChooserDialog>(_("Choose a Download Folder"),
                                                        Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
    if (Gtk::Window* parent = window())
        chooser_->set_transient_for(*parent);
    chooser_->set_modal(true);
    chooser_->set_create_folders(true);
    chooser_->add_button(_("Cancel"), Gtk::RESPONSE_CANCEL);
    chooser_->add_button(_("Choose"), Gtk::RESPONSE_ACCEPT);
    chooser_->set_default_response(Gtk::RESPONSE_ACCEPT);
    chooser_->set_current_folder(defaults().stringForKey(prefkey::kDownloadPath));
    // Capturing this is sound because the pane owns the chooser, so the dialog and its handler go
    // when the pane does.
    chooser_->signal_response().connect(
        [this](int response) { selectDownloadPathPanelDidEnd(response); });
    chooser_->present();
}

void RecordingPrefPane::selectDownloadPathPanelDidEnd(int response) {
    if (!chooser_)
        return;
    // Other responses, such as Cancel or closing the dialog, skip this block: the default stays as
    // it was and the chooser is hidden.
    if (response == Gtk::RESPONSE_ACCEPT) {
        const std::string folder = chooser_->get_filename();
        // A folder recordings cannot be written into is refused here, with the reason, rather
        // than at the next recording; the chooser stays open for another choice.
        if (auto why = whyFolderIsNotWritable(folder)) {
            // Assigning here destroys the dialog of an earlier refusal, if there was one. The new
            // one has the chooser as its parent; refusal_ is declared after chooser_, so it is
            // destroyed first when the pane goes.
            refusal_ = std::make_unique<Gtk::MessageDialog>(
                *chooser_, _("Recordings cannot be saved in this folder."), false,
                Gtk::MESSAGE_WARNING, Gtk::BUTTONS_NONE, true);
            refusal_->set_title("Sonquill");
            refusal_->set_secondary_text(folder + ": " + *why);
            refusal_->add_button(_("Okay"), Gtk::RESPONSE_OK);
            // Hidden, not destroyed, because the dialog is still emitting this signal; the object
            // is kept until the next refusal or the end of the pane.
            refusal_->signal_response().connect([this](int) { refusal_->hide(); });
            refusal_->present();
            return;
        }
        defaults().setString(prefkey::kDownloadPath, folder); // the pop-up follows the default
    }
    // Kept (hidden) for the next choice: it is in the middle of its own signal here.
    chooser_->hide();
}

} // namespace snq

extern "C" snq::PrefPane* SNQPrefPaneCreate(const snq::PrefPaneBundle* bundle) {
    // No exception crosses into the program; the caller takes ownership of the pane.
    try {
        // A null bundle gives nullptr. Only the object is made here; the interface file is read
        // later, in loadMainView, so trouble with its widgets is reported there.
        return bundle != nullptr ? std::make_unique<snq::RecordingPrefPane>(*bundle).release()
                                 : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}
