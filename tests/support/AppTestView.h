// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: the user in front of AppController. Alerts are answered from a list of button
// indexes (the default button when the list runs out) and remembered with everything else the
// controller showed, opened or asked for.
#pragma once

#include "src/app/AppController.h"

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace snq::test {

class AppTestView final : public AppController::View {
  public:
    int runAlert(const AppController::Alert& alert) override {
        alerts.push_back(alert);
        if (answers.empty())
            return 0;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void displayRecordingState(const AppController::DisplayState& state) override {
        displays.push_back(state);
    }
    void validateMenus() override { ++validations; }
    void showProgressWindow() override { ++progressShown; }
    void showRepairPanel() override { ++repairPanelShown; }
    void openFile(const std::filesystem::path& path) override { openedFiles.push_back(path); }
    void openURL(const std::string& address) override { openedURLs.push_back(address); }
    void terminate() override { ++terminations; }
    void showBusyPanel(const std::string& text) override { busyPanels.push_back(text); }
    void hideBusyPanel() override { ++busyPanelsHidden; }

    void clear() {
        alerts.clear();
        displays.clear();
        openedFiles.clear();
        openedURLs.clear();
        answers.clear();
        busyPanels.clear();
        busyPanelsHidden = 0;
        validations = progressShown = repairPanelShown = terminations = 0;
    }

    std::deque<int> answers;
    std::vector<AppController::Alert> alerts;
    std::vector<AppController::DisplayState> displays;
    std::vector<std::filesystem::path> openedFiles;
    std::vector<std::string> openedURLs;
    std::vector<std::string> busyPanels; // the texts of the panels shown
    int busyPanelsHidden = 0;
    int validations = 0;
    int progressShown = 0;
    int repairPanelShown = 0;
    int terminations = 0;
};

} // namespace snq::test
