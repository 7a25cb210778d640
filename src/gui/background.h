// The step dialogs' background: a blue gradient rising from the bottom edge into white.
#pragma once

#include <vector>

namespace vortel::gui {

struct Rgb {
    int red, green, blue;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The colour of each gradient row, the bottom row first; rows above them stay white.
const std::vector<Rgb>& gradientRows();

// The rows a client area of that height shows (the bottom ones when it is lower than the
// gradient).
std::size_t visibleGradientRows(int clientHeight);

}  // namespace vortel::gui
