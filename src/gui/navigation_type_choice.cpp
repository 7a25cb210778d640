/*
 * Turns the server setting's text into a car and an outdoor pair of package indices and hands one
 * pair to the controller. Parsing never fails outright: a malformed pair becomes -1,-1, and an
 * incomplete outdoor pair means no question is asked. Otherwise a modal dialog runs, and its
 * return code is both the type stored in the controller's state and the key that picks the pair.
 */
#include "gui/navigation_type_choice.h"

#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "discovery/server_settings.h"
#include "gui/automation.h"
#include "gui/step_host.h"
#include "gui/step_painter.h"
#include "gui/task_bar_icon.h"
#include "platform/translate.h"

namespace vortel::gui {
namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The number must fill the whole trimmed text: " 12 " gives 12, while "12a", "+5", an empty text
// or a value beyond 32 bits gives nullopt. A minus sign is accepted.
std::optional<std::int32_t> wholeNumber(std::string_view text) {
    text = trimmed(text);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// All or nothing: "7,x" gives -1,-1 rather than 7,-1. The split is at the first comma, so in
// "3,4,5" the second half "4,5" is no number and the pair is dropped.
PackageIndexPair parsePair(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return {};
    const auto program = wholeNumber(text.substr(0, comma));
    const auto map = wholeNumber(text.substr(comma + 1));
    if (!program || !map) return {};
    return {*program, *map};
}

void setLabel(wxWindow& dialog, const char* name, const char* text) {
    if (wxWindow* control = dialog.FindWindow(XRCID(name))) control->SetLabel(wxString::FromUTF8(translate(text)));
}

}  // namespace

NavigationTypePairs parseNavigationTypePairs(std::string_view setting) {
    NavigationTypePairs pairs;
    const auto semicolon = setting.find(';');
    // Without a semicolon, substr takes the whole text as the car pair. "1,2;3,4" gives car 1,2
    // and outdoor 3,4; a second semicolon would stay in the outdoor half and spoil it.
    pairs.car = parsePair(setting.substr(0, semicolon));
    if (semicolon != std::string_view::npos) pairs.outdoor = parsePair(setting.substr(semicolon + 1));
    return pairs;
}

PackageIndexPair pairForNavigationType(const NavigationTypePairs& pairs, int navigationType) {
    return navigationType == kCarNavigation ? pairs.car : pairs.outdoor;
}

void chooseNavigationType(StepHost& controller) {
    const NavigationTypePairs pairs = parseNavigationTypePairs(discovery::loadServerSettings().navigationTypePairs);
    int type = kCarNavigation;
    // When nothing is asked, the car pair is used even if it is -1,-1, and the state keeps the
    // type it had.
    if (pairs.offersTwoTypes()) {
        DialogSelectDownloadNavi dialog(controller, wxDefaultPosition, wxDefaultSize);
        type = dialog.ShowModal();
        controller.state().setNavigationType(type);
    }
    const PackageIndexPair chosen = pairForNavigationType(pairs, type);
    controller.setProgramIndex(chosen.program);
    controller.setMapIndex(chosen.map);
    if (Automation* automation = controller.automation()) {
        automation->log(fmt::format("navigation type {} indices {} {}", controller.state().navigationType(),
                                    chosen.program, chosen.map));
    }
}

DialogSelectDownloadNavi::DialogSelectDownloadNavi(StepHost& controller, const wxPoint& position,
                                                   const wxSize& size) {
    // Builds the window into this object, so it must precede every lookup of a control by name.
    wxXmlResource::Get()->LoadDialog(this, nullptr, "ID_DIALOGDOWNLOADNAVITYPESEL");
    SetIcon(gui::programIcon());
    SetSize(size);
    SetPosition(position);
    controller.painter().setPicture(*this, "ID_BITMAP_CARNAVI", "image/CarNavi.jpg");
    controller.painter().setPicture(*this, "ID_BITMAP_OUTDOORNAVI", "image/OutdoorNavi.jpg");
    controller.painter().setPicture(*this, "ID_BITMAP", "image/download.jpg");
    setLabel(*this, "ID_LABLE_SELECTNAVITYPE_MESSAGE",
             "Your device has two navigation modes. Please choose one of them below.");
    setLabel(*this, "ID_RADIOBTN_CARNAVI", "Car Navigation");
    setLabel(*this, "ID_RADIOBTN_OUTDOORNAVI", "Outdoor Navigation");
    setLabel(*this, "ID_LABEL_CLOSE_CHOOSES", "Closing this window chooses Outdoor Navigation.");
    // Pictures and labels change the space needed, so fitting comes after them; it replaces the
    // size set above.
    Fit();
    SetTitle(wxString::FromUTF8(controller.titleText()));
    if (wxWindow* ok = FindWindow(XRCID("ID_SELECTNAVITYPE_OK"))) ok->SetFocus();

    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { choice_ = kCarNavigation; }, XRCID("ID_RADIOBTN_CARNAVI"));
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { choice_ = kOutdoorNavigation; },
         XRCID("ID_RADIOBTN_OUTDOORNAVI"));
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(choice_); }, XRCID("ID_SELECTNAVITYPE_OK"));
    // A focused radio button takes Return for itself; Return is OK's wherever the focus sits.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) {
            EndModal(choice_);
            return;
        }
        // Passes other keys on; without this the dialog's controls would not get them.
        event.Skip();
    });
}

}  // namespace vortel::gui
