#include "gui/step_sequence.h"

#include <fmt/format.h>

namespace vortel::gui {
namespace {

// The tag of each step's debug line for a code other than 0.
const char* debugTag(Step step) {
    switch (step) {
        case Step::recoverInstall: return "drcvret";
        case Step::settings: return "dirdret";
        case Step::checkForUpdates: return "dcuret";
        case Step::detectDevice: return "dddmret";
        case Step::offlineData: return "dcodret";
        case Step::download: return "ddlvret";
        case Step::install: return "ditdret";
        case Step::installFinished: return "difret";
        case Step::latestVersion: return nullptr;
    }
    return nullptr;
}

}  // namespace

int stepListIndex(Step step) {
    switch (step) {
        case Step::settings: return 0;
        case Step::checkForUpdates: return 1;
        case Step::recoverInstall: return 4;
        case Step::latestVersion: return 1;
        case Step::detectDevice: return 2;
        case Step::offlineData:
        case Step::download: return 3;
        case Step::install: return 4;
        case Step::installFinished: return 5;
    }
    return 0;
}

const char* stepName(Step step) {
    switch (step) {
        case Step::recoverInstall: return "recoverInstall";
        case Step::settings: return "settings";
        case Step::checkForUpdates: return "checkForUpdates";
        case Step::detectDevice: return "detectDevice";
        case Step::latestVersion: return "latestVersion";
        case Step::offlineData: return "offlineData";
        case Step::download: return "download";
        case Step::install: return "install";
        case Step::installFinished: return "installFinished";
    }
    return "";
}

bool showsAgain(Step step, int endCode) { return endCode == kEndShowAgain && step != Step::latestVersion; }

StepVerdict judgeEndCode(Step step, int endCode) {
    StepVerdict verdict;
    if (step == Step::latestVersion) {
        // The notice goes on with any code but 1 and 5101, and never yields a debug line.
        verdict.goOn = endCode != kEndShowAgain && endCode != kEndStop;
        return verdict;
    }
    // The last step never goes on, even when it ends with 0.
    verdict.goOn = endCode == kEndGoOn && step != Step::installFinished;
    // The settings step stops quietly on 1; every other step names its code.
    bool logged = endCode != kEndGoOn && !(step == Step::settings && endCode == kEndStop);
    // A download ending with 2 gives "ddlvret(2)!=0"; settings ending with 5101 gives
    // "dirdret(5101)!=0", as only its code 1 is silent.
    if (logged) verdict.debugLine = fmt::format("{}({})!=0", debugTag(step), endCode);
    return verdict;
}

}  // namespace vortel::gui
