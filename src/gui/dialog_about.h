// The about box that every step's "About..." button opens: the version and build of the
// program and the distribution terms of the libraries inside it. GUI thread only.
#pragma once

#include <wx/dialog.h>

#include <string>

namespace vortel::gui {

// 90 per cent of the parent's width and 80 per cent of its height, cut to whole pixels.
wxSize aboutBoxSize(const wxSize& parent);

// The compiler and its version, the word size, the processor family, the build date and time.
std::string buildDescription();

// The text of the version page (never translated).
std::string versionText();

// Modal over parent; "Close" ends it with 0.
class DialogAbout : public wxDialog {
public:
    explicit DialogAbout(wxWindow& parent);
};

}  // namespace vortel::gui
