/*
 * Shows the settings page and applies what the user changes on it. The constructor loads the
 * dialog from its resource, looks up the controls, fills them from the stored settings, and only
 * then labels and fits the page, since the fit depends on the texts. Autorun, formatting and
 * language take effect in their own handlers, and the first two then read the real state back
 * where a change may have failed. The frequency waits for onNext. A language change runs relabel
 * again, which ends in the same fitting. Closing either ends the wizard or, with a tray, only
 * iconizes the dialog.
 */
#include "gui/dialog_settings.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clntdata.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <fmt/format.h>
#include <fmt/printf.h>

#include <array>
#include <filesystem>

#include "discovery/device_detection.h"
#include "gui/automation.h"
#include "gui/dialog_common.h"
#include "gui/localisation.h"
#include "gui/message_box.h"
#include "gui/navigation_type_choice.h"
#include "gui/notice_dialogs.h"
#include "gui/step_host.h"
#include "gui/step_painter.h"
#include "gui/step_sequence.h"
#include "gui/task_bar_icon.h"
#include "gui/window_geometry.h"
#include "platform/autorun.h"
#include "platform/mount_table.h"
#include "platform/process.h"
#include "platform/settings_store.h"
#include "platform/translate.h"
#include "platform/user_settings.h"
#include "session/language.h"

namespace vortel::gui {
namespace {

// Item i of the frequency choice is the stored "updateFrequency" value i.
constexpr std::array<const char*, 4> kFrequencyTexts = {"Disable update check", "Check only when I ask",
                                                        "Update check every week", "Update check every month"};

// The order of the items in the language choice. fillLanguages passes a language number to
// SetSelection as an item position, so each language's number has to equal its place in this list.
constexpr std::array<int, 3> kLanguages = {session::kEnglish, session::kTraditionalChinese,
                                           session::kSimplifiedChinese};

// The language number an item of the language choice stands for.
struct LanguageNumber : wxClientData {
    explicit LanguageNumber(int value) : number(value) {}
    int number;
};

wxString tr(const char* text) { return wxString::FromUTF8(translate(text)); }

// Gives null both when the dialog has no window of that name and when the window is of another
// type. The callers test for it, so a control can be left out of the resource.
template <typename Control>
Control* find(wxWindow& parent, const char* name) {
    return dynamic_cast<Control*>(parent.FindWindow(XRCID(name)));
}

template <typename Control>
void setLabel(Control* control, const char* text) {
    if (control != nullptr) control->SetLabel(tr(text));
}

}  // namespace

// Two separate signs, of which one is enough: "//host/vortel" counts whatever the type is, and
// "/mnt/tools/vortel" counts with type "cifs" but not with "ext4". The type must match a listed
// name exactly.
bool isNetworkLocation(const std::string& path, const std::string& fileSystemType) {
    if (path.starts_with("//") || path.starts_with("\\\\")) return true;
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"}) {
        if (fileSystemType == type) return true;
    }
    return false;
}

bool isOnNetwork(const std::string& path) {
    // On Linux a share is mounted like any folder: the mount table tells what lies beneath.
    std::error_code error;
    // Resolving symbolic links first means a program reached through a link in a local folder is
    // judged by the file system it really lies on. The weak form also accepts a path whose last
    // parts do not exist.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    // When the path cannot be resolved the type stays empty and matches no network type, so the
    // prefix test alone decides.
    const std::string type = error ? std::string() : platform::mountOf(canonical.string()).type;
    // The path goes in as it was given, so that the prefix test sees its original start.
    return isNetworkLocation(path, type);
}

DialogSettings::DialogSettings(StepHost& controller, const wxPoint& position, const wxSize& size)
    : controller_(controller) {
    wxXmlResource::Get()->LoadDialog(this, nullptr, "ID_DIALOGSETTINGS");
    SetIcon(gui::programIcon());
    SetSize(size);
    SetPosition(position);
    // The controls exist only once LoadDialog has run, and everything below uses the pointers set
    // here.
    lookUpControls();
    controller_.painter().showStepList(*this, stepListIndex(Step::settings));
    const bool deviceModel = discovery::isDirectConnectModel(controller_.state().modelName());
    controller_.painter().setPicture(*this, "ID_BITMAP",
                                     deviceModel ? "image/v-370.jpg" : "image/sdcard.jpg");

    // The default is put in first and stands unless the read replaces it. With four texts the
    // accepted values are 0 to 3; a stored 4 or -1 becomes the default.
    int frequency = platform::kDefaultUpdateFrequency;
    platform::readUpdateFrequency(frequency);
    // A value the choice has no item for shows, and is stored again, as the default.
    if (frequency < 0 || frequency >= static_cast<int>(kFrequencyTexts.size())) {
        frequency = platform::kDefaultUpdateFrequency;
    }
    if (frequency_ != nullptr) frequency_->SetSelection(frequency);
    if (autorun_ != nullptr) autorun_->SetValue(platform::isAutorunEnabled());
    // A setting that was never stored reads as 0 and leaves the box clear; any other number than 0
    // ticks it.
    if (format_ != nullptr) format_->SetValue(platform::readIntegerSetting("formatBeforeInstall").value_or(0) != 0);
    fillLanguages();
    // Comes after the choices and boxes are filled, because it ends by measuring the page.
    relabel();

    Bind(wxEVT_PAINT, [this](wxPaintEvent&) { controller_.painter().paintBackground(*this); });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { showAboutBox(*this); }, XRCID("ID_ABOUT"));
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onNext(); }, XRCID("ID_NEXT"));
    Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { onAutorunToggled(event.IsChecked()); },
         XRCID("ID_CHECKBOX_AUTO_RUN"));
    Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { onFormatToggled(event.IsChecked()); },
         XRCID("ID_CHECKBOX_FORMAT"));
    Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { onLanguageChosen(); }, XRCID("ID_LANGUAGE"));
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) { onCloseRequest(event); });
}

void DialogSettings::lookUpControls() {
    frequencyLabel_ = find<wxStaticText>(*this, "ID_LABEL_UPDATE_CHECK_FREQUENCY");
    frequency_ = find<wxChoice>(*this, "ID_CHOICE");
    languageLabel_ = find<wxStaticText>(*this, "ID_LABEL_LANGUAGE");
    language_ = find<wxChoice>(*this, "ID_LANGUAGE");
    autorun_ = find<wxCheckBox>(*this, "ID_CHECKBOX_AUTO_RUN");
    format_ = find<wxCheckBox>(*this, "ID_CHECKBOX_FORMAT");
    settingsLabel_ = find<wxStaticText>(*this, "ID_LABEL_SETTINGS");
    next_ = find<wxButton>(*this, "ID_NEXT");
}

// The language names are written in their own language and never translated.
void DialogSettings::fillLanguages() {
    if (language_ == nullptr) return;
    language_->Clear();
    for (int number : kLanguages) {
        // The choice takes ownership of the LanguageNumber and deletes it with the item, so the
        // pointer is not kept here.
        language_->Append(wxString::FromUTF8(std::string(session::languageName(number))), new LanguageNumber(number));
    }
    const int current = gui::currentLanguage();
    // A current language outside the list is shown as English; the language in use is not changed
    // by that.
    const bool listed = current == session::kTraditionalChinese || current == session::kSimplifiedChinese;
    language_->SetSelection(listed ? current : session::kEnglish);
}

void DialogSettings::relabel() {
    SetTitle(wxString::FromUTF8(controller_.titleText()));
    labelStepList(*this, controller_.state().isLocalUpdateMode());
    setLabel(frequencyLabel_, "Update check frequency");
    setLabel(autorun_, "Run automatically when I log in");
    setLabel(format_, "Format the device before each update (slower: every file is written again)");
    setLabel(languageLabel_, "Language");
    relabelFrequencies();
    if (settingsLabel_ != nullptr) {
        settingsLabel_->SetFont(settingsLabel_->GetFont().Bold());
        settingsLabel_->SetForegroundColour(wxColour(57, 117, 189));
    }
    // In a local update these settings are not offered. They are hidden before fitToContents runs,
    // so that the sizer gives them no room.
    if (controller_.state().isLocalUpdateMode()) {
        for (wxWindow* control : {static_cast<wxWindow*>(frequencyLabel_), static_cast<wxWindow*>(frequency_),
                                  static_cast<wxWindow*>(autorun_), static_cast<wxWindow*>(format_)}) {
            if (control != nullptr) control->Hide();
        }
    }
    if (next_ != nullptr) next_->SetFocus();
    fitToContents();
    if (Automation* automation = controller_.automation()) {
        automation->log(fmt::format("settings relabelled in language {}", gui::currentLanguage()));
    }
}

// Replaces the texts in place, so item numbers, which are also the stored values, stay the same.
// The selection is read before and set again after, so that an unsaved choice survives a language
// change.
void DialogSettings::relabelFrequencies() {
    if (frequency_ == nullptr) return;
    const int selected = frequency_->GetSelection();
    // The items come from the resource; the second bound keeps SetString from an item the choice
    // does not have.
    for (std::size_t i = 0; i < kFrequencyTexts.size() && i < frequency_->GetCount(); ++i) {
        frequency_->SetString(static_cast<unsigned>(i), tr(kFrequencyTexts[i]));
    }
    frequency_->SetSelection(selected);
}

// As wide as its texts need, the later steps too; as tall as the tallest page of a run, so that
// the buttons stay where they are from this step to the last.
void DialogSettings::fitToContents() {
    if (GetSizer() == nullptr) return;
    // Lets the sizer take in the new label texts before its smallest size is read.
    Layout();
    const wxSize contents = GetSizer()->GetMinSize();
    WindowGeometry& geometry = controller_.geometry();
    geometry.rememberMinSize(contents);
    geometry.takeWidth(contents.x);
    // The taller of this page and the closing page wins: with contents 380 high and a closing page
    // of 430, the least height is 430.
    geometry.setLeastHeight(std::max(contents.y, closingPageHeight(controller_)));
    // The user may shrink the window down to this page's own contents, though it opens at the
    // height shared by the steps.
    SetMinClientSize(contents);
    SetClientSize(contents.x, geometry.height());
    // The client size has just changed, so the controls are placed once more for the room they now
    // have.
    Layout();
}

void DialogSettings::rememberGeometry() { controller_.geometry().remember(*this); }

// In a local update the page ends at once: the frequency is hidden there, so it is not stored, and
// no navigation type is asked for.
void DialogSettings::onNext() {
    if (controller_.state().isLocalUpdateMode()) {
        rememberGeometry();
        EndModal(kEndGoOn);
        return;
    }
    // Keeps a second press from running this handler again before the dialog has ended.
    if (next_ != nullptr) next_->Disable();
    // The item number is the stored value itself: "Update check every week" is the third item and
    // is stored as 2.
    if (frequency_ != nullptr) platform::writeUpdateFrequency(frequency_->GetSelection());
    // The size and position are taken while the dialog still stands, before EndModal ends it.
    rememberGeometry();
    chooseNavigationType(controller_);
    EndModal(kEndGoOn);
}

// Stored at once, as the autorun box is: an update otherwise writes only what differs.
void DialogSettings::onFormatToggled(bool ticked) {
    if (platform::writeIntegerSetting("formatBeforeInstall", ticked ? 1 : 0)) return;
    showMessageBox(&controller_, translate("The setting could not be saved: the settings file cannot be written."),
                   controller_.titleText(), wxOK | wxICON_ERROR, this);
    // The box shows what the next update will do.
    if (format_ != nullptr) format_->SetValue(platform::readIntegerSetting("formatBeforeInstall").value_or(0) != 0);
}

void DialogSettings::onAutorunToggled(bool ticked) {
    const std::string program = platform::programPath();
    // Only ticking is refused. Clearing the box goes on even for a program on a share, so an
    // existing entry can still be removed.
    if (ticked && isOnNetwork(program)) {
        showMessageBox(&controller_,
                       fmt::sprintf(translate("For automatic run successfully, the execute file should not at network "
                                              "neighborhood.\nPlease make a copy of \"%s\" to your local driver."),
                                    program),
                       controller_.titleText(), wxOK | wxICON_ERROR, this);
        // The click has already ticked the box, so it is cleared by hand. SetValue sends no
        // checkbox event, so this does not call the handler again.
        if (autorun_ != nullptr) autorun_->SetValue(false);
        return;
    }
    platform::setAutorun(ticked, program);
    // The box shows what is really there, should the entry not have been written or removed.
    if (autorun_ != nullptr) autorun_->SetValue(platform::isAutorunEnabled());
}

void DialogSettings::onLanguageChosen() {
    if (language_ == nullptr) return;
    const int item = language_->GetSelection();
    // Without a selected item there is no client object to read the number from.
    if (item == wxNOT_FOUND) return;
    // The cast holds because fillLanguages attaches a LanguageNumber to each item it adds.
    const int number = static_cast<LanguageNumber*>(language_->GetClientObject(item))->number;
    // Choosing the language already in use would only redraw and refit the page for nothing.
    if (number == gui::currentLanguage()) return;
    // The language must be switched before relabel and the tray icon refresh, which are there to
    // show texts in the new one.
    gui::setLanguage(number);
    session::rememberLanguage(number);
    relabel();
    controller_.refreshTrayIcon();
    if (next_ != nullptr) next_->SetFocus();
}

// Without a tray there is nowhere to wait, so the dialog ends with kEndStop and the wizard is
// closed. With one, the request is vetoed and the modal dialog lives on, keeping a frequency that
// was chosen but not yet stored.
void DialogSettings::onCloseRequest(wxCloseEvent& event) {
    if (!controller_.hasTray()) {
        EndModal(kEndStop);
        controller_.closeWizard();
        return;
    }
    // The dialog waits in the tray for the next open command; meanwhile the automatic check runs.
    rememberGeometry();
    // The geometry is recorded before this line, while the window still has its normal size and
    // place.
    Iconize(true);
    event.Veto();
    controller_.setAutoCheckEnabled(true);
}

}  // namespace vortel::gui
