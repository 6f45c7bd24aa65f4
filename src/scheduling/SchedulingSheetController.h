// SPDX-License-Identifier: GPL-3.0-or-later
// The scheduling sheet: shown over the front browser window while a scheduled recording is
// pending or running, with its times and names, a box that must be ticked before its Cancel
// button discards the recording, and a box that closes the window at the normal end. The sheet
// never blocks the main loop; it ends with a return code given to the handler set when it was
// begun: -1 Cancel (discard), -2 nothing played (stop and keep), 0 the schedule's own stop.
// The decisions live here, free of GUI code; the sheet window is a View. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace snq {

class SchedulingSheetController {
  public:
    static constexpr int kCancelled = -1;
    static constexpr int kNoAudio = -2;
    static constexpr int kScheduleEnded = 0;

    class View {
      public:
        virtual ~View() = default;
        // Called once by the controller that owns the view, to connect the sheet's controls.
        virtual void attach(SchedulingSheetController& controller) { (void)controller; }
        // Whether there is a browser window to show the sheet on.
        virtual bool hasWindowForSheet() const = 0;
        // Shows the sheet on the front browser window, without waiting.
        virtual void beginSheet() = 0;
        // Hides the sheet; with `closeWindow` the browser window it was on is closed too.
        virtual void endSheet(bool closeWindow) = 0;
        virtual bool isSheetAttached() const = 0;
        virtual void setCancelBox(bool on) = 0;
        virtual bool cancelBox() const = 0;
        virtual void setCancelButtonEnabled(bool enabled) = 0;
        virtual bool isCancelButtonEnabled() const = 0;
        virtual void setCloseWindowBox(bool on) = 0;
        virtual bool closeWindowBox() const = 0;
        virtual void setStartLabel(const std::string& text) = 0;
        virtual void setStopLabel(const std::string& text) = 0;
        virtual void setNameLabel(const std::string& text) = 0;
    };

    // The sheet's state without a window, for a controller made where there is no display (a
    // program driven only remotely, tests): always "shown", and its boxes are plain values.
    class StateOnlyView;

    explicit SchedulingSheetController(std::unique_ptr<View> view);
    ~SchedulingSheetController();
    SchedulingSheetController(const SchedulingSheetController&) = delete;
    SchedulingSheetController& operator=(const SchedulingSheetController&) = delete;

    View& view() { return *view_; }

    bool hasWindowForSheet() const { return view_->hasWindowForSheet(); }
    // Shows the sheet; `didEnd` is called once with the return code when it ends.
    void beginSheet(std::function<void(int returnCode)> didEnd);
    bool isSheetAttached() const { return view_->isSheetAttached(); }

    // Hides the sheet and ends it with the code (the handler runs after the sheet is hidden).
    // Nothing happens when no sheet is shown.
    void closeSheetWithReturnCode(int returnCode);
    // The schedule's own end: the sheet ends with 0, and the browser window it was on closes
    // when the close-window box is on.
    void endAtScheduledStop();

    // The controls' actions.
    void cancelSheet() { closeSheetWithReturnCode(kCancelled); }
    void updateCancelRecording();
    void updateCloseWindows() {} // read when the recording ends

    void setCancelState(bool on);
    void setCloseWindowState(bool on) { view_->setCloseWindowBox(on); }
    bool closeWindowState() const { return view_->closeWindowBox(); }
    void setStartLabel(const std::string& text) { view_->setStartLabel(text); }
    void setStopLabel(const std::string& text) { view_->setStopLabel(text); }
    void setNameLabel(const std::string& text) { view_->setNameLabel(text); }

  private:
    void end(int returnCode, bool closeWindow);

    std::unique_ptr<View> view_;
    std::function<void(int)> didEnd_;
};

class SchedulingSheetController::StateOnlyView final : public View {
  public:
    bool hasWindowForSheet() const override { return hasWindow; }
    void beginSheet() override { attached = true; }
    void endSheet(bool closeWindow) override {
        attached = false;
        windowClosed = windowClosed || closeWindow;
    }
    bool isSheetAttached() const override { return attached; }
    void setCancelBox(bool on) override { cancel = on; }
    bool cancelBox() const override { return cancel; }
    void setCancelButtonEnabled(bool enabled) override { cancelEnabled = enabled; }
    bool isCancelButtonEnabled() const override { return cancelEnabled; }
    void setCloseWindowBox(bool on) override { closeWindow = on; }
    bool closeWindowBox() const override { return closeWindow; }
    void setStartLabel(const std::string& text) override { start = text; }
    void setStopLabel(const std::string& text) override { stop = text; }
    void setNameLabel(const std::string& text) override { name = text; }

    bool hasWindow = true; // whether a browser window is "open"
    bool attached = false;
    bool cancel = false;
    bool cancelEnabled = false;
    bool closeWindow = false;
    bool windowClosed = false; // the sheet's end closed its (imagined) browser window
    std::string start, stop, name;
};

} // namespace snq
