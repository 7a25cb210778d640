// The first step of every wizard run: the interface language, the automatic check frequency and
// the start at log-on (in local-update mode the language only). The language and the log-on
// entry change at once; the frequency is stored by "Next" alone. GUI thread only.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxStaticText;

namespace vortel::gui {

class StepHost;

// Whether a program at path cannot be started at log-on: a UNC path ("//host/..." or
// "\\host\...") or one on a network file system (fileSystemType as the mount table names it:
// nfs, nfs4, cifs, smb3, fuse.sshfs). The share may be missing when the user logs on.
bool isNetworkLocation(const std::string& path, const std::string& fileSystemType);

// isNetworkLocation for path with the type of the file system it lies on.
bool isOnNetwork(const std::string& path);

class DialogSettings : public wxDialog {
public:
    // Ends with 0 (go on) from "Next", or 1 when the program is closed.
    DialogSettings(StepHost& controller, const wxPoint& position, const wxSize& size);

    // Every translated text again, then the dialog fitted to them; after a language change.
    void relabel();

private:
    void lookUpControls();
    void fillLanguages();
    void relabelFrequencies();
    void fitToContents();
    void onNext();
    void onAutorunToggled(bool ticked);
    void onFormatToggled(bool ticked);
    void onLanguageChosen();
    void onCloseRequest(wxCloseEvent& event);
    void rememberGeometry();

    StepHost& controller_;
    wxStaticText* frequencyLabel_ = nullptr;
    wxChoice* frequency_ = nullptr;
    wxStaticText* languageLabel_ = nullptr;
    wxChoice* language_ = nullptr;
    wxCheckBox* autorun_ = nullptr;
    wxCheckBox* format_ = nullptr;  // formatBeforeInstall
    wxStaticText* settingsLabel_ = nullptr;
    wxButton* next_ = nullptr;
};

}  // namespace vortel::gui
