/*
 * Builds the about box: loads its window from the XRC resource, translates the labels and fills
 * the version page with text put together from compiler and library macros. The macro values are
 * fixed at compile time, while the trusted keys are read from the server settings at each opening.
 * The constructor has to load the resource first, since the later steps size that window and look
 * up its controls. A control that is not found is passed over without an error.
 */
#include "gui/dialog_about.h"

#include "gui/dialog_common.h"

#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/version.h>
#include <wx/xrc/xmlres.h>

#include <curl/curlver.h>
#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>
#include <openssl/opensslv.h>
#include <pugixml.hpp>

#include "discovery/server_settings.h"
#include "gui/task_bar_icon.h"
#include "install/rar_reader.h"
#include "platform/translate.h"
#include "trust/ed25519_key.h"

namespace vortel::gui {
namespace {

// Walks the whole window tree, because a text control on a notebook page is not a direct child of
// the dialog.
void withoutCaretBelow(wxWindow& window) {
    if (auto* text = dynamic_cast<wxTextCtrl*>(&window)) withoutCaret(*text);
    for (wxWindow* child : window.GetChildren()) withoutCaretBelow(*child);
}

}  // namespace
namespace {

// Clang is tested first: it defines __GNUC__ too and would otherwise be reported as GCC.
std::string compiler() {
#if defined(__clang__)
    return fmt::format("Clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
    return fmt::format("GCC {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
    return fmt::format("MSVC {}", _MSC_FULL_VER);
#else
    return "an unknown compiler";
#endif
}

// The processor the program was built for, not the one it runs on.
const char* processorFamily() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "ARM64";
#elif defined(__arm__) || defined(_M_ARM)
    return "ARM";
#elif defined(__riscv)
    return "RISC-V";
#else
    return "an unknown processor";
#endif
}

}  // namespace

wxSize aboutBoxSize(const wxSize& parent) {
    // Single-precision factors, multiplied in double: a 600 x 400 parent gives 539 x 320, the
    // size the box has always had.
    constexpr double widthFactor = 0.9f;
    constexpr double heightFactor = 0.8f;
    // 0.9f lies just below 0.9, so a width of 600 gives 539.99998 and is cut to 539; a double 0.9
    // would give 540. 0.8f lies just above 0.8, so 400 stays 320.
    return {static_cast<int>(parent.x * widthFactor), static_cast<int>(parent.y * heightFactor)};
}

std::string buildDescription() {
    return fmt::format("{} {}-bit {} {} {}", compiler(), sizeof(void*) * 8, processorFamily(), __DATE__, __TIME__);
}

// Names the libraries this build really carries, each with its licence.
std::string versionText() {
    // pugixml and fmt pack their version into one number: a PUGIXML_VERSION of 1140 is split into
    // 1 and 14, an FMT_VERSION of 100201 into 10, 2 and 1.
    return fmt::format("VORTEL v{} (Build {})", VORTEL_VERSION, VORTEL_BUILD_NUMBER) + "\n\n" + "Built by " +
           buildDescription() + " with\n" +
           fmt::format("wxWidgets v{}.{}.{} (wxWindows Library Licence 3.1)\n", wxMAJOR_VERSION, wxMINOR_VERSION,
                       wxRELEASE_NUMBER) +
           "UnRAR library v" + install::rarLibraryVersion() + " (freeware licence of the RAR authors)\n" +
           "OpenSSL v" OPENSSL_VERSION_STR " (Apache License 2.0)\n" +
           "libcurl v" LIBCURL_VERSION " (curl licence)\n" +
           fmt::format("pugixml v{}.{} (MIT)\n", PUGIXML_VERSION / 1000, PUGIXML_VERSION % 1000 / 10) +
           fmt::format("fmt v{}.{}.{} (MIT)\n", FMT_VERSION / 10000, FMT_VERSION / 100 % 100, FMT_VERSION % 100) +
           fmt::format("nlohmann-json v{}.{}.{} (MIT)\n", NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR,
                       NLOHMANN_JSON_VERSION_PATCH) +
           "expat, inside wxWidgets (MIT)\n\n" +
           // Whether update lists must be signed, and by whom: read afresh, as the settings may change.
           trust::describeTrustedKeys(trust::parseTrustedKeys(discovery::loadServerSettings().trustedKeys)) + "\n";
}

DialogAbout::DialogAbout(wxWindow& parent) {
    wxXmlResource::Get()->LoadDialog(this, &parent, "ID_DIALOGABOUT");
    SetIcon(gui::programIcon());
    SetTitle(wxString::FromUTF8(translate("About")));
    SetSize(aboutBoxSize(parent.GetSize()));
    if (wxWindow* close = FindWindow(XRCID("ID_CLOSE"))) close->SetLabel(wxString::FromUTF8(translate("Close")));
    if (auto* pages = dynamic_cast<wxNotebook*>(FindWindow(XRCID("ID_PAGES")))) {
        pages->SetPageText(0, wxString::FromUTF8(translate("Version")));
        // Only the first and last pages are renamed; pages between them keep the titles of the
        // resource.
        pages->SetPageText(pages->GetPageCount() - 1, wxString::FromUTF8(translate("Other libraries")));
    }
    if (auto* version = dynamic_cast<wxTextCtrl*>(FindWindow(XRCID("ID_VERSION")))) {
        version->ChangeValue(wxString::FromUTF8(versionText()));
    }
    // The version and licence texts are read, not edited: no caret in them.
    for (wxWindow* child : GetChildren()) withoutCaretBelow(*child);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(0); }, XRCID("ID_CLOSE"));
    // Centred last, once the box has its final size.
    CentreOnParent();
}

}  // namespace vortel::gui
