/*
 * Takes the program from its command line to the running wizard and back out. main answers the
 * help, version and refused cases itself and otherwise gives a VortelApp to wxEntry, which calls
 * OnInit, runs the main loop and then calls OnExit. OnInit reads the control file first, because
 * its local-update fact decides whether the single-instance check and the wake-up listener are
 * used at all. After that it prepares the toolkit, the layouts and the language, and creates the
 * controller last, since that builds on them.
 */
#include "gui/vortel_app.h"

#include <wx/filesys.h>
#include <wx/fs_inet.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

#include <filesystem>
#include <iostream>

#include "gui/localisation.h"
#include "gui/message_box.h"
#include "gui/resource_archive.h"
#include "gui/ui_manager.h"
#include "platform/autorun.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "session/control_file.h"
#include "session/language.h"

namespace vortel::gui {
namespace {

// The folder that holds the single-instance lock: per user, like the wake-up socket.
std::string instanceLockFolder() {
    // A variable that is set but empty counts as not set. The temporary folder may be shared
    // between users; the user's name in the instance name keeps their locks apart there.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime != '\0' ? runtime : platform::tempFolder();
}

std::string currentFolder() {
    // With the error argument a current folder that is gone gives an empty string instead of an
    // exception.
    std::error_code error;
    return std::filesystem::current_path(error).string();
}

}  // namespace

void loadLayouts() {
    // wxFileSystem owns the handler from here on. It has to be there before the first Load, or
    // names beginning with "memory:" cannot be opened.
    wxFileSystem::AddHandler(new wxMemoryFSHandler);
    for (const char* name : {"xrc/DialogSettings.xrc", "xrc/DialogCommon.xrc", "xrc/DialogAbout.xrc",
                             "xrc/DialogSelectDownloadNaviType.xrc", "xrc/DialogSelectDownloadNaviType2.xrc"}) {
        std::unique_ptr<std::vector<char>> layout = readResource(name);
        if (!layout) continue;
        // The memory handler makes its own copy of the bytes, so the buffer may go at the end of
        // each turn. It refuses a name it already holds, so this function is meant to run once.
        wxMemoryFSHandler::AddFileWithMimeType(name, layout->data(), layout->size(), "text/xml");
        wxXmlResource::Get()->Load(wxString("memory:") + name);
    }
}

bool VortelApp::OnInit() {
    const ProgramArguments& line = arguments_;
    platform::debugPrintf("xml=\"%s\"\n", line.controlFileName.c_str());

    // Looked for before the working folder changes below, since the current folder is one of the
    // places given to the search.
    const std::string controlFile =
        session::locateControlFile(line.controlFileName, currentFolder(), platform::parentPath(platform::programPath()));
    if (!controlFile.empty()) {
        const std::string folder = platform::parentPath(controlFile);
        platform::debugPrintf("SetCwd=%s\n", folder.c_str());
        // A failed change is not reported: the program goes on in the folder it was started in.
        std::error_code error;
        std::filesystem::current_path(folder, error);
    }
    session::ControlFile control = session::readControlFile(controlFile);
    // Braces evaluate from left to right, so control.facts is read before control is moved from.
    // Keep that order.
    session::SessionStart start{line.controlFileName, controlFile, control.facts, std::move(control)};
    // Read now, because start is moved into the controller below and is still asked about
    // afterwards.
    const bool localUpdate = start.facts.localUpdate;

    const std::string instanceName = "VORTEL-" + platform::userName();
    instanceChecker_ = std::make_unique<wxSingleInstanceChecker>();
    instanceChecker_->Create(wxString::FromUTF8(instanceName), wxString::FromUTF8(instanceLockFolder()));
    // A local update skips this test, so it may run beside another instance; it starts no listener
    // further down either.
    if (!localUpdate && instanceChecker_->IsAnotherRunning()) {
        platform::sendWakeUp(instanceName);
        instanceChecker_.reset();
        // Its work is done: the first one opens. That is no failure (OnInit's false would
        // end the program with 255).
        CallAfter([this] { ExitMainLoop(); });
        // True lets the main loop begin, and the queued call then ends it. ExitMainLoop called
        // directly here would find no loop to end.
        return true;
    }

    wxLog::SetLogLevel(wxLOG_FatalError);
    platform::removeMachineAutorunEntry();
    wxFileSystem::AddHandler(new wxInternetFSHandler);
    wxInitAllImageHandlers();
    wxXmlResource::Get()->InitAllHandlers();
    loadLayouts();
    // Set before the controller exists, so that the texts it translates come in this language from
    // the start.
    setLanguage(session::startupLanguage());

    automation_ = Automation::fromEnvironment();
    auto* controller = new gui::UIManager(instanceName, std::move(start), automation_.get());
    SetTopWindow(controller);
    if (!localUpdate) {
        // The callback does not touch the wizard itself: CallAfter queues restoreWizard for the
        // GUI thread, whichever thread the wake-up arrives on.
        const platform::WakeUpStart listening = wakeUpListener_.start(
            instanceName, [controller] { controller->CallAfter(&gui::UIManager::restoreWizard); });
        // Without it a second start cannot bring this one back; everything else works.
        if (listening == platform::WakeUpStart::noThread) {
            showMessageBox(controller, "Cannot create ThreadWakeUp", "Message", wxOK | wxCENTRE);
        }
        // The listener must not reach a controller that is gone.
        controller->Bind(wxEVT_DESTROY, [this, controller](wxWindowDestroyEvent& event) {
            // Destroy events also travel up from child windows, so without this test the first
            // closed child would stop the listener.
            if (event.GetEventObject() == controller) wakeUpListener_.stop();
            event.Skip();
        });
    }
    // Started in the background (at log-on), the program is there to look for updates.
    if (line.minimize) {
        // minimize outranks checkNow: with both set, only the background check is started.
        controller->startBackgroundCheck();
    } else {
        controller->queueStart(line.checkNow ? UIManager::RunStart::straightToCheck : UIManager::RunStart::withSettings);
    }
    return true;
}

int VortelApp::OnExit() {
    // Also reached when no listener was started or the destroy handler has already stopped it, so
    // stop has to accept such a call.
    wakeUpListener_.stop();
    instanceChecker_.reset();
    return 0;
}

}  // namespace vortel::gui

// The command line is read before the toolkit starts: --help and --version need no display.
int main(int argc, char** argv) {
    using vortel::gui::ProgramArguments;
    // An argc of zero leaves nothing to skip, hence the test. The views point into argv, which
    // lasts as long as the program.
    const ProgramArguments arguments =
        vortel::gui::parseProgramArguments(std::vector<std::string_view>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (arguments.action) {
        case ProgramArguments::Action::help:
            std::cout << vortel::gui::programUsage();
            return 0;
        case ProgramArguments::Action::version:
            std::cout << vortel::gui::programVersion() << '\n';
            return 0;
        case ProgramArguments::Action::refused:
            std::cerr << "vortel: " << arguments.problem << " (vortel --help lists the arguments)\n";
            return 2;
        case ProgramArguments::Action::run:
            break;
    }
    // wxEntry uses the application object it finds set and deletes it at the end, so it must come
    // from new and must not be freed here.
    wxApp::SetInstance(new vortel::gui::VortelApp(arguments));
    return wxEntry(argc, argv);
}
