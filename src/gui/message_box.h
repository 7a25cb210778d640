// Every message box the wizard shows goes through here, so that the test automation can read
// it and answer it (a native message box is no toolkit window it could click).
#pragma once

#include <string>

class wxWindow;

namespace vortel::gui {

class StepHost;

// Shows a modal message box (style as wxMessageBox takes it) and returns the button pressed
// (wxYES, wxNO, wxOK, wxCANCEL). Under automation it is logged and answered from the script.
int showMessageBox(StepHost* host, const std::string& text, const std::string& caption, long style,
                   wxWindow* parent = nullptr);

// A question with three answers under their own labels; returns wxYES, wxNO or wxCANCEL for the
// first, second and third.
struct ThreeAnswers {
    std::string first, second, third;
};
int showQuestionBox(StepHost* host, const std::string& text, const std::string& caption,
                    const ThreeAnswers& answers, wxWindow* parent = nullptr);

}  // namespace vortel::gui
