// The navigation type choice: a device that carries a car and an outdoor navigation has one
// program package and one map package on the update server per type. The choice picks the pair
// of package indices that the update query sends and the type the removal of the old program
// works for. The pairs come from the "navigationTypePairs" setting. GUI thread only.
#pragma once

#include <wx/dialog.h>

#include <cstdint>
#include <string_view>

#include "discovery/wizard_state.h"

namespace vortel::gui {

class StepHost;

inline constexpr int kCarNavigation = discovery::kCarNavigationType;
inline constexpr int kOutdoorNavigation = discovery::kOutdoorNavigationType;

struct PackageIndexPair {
    std::int32_t program = -1;  // -1: none
    std::int32_t map = -1;
    friend bool operator==(const PackageIndexPair&, const PackageIndexPair&) = default;
};

struct NavigationTypePairs {
    PackageIndexPair car;
    PackageIndexPair outdoor;
    // Only a device with a complete outdoor pair is asked for its type.
    bool offersTwoTypes() const { return outdoor.program != -1 && outdoor.map != -1; }
};

// "prog1,map1;prog2,map2" (blanks allowed around the numbers); a pair that is missing or not
// two whole numbers stays -1,-1.
NavigationTypePairs parseNavigationTypePairs(std::string_view setting);

// The car pair for the car type; the outdoor pair for any other answer, a closed dialog too.
PackageIndexPair pairForNavigationType(const NavigationTypePairs& pairs, int navigationType);

// Asks for the type when the setting offers two, then sets the controller's navigation type
// (only when asked) and its two package indices.
void chooseNavigationType(StepHost& controller);

// Ends with kCarNavigation, kOutdoorNavigation, or wxID_CANCEL when its window is closed.
class DialogSelectDownloadNavi : public wxDialog {
public:
    DialogSelectDownloadNavi(StepHost& controller, const wxPoint& position, const wxSize& size);

private:
    int choice_ = kCarNavigation;
};

}  // namespace vortel::gui
