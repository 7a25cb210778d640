// The first page of the download step as rows of a table: the device, each package with the
// version on the device beside the new one and its size, the download, the room on the
// computer and on the device, the backup and the time; and the packages' release notes.
// Translated; plain C++, so that the texts can be tested without a display. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/update_info.h"
#include "install/update_plan.h"
#include "session/human_text.h"

namespace vortel::gui {

struct SummaryRow {
    std::string caption;
    std::string value;  // may hold line ends

    friend bool operator==(const SummaryRow&, const SummaryRow&) = default;
};

// The versions on the device now, as shown ("Old version" when none is found).
struct DeviceVersions {
    std::string map;
    std::string program;
};

std::vector<SummaryRow> summaryRows(const install::UpdatePlan& plan, const DeviceVersions& now);

// Each description's own description and its release note (a text the note repeats once, and
// no description that only names the package's type), under the package's name and version, a
// blank line between two packages; empty when none has either.
std::string releaseNotes(const discovery::UpdateInfos& list);

using session::deviceName;
using session::sizeText;

}  // namespace vortel::gui
