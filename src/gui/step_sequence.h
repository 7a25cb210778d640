// The wizard's steps and what the controller makes of the code each step dialog ends with.
// Plain C++, so the table can be tested without a display.
#pragma once

#include <optional>
#include <string>

namespace vortel::gui {

// The wizard's steps in the order a run shows them.
enum class Step {
    recoverInstall,  // puts right an install that was cut off, before a new run begins
    settings,
    checkForUpdates,
    detectDevice,
    latestVersion,
    offlineData,
    download,
    install,
    installFinished,
};

// End codes of a step dialog; wxID_CANCEL (5101, Escape) shows the same dialog again.
inline constexpr int kEndGoOn = 0;
inline constexpr int kEndStop = 1;
inline constexpr int kEndShowAgain = 5101;
// The summary's "Settings...": the run stops and begins again with the settings page.
inline constexpr int kEndSettings = 2;

// The step list index a step's dialog highlights (0 settings ... 5 install finished).
int stepListIndex(Step step);

// A short name for debug lines and the automation log ("settings", "download", ...).
const char* stepName(Step step);

// Whether a dialog ending with this code is shown again (the notice never is).
bool showsAgain(Step step, int endCode);

struct StepVerdict {
    bool goOn = false;
    std::optional<std::string> debugLine;  // written as it stands (no line end)
};

// The controller's judgement of a step's end code.
StepVerdict judgeEndCode(Step step, int endCode);

}  // namespace vortel::gui
