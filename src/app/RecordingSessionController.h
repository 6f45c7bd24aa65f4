// SPDX-License-Identifier: GPL-3.0-or-later
// The recording session window's controller: the broadcaster, show and DJ names of the next
// recording, the duration of a timed recording (asked for in a sheet), and the folders of a
// scheduled recording. The decisions live here, free of GUI code; the window is a View. Main
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class RecordingSessionController {
  public:
    enum class Field { Broadcaster, Show, DJ };

    // The window as the controller sees it. The window calls back okayPressed(),
    // cancelPressed(), durationSheetOkayPressed() and closeDurationSheet() on its buttons.
    class View {
      public:
        virtual ~View() = default;
        // Called once by the controller that owns the view, to connect the window's controls.
        virtual void attach(RecordingSessionController& controller) { (void)controller; }
        virtual std::string fieldText(Field field) const = 0;
        virtual void setFieldText(Field field, const std::string& text) = 0;
        virtual void showWindow() = 0; // shown, key and in front
        virtual void closeWindow() = 0;
        virtual bool isDurationSheetAttached() const = 0;
        virtual void beginDurationSheet() = 0; // shows the sheet over the window
        virtual void endDurationSheet() = 0;   // hides the sheet
        virtual std::string durationFieldText() const = 0;
    };

    // Told when the user accepts a timed session.
    // The names without a window, for a controller made where there is no display (a program
    // driven only remotely, tests). Showing it only logs.
    class NamesOnlyView final : public View {
      public:
        std::string fieldText(Field field) const override;
        void setFieldText(Field field, const std::string& text) override;
        void showWindow() override;
        void closeWindow() override {}
        bool isDurationSheetAttached() const override { return false; }
        void beginDurationSheet() override {}
        void endDurationSheet() override {}
        std::string durationFieldText() const override { return {}; }

      private:
        std::string fields_[3];
    };

    class Delegate {
      public:
        virtual ~Delegate() = default;
        virtual void recordSessionForAWhileCallback() = 0;
    };

    // The shared controller with its window, made on first use (needs a display).
    static RecordingSessionController& sharedInstance();

    explicit RecordingSessionController(std::unique_ptr<View> view);
    ~RecordingSessionController();
    RecordingSessionController(const RecordingSessionController&) = delete;
    RecordingSessionController& operator=(const RecordingSessionController&) = delete;

    View& view() { return *view_; }

    // What Okay does when no delegate is set: start recording at once (AppController's record).
    void setRecordAction(std::function<void()> record) { record_ = std::move(record); }

    void showWindow();
    void showWindowAndDurationSheet();
    void durationSheetOkayPressed();
    void closeDurationSheet(int returnCode);
    void durationSheetDidEnd(int returnCode);
    void okayPressed();
    void cancelPressed();
    // The sheet's own Cancel: ends the sheet without a duration and gives up the timed session.
    void durationSheetCancelPressed();

    // The names as file and folder names use them: never empty, no ":" or "/".
    std::string broadcasterName() const;
    std::string showName() const;
    std::string djName() const;
    // The broadcaster's name as the user entered it, cleaned the same way; empty when none was
    // (the stream's own station name is used then where one is known).
    std::string enteredBroadcasterName() const;
    void setBroadcasterName(std::string_view name);
    void setShowName(std::string_view name);
    void setDJName(std::string_view name);

    const std::vector<std::string>& recordingPathComponents() const {
        return recordingPathComponents_;
    }
    void setRecordingPathComponents(std::vector<std::string> components) {
        recordingPathComponents_ = std::move(components);
    }

    std::int32_t duration() const { return mDuration_; }
    void setDuration(std::int32_t minutes) { mDuration_ = minutes; }

    // Not owned: the delegate (AppController) lives for the whole process. nullptr clears it.
    void setDelegate(Delegate* delegate) { mDelegate_ = delegate; }
    Delegate* delegate() const { return mDelegate_; }

    // A whole number of minutes above 0 in `text` (blanks around it allowed), else 0.
    static std::int32_t parseDuration(std::string_view text);

  private:
    std::unique_ptr<View> view_;
    std::function<void()> record_;
    std::vector<std::string> recordingPathComponents_;
    std::int32_t mDuration_ = 0;
    Delegate* mDelegate_ = nullptr;
};

} // namespace snq
