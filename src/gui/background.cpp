/*
 * Builds the gradient's colours by running addition over a table of steps, and limits a window's
 * height to the number of rows that gives. The table is computed once and then shared by
 * reference.
 */
#include "gui/background.h"

#include <algorithm>

namespace vortel::gui {
namespace {

// From (99, 138, 173) each row adds its step; the gradient ends once all three reach 255.
constexpr Rgb kFirstRow{99, 138, 173};
constexpr Rgb kSteps[] = {
    {0, 4, 0}, {0, 4, 0}, {8, 4, 0}, {0, 0, 8}, {8, 4, 0}, {0, 4, 0}, {8, 4, 8}, {9, 4, 0},
    {0, 4, 0}, {8, 4, 9}, {8, 8, 0}, {8, 4, 8}, {9, 4, 0}, {0, 4, 8}, {8, 9, 0}, {8, 4, 0},
    {8, 4, 8}, {9, 5, 0}, {8, 4, 9}, {0, 4, 0}, {8, 8, 8}, {8, 5, 0}, {9, 4, 0}, {0, 4, 8},
    {8, 4, 0}, {8, 4, 0}, {0, 0, 8}, {8, 4, 0},
};

std::vector<Rgb> computeRows() {
    std::vector<Rgb> rows;
    Rgb colour = kFirstRow;
    for (const Rgb& step : kSteps) {
        // Stored before the step is added: the second row is (99, 142, 173), and the 28th, (247,
        // 253, 255), is the last, as its step reaches (255, 257, 255) and ends the loop unstored.
        rows.push_back(colour);
        colour = {colour.red + step.red, colour.green + step.green, colour.blue + step.blue};
        if (colour.red >= 255 && colour.green >= 255 && colour.blue >= 255) break;
    }
    return rows;
}

}  // namespace

const std::vector<Rgb>& gradientRows() {
    static const std::vector<Rgb> rows = computeRows();
    return rows;
}

std::size_t visibleGradientRows(int clientHeight) {
    // A negative height gives 0 rows.
    return static_cast<std::size_t>(std::clamp<int>(clientHeight, 0, static_cast<int>(gradientRows().size())));
}

}  // namespace vortel::gui
